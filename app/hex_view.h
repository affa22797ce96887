// A hex view of bytes: one line per sixteen bytes with the offset, the bytes
// in hex and the same bytes as characters. Only the lines on screen are
// formatted and drawn, so a value of many megabytes scrolls at once.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/vscroll.h>

namespace pst {

class CHexEditCtrl final : public wxVScrolledWindow {
public:
    explicit CHexEditCtrl(wxWindow* parent, wxWindowID id = wxID_ANY);

    // Replaces the bytes shown (the control keeps its own copy) and scrolls
    // back to the top.
    void SetData(std::vector<std::uint8_t> bytes);
    const std::vector<std::uint8_t>& Data() const { return data_; }
    // The text of a line as drawn; empty past the end.
    std::string LineText(std::size_t line) const;

protected:
    wxCoord OnGetRowHeight(size_t row) const override;

private:
    void OnPaint(wxPaintEvent& event);

    std::vector<std::uint8_t> data_;
    wxFont font_;
    int line_height_ = 16;
};

}  // namespace pst

// A notebook that is never laid out smaller than its tab row: GTK reports
// a notebook allocated less room than its tabs need as an error, and the
// splitters and sizers hand their panes a size of 0 before the frame is
// laid out (or when the list takes the whole column). A pane smaller than
// the tabs clips them instead.
#pragma once

#include <wx/notebook.h>

namespace pst {

class CTabControl : public wxNotebook {
public:
    CTabControl(wxWindow* parent, wxWindowID id) : wxNotebook(parent, id) {}

    // The least size the tab row needs, measured from the tabs' captions
    // (wxNotebook's best size leaves the tab row out).
    wxSize TabRowSize() const;

    bool InsertPage(std::size_t index, wxWindow* page, const wxString& text, bool select = false,
                    int image = NO_IMAGE) override;

protected:
    void DoSetSize(int x, int y, int width, int height, int flags) override;
};

}  // namespace pst

// "Information": PDF output needs Ghostscript; where to get it.
#pragma once

#include <wx/dialog.h>

namespace pst {

// The page the notice links to.
inline constexpr const char* kGhostscriptDownloadAddress = "https://ghostscript.com/releases/gsdnld.html";

class CGhostscriptInfoDlg final : public wxDialog {
public:
    explicit CGhostscriptInfoDlg(wxWindow* parent);
};

}  // namespace pst

// "Information": PDF output needs Ghostscript; where to get it.
#pragma once

#include "ui/standard_dialog.h"

namespace pst {

// The page the notice links to.
inline constexpr const char* kGhostscriptDownloadAddress = "https://ghostscript.com/releases/gsdnld.html";

class CGhostscriptInfoDlg final : public CStandardDialog {
public:
    explicit CGhostscriptInfoDlg(wxWindow* parent);
};

// The check before PDF output, given FindGhostscript's answer (1 found, 0
// not installed, -1 its configuration cannot be written): anything but 1
// shows the notice. True when PDF output may go on.
bool ConfirmGhostscript(wxWindow* parent, int find_result);

}  // namespace pst

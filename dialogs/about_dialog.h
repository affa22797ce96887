// The About box: the product title, its version and the maker's contact
// lines, with links to the product page, the sales and support addresses
// and the maker's other tools.
#pragma once

#include "ui/standard_dialog.h"

namespace pst {

inline constexpr const char* kProductTitle = "PST Recovery";
inline constexpr const char* kProductVersion = "15.9";

class CAboutDlg final : public CStandardDialog {
public:
    explicit CAboutDlg(wxWindow* parent);
};

}  // namespace pst

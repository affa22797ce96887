// The least room a report list needs to be of use: its column header, one
// row and its horizontal scroll bar (the rows scroll in whatever is more).
#pragma once

#include <wx/listctrl.h>

namespace pst {

int LeastReportListHeight(const wxListCtrl& list);

}  // namespace pst

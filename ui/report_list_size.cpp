/*
 * Adds the native column header's height, one row's height (the larger of the character height and
 * the small icon height) and the horizontal scroll bar's height.
 */
#include "ui/report_list_size.h"

#include <algorithm>

#include <wx/imaglist.h>
#include <wx/renderer.h>
#include <wx/settings.h>

namespace pst {

int LeastReportListHeight(const wxListCtrl& list) {
    int row = list.GetCharHeight();
    if (const wxImageList* images = list.GetImageList(wxIMAGE_LIST_SMALL); images != nullptr) {
        row = std::max(row, images->GetSize().y);
    }
    auto& window = const_cast<wxListCtrl&>(list);
    return wxRendererNative::Get().GetHeaderButtonHeight(&window) + row +
           wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, &window);
}

}  // namespace pst

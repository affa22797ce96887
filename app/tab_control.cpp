#include "app/tab_control.h"

#include <algorithm>

namespace pst {

wxSize CTabControl::TabRowSize() const {
    int width = 16;
    for (std::size_t page = 0; page < GetPageCount(); ++page) width += GetTextExtent(GetPageText(page)).x + 48;
    return {width, 3 * GetCharHeight() + 48};
}

bool CTabControl::InsertPage(std::size_t index, wxWindow* page, const wxString& text, bool select, int image) {
    const bool inserted = wxNotebook::InsertPage(index, page, text, select, image);
    // The tab row grew: the present size may now be below it.
    const wxSize size = GetSize();
    DoSetSize(wxDefaultCoord, wxDefaultCoord, size.x, size.y, wxSIZE_USE_EXISTING);
    return inserted;
}

void CTabControl::DoSetSize(int x, int y, int width, int height, int flags) {
    // A size left out (-1) is the present one; either way never below the
    // tab row.
    const wxSize least = TabRowSize();
    const wxSize present = GetSize();
    width = std::max(width < 0 ? present.x : width, least.x);
    height = std::max(height < 0 ? present.y : height, least.y);
    wxNotebook::DoSetSize(x, y, width, height, flags);
}

}  // namespace pst

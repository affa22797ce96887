#include "app/bold_control.h"

#include <algorithm>

namespace pst {

void MakeBold(wxControl* control) {
    const wxSize regular_size = control->GetBestSize();
    const wxString text = wxControl::RemoveMnemonics(control->GetLabel());
    const wxFont regular = control->GetFont();
    const wxFont bold = regular.Bold();
    int regular_width = 0, bold_width = 0, height = 0;
    control->GetTextExtent(text, &regular_width, &height, nullptr, nullptr, &regular);
    control->GetTextExtent(text, &bold_width, &height, nullptr, nullptr, &bold);
    control->SetFont(bold);
    // A few pixels more: the bold glyphs' overhang is not in the extent.
    control->SetMinSize(wxSize(regular_size.x + std::max(0, bold_width - regular_width) + 4, regular_size.y));
}

}  // namespace pst

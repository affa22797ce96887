// Bold texts on check boxes, radio buttons and labels that keep their room:
// GTK measures a control's new font only once the control is shown, so a
// sizer laid out before that would give a bold check box the width of its
// regular text, which GTK reports as an error and cuts the text.
#pragma once

#include <wx/control.h>

namespace pst {

// Makes the control's text bold and its least width that of the bold text.
void MakeBold(wxControl* control);

}  // namespace pst

// A box that stays centred on the window it belongs to. Centring once
// before the box shows is not enough under a window manager: the manager
// may place a window itself as it maps it, and the main window it is
// centred on may still be taking its place (it is maximised as the program
// starts, which the manager does later).
#pragma once

#include <wx/toplevel.h>

namespace pst {

// Centres window on its parent now, again once it is shown, and whenever
// the parent moves or changes size while window is shown, for as long as
// window lives.
void KeepCentredOnParent(wxTopLevelWindow& window);

}  // namespace pst

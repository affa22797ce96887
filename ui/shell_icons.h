// Icons by file name from the desktop's icon theme: only the extension
// matters and the file need not exist. An extension the desktop does not
// know gets the generic file icon.
#pragma once

#include <wx/imaglist.h>
#include <wx/string.h>

namespace pst {

class ShellIcons {
public:
    // The program's one list of small (16 x 16) file icons.
    static wxImageList& SmallList();
    // The index in SmallList of the icon for the file name.
    static int IconIndex(const wxString& file_name);
};

}  // namespace pst

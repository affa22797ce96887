// The program's resource files (icons, status pages): in "res" beside the
// program, else in the source tree's res folder it was built from.
#pragma once

#include <filesystem>
#include <string>

#include <wx/bitmap.h>

namespace pst {

std::filesystem::path ResourceFolder();
std::filesystem::path ResourcePath(const std::string& name);
// An icon from res/icons by its file name without ".png"; an empty bitmap of
// the given size when the file is missing, so a lost icon never stops the
// window.
wxBitmap LoadIcon(const std::string& name, int size = 16);

}  // namespace pst

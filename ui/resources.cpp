/*
 * Finds resource files: a "res" folder beside the executable comes first, else the build-time
 * PSTR_RES_DIR path. Icons load from its icons subfolder and are rescaled to the size asked for.
 */
#include "ui/resources.h"

#include <system_error>

#include <wx/image.h>
#include <wx/stdpaths.h>

namespace pst {

std::filesystem::path ResourceFolder() {
    std::error_code error;
    const std::filesystem::path beside =
        std::filesystem::path(wxStandardPaths::Get().GetExecutablePath().utf8_string()).parent_path() / "res";
    // An error while checking counts as no folder, and the lookup falls back.
    if (std::filesystem::is_directory(beside, error)) return beside;
    return PSTR_RES_DIR;
}

std::filesystem::path ResourcePath(const std::string& name) { return ResourceFolder() / name; }

wxBitmap LoadIcon(const std::string& name, int size) {
    const std::filesystem::path path = ResourcePath("icons/" + name + ".png");
    wxImage image;
    if (!wxFileExists(wxString::FromUTF8(path.string())) || !image.LoadFile(wxString::FromUTF8(path.string()), wxBITMAP_TYPE_PNG)) {
        // A missing file, or one that does not decode as PNG, gives a blank 32-bit bitmap with
        // alpha, of the size asked for.
        wxBitmap empty(size, size, 32);
        empty.UseAlpha();
        return empty;
    }
    if (image.GetWidth() != size || image.GetHeight() != size) image.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    return wxBitmap(image);
}

}  // namespace pst

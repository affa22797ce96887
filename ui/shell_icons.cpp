/*
 * Builds one shared 16 x 16 image list of file-type icons. An icon is added the first time its
 * extension is asked for, and its index is cached by lower-cased extension. ThemeIcon looks the
 * extension up through the MIME manager and tries three sources in turn: the theme icon named
 * after the MIME type, then the type's own icon, then the generic file icon.
 */
#include "ui/shell_icons.h"

#include <map>
#include <memory>

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/iconloc.h>
#include <wx/mimetype.h>

namespace pst {
namespace {

// A function-local static, so the map exists before its first use; its indices only make sense for
// the static list in SmallList.
std::map<wxString, int>& IndexByExtension() {
    static std::map<wxString, int> indices;
    return indices;
}

wxBitmap ThemeIcon(const wxString& extension) {
    if (!extension.empty()) {
        std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->GetFileTypeFromExtension(extension));
        wxString mime;
        if (type && type->GetMimeType(&mime)) {
            // The theme's icon names follow the MIME type ("text/html" is "text-html").
            wxString name = mime;
            name.Replace("/", "-");
            wxBitmap bitmap = wxArtProvider::GetBitmap(name, wxART_OTHER, wxSize(16, 16));
            if (bitmap.IsOk()) return bitmap;
            wxIconLocation location;
            if (type->GetIcon(&location)) {
                wxIcon icon(location);
                if (icon.IsOk()) return wxBitmap(icon);
            }
        }
    }
    return wxArtProvider::GetBitmap(wxART_NORMAL_FILE, wxART_OTHER, wxSize(16, 16));
}

}  // namespace

wxImageList& ShellIcons::SmallList() {
    // The third argument turns masks on, so icons keep their transparency in the list.
    static wxImageList list(16, 16, true);
    return list;
}

int ShellIcons::IconIndex(const wxString& file_name) {
    // A name without an extension gives an empty key, which is cached like any other and maps to
    // the generic icon.
    const wxString extension = wxFileName(file_name).GetExt().Lower();
    auto& indices = IndexByExtension();
    const auto found = indices.find(extension);
    if (found != indices.end()) return found->second;
    wxBitmap bitmap = ThemeIcon(extension);
    // Any bitmap that is invalid or not 16 wide is rescaled to 16 x 16 (from a blank image if it
    // is invalid), so that the list accepts it.
    if (!bitmap.IsOk() || bitmap.GetWidth() != 16) {
        wxImage image = bitmap.IsOk() ? bitmap.ConvertToImage() : wxImage(16, 16);
        bitmap = wxBitmap(image.Rescale(16, 16, wxIMAGE_QUALITY_HIGH));
    }
    const int index = SmallList().Add(bitmap);
    indices[extension] = index;
    return index;
}

}  // namespace pst

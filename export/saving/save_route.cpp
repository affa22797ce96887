#include "export/saving/save_route.h"

#include <array>

namespace pst {
namespace {

namespace format = item_output_format;
using T = SaveOutputType;
using K = SaveTargetKind;

// Indexed by the type code.
constexpr std::array<SaveRoute, 14> kSaveRoutes{{
    {T::kNone, "", K::kUnavailable, format::kMsg, false, false},
    {T::kPst, "pst", K::kEngine, format::kMsg, true, true},
    {T::kMsg, "msg", K::kEngine, format::kMsg, true, false},
    {T::kDbx, "dbx", K::kDbxStores, format::kMsg, false, true},
    {T::kEml, "eml", K::kEmlFiles, format::kMsg, false, false},
    {T::kMbox, "mbox", K::kMboxFiles, format::kMsg, false, false},
    {T::kImap, "imap", K::kImapServer, format::kMsg, false, false},
    {T::kTxt, "txt", K::kEngine, format::kTxt, true, false},
    {T::kRtf, "rtf", K::kEngine, format::kRtf, true, false},
    {T::kDoc, "doc", K::kEngine, format::kDoc, true, false},
    {T::kHtml, "html", K::kEngine, format::kHtml, true, false},
    {T::kMhtml, "mhtml", K::kEngine, format::kMhtml, true, false},
    {T::kPdf, "pdf", K::kEnginePdf, format::kPdf, true, false},
    {T::kPrint, "print", K::kUnavailable, format::kMsg, false, false},
}};

}  // namespace

const SaveRoute& SaveRouteOf(SaveOutputType type) {
    const auto code = static_cast<std::size_t>(type);
    return code < kSaveRoutes.size() ? kSaveRoutes[code] : kSaveRoutes[0];
}

const char* SaveOutputTypeName(SaveOutputType type) { return SaveRouteOf(type).name; }

std::optional<SaveOutputType> SaveOutputTypeFromName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (const SaveRoute& route : kSaveRoutes) {
        if (name == route.name) return route.type;
    }
    return std::nullopt;
}

}  // namespace pst

/*
 * Holds one fixed route per output type and looks routes up by type or by name. The table is
 * indexed by the type's numeric code, so its rows must stay in the enum's order. A code past the
 * table falls back to the first row, the kNone route, which has no name and an unavailable target.
 * A name maps back to its type by scanning the same table.
 */
#include "export/saving/save_route.h"

#include <array>

namespace pst {
namespace {

namespace route_format = item_output_format;
using RouteType = SaveOutputType;
using RouteTarget = SaveTargetKind;

// Indexed by the type code.
constexpr std::array<SaveRoute, 14> kSaveRoutes{{
    {RouteType::kNone, "", RouteTarget::kUnavailable, route_format::kMsg, false, false},
    {RouteType::kPst, "pst", RouteTarget::kEngine, route_format::kMsg, true, true},
    {RouteType::kMsg, "msg", RouteTarget::kEngine, route_format::kMsg, true, false},
    {RouteType::kDbx, "dbx", RouteTarget::kDbxStores, route_format::kMsg, false, true},
    {RouteType::kEml, "eml", RouteTarget::kEmlFiles, route_format::kMsg, false, false},
    {RouteType::kMbox, "mbox", RouteTarget::kMboxFiles, route_format::kMsg, false, false},
    {RouteType::kImap, "imap", RouteTarget::kImapServer, route_format::kMsg, false, false},
    {RouteType::kTxt, "txt", RouteTarget::kEngine, route_format::kTxt, true, false},
    {RouteType::kRtf, "rtf", RouteTarget::kEngine, route_format::kRtf, true, false},
    {RouteType::kDoc, "doc", RouteTarget::kEngine, route_format::kDoc, true, false},
    {RouteType::kHtml, "html", RouteTarget::kEngine, route_format::kHtml, true, false},
    {RouteType::kMhtml, "mhtml", RouteTarget::kEngine, route_format::kMhtml, true, false},
    {RouteType::kPdf, "pdf", RouteTarget::kEnginePdf, route_format::kPdf, true, false},
    {RouteType::kPrint, "print", RouteTarget::kUnavailable, route_format::kMsg, false, false},
}};

}  // namespace

const SaveRoute& SaveRouteOf(SaveOutputType type) {
    const auto code = static_cast<std::size_t>(type);
    // A code past the end, such as 20, gets kSaveRoutes[0] instead of reading out of bounds.
    return code < kSaveRoutes.size() ? kSaveRoutes[code] : kSaveRoutes[0];
}

const char* SaveOutputTypeName(SaveOutputType type) { return SaveRouteOf(type).name; }

std::optional<SaveOutputType> SaveOutputTypeFromName(std::string_view name) {
    // An empty name is rejected first because the kNone row's name is empty and would otherwise
    // match it.
    if (name.empty()) return std::nullopt;
    // The scan runs in table order, and names must match exactly, letter case included.
    for (const SaveRoute& route : kSaveRoutes) {
        if (name == route.name) return route.type;
    }
    return std::nullopt;
}

}  // namespace pst

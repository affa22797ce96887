// The "cid:" links of an HTML body (RFC 2392), replaced by what a caller
// resolves them to (a "data:" link to the picture, as the print page, the
// preview and the engine's item documents inline pictures).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pst {

// The text that ends a link's content id in the HTML.
inline constexpr std::string_view kContentIdLinkEnds = "\"')> \t\r\n";

// html with each "cid:<id>" link (the scheme in any case; the id running to
// the first of kContentIdLinkEnds) replaced by resolve(id); links it does not
// resolve stay as they are.
std::string ResolveContentIdLinks(std::string_view html,
                                  const std::function<std::optional<std::string>(std::string_view id)>& resolve);

}  // namespace pst

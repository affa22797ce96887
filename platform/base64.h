// Base64 (the published MIME alphabet, with padding) on one line: the data:
// addresses of pictures put into pages and saved HTML files.
#pragma once

#include <string>
#include <string_view>

namespace pst {

// The bytes as base64 without line breaks.
std::string Base64(std::string_view bytes);

}  // namespace pst

// Writes a whole file so that readers see either the old or the new bytes:
// the bytes go to a new file beside the target (created exclusively) that is
// then renamed over it.
#pragma once

#include <filesystem>
#include <string_view>

namespace pst {

// False (and the target unchanged, no temporary file left) when the bytes
// cannot be written or the rename fails.
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes);

}  // namespace pst

// Names taken from a file read, made fit to be one level of a path on this
// system, and new files created under them without replacing anything.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/byte_sink.h"

namespace pst {

inline constexpr std::size_t kMaxSafeNameBytes = 200;

// The base name of name (the part after its last '/' or '\'), with control
// characters (U+0000 to U+001F, U+007F to U+009F) and bytes that are not
// UTF-8 replaced by '_', cut at a character boundary to at most max_bytes
// bytes of UTF-8 (keeping a short extension), and its leading dots made '_'
// (never a hidden file). Empty when nothing usable is left, or the name is
// "." or "..".
std::string SafeFileName(std::string_view name, std::size_t max_bytes = kMaxSafeNameBytes);

// Creates a new file in folder named name (which must be a safe name) or,
// when that name is taken, "stem (2).ext", "stem (3).ext", ... for a bounded
// number of tries. The file is created exclusively: nothing existing is ever
// opened or replaced. Null, with the last error, when no file was created.
std::unique_ptr<FileSink> CreateUniqueFile(const std::filesystem::path& folder, const std::string& name,
                                           std::error_code& error);

}  // namespace pst

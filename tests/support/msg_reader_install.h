// The npm MSG reader (@kenjiuno/msgreader) that tests run on the MSG files we
// write, installed once into a folder of the build.
#pragma once

#include <filesystem>
#include <string>

namespace pst::testing {

inline constexpr const char* kMsgReaderPackage = "@kenjiuno/msgreader@1.28.0";

// Installs the reader below npm_prefix unless it is there; test processes
// that run at the same time wait for each other on a lock file. False, with
// the reason, when it cannot be installed.
bool EnsureMsgReader(const std::filesystem::path& npm_prefix, std::string& why);

}  // namespace pst::testing

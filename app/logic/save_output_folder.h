// Where one source's files go: a folder named after the source file under
// the chosen destination, "name(1)", "name(2)", ... while the name is taken,
// so that a second save never mixes with the first. A single store (PST,
// DBX) goes to the destination itself.
#pragma once

#include <filesystem>

namespace pst {

// Candidates are tried up to this number; beyond it no folder is named.
inline constexpr int kMaxOutputFolderCandidates = 10000;

// The output folder (not created here). Empty when the source has no usable
// file name or every candidate is taken.
std::filesystem::path OutputFolderFor(const std::filesystem::path& destination, const std::filesystem::path& source,
                                      bool single_store);

}  // namespace pst

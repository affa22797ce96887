// Shared inputs of the benchmarks: the sample files, deterministic filler
// bytes and sessions opened on a sample file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"

namespace pst::bench {

// The bytes of a sample file (../shared/fixtures/pst/<name>), read once.
const std::vector<std::uint8_t>& FixtureBytes(const std::string& name);

// Filler bytes from a fixed seed: the same on every run.
std::vector<std::uint8_t> FillerBytes(std::size_t size, std::uint32_t seed);

// A session with the sample file open (null when it cannot be opened).
std::unique_ptr<CPstRecovery> OpenFixture(const std::string& name);

// The message nodes (NID type 4) of the session's node B-tree.
std::vector<NbtEntry> MessageNodes(CPstRecovery& session);

}  // namespace pst::bench

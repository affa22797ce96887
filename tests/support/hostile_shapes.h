// Small hostile files (4K layout) that name few physical blocks many times,
// each built to make a reader that counts blocks by BID do work far beyond
// the file's size:
// - NamedMapManyNames: the name-to-id map's entry stream is a data tree
//   whose thousands of leaf BIDs all name one 64 KiB block of entries.
// - ZlibBlockNamedOften: a message's transport headers are a data tree whose
//   hundred leaf BIDs all name one small zlib block that inflates to 16 MiB.
// - SubnodeBlockNamedOften: a message's subnode tree is an SIBLOCK whose
//   thousands of entries all name one full SLBLOCK.
// Each file holds a top folder, an "Inbox" folder and (for the last two) one
// message in it, so a scan and a listing reach the hostile part.
#pragma once

#include <cstdint>
#include <vector>

namespace pst::testing {

struct HostileShape {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // The root BID of the hostile tree (data tree or subnode tree).
    std::uint64_t tree_bid = 0;
    // How many times the one physical block is named.
    std::size_t names = 0;
    // What the one physical block holds when read once: entries of the
    // entry stream, inflated bytes, or subnodes.
    std::size_t once = 0;
};

inline constexpr std::uint64_t kHostileFolderNid = 0x8022;
inline constexpr std::uint64_t kHostileMessageNid = 0x200024;

HostileShape NamedMapManyNames();
HostileShape ZlibBlockNamedOften();
HostileShape SubnodeBlockNamedOften();

}  // namespace pst::testing

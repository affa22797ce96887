// The byte that marks node data as a heap-on-node (bSig, its third byte).
// The node reader learns a file's block encoding by it: the encoding under
// which a node's first block starts as a heap is the file's.
#pragma once

#include <cstdint>

namespace pst {

inline constexpr std::uint8_t kHeapSignature = 0xEC;

}  // namespace pst

// Node identifiers of the published file format: the node types (the low 5
// bits of a NID) and the fixed NIDs every store holds.
#pragma once

#include <cstdint>

namespace pst {

// Node types.
inline constexpr std::uint32_t kNidTypeNormalFolder = 0x02;
inline constexpr std::uint32_t kNidTypeNormalMessage = 0x04;
inline constexpr std::uint32_t kNidTypeAttachment = 0x05;
inline constexpr std::uint32_t kNidTypeAssocMessage = 0x08;
inline constexpr std::uint32_t kNidTypeHierarchyTable = 0x0D;
inline constexpr std::uint32_t kNidTypeContentsTable = 0x0E;
inline constexpr std::uint32_t kNidTypeAssocContentsTable = 0x0F;
// The type of the subnodes that hold values too large for their heap (a
// property's value, a table's rows).
inline constexpr std::uint32_t kNidTypeLtp = 0x1F;

// The store's fixed nodes.
inline constexpr std::uint32_t kNidMessageStore = 0x21;
inline constexpr std::uint32_t kNidNameToIdMap = 0x61;
inline constexpr std::uint32_t kNidHierarchyTemplate = 0x60D;
inline constexpr std::uint32_t kNidContentsTemplate = 0x60E;
inline constexpr std::uint32_t kNidAssocContentsTemplate = 0x60F;
inline constexpr std::uint32_t kNidRootFolder = 0x122;
inline constexpr std::uint32_t kNidTopFolder = 0x8022;  // the top of the personal folders
inline constexpr std::uint32_t kNidSearchRoot = 0x8042;
inline constexpr std::uint32_t kNidDeletedItems = 0x8062;

// A message's fixed subnodes.
inline constexpr std::uint32_t kNidAttachmentTable = 0x671;
inline constexpr std::uint32_t kNidRecipientTable = 0x692;

}  // namespace pst

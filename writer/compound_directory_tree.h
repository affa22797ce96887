// The directory of a compound file keeps the children of each storage in a
// red-black tree (the published compound-file format): siblings ordered by
// the length of their names, then by their names upper-cased code unit by
// code unit, each entry naming its left and right sibling and its colour,
// the storage naming the tree's root. libgsf links a storage's children as
// one chain of right siblings, which readers that walk the tree recursively
// cannot follow for a storage of more than a few hundred children (an MSG
// file with many recipients or attachments). This rewrites the tree of every
// storage of a finished file, in place, as a balanced one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pst::writer {

// Orders two directory entry names (UTF-16 code units, without the
// terminator) as the format does: negative, 0 or positive.
int CompareDirectoryNames(std::u16string_view a, std::u16string_view b);

// Rebuilds the sibling trees of the compound file at path. False with error
// set when the file is not a compound file this can read (version 3 or 4
// header, its allocation and directory chains inside the file) or cannot be
// written; the file is then left as it was or partly rewritten.
bool BalanceCompoundDirectory(const std::filesystem::path& path, std::string& error);
// The same over a file open for reading and writing (an unnamed file that is
// not yet in its folder); the descriptor stays open.
bool BalanceCompoundDirectory(int fd, std::string& error);
// The same over a whole file held in memory, rewritten in place.
bool BalanceCompoundDirectory(std::span<std::uint8_t> bytes, std::string& error);

}  // namespace pst::writer

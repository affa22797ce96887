// Writes a whole file so that readers see either the old or the new bytes:
// the bytes go to a new file beside the target (created exclusively) that is
// then renamed over it.
//
// Work files (an item's message file, the files handed to the engine
// process) are rewritten for every item and deleted again soon after, and
// for them ReplaceWorkFile deletes the old file before the new one takes its
// name. A file renamed over another makes ext4 write the new one out at once
// and free the old one's blocks (a synchronous discard on volumes mounted
// with it), some milliseconds per file; a new file under a free name that is
// deleted within seconds never reaches the disk. A work file rewritten for
// every item is cheaper still kept and written over in place
// (RewriteWorkFile, SwapFiles): on ext4 each new file looks past every inode
// freed shortly before, which grows with the number of items.
#pragma once

#include <filesystem>
#include <string_view>

namespace pst {

// False (and the target unchanged, no temporary file left) when the bytes
// cannot be written or the rename fails.
bool ReplaceFileContents(const std::filesystem::path& target, std::string_view bytes);

// The same for a work file that nothing else writes: the bytes are written
// to a new file first (the target stays as it was when they cannot be), then
// the old file is deleted and the new one renamed onto its name. A reader
// never sees half a file, but between the two steps there is none.
bool ReplaceWorkFile(const std::filesystem::path& target, std::string_view bytes);

// Rewrites a work file in place: the bytes go over the old ones from the
// start and the file is cut to their length (a missing file is made, mode
// 0600; a link is never followed). The file keeps its inode and its blocks,
// so nothing is freed, discarded or written out early, and it takes four
// system calls. Only for a file whose one reader never reads it while it is
// written (the engine's input files, written between its commands). False
// when it cannot be written whole; the file is then deleted, so that no
// torn file is read as a whole one.
bool RewriteWorkFile(const std::filesystem::path& target, std::string_view bytes);

// Swaps two files' names in one step (both must exist, on one file system):
// a file written in place elsewhere takes a work file's name, and the work
// file's old inode takes its place to be written over next time, so no file
// is created or freed. False, with nothing changed, when they cannot be
// swapped (a missing file, or a file system without the exchange).
bool SwapFiles(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace pst

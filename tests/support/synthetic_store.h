// A synthetic source store for splits and benchmarks: many small mail items
// in a few folders (Inbox, Inbox\Archive, Sent Items), each with a unique
// subject "Synthetic item N", a sender, a recipient, a body and, for every
// tenth item, a small attachment.
#pragma once

#include <filesystem>

#include "writer/out_message.h"

namespace pst::testing {

writer::OutMessage SyntheticItem(int index);

// Writes the store; throws writer::WriteError.
void WriteSyntheticStore(const std::filesystem::path& path, int items);

// Writes a store of `folders` mail folders ("Folder 0", "Folder 1", ...)
// with `items` synthetic items spread over them in turn; throws
// writer::WriteError.
void WriteManyFolderStore(const std::filesystem::path& path, int folders, int items);

}  // namespace pst::testing

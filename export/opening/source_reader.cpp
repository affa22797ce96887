/*
 * Both session constructors chain into the three-argument one, which stores the reading context,
 * the name map and a function that makes the work folder; the session forms also add the session's
 * folder tables. HeldWorkFolders stands in for one item's opening: its constructor sets itself as
 * the reader's held_, points the context's made_files at the opening's list and swaps the
 * context's value_folder for one that asks once and keeps the answer. Its destructor puts all
 * three back, so holders must end in the reverse order of their making. While one is held,
 * GetWorkFolder and WorkFolderMissing answer through it.
 */
#include "export/opening/source_reader.h"

#include <utility>

#include "engine/ndb/reading_context.h"
#include "engine/session/pst_recovery.h"
#include "platform/made_work_files.h"

namespace pst {

SourceReader::SourceReader(CPstRecovery& session) : SourceReader(session, session.reader) {}

SourceReader::SourceReader(CPstRecovery& session, ReadingContext& reading)
    : SourceReader(reading, session.named_props, [&session] { return session.GetWorkFolder(); }) {
    folder_tables.emplace(FolderTableReadsOf(session));
}

SourceReader::SourceReader(ReadingContext& reading, const CNamedPropMap& names,
                           std::function<std::filesystem::path()> work_folder)
    : context(reading), named_props(names), work_folder_(std::move(work_folder)) {}

std::filesystem::path SourceReader::GetWorkFolder() const {
    if (held_ != nullptr) return held_->WorkFolder();
    return work_folder_ ? work_folder_() : std::filesystem::path();
}

void SourceReader::NoteMadeFile(const std::filesystem::path& path) const { context.NoteMadeFile(path); }

bool SourceReader::WorkFolderMissing() const { return held_ != nullptr && held_->FolderMissing(); }

HeldWorkFolders::HeldWorkFolders(SourceReader& reader, MadeWorkFiles& made)
    : reader_(reader),
      outer_(reader.held_),
      outer_made_(reader.context.made_files),
      value_folder_(std::move(reader.context.value_folder)) {
    reader_.held_ = this;
    reader_.context.made_files = &made;
    reader_.context.value_folder = [this] { return Find(value_folder_, value_folder_held_); };
}

HeldWorkFolders::~HeldWorkFolders() {
    reader_.context.value_folder = std::move(value_folder_);
    reader_.context.made_files = outer_made_;
    reader_.held_ = outer_;
}

const std::filesystem::path& HeldWorkFolders::WorkFolder() {
    // An opening within this one asks through this one's folder.
    if (!work_folder_held_ && outer_ != nullptr) {
        work_folder_held_ = outer_->WorkFolder();
        if (work_folder_held_->empty()) missing_ = true;
        return *work_folder_held_;
    }
    return Find(reader_.work_folder_, work_folder_held_);
}

const std::filesystem::path& HeldWorkFolders::Find(const std::function<std::filesystem::path()>& find,
                                                   std::optional<std::filesystem::path>& held) {
    if (!held) {
        held = find ? find() : std::filesystem::path();
        if (held->empty()) missing_ = true;
    }
    return *held;
}

}  // namespace pst

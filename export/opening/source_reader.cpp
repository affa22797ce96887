#include "export/opening/source_reader.h"

#include <utility>

#include "engine/ndb/reading_context.h"
#include "engine/session/pst_recovery.h"

namespace pst {

SourceReader::SourceReader(CPstRecovery& session) : SourceReader(session, session.reader) {}

SourceReader::SourceReader(CPstRecovery& session, ReadingContext& reading)
    : SourceReader(reading, session.named_props, [&session] { return session.GetWorkFolder(); }) {
    folder_tables.emplace(FolderTableReadsOf(session));
}

SourceReader::SourceReader(ReadingContext& reading, const CNamedPropMap& names,
                           std::function<std::filesystem::path()> work_folder)
    : context(reading), named_props(names), work_folder_(std::move(work_folder)) {}

HeldWorkFolders::HeldWorkFolders(SourceReader& reader)
    : reader_(reader), work_before_(reader.held_work_folder_), value_before_(reader.context.held_value_folder) {
    reader_.held_work_folder_ = reader_.GetWorkFolder();
    reader_.context.held_value_folder = reader_.context.ValueFolder();
}

HeldWorkFolders::~HeldWorkFolders() {
    reader_.held_work_folder_ = std::move(work_before_);
    reader_.context.held_value_folder = std::move(value_before_);
}

}  // namespace pst

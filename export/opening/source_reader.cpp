#include "export/opening/source_reader.h"

#include <utility>

#include "engine/session/pst_recovery.h"

namespace pst {

SourceReader::SourceReader(CPstRecovery& session)
    : SourceReader(session.reader, session.named_props, [&session] { return session.GetWorkFolder(); }) {
    this->session = &session;
}

SourceReader::SourceReader(ReadingContext& reading, const CNamedPropMap& names,
                           std::function<std::filesystem::path()> work_folder)
    : context(reading), named_props(names), work_folder_(std::move(work_folder)) {}

}  // namespace pst

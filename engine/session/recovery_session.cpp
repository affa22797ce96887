/*
 * Sets up and tears down the session: the reading context reaches the scanner's found blocks and a
 * work folder made on first use, wiring copies the abort poll into it, and each layout change
 * drops the folder-child index.
 */
#include "engine/session/pst_recovery.h"

#include "platform/guid.h"

namespace pst {

CPstRecovery::CPstRecovery(std::filesystem::path root) : temp_root(std::move(root)), scanner(reader) {
    reader.found_blocks = &scanner.found_blocks;
    reader.value_folder = [this] { return GetWorkFolder(); };
}

CPstRecovery::~CPstRecovery() {
    reader.source_file.Close();
    // Only the private work folder the session made is deleted; the temp root
    // came from elsewhere and stays.
    if (work_folder_) work_folder_->Remove();
}

void CPstRecovery::Wire(ScanWiring wiring) {
    // Copied into reader before wiring is moved from below.
    reader.abort_poll = wiring.abort_poll;
    wiring_ = std::move(wiring);
}

void CPstRecovery::SetAnsi(std::int32_t kind) {
    reader.format_kind = kind;
    // Children indexed under the old layout would be read wrongly.
    folder_children.Drop();
}

void CPstRecovery::Set4K(bool value) {
    reader.is_4k = value;
    folder_children.Drop();
}

std::filesystem::path CPstRecovery::GetWorkFolder() {
    std::error_code error;
    // A work folder deleted from outside is made again.
    if (work_folder_ && std::filesystem::is_directory(work_folder_->Path(), error)) {
        return work_folder_->Path();
    }
    work_folder_ = WorkFolder::Create(temp_root, error);
    return work_folder_ ? work_folder_->Path() : std::filesystem::path{};
}

std::string CPstRecovery::MakeGuidName() { return NewGuidText(); }

}  // namespace pst

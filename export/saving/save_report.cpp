/*
 * Keeps a save's outcome rows compactly and gives them back on demand. Each row is packed into a
 * fixed-size record holding interned-text indices, a text-block position and four enum bytes, and
 * the record is appended to the rows_ blocks. The row's own texts go length-prefixed into the
 * texts_ blocks, while folder names and file directories are stored once in a shared table. RowAt
 * decodes a record and its texts back into a SaveReportRow, and the row views, the revoke calls
 * and Merge all read rows through it. The Add methods keep the counters beside the rows, so no
 * count ever needs a scan.
 */
#include "export/saving/save_report.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/little_endian.h"

namespace pst {

// Rows come back from packed bytes by a plain cast, so the fallback text covers a byte that none
// of the cases names.
const char* SaveDropReasonText(SaveDropReason reason) {
    switch (reason) {
        case SaveDropReason::kDeleteMode: return "left out by the deleted-items choice";
        case SaveDropReason::kFilteredOut: return "left out by the save filters";
        case SaveDropReason::kEmptyItem: return "empty item (no sender, subject or date)";
    }
    return "left out";
}

const char* SaveFailureReasonText(SaveFailureReason reason) {
    switch (reason) {
        case SaveFailureReason::kOpenFailed: return "the item could not be read";
        case SaveFailureReason::kEngineStartFailed: return "the save could not be started";
        case SaveFailureReason::kEngineCommandFailed: return "the engine process could not save the item";
        case SaveFailureReason::kEngineGone: return "the engine process ended";
        case SaveFailureReason::kCopyFailed: return "the file could not be written";
        case SaveFailureReason::kMboxNotWritable: return "the MBOX file could not be written";
        case SaveFailureReason::kFolderNotCreated: return "the output folder could not be created";
        case SaveFailureReason::kPathTooLong: return "the path is too long";
        case SaveFailureReason::kImapFailed: return "the mail server refused it";
        case SaveFailureReason::kTargetNotAvailable: return "this output type is not available";
        case SaveFailureReason::kPdfFailed: return "the PDF could not be made";
        case SaveFailureReason::kOutOfMemory: return "the program ran out of memory";
        case SaveFailureReason::kSourceNotOpened: return "the file could not be opened";
    }
    return "failed";
}

// Labels a failed row by its scope; an unknown byte reads as an item failure.
const char* SaveFailureScopeText(SaveRowScope scope) {
    switch (scope) {
        case SaveRowScope::kItem: return "Not saved";
        case SaveRowScope::kFolder: return "Folder not made";
        case SaveRowScope::kSave: return "Save not started";
    }
    return "Not saved";
}

// A non-empty read_in_part marks an item saved from partly readable data and is counted apart, so
// TurnSavedRowIntoFailure must give that count back when it takes the row.
void SaveReport::AddSaved(std::string folder, std::string subject, std::filesystem::path file,
                          std::string read_in_part) {
    SaveReportRow row;
    row.outcome = SaveOutcome::kSaved;
    row.folder = std::move(folder);
    row.subject = std::move(subject);
    row.file = std::move(file);
    row.read_in_part = std::move(read_in_part);
    if (!row.read_in_part.empty()) ++read_in_part_;
    AddRow(row);
    ++saved_;
}

void SaveReport::AddDropped(std::string folder, std::string subject, SaveDropReason reason) {
    SaveReportRow row;
    row.outcome = SaveOutcome::kDropped;
    row.folder = std::move(folder);
    row.subject = std::move(subject);
    row.drop_reason = reason;
    AddRow(row);
    ++dropped_;
}

void SaveReport::AddFailed(std::string folder, std::string subject, SaveFailureReason reason, std::string detail) {
    AddFailedRow(SaveRowScope::kItem, std::move(folder), std::move(subject), reason, std::move(detail));
}

// Folder rows carry no subject, and save rows put the source file in the folder field.
void SaveReport::AddFolderFailed(std::string folder, SaveFailureReason reason, std::string detail) {
    AddFailedRow(SaveRowScope::kFolder, std::move(folder), {}, reason, std::move(detail));
}

void SaveReport::AddSaveFailed(std::string source, SaveFailureReason reason, std::string detail) {
    AddFailedRow(SaveRowScope::kSave, std::move(source), {}, reason, std::move(detail));
}

void SaveReport::AddFailedRow(SaveRowScope scope, std::string folder, std::string subject, SaveFailureReason reason,
                              std::string detail) {
    SaveReportRow row;
    row.outcome = SaveOutcome::kFailed;
    row.scope = scope;
    row.folder = std::move(folder);
    row.subject = std::move(subject);
    row.failure_reason = reason;
    row.detail = std::move(detail);
    AddRow(row);
    // Each scope has its own counter, so SaveHeadline reports item failures, folders not made and
    // saves not started apart.
    switch (scope) {
        case SaveRowScope::kItem: ++failed_; break;
        case SaveRowScope::kFolder: ++failed_folders_; break;
        case SaveRowScope::kSave: ++failed_saves_; break;
    }
}

// Precondition: the row at index is a saved one, because saved_ is lowered unconditionally;
// callers check this with IsSavedRowOf. The row is decoded, changed and repacked: its texts are
// appended anew and the old ones stay unused in their block. The fixed record is overwritten in
// place, so the row keeps its position and its scope.
void SaveReport::TurnSavedRowIntoFailure(std::size_t index, SaveFailureReason reason, const std::string& detail) {
    SaveReportRow row = RowAt(index);
    row.outcome = SaveOutcome::kFailed;
    row.failure_reason = reason;
    row.detail = detail;
    row.file.clear();
    if (!row.read_in_part.empty()) --read_in_part_;
    row.read_in_part.clear();
    // Row i lives in rows block i / kRowsPerBlock at byte (i % kRowsPerBlock) * kPackedRowBytes,
    // the place AddRow gave it; e.g. row 2 * kRowsPerBlock + 5 is at block 2, byte 5 *
    // kPackedRowBytes.
    EncodeRow(Pack(row), rows_.Change(index / kRowsPerBlock) + index % kRowsPerBlock * kPackedRowBytes);
    --saved_;
    ++failed_;
}

// Compares the record alone, without decoding any texts; folder is the interned index of the
// folder name.
bool SaveReport::IsSavedRowOf(std::size_t index, std::uint32_t folder) const {
    const PackedRow packed = PackedRowAt(index);
    return packed.outcome == static_cast<std::uint8_t>(SaveOutcome::kSaved) && packed.folder == folder;
}

// Walks back from the newest row and turns at most count saved rows of folder into failures. For
// example, with saved Inbox rows at 3, 7 and 9 and a count of 2, rows 9 and 7 are turned and 2 is
// returned. It returns fewer when the folder has fewer saved rows.
std::size_t SaveReport::RevokeSaved(const std::string& folder, std::size_t count, SaveFailureReason reason,
                                    const std::string& detail) {
    const auto folder_index = shared_text_index_.find(folder);
    // A folder name never interned has no rows, so 0 comes back without a scan.
    if (folder_index == shared_text_index_.end()) return 0;
    std::size_t turned = 0;
    for (std::size_t i = row_count_; i > 0 && turned < count; --i) {
        if (!IsSavedRowOf(i - 1, folder_index->second)) continue;
        TurnSavedRowIntoFailure(i - 1, reason, detail);
        ++turned;
    }
    return turned;
}

// positions are 1-based ranks among the folder's saved rows, counted from the newest. With
// positions {1, 3} and saved Inbox rows at 2, 5 and 8, row 8 (rank 1) and row 2 (rank 3) are
// turned and row 5 is left alone. A duplicate position counts once.
std::size_t SaveReport::RevokeSavedFromEnd(const std::string& folder, std::span<const std::size_t> positions,
                                           SaveFailureReason reason, const std::string& detail) {
    if (positions.empty()) return 0;
    const auto folder_index = shared_text_index_.find(folder);
    if (folder_index == shared_text_index_.end()) return 0;
    const std::size_t deepest = *std::max_element(positions.begin(), positions.end());
    std::size_t turned = 0, position = 0;
    // The walk ends once the deepest rank is reached, so older rows are never read.
    for (std::size_t i = row_count_; i > 0 && position < deepest; --i) {
        if (!IsSavedRowOf(i - 1, folder_index->second)) continue;
        ++position;
        if (std::find(positions.begin(), positions.end(), position) == positions.end()) continue;
        TurnSavedRowIntoFailure(i - 1, reason, detail);
        ++turned;
    }
    return turned;
}

// The record layout is little-endian. Folder, directory, text block and text offset are four
// 32-bit words at bytes 0 to 15, then come the outcome, drop reason, failure reason and scope
// bytes at 16 to 19. DecodeRow reads the same places.
void SaveReport::EncodeRow(const PackedRow& row, char* bytes) {
    auto* out = reinterpret_cast<std::uint8_t*>(bytes);
    WriteLe32(out, row.folder);
    WriteLe32(out + 4, row.directory);
    WriteLe32(out + 8, row.block);
    WriteLe32(out + 12, row.offset);
    out[16] = row.outcome;
    out[17] = row.drop_reason;
    out[18] = row.failure_reason;
    out[19] = row.scope;
}

SaveReport::PackedRow SaveReport::DecodeRow(const char* bytes) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(bytes);
    PackedRow row;
    row.folder = ReadLe32(in);
    row.directory = ReadLe32(in + 4);
    row.block = ReadLe32(in + 8);
    row.offset = ReadLe32(in + 12);
    row.outcome = in[16];
    row.drop_reason = in[17];
    row.failure_reason = in[18];
    row.scope = in[19];
    return row;
}

SaveReport::PackedRow SaveReport::PackedRowAt(std::size_t index) const {
    return DecodeRow(rows_.Read(index / kRowsPerBlock).data() + index % kRowsPerBlock * kPackedRowBytes);
}

void SaveReport::AddRow(const SaveReportRow& row) {
    const PackedRow packed = Pack(row);
    // A new rows block is started every kRowsPerBlock rows with room for exactly that many
    // records, so each record's place follows from its index alone.
    if (row_count_ % kRowsPerBlock == 0) rows_.Start(kRowsPerBlock * kPackedRowBytes);
    std::string& block = rows_.Last();
    block.resize(block.size() + kPackedRowBytes);
    EncodeRow(packed, block.data() + block.size() - kPackedRowBytes);
    ++row_count_;
}

namespace {

// Texts in the report's blocks go after their length, seven bits a byte,
// low bits first, the high bit set on every byte but the last.
void AppendReportTextLength(std::string& block, std::size_t length) {
    // For example, length 300 is written as 0xAC (0x2C with the high bit set) and then 0x02; a
    // length below 128 takes one byte.
    while (length >= 0x80) {
        block.push_back(static_cast<char>(0x80 | (length & 0x7F)));
        length >>= 7;
    }
    block.push_back(static_cast<char>(length));
}

// Gives the number of bytes AppendReportTextLength will write, e.g. 2 for 300, so Pack can size a
// row's texts before it chooses a block.
std::size_t ReportTextLengthSize(std::size_t length) {
    std::size_t bytes = 1;
    for (; length >= 0x80; length >>= 7) ++bytes;
    return bytes;
}

// Moves at past the length. A length cut off by the end of the block returns the bits read so far.
std::size_t ReadReportTextLength(std::string_view block, std::size_t& at) {
    std::size_t length = 0;
    for (int shift = 0; at < block.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(block[at++]);
        length |= static_cast<std::size_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return length;
    }
    return length;
}

}  // namespace

// The folder and the directory are interned, and the other texts go in one run into the last text
// block.
SaveReport::PackedRow SaveReport::Pack(const SaveReportRow& row) {
    PackedRow packed;
    packed.outcome = static_cast<std::uint8_t>(row.outcome);
    packed.drop_reason = static_cast<std::uint8_t>(row.drop_reason);
    packed.failure_reason = static_cast<std::uint8_t>(row.failure_reason);
    packed.scope = static_cast<std::uint8_t>(row.scope);
    packed.folder = SharedText(row.folder);
    // The file's directory is shared by the folder's items; its name is the
    // row's own. Split at the last separator, so the path reads back byte for
    // byte as it was given.
    const std::string& file = row.file.native();
    // For example, "/out/Inbox/1.eml" stores "/out/Inbox/" once for the folder and "1.eml" with
    // the row. A path with no '/' keeps an empty directory and the whole path as the name.
    const std::size_t separator = file.find_last_of('/');
    const std::size_t name_start = separator == std::string::npos ? 0 : separator + 1;
    packed.directory = SharedText(std::string_view(file).substr(0, name_start));
    const std::string_view texts[kRowTextCount] = {row.subject, std::string_view(file).substr(name_start), row.detail,
                                                   row.read_in_part};
    std::size_t total = 0;
    for (const std::string_view text : texts) total += ReportTextLengthSize(text.size()) + text.size();
    // A row's texts never straddle two blocks; a block is never grown, so
    // it is never copied while the report fills.
    constexpr std::size_t kTextBlockSize = 64 * 1024;
    // A row's texts need a new block when there is none or the last block's spare capacity is too
    // small. A row over 64 KiB gets a block of its own size: a 100 KiB row starts a 100 KiB block,
    // and the next row will not fit in it.
    if (texts_.Empty() || texts_.Last().capacity() - texts_.Last().size() < total) {
        texts_.Start(std::max(kTextBlockSize, total));
    }
    std::string& block = texts_.Last();
    // ReadTexts starts at this block and offset and reads the texts in the same order.
    packed.block = static_cast<std::uint32_t>(texts_.Count() - 1);
    packed.offset = static_cast<std::uint32_t>(block.size());
    for (const std::string_view text : texts) {
        AppendReportTextLength(block, text.size());
        block.append(text);
    }
    return packed;
}

// Returns the existing index for a text seen before, so each distinct folder name or directory is
// stored once and rows compare folders by index.
std::uint32_t SaveReport::SharedText(std::string_view text) {
    const auto known = shared_text_index_.find(text);
    if (known != shared_text_index_.end()) return known->second;
    const auto index = static_cast<std::uint32_t>(shared_texts_.size());
    shared_texts_.emplace_back(text);
    shared_text_index_.emplace(shared_texts_.back(), index);
    return index;
}

void SaveReport::ReadTexts(const PackedRow& row, std::string_view (&texts)[kRowTextCount]) const {
    const std::string_view block = texts_.Read(row.block);
    std::size_t at = row.offset;
    for (std::string_view& text : texts) {
        // (A block the temporary file could not give back reads as zeros:
        // empty texts.)
        const std::size_t length = at < block.size() ? ReadReportTextLength(block, at) : 0;
        text = block.substr(std::min(at, block.size()), length);
        at += length;
    }
}

// Each call decodes a fresh copy, so changing the copy leaves the report as it was.
SaveReportRow SaveReport::RowAt(std::size_t index) const {
    const PackedRow packed = PackedRowAt(index);
    std::string_view texts[kRowTextCount];
    ReadTexts(packed, texts);
    SaveReportRow row;
    row.outcome = static_cast<SaveOutcome>(packed.outcome);
    row.folder = shared_texts_[packed.folder];
    row.subject = texts[kSubjectText];
    const std::string& directory = shared_texts_[packed.directory];
    // An empty directory and an empty name leave the path empty, matching a row that was added
    // without a file.
    if (!directory.empty() || !texts[kFileNameText].empty()) row.file = directory + std::string(texts[kFileNameText]);
    row.drop_reason = static_cast<SaveDropReason>(packed.drop_reason);
    row.failure_reason = static_cast<SaveFailureReason>(packed.failure_reason);
    row.scope = static_cast<SaveRowScope>(packed.scope);
    row.detail = texts[kDetailText];
    row.read_in_part = texts[kReadInPartText];
    return row;
}

// The view holds no rows of its own: every access decodes the row from the report, so it shows
// later revokes.
SaveReportRow SaveReportRows::Iterator::operator*() const { return report_->RowAt(index_); }

std::size_t SaveReportRows::size() const { return report_->RowCount(); }

SaveReportRow SaveReportRows::operator[](std::size_t index) const { return report_->RowAt(index); }

// at checks the range and throws std::out_of_range; operator[] does not.
SaveReportRow SaveReportRows::at(std::size_t index) const {
    if (index >= size()) throw std::out_of_range("save report row");
    return report_->RowAt(index);
}

// For example, 10 items saved with 2 read in part, a stop and 3 failures read "Not all items were
// saved: the save was stopped after 10 item(s) saved (2 of them read in part), 3 item(s) not
// saved."
std::string SaveHeadline(const SaveReport& report) {
    const std::string in_part = std::to_string(report.ReadInPartCount()) + " of them read in part";
    std::string saved = std::to_string(report.SavedCount()) + " item(s) saved";
    if (report.AllSaved()) {
        if (report.SavedCount() == 0) return "No item needed saving: every item was left out by the save's choices.";
        const std::string all = "All " + std::to_string(report.SavedCount()) + " item(s) were saved";
        return report.ReadInPartCount() == 0 ? all + " successfully." : all + ", " + in_part + ".";
    }
    if (report.ReadInPartCount() > 0) saved += " (" + in_part + ")";
    // The items first (with those left out, they are the listed items),
    // then the folders and saves, apart.
    std::string line = "Not all items were saved: ";
    line += report.stopped ? "the save was stopped after " + saved : saved;
    if (report.FailedCount() > 0) line += ", " + std::to_string(report.FailedCount()) + " item(s) not saved";
    // A stopped save already says so, so ended_early adds its clause only when the save was not
    // stopped.
    if (report.ended_early && !report.stopped) line += ", the save ended early";
    if (report.NotTriedCount() > 0) line += ", " + std::to_string(report.NotTriedCount()) + " listed item(s) not tried";
    if (report.FailedFolderCount() > 0) {
        line += "; " + std::to_string(report.FailedFolderCount()) + " folder(s) could not be made";
    }
    if (report.FailedSaveCount() > 0) {
        line += "; the save of " + std::to_string(report.FailedSaveCount()) + " source file(s) could not be started";
    }
    return line + ".";
}

// The first message set is kept, and later ones are ignored.
void SaveReport::SetMessage(std::string text) {
    if (message_.empty()) message_ = std::move(text);
}

// Unlike Merge, which joins both messages with a newline, Append keeps only one: this report's
// message if it has one, and otherwise the later report's. message_ is emptied so that Merge
// copies nothing into it, and then it is restored.
void SaveReport::Append(const SaveReport& later) {
    std::string message = message_.empty() ? later.message_ : std::move(message_);
    message_.clear();
    Merge(later);
    message_ = std::move(message);
}

void SaveReport::Merge(const SaveReport& other) {
    const std::size_t other_rows = other.row_count_;
    // Rows are decoded and packed again so that other's folder and text indices are re-interned
    // into this report's own tables. AddRow leaves the counters alone, so they are summed below.
    for (std::size_t i = 0; i < other_rows; ++i) AddRow(other.RowAt(i));
    saved_ += other.saved_;
    dropped_ += other.dropped_;
    failed_ += other.failed_;
    failed_folders_ += other.failed_folders_;
    failed_saves_ += other.failed_saves_;
    read_in_part_ += other.read_in_part_;
    not_tried_ += other.not_tried_;
    if (message_.empty()) {
        message_ = other.message_;
    } else if (!other.message_.empty()) {
        message_ += "\n" + other.message_;
    }
    stopped = stopped || other.stopped;
    ended_early = ended_early || other.ended_early;
    stores.insert(stores.end(), other.stores.begin(), other.stores.end());
    output_folders.insert(output_folders.end(), other.output_folders.begin(), other.output_folders.end());
}

}  // namespace pst

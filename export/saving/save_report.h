// What one save did, item by item: the items saved (and where), the items
// the save's own rules dropped, and the items that failed, each with its
// reason; beside them the folders that could not be made and the saves that
// could not start. Nothing is lost silently: every item a save reaches ends
// in one of these rows, and a failure that ends a source's save early says
// so in the report's message and counts the listed items it never tried.
// The counts of items (saved, not saved, not tried, left out) are the
// listed items'; folders and saves are counted apart. An item saved with
// only what could be read of it (its file was damaged) is a saved row that
// says what was lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "export/saving/spilling_blocks.h"

namespace pst {

enum class SaveOutcome { kSaved, kDropped, kFailed };

// Why an item was passed over by the save's own rules (not a fault).
enum class SaveDropReason {
    kDeleteMode,   // the delete mode leaves deleted (or existing) items out
    kFilteredOut,  // a save filter rejected the item
    kEmptyItem,    // no sender, no subject and no delivery time
};

// Why an item, or a whole folder, could not be saved.
enum class SaveFailureReason {
    kOpenFailed,           // the item could not be read or composed
    kEngineStartFailed,    // the engine process could not be started, or refused the output
    kEngineCommandFailed,  // the engine process refused the item
    kEngineGone,           // the engine process ended while saving
    kCopyFailed,           // the output file could not be written
    kMboxNotWritable,      // the folder's MBOX file could not be created or written
    kFolderNotCreated,     // the output directory could not be made
    kPathTooLong,          // a path does not fit the file system or a record field
    kImapFailed,           // the server refused the mailbox or the message
    kTargetNotAvailable,   // this output type is not available in this build
    kPdfFailed,            // the PDF could not be made (no Ghostscript, a helper failed or ran out of time)
    kOutOfMemory,          // the program ran out of memory: the save of the source ended there
    kSourceNotOpened,      // the source file could not be opened or scanned
};

// What a row is about: one item, a whole folder (its output could not be
// made: a directory, an MBOX file, a mailbox, a folder of a new store) or
// the whole save of a source (it could not start). The items of a folder or
// save that failed have rows of their own when they were tried, and are
// counted as not tried when they were not.
enum class SaveRowScope : std::uint8_t { kItem, kFolder, kSave };

const char* SaveDropReasonText(SaveDropReason reason);
const char* SaveFailureReasonText(SaveFailureReason reason);
// A failed row's kind as the window's report names it: "Not saved" (an
// item), "Folder not made", "Save not started".
const char* SaveFailureScopeText(SaveRowScope scope);

class SaveReport;

// The first line the user reads about a save, the one rule for every
// target: "saved successfully" only when nothing failed and every saved item
// was read whole; otherwise how many items were saved (and how many of them
// were read in part), how many were not, and, when a failure ended the save
// early, how many listed items it never tried; then, apart, how many folders
// could not be made and how many sources' saves could not start.
std::string SaveHeadline(const SaveReport& report);

struct SaveReportRow {
    SaveOutcome outcome = SaveOutcome::kSaved;
    std::string folder;    // the folder's path, levels joined by '\'; a save's row: the source, or empty
    std::string subject;   // empty for a row about a whole folder or save
    std::filesystem::path file;  // saved: the file written; empty for a store or a mailbox
    SaveDropReason drop_reason = SaveDropReason::kDeleteMode;
    SaveFailureReason failure_reason = SaveFailureReason::kOpenFailed;
    std::string detail;    // a failure's particulars (the system's or the engine's words)
    // Saved with only what could be read of the item: what was lost ("a
    // block is missing"). Empty for an item read whole.
    std::string read_in_part;
    SaveRowScope scope = SaveRowScope::kItem;  // an item's row, a folder's or a save's
};

// A personal-folder file the engine process wrote, as it reported it.
struct SavedStore {
    std::string pst_file_name;
    std::string store_name;
};

// The rows of a report, read one at a time: each row is made from the
// report's compact store when it is read, so a row read is a copy (keep it,
// not a reference into the report, beyond the report's next change).
class SaveReportRows {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = SaveReportRow;
        using difference_type = std::ptrdiff_t;
        using reference = SaveReportRow;
        struct pointer {
            SaveReportRow row;
            const SaveReportRow* operator->() const { return &row; }
        };

        Iterator() = default;
        Iterator(const SaveReport* report, std::size_t index) : report_(report), index_(index) {}
        SaveReportRow operator*() const;
        pointer operator->() const { return pointer{**this}; }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const Iterator& other) const { return index_ == other.index_; }

    private:
        const SaveReport* report_ = nullptr;
        std::size_t index_ = 0;
    };

    explicit SaveReportRows(const SaveReport& report) : report_(&report) {}
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    SaveReportRow operator[](std::size_t index) const;
    SaveReportRow at(std::size_t index) const;
    SaveReportRow front() const { return (*this)[0]; }
    SaveReportRow back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return Iterator(report_, 0); }
    Iterator end() const { return Iterator(report_, size()); }

private:
    const SaveReport* report_;
};

class SaveReport {
public:
    // read_in_part: what was lost when only part of the item could be read.
    void AddSaved(std::string folder, std::string subject, std::filesystem::path file,
                  std::string read_in_part = {});
    void AddDropped(std::string folder, std::string subject, SaveDropReason reason);
    void AddFailed(std::string folder, std::string subject, SaveFailureReason reason, std::string detail = {});
    // A folder whose output could not be made.
    void AddFolderFailed(std::string folder, SaveFailureReason reason, std::string detail = {});
    // The save of a source that could not start (source: the file's name,
    // or empty for the source of this save).
    void AddSaveFailed(std::string source, SaveFailureReason reason, std::string detail = {});
    // The last `count` items reported saved into `folder` did not reach the
    // disk after all (a folder's index or a file's closing write failed):
    // their rows become failures with this reason. Returns how many rows
    // were turned (fewer when the folder has fewer saved rows).
    std::size_t RevokeSaved(const std::string& folder, std::size_t count, SaveFailureReason reason,
                            const std::string& detail);
    // The same for chosen rows: the folder's saved rows counted back from
    // its newest (1: the newest), as one write's lost items are named.
    std::size_t RevokeSavedFromEnd(const std::string& folder, std::span<const std::size_t> positions,
                                   SaveFailureReason reason, const std::string& detail);
    // Items the save reached after a failure had ended the save of their
    // source: listed, never tried, and in no row.
    void AddNotTried(std::size_t count = 1) { not_tried_ += count; }
    // Sets the message shown once for the whole save (the first one stays).
    void SetMessage(std::string text);
    // Appends the rows, stores and counts of another report (another source).
    void Merge(const SaveReport& other);
    // The same for what a later step of this save reported aside: its
    // message stays only when this report has none (as SetMessage).
    void Append(const SaveReport& later);

    SaveReportRows Rows() const { return SaveReportRows(*this); }
    std::size_t RowCount() const { return row_count_; }
    SaveReportRow RowAt(std::size_t index) const;
    std::size_t SavedCount() const { return saved_; }
    std::size_t DroppedCount() const { return dropped_; }
    // Items not saved (rows of items; folders and saves are counted apart).
    std::size_t FailedCount() const { return failed_; }
    // Folders whose output could not be made.
    std::size_t FailedFolderCount() const { return failed_folders_; }
    // Saves of a source that could not start.
    std::size_t FailedSaveCount() const { return failed_saves_; }
    // Any row of a failure: an item, a folder or a save.
    bool AnyFailed() const { return failed_ + failed_folders_ + failed_saves_ > 0; }
    // Of the saved items, those read in part.
    std::size_t ReadInPartCount() const { return read_in_part_; }
    std::size_t NotTriedCount() const { return not_tried_; }
    // Saved only when nothing failed, nothing ended the save early and it
    // was not stopped.
    bool AllSaved() const { return !AnyFailed() && not_tried_ == 0 && !ended_early && !stopped; }
    const std::string& Message() const { return message_; }

    // The user stopped the save.
    bool stopped = false;
    // A failure ended the save of a source before all its folders were walked.
    bool ended_early = false;
    std::vector<SavedStore> stores;
    // The output folders the save wrote into.
    std::vector<std::filesystem::path> output_folders;

private:
    // A save keeps one row per item it reached, so a row is kept compactly:
    // its folder and its file's directory once per report (a folder's items
    // share them), its texts side by side in large text blocks, each after
    // its length, and the row itself in a 20-byte record, in blocks of their
    // own. Past a bound both kinds of block go to a temporary file
    // (SpillingBlocks), so the memory a report takes stops growing with its
    // rows.
    enum RowText { kSubjectText, kFileNameText, kDetailText, kReadInPartText, kRowTextCount };
    struct PackedRow {
        std::uint32_t folder = 0;     // index into shared_texts_
        std::uint32_t directory = 0;  // index into shared_texts_: the file's path up to its name
        std::uint32_t block = 0;      // the text block holding the row's texts, one after another
        std::uint32_t offset = 0;     // where in it they begin
        std::uint8_t outcome = 0;     // a SaveOutcome
        std::uint8_t drop_reason = 0;
        std::uint8_t failure_reason = 0;
        std::uint8_t scope = 0;       // a SaveRowScope
    };
    static constexpr std::size_t kPackedRowBytes = 20;
    static constexpr std::size_t kRowsPerBlock = 3276;  // 64 KiB less 16 bytes
    static void EncodeRow(const PackedRow& row, char* bytes);
    static PackedRow DecodeRow(const char* bytes);
    PackedRow PackedRowAt(std::size_t index) const;
    void AddRow(const SaveReportRow& row);
    // Every failed row, whatever its scope, is made here and counted by its scope.
    void AddFailedRow(SaveRowScope scope, std::string folder, std::string subject, SaveFailureReason reason,
                      std::string detail);
    // Turns the saved row at index into a failure, with the counts.
    void TurnSavedRowIntoFailure(std::size_t index, SaveFailureReason reason, const std::string& detail);
    bool IsSavedRowOf(std::size_t index, std::uint32_t folder) const;
    PackedRow Pack(const SaveReportRow& row);
    std::uint32_t SharedText(std::string_view text);
    // The row's texts, in the order of RowText.
    void ReadTexts(const PackedRow& row, std::string_view (&texts)[kRowTextCount]) const;

    SpillingBlocks rows_;
    std::size_t row_count_ = 0;
    // The folder paths and file directories of the rows, each once.
    std::vector<std::string> shared_texts_;
    struct SharedTextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::uint32_t, SharedTextHash, std::equal_to<>> shared_text_index_;
    // The rows' own texts, in blocks that are filled and never grown.
    SpillingBlocks texts_;
    std::size_t saved_ = 0, dropped_ = 0, failed_ = 0, failed_folders_ = 0, failed_saves_ = 0, read_in_part_ = 0,
                not_tried_ = 0;
    std::string message_;
};

}  // namespace pst

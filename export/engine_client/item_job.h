// The header facts of one item that the engine process needs beside the
// item's MIME message (its kind, RTF body file, delivery time, class,
// subject, flags, icon, importance and, for contacts, tasks, journal entries
// and calendar items, their field text), and the job text file that hands
// them over. Also the session's record of the target of one save.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace pst {

// The job text file, in the engine exchange folder.
inline constexpr char kJobFileName[] = "11comtextjj.t";

// The item type texts of the job (the calendar's spelling is the engine's).
namespace job_type {
inline constexpr char kEmail[] = "EMAIL";
inline constexpr char kTask[] = "TASK";
inline constexpr char kJournal[] = "JOURNAL";
inline constexpr char kCalendar[] = "CALENDER";
inline constexpr char kContact[] = "CONTACT";
}  // namespace job_type

struct ItemJob {
    std::string type = job_type::kEmail;
    std::filesystem::path rtf_body_file;
    std::uint64_t delivery_time = 0;  // FILETIME of 0x0E06, 0 when absent
    std::string message_class;        // 0x001A
    std::int32_t message_flags = 0;   // 0x0E07
    std::string subject;
    std::string item_text;            // saving-style field text; empty for mail
    std::string sender;               // name followed by <address>
    std::int32_t icon_index = 0;      // 0x1080
    std::int32_t importance = 0;      // 0x0017
    std::string categories;           // never filled; the file has a place for it

    void Reset() { *this = ItemJob{}; }

    // The job text (UTF-8): seven lines ended by CR LF, then the item text.
    // The record itself is changed first: CR and LF in the subject become
    // blanks, and a class beginning with "REPORT.IPM.Note" becomes "IPM.Note".
    // The single-line fields written are cleaned of CR and LF, and the line
    // markers ("<SUBJECT>", "<CATEGORY>", and inside the item text "<ITEM>"
    // and "</ITEM>" within a line) are written as "&lt;..." so that a value
    // read from a damaged file cannot forge a line or a field.
    std::string FormatText();

    // FormatText as the job file holds it: UTF-16LE without a byte-order mark.
    std::vector<std::uint8_t> JobFileBytes();

    // Writes JobFileBytes to path, over
    // the file of the item before (RewriteWorkFile: written for every item,
    // read by the engine only between items). False when it cannot be
    // written (nothing is left behind).
    bool WriteJobFile(const std::filesystem::path& path);
};

// The target of one save.
struct SaveOptions {
    std::int32_t target_kind = 0;       // 4 IMAP, else 0
    bool engine = false;                // items go through the engine process
    bool single_store = false;          // one store file (PST or DBX)
    bool keep_hierarchy = false;
    std::filesystem::path output_folder;
    std::int32_t oe_folder_id = 0;
    std::int32_t split_index = 0;       // 0 no split, 1..8
    std::string prefix;

    void Reset() { *this = SaveOptions{}; }
};

}  // namespace pst

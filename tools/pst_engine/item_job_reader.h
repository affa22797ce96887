// Reading the job text file "11comtextjj.t" that the program writes beside
// each item (UTF-16LE without a byte-order mark, lines ended by CR LF):
//   1 type ("EMAIL", "TASK", "JOURNAL", "CALENDER", "CONTACT")
//   2 RTF body file path, or "NO"
//   3 delivery time (signed decimal FILETIME)
//   4 message class "<SUBJECT>" subject
//   5 message flags, 6 icon index,
//   7 importance, optionally followed by "<CATEGORY>" and the categories
//   8 the item text, to the end of the file
// The engine takes only the header facts from it; a damaged or short file
// gives what it holds (numbers that do not parse stay absent).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pst::engine_process {

inline constexpr char kItemJobFileName[] = "11comtextjj.t";

struct ItemJobFacts {
    std::string type;
    std::optional<std::uint64_t> delivery_time;  // FILETIME; absent for 0 or no number
    std::string message_class;
    std::string subject;
    std::optional<std::int32_t> message_flags;
    std::optional<std::int32_t> icon_index;
    std::optional<std::int32_t> importance;
    std::string categories;
    std::string item_text;
};

inline constexpr std::uintmax_t kMaxItemJobFileSize = 64u << 20;

ItemJobFacts ParseItemJobText(std::span<const std::uint8_t> bytes);

}  // namespace pst::engine_process

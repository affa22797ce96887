/*
 * Turns the job file's UTF-16LE bytes into ItemJobFacts. The text is converted to UTF-8, split
 * into at most seven CR LF lines, and each line is read by its position; whatever follows the
 * seventh line is the item text. A missing line reads as empty, so a short file yields empty
 * strings and absent numbers.
 */
#include "tools/pst_engine/item_job_reader.h"


#include <charconv>
#include <string_view>
#include <vector>

#include "platform/utf16.h"

namespace pst::engine_process {
namespace {

constexpr std::string_view kSubjectMark = "<SUBJECT>";
constexpr std::string_view kCategoryMark = "<CATEGORY>";

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Partial parses such as "12x", a leading '+' or space, and values out of range are all
    // refused.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ItemJobFacts ParseItemJobText(std::span<const std::uint8_t> bytes) {
    const std::string text = Utf16LeToUtf8(bytes);
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    // The cap keeps CR LF inside the item text from being split.
    while (lines.size() < 7) {
        const std::size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) break;
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 2);
    }
    ItemJobFacts facts;
    const auto line = [&lines](std::size_t index) { return index < lines.size() ? lines[index] : std::string_view{}; };
    facts.type = line(0);
    // A zero time is treated as absent, as is one that does not parse.
    if (const auto time = ParseNumber<std::int64_t>(line(2)); time && *time != 0) {
        facts.delivery_time = static_cast<std::uint64_t>(*time);
    }
    const std::string_view heading = line(3);
    // The first mark splits the line, so a subject that itself holds "<SUBJECT>" keeps it.
    if (const std::size_t mark = heading.find(kSubjectMark); mark != std::string_view::npos) {
        facts.message_class = heading.substr(0, mark);
        facts.subject = heading.substr(mark + kSubjectMark.size());
    } else {
        facts.message_class = heading;
    }
    facts.message_flags = ParseNumber<std::int32_t>(line(4));
    facts.icon_index = ParseNumber<std::int32_t>(line(5));
    std::string_view importance = line(6);
    if (const std::size_t mark = importance.find(kCategoryMark); mark != std::string_view::npos) {
        facts.categories = importance.substr(mark + kCategoryMark.size());
        importance = importance.substr(0, mark);
    }
    facts.importance = ParseNumber<std::int32_t>(importance);
    // The item text is kept only when all seven lines ended in CR LF. Example:
    // "EMAIL\r\nNO\r\n0\r\nIPM.Note<SUBJECT>Hi\r\n1\r\n-1\r\n1<CATEGORY>Red\r\nBody" gives subject
    // "Hi", importance 1, categories "Red", item text "Body" and no delivery time.
    if (lines.size() == 7) facts.item_text = rest;
    return facts;
}

}  // namespace pst::engine_process

#include "export/engine_client/item_job.h"

#include <string_view>

#include "platform/replace_file.h"
#include "platform/utf16.h"

namespace pst {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kSubjectMarker = "<SUBJECT>";
constexpr std::string_view kCategoryMarker = "<CATEGORY>";
constexpr std::string_view kItemOpen = "<ITEM>";
constexpr std::string_view kItemClose = "</ITEM>";
constexpr std::string_view kReportClass = "REPORT.IPM.Note";

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A marker inside a value is written with its '<' as "&lt;".
void EscapeMarker(std::string& text, std::string_view marker) {
    std::string escaped = "&lt;";
    escaped += marker.substr(1);
    ReplaceAll(text, marker, escaped);
}

std::string SingleLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

std::string SingleLineField(std::string text) {
    text = SingleLine(std::move(text));
    EscapeMarker(text, kSubjectMarker);
    EscapeMarker(text, kCategoryMarker);
    return text;
}

// The item text as lines "<ITEM>" ... "</ITEM>" CR LF: inside each line, a
// further marker or a bare CR or LF (from a value) is neutralised. A line
// that does not begin with "<ITEM>" (a calendar item's busy-status and label
// lines) ends at its own CR LF, so such lines stay apart. Text after the
// last line end is one more line treated alike.
std::string CleanItemText(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const bool opened = text.starts_with(kItemOpen);
        const std::string line_end = opened ? std::string(kItemClose) + std::string(kCrLf) : std::string(kCrLf);
        const std::size_t end_mark = text.find(line_end);
        std::string_view line = end_mark == std::string_view::npos ? text : text.substr(0, end_mark);
        const bool terminated = end_mark != std::string_view::npos;
        text.remove_prefix(terminated ? end_mark + line_end.size() : text.size());
        if (opened) line.remove_prefix(kItemOpen.size());
        std::string content = SingleLine(std::string(line));
        EscapeMarker(content, kItemClose);
        EscapeMarker(content, kItemOpen);
        if (opened) out += kItemOpen;
        out += content;
        if (terminated) out += line_end;
    }
    return out;
}

}  // namespace

std::string ItemJob::FormatText() {
    for (char& c : subject) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    if (message_class.starts_with(kReportClass)) message_class = "IPM.Note";

    std::string text;
    text += SingleLine(type);
    text += kCrLf;
    text += rtf_body_file.empty() ? std::string("NO") : SingleLine(rtf_body_file.string());
    text += kCrLf;
    text += std::to_string(static_cast<std::int64_t>(delivery_time));
    text += kCrLf;
    text += message_class.empty() ? std::string("IPM.Note") : SingleLineField(message_class);
    text += kSubjectMarker;
    text += SingleLineField(subject);
    text += kCrLf;
    text += std::to_string(message_flags);
    text += kCrLf;
    text += std::to_string(icon_index);
    text += kCrLf;
    text += std::to_string(importance);
    if (!categories.empty()) {
        text += kCategoryMarker;
        text += SingleLineField(categories);
    }
    text += kCrLf;
    text += CleanItemText(item_text);
    return text;
}

std::vector<std::uint8_t> ItemJob::JobFileBytes() { return Utf8ToUtf16Le(FormatText()); }

bool ItemJob::WriteJobFile(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = JobFileBytes();
    return RewriteWorkFile(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

}  // namespace pst

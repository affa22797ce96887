#include "tools/pst_engine/rtf_document_start.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>

namespace pst::engine_process {
namespace {

// RTF bounds a control word's letters and its parameter's digits.
constexpr std::size_t kMaxRtfWordLetters = 32;
constexpr std::size_t kMaxRtfParameterDigits = 10;

// Groups of the document header: tables and document properties, no text.
constexpr std::array<std::string_view, 22> kRtfHeaderGroupWords = {
    "fonttbl",   "colortbl",  "stylesheet", "info",          "listtable",          "listoverridetable",
    "revtbl",    "rsidtbl",   "generator",  "filetbl",       "pgdsctbl",           "latentstyles",
    "xmlnstbl",  "mmathPr",   "themedata",  "colorschememapping", "userprops",     "docvar",
    "defchp",    "defpap",    "fchars",     "lchars"};

// Control words that write text or open the text's first paragraph.
constexpr std::array<std::string_view, 28> kRtfTextWords = {
    "par",      "pard",    "plain",     "sectd",     "sect",      "line",      "tab",
    "u",        "htmlrtf", "page",      "column",    "cell",      "row",       "trowd",
    "emdash",   "endash",  "bullet",    "lquote",    "rquote",    "ldblquote", "rdblquote",
    "emspace",  "enspace", "qmspace",   "zwj",       "zwnj",      "ltrmark",   "rtlmark"};

bool IsRtfLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsRtfDigit(char c) { return c >= '0' && c <= '9'; }

struct RtfControl {
    std::string_view word;  // empty for a control symbol
    char symbol = 0;        // the symbol's character
    std::int64_t parameter = 0;
    bool has_parameter = false;
    std::size_t end = 0;  // just past the control and its delimiting space
};

// The control that starts at rtf[at] == '\\'.
RtfControl ReadRtfControl(std::string_view rtf, std::size_t at) {
    RtfControl control;
    std::size_t i = at + 1;
    if (i >= rtf.size()) {
        control.end = rtf.size();
        return control;
    }
    if (!IsRtfLetter(rtf[i])) {
        control.symbol = rtf[i];
        control.end = i + 1;
        return control;
    }
    const std::size_t word_start = i;
    while (i < rtf.size() && IsRtfLetter(rtf[i]) && i - word_start < kMaxRtfWordLetters) ++i;
    control.word = rtf.substr(word_start, i - word_start);
    bool negative = false;
    if (i + 1 < rtf.size() && rtf[i] == '-' && IsRtfDigit(rtf[i + 1])) {
        negative = true;
        ++i;
    }
    const std::size_t digits_start = i;
    while (i < rtf.size() && IsRtfDigit(rtf[i]) && i - digits_start < kMaxRtfParameterDigits) {
        control.parameter = control.parameter * 10 + (rtf[i] - '0');
        ++i;
    }
    control.has_parameter = i > digits_start;
    if (negative) control.parameter = -control.parameter;
    if (i < rtf.size() && rtf[i] == ' ') ++i;
    control.end = i;
    return control;
}

// Just past the '}' that closes the group opening at rtf[at] == '{'; npos
// when the document ends first. \binN data is passed over unread.
std::size_t EndOfRtfGroup(std::string_view rtf, std::size_t at) {
    std::size_t depth = 0;
    std::size_t i = at;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '{') {
            ++depth;
            ++i;
        } else if (c == '}') {
            ++i;
            if (--depth == 0) return i;
        } else if (c == '\\') {
            const RtfControl control = ReadRtfControl(rtf, i);
            i = control.end;
            if (control.word == "bin" && control.parameter > 0) {
                const auto length = static_cast<std::uint64_t>(control.parameter);
                if (length >= rtf.size() - i) return std::string_view::npos;
                i += static_cast<std::size_t>(length);
            }
        } else {
            ++i;
        }
    }
    return std::string_view::npos;
}

// Whether the group opening at rtf[at] belongs to the header: a "{\*"
// destination or one of the header tables.
bool IsRtfHeaderGroup(std::string_view rtf, std::size_t at) {
    std::size_t i = at + 1;
    while (i < rtf.size() && (rtf[i] == '\r' || rtf[i] == '\n')) ++i;
    if (i >= rtf.size() || rtf[i] != '\\') return false;
    const RtfControl control = ReadRtfControl(rtf, i);
    if (control.symbol == '*') return true;
    return std::find(kRtfHeaderGroupWords.begin(), kRtfHeaderGroupWords.end(), control.word) !=
           kRtfHeaderGroupWords.end();
}

}  // namespace

std::optional<RtfDocumentStart> FindRtfDocumentStart(std::string_view rtf) {
    if (!rtf.starts_with("{\\rtf")) return std::nullopt;
    RtfDocumentStart start;
    std::size_t i = 1;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (c == '\r' || c == '\n') {
            ++i;
        } else if (c == '{') {
            if (!IsRtfHeaderGroup(rtf, i)) break;
            i = EndOfRtfGroup(rtf, i);
            if (i == std::string_view::npos) return std::nullopt;
        } else if (c == '}') {
            break;  // a document with no text: before its end
        } else if (c == '\\') {
            const RtfControl control = ReadRtfControl(rtf, i);
            if (control.word.empty() && control.symbol != '*') break;  // \'hh, \~, \{...
            if (control.word == "bin") break;
            if (std::find(kRtfTextWords.begin(), kRtfTextWords.end(), control.word) != kRtfTextWords.end()) break;
            if (control.word == "fromhtml" || control.word == "fromtext") start.carries_other_body = true;
            i = control.end;
        } else {
            break;  // a character of the text
        }
    }
    if (i >= rtf.size()) return std::nullopt;  // the header never ends
    start.offset = i;
    return start;
}

std::optional<std::string> InsertAtRtfDocumentStart(std::string_view rtf, std::string_view paragraphs) {
    const auto start = FindRtfDocumentStart(rtf);
    if (!start) return std::nullopt;
    std::string group = "{";
    if (start->carries_other_body) group += "\\htmlrtf ";
    group += "\\pard\\plain\\uc1 ";
    group += paragraphs;
    if (start->carries_other_body) group += "\\htmlrtf0 ";
    group += "}";
    std::string out(rtf.substr(0, start->offset));
    out += group;
    out += rtf.substr(start->offset);
    return out;
}

}  // namespace pst::engine_process

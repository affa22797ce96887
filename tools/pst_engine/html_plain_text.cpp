/*
 * Turns an HTML body into plain text in one left-to-right pass. HtmlPlainText reads character
 * references through ReadHtmlReference and drops comments and declarations. It skips hidden
 * elements up to their closing tag and maps br, cells and block elements to line breaks, tabs and
 * line ends. Other tags vanish without a trace. HtmlTextBuilder collects the output, collapsing
 * blanks outside pre (tracked as a nesting depth) into one pending space. Its Finish trims line
 * ends and limits empty lines.
 */
#include "tools/pst_engine/html_plain_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/ascii_text.h"
#include "platform/utf16.h"

namespace pst::engine_process {
namespace {

// The name is compared with case, so "Auml" and "auml" are separate entries.
struct HtmlNamedCharacter {
    std::string_view name;
    char32_t code;
};

// The named references mail bodies use most; others stay as written.
constexpr std::array<HtmlNamedCharacter, 52> kHtmlNamedCharacters = {{
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},         {"quot", '"'},       {"apos", '\''},
    {"nbsp", 0xA0},     {"iexcl", 0xA1},    {"cent", 0xA2},      {"pound", 0xA3},     {"yen", 0xA5},
    {"sect", 0xA7},     {"copy", 0xA9},     {"laquo", 0xAB},     {"shy", 0xAD},       {"reg", 0xAE},
    {"deg", 0xB0},      {"plusmn", 0xB1},   {"middot", 0xB7},    {"raquo", 0xBB},     {"iquest", 0xBF},
    {"Auml", 0xC4},     {"Ouml", 0xD6},     {"Uuml", 0xDC},      {"times", 0xD7},     {"szlig", 0xDF},
    {"agrave", 0xE0},   {"aacute", 0xE1},   {"auml", 0xE4},      {"ccedil", 0xE7},    {"egrave", 0xE8},
    {"eacute", 0xE9},   {"ouml", 0xF6},     {"divide", 0xF7},    {"uuml", 0xFC},      {"ensp", 0x2002},
    {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},    {"zwj", 0x200D},     {"ndash", 0x2013},
    {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},   {"sbquo", 0x201A},   {"ldquo", 0x201C},
    {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"bull", 0x2022},    {"hellip", 0x2026},  {"euro", 0x20AC},
    {"trade", 0x2122},  {"hearts", 0x2665},
}};

// Elements whose content is no text of the page.
constexpr std::array<std::string_view, 5> kHtmlHiddenElements = {"head", "script", "style", "title", "xml"};

// Elements that begin and end a line of their own.
constexpr std::array<std::string_view, 26> kHtmlLineElements = {
    "p",     "div",  "h1",     "h2",      "h3",     "h4",      "h5",     "h6",     "blockquote",
    "table", "ul",   "ol",     "pre",     "hr",     "address", "center", "dl",     "section",
    "article", "header", "footer", "tr",  "li",     "dt",      "dd",     "caption"};

// Reference digits and names are bounded: longer runs are no reference.
constexpr std::size_t kMaxHtmlReferenceLength = 32;

// Letters and digits only: a tag name such as "o:p" is read as "o".
bool IsHtmlNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

template <std::size_t N>
bool IsHtmlElementOf(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Just past the '>' that ends the tag opening at html[at] == '<' (a quoted
// attribute value, one whose quote follows its '=', may hold '>'); npos
// when the text ends first.
std::size_t EndOfHtmlTag(std::string_view html, std::size_t at) {
    // A quote opens a value only when the last non-blank outside values was '=', so `<a href =
    // "x>y">` ends after the final '>' while an apostrophe in `<p don't>` opens nothing.
    char quote = 0;
    char last = 0;  // the last character outside values that is no blank
    for (std::size_t i = at + 1; i < html.size(); ++i) {
        const char c = html[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if ((c == '"' || c == '\'') && last == '=') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
        if (!IsHtmlBlank(c)) last = c;
    }
    return std::string_view::npos;
}

// Where "</name" begins at or after from (name in lower case, compared
// without case); npos when it does not.
std::size_t FindHtmlClosingTag(std::string_view html, std::size_t from, std::string_view name) {
    // The character after the name must not be a letter or digit, so "</scripts" does not close
    // "script"; the name may also end exactly at the end of the text.
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        std::size_t i = 0;
        while (i < name.size() && at + 2 + i < html.size() && AsciiLower(html[at + 2 + i]) == name[i]) ++i;
        const std::size_t next = at + 2 + i;
        if (i == name.size() && (next >= html.size() || !IsHtmlNameCharacter(html[next]))) return at;
    }
    return std::string_view::npos;
}

// The text as it is built: blanks collapse, lines end once.
class HtmlTextBuilder {
public:
    // A blank outside pre is not written at once but held pending and written only before the next
    // visible character, so blanks at a line end or after a line or cell break disappear.
    void Character(char c, bool preformatted) {
        if (IsHtmlBlank(c) && !preformatted) {
            // No blank is held at the start of the text or right after a newline or tab.
            if (!text_.empty() && text_.back() != '\n' && text_.back() != '\t') blank_pending_ = true;
            return;
        }
        FlushBlank();
        // CR is dropped even inside pre, so CRLF comes out as LF.
        if (c == '\r') return;  // line ends are LF
        text_ += c;
    }
    void Code(char32_t code) {
        FlushBlank();
        if (code == 0xA0) code = ' ';  // a no-break space is a blank the text keeps
        // NUL, surrogate halves and values past U+10FFFF, e.g. from "&#99999999;", are written as
        // U+FFFD.
        if (code == 0 || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF) code = 0xFFFD;
        AppendUtf8(text_, code);
    }
    // Used for the '&' of a reference that is not known, which then stays in the text.
    void Raw(std::string_view bytes) {
        FlushBlank();
        text_ += bytes;
    }
    // Always adds a newline, so "<br><br>" gives an empty line; Finish later keeps at most one of
    // these in a row.
    void LineBreak() {
        blank_pending_ = false;
        text_ += '\n';
    }
    // Adds nothing at a line start, so nested blocks such as "<div><p>" end only one line.
    void EndLine() {
        blank_pending_ = false;
        if (!text_.empty() && text_.back() != '\n') text_ += '\n';
    }
    // A tab separates cells, but none is added at a line start, so the first cell of a row has no
    // leading tab.
    void CellBreak() {
        blank_pending_ = false;
        if (!text_.empty() && text_.back() != '\n') text_ += '\t';
    }

    // Blanks at line ends dropped, at most one empty line in a row, none at
    // the start or the end.
    std::string Finish() const {
        std::string out;
        std::size_t start = 0;
        int empty_lines = 0;
        // The "<=" lets the text after the last newline be read as a final line. For example,
        // "a\n\n\nb" reads as "a", "", "", "b" and gives "a\n\nb". Empty lines before the first
        // text are never written because out is still empty then, and empty lines after the last
        // text are never written either.
        while (start <= text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos) end = text_.size();
            std::string_view line(text_.data() + start, end - start);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
            if (line.empty()) {
                ++empty_lines;
            } else {
                if (!out.empty()) out += empty_lines > 0 ? "\n\n" : "\n";
                out += line;
                empty_lines = 0;
            }
            start = end + 1;
        }
        return out;
    }

private:
    void FlushBlank() {
        if (blank_pending_) text_ += ' ';
        blank_pending_ = false;
    }

    std::string text_;
    bool blank_pending_ = false;
};

// Reads the reference at html[at] == '&' into out; the length it takes, or
// 0 when it is no reference it knows.
std::size_t ReadHtmlReference(std::string_view html, std::size_t at, HtmlTextBuilder& out) {
    // Numeric references take up to 8 digits, decimal or hex after 'x' or 'X', so the code always
    // fits in 32 bits. The ';' is optional: "&#x41;" gives 'A' and takes 6 characters, while "&#;"
    // takes none.
    std::size_t i = at + 1;
    if (i < html.size() && html[i] == '#') {
        ++i;
        const bool hex = i < html.size() && (html[i] == 'x' || html[i] == 'X');
        if (hex) ++i;
        const std::size_t digits_start = i;
        std::uint32_t code = 0;
        while (i < html.size() && i - digits_start < 8) {
            const char c = html[i];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            if (digit < 0) break;
            code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
            ++i;
        }
        if (i == digits_start) return 0;
        if (i < html.size() && html[i] == ';') ++i;
        out.Code(code);
        return i - at;
    }
    const std::size_t name_start = i;
    while (i < html.size() && IsHtmlNameCharacter(html[i]) && i - name_start < kMaxHtmlReferenceLength) ++i;
    // A named reference needs its ';': "&amp" without one is left as written.
    if (i == name_start || i >= html.size() || html[i] != ';') return 0;
    const std::string_view name = html.substr(name_start, i - name_start);
    for (const HtmlNamedCharacter& named : kHtmlNamedCharacters) {
        if (named.name == name) {
            // A soft hyphen is consumed but shows nothing.
            if (named.code != 0xAD) out.Code(named.code);  // a soft hyphen shows nothing
            return i + 1 - at;
        }
    }
    return 0;
}

}  // namespace

std::string HtmlPlainText(std::string_view html) {
    HtmlTextBuilder out;
    // The depth of open pre elements: blanks are kept while it is above zero.
    std::size_t preformatted = 0;
    std::size_t i = 0;
    while (i < html.size()) {
        const char c = html[i];
        if (c == '&') {
            const std::size_t taken = ReadHtmlReference(html, i, out);
            if (taken == 0) {
                out.Raw("&");
                ++i;
            } else {
                i += taken;
            }
            continue;
        }
        if (c != '<') {
            out.Character(c, preformatted > 0);
            ++i;
            continue;
        }
        if (html.substr(i, 4) == "<!--") {
            const std::size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        std::size_t j = i + 1;
        const bool closing = j < html.size() && html[j] == '/';
        if (closing) ++j;
        const bool declaration = j < html.size() && (html[j] == '!' || html[j] == '?');
        std::string name;
        while (j < html.size() && IsHtmlNameCharacter(html[j]) && name.size() < kMaxHtmlReferenceLength) {
            name += AsciiLower(html[j]);
            ++j;
        }
        // A '<' followed by no name, '/', '!' or '?', as in "a < b", stays as text.
        if (name.empty() && !declaration) {  // a '<' of the text
            out.Character(c, preformatted > 0);
            ++i;
            continue;
        }
        const std::size_t end = EndOfHtmlTag(html, i);
        // A tag that never closes drops the rest of the page.
        if (end == std::string_view::npos) break;  // a tag cut off at the end
        i = end;
        // Declarations such as "<!DOCTYPE html>" or "<?xml ...?>" produce no text.
        if (declaration) continue;
        if (!closing && IsHtmlElementOf(kHtmlHiddenElements, name)) {
            const std::size_t close = FindHtmlClosingTag(html, i, name);
            // A hidden element without a closing tag hides the rest of the page.
            if (close == std::string_view::npos) break;
            const std::size_t close_end = EndOfHtmlTag(html, close);
            i = close_end == std::string_view::npos ? html.size() : close_end;
            continue;
        }
        // Both "<br>" and "</br>" break the line.
        if (name == "br") {
            out.LineBreak();
        } else if (name == "td" || name == "th") {
            // Only an opening cell tag adds a tab.
            if (!closing) out.CellBreak();
        } else if (IsHtmlElementOf(kHtmlLineElements, name)) {
            // Opening and closing block tags both end the line.
            out.EndLine();
            if (name == "pre") {
                // A closing pre with no open one is ignored, so the depth never underflows.
                if (!closing) ++preformatted;
                else if (preformatted > 0) --preformatted;
            }
        }
    }
    return out.Finish();
}

}  // namespace pst::engine_process

#include "export/imap/imap_protocol.h"
#include "platform/ascii_text.h"

#include <cstdio>
#include <ctime>

namespace pst {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The number of a literal announcement "{n}" or "{n+}" at the end of a
// line; nothing when the line does not end in one.
std::optional<std::uint64_t> TrailingLiteralLength(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    const std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view digits = line.substr(open + 1, line.size() - open - 2);
    if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
    if (digits.empty() || digits.size() > 12) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

ImapFrame FindImapResponse(std::string_view buffer, std::size_t max_literal, std::size_t max_line) {
    std::size_t pos = 0;
    for (;;) {
        const std::size_t newline = buffer.find('\n', pos);
        if (newline == std::string_view::npos) {
            if (buffer.size() - pos > max_line) return {ImapFrameStatus::Invalid, 0};
            return {ImapFrameStatus::NeedMore, 0};
        }
        if (newline - pos > max_line) return {ImapFrameStatus::Invalid, 0};
        std::string_view line = buffer.substr(pos, newline - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto literal = TrailingLiteralLength(line);
        if (!literal) return {ImapFrameStatus::Complete, newline + 1};
        if (*literal > max_literal) return {ImapFrameStatus::Invalid, 0};
        const std::size_t literal_start = newline + 1;
        if (buffer.size() - literal_start < *literal) return {ImapFrameStatus::NeedMore, 0};
        pos = literal_start + static_cast<std::size_t>(*literal);
    }
}

ImapToken ImapTokenizer::Next() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    if (pos_ >= text_.size() || IsLineEnd(text_[pos_])) return {ImapTokenKind::End, {}};
    const char c = text_[pos_];
    if (c == '(') {
        ++pos_;
        return {ImapTokenKind::ListBegin, "("};
    }
    if (c == ')') {
        ++pos_;
        return {ImapTokenKind::ListEnd, ")"};
    }
    if (c == '"') {
        std::string value;
        for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
            const char d = text_[i];
            if (IsLineEnd(d)) break;
            if (d == '"') {
                pos_ = i + 1;
                return {ImapTokenKind::Quoted, std::move(value)};
            }
            if (d == '\\') {
                if (i + 1 >= text_.size() || IsLineEnd(text_[i + 1])) break;
                ++i;
            }
            value += text_[i];
        }
        pos_ = text_.size();
        return {ImapTokenKind::Invalid, {}};
    }
    if (c == '{') {
        const std::size_t close = text_.find('}', pos_);
        if (close == std::string_view::npos) {
            pos_ = text_.size();
            return {ImapTokenKind::Invalid, {}};
        }
        std::string_view digits = text_.substr(pos_ + 1, close - pos_ - 1);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        std::uint64_t length = 0;
        bool ok = !digits.empty() && digits.size() <= 12;
        for (char d : digits) {
            if (d < '0' || d > '9') ok = false;
            else length = length * 10 + static_cast<std::uint64_t>(d - '0');
        }
        std::size_t start = close + 1;
        if (ok && start < text_.size() && text_[start] == '\r') ++start;
        if (ok && start < text_.size() && text_[start] == '\n') ++start;
        else ok = false;
        if (!ok || text_.size() - start < length) {
            pos_ = text_.size();
            return {ImapTokenKind::Invalid, {}};
        }
        pos_ = start + static_cast<std::size_t>(length);
        return {ImapTokenKind::Literal, std::string(text_.substr(start, static_cast<std::size_t>(length)))};
    }
    const std::size_t start = pos_;
    while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (d == ' ' || d == '(' || d == ')' || IsLineEnd(d)) break;
        ++pos_;
    }
    std::string atom(text_.substr(start, pos_ - start));
    if (AsciiEqualNoCase(atom, "NIL")) return {ImapTokenKind::Nil, std::move(atom)};
    return {ImapTokenKind::Atom, std::move(atom)};
}

std::string ImapTokenizer::RestOfLine() {
    if (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsLineEnd(text_[pos_])) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
}

ImapStatusLine ParseImapStatusLine(std::string_view response) {
    ImapStatusLine line;
    ImapTokenizer tokens(response);
    const ImapToken tag = tokens.Next();
    if (tag.kind != ImapTokenKind::Atom) return line;
    line.tag = tag.text;
    if (line.tag == "+") {
        line.text = tokens.RestOfLine();
        return line;
    }
    const ImapToken word = tokens.Next();
    if (word.kind != ImapTokenKind::Atom) return line;
    const std::string status = AsciiUppered(word.text);
    if (status == "OK") line.status = ImapStatus::Ok;
    else if (status == "NO") line.status = ImapStatus::No;
    else if (status == "BAD") line.status = ImapStatus::Bad;
    else if (status == "BYE") line.status = ImapStatus::Bye;
    else if (status == "PREAUTH") line.status = ImapStatus::Preauth;
    else return line;
    line.text = tokens.RestOfLine();
    return line;
}

std::optional<ImapListEntry> ParseImapListResponse(std::string_view response) {
    ImapTokenizer tokens(response);
    const ImapToken star = tokens.Next();
    const ImapToken word = tokens.Next();
    if (star.kind != ImapTokenKind::Atom || star.text != "*" || word.kind != ImapTokenKind::Atom ||
        !AsciiEqualNoCase(word.text, "LIST")) {
        return std::nullopt;
    }
    ImapListEntry entry;
    if (tokens.Next().kind != ImapTokenKind::ListBegin) return std::nullopt;
    for (;;) {
        ImapToken flag = tokens.Next();
        if (flag.kind == ImapTokenKind::ListEnd) break;
        if (flag.kind != ImapTokenKind::Atom) return std::nullopt;
        entry.flags.push_back(std::move(flag.text));
    }
    const ImapToken delimiter = tokens.Next();
    if (delimiter.kind == ImapTokenKind::Quoted && delimiter.text.size() == 1) {
        entry.delimiter = delimiter.text[0];
    } else if (delimiter.kind != ImapTokenKind::Nil) {
        return std::nullopt;
    }
    ImapToken name = tokens.Next();
    if (name.kind != ImapTokenKind::Atom && name.kind != ImapTokenKind::Quoted &&
        name.kind != ImapTokenKind::Literal) {
        return std::nullopt;
    }
    entry.name = std::move(name.text);
    return entry;
}

std::optional<std::vector<std::string>> ParseImapCapabilities(std::string_view response) {
    std::string_view list;
    ImapTokenizer tokens(response);
    const ImapToken star = tokens.Next();
    const ImapToken word = tokens.Next();
    if (star.kind == ImapTokenKind::Atom && star.text == "*" && word.kind == ImapTokenKind::Atom &&
        AsciiEqualNoCase(word.text, "CAPABILITY")) {
        const std::size_t at = response.find(' ', response.find(' ') + 1);
        if (at == std::string_view::npos) return std::vector<std::string>{};
        list = response.substr(at + 1);
        const std::size_t end = list.find_first_of("\r\n");
        list = list.substr(0, end);
    } else {
        const std::string upper = AsciiUppered(response.substr(0, response.find_first_of("\r\n")));
        const std::size_t code = upper.find("[CAPABILITY ");
        if (code == std::string::npos) return std::nullopt;
        const std::size_t start = code + 12;
        const std::size_t end = upper.find(']', start);
        if (end == std::string::npos) return std::nullopt;
        list = response.substr(start, end - start);
    }
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < list.size()) {
        const std::size_t space = list.find(' ', pos);
        const std::size_t end = space == std::string_view::npos ? list.size() : space;
        if (end > pos) names.push_back(AsciiUppered(list.substr(pos, end - pos)));
        pos = end + 1;
    }
    return names;
}

std::optional<std::string> QuoteImapString(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte >= 0x80 || c == '\r' || c == '\n') return std::nullopt;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::optional<std::string> FormatImapDateTime(std::int64_t unix_seconds) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Years 1 to 9999: the four digits the format has.
    constexpr std::int64_t kFirst = -62135596800LL;  // 0001-01-01T00:00:00Z
    constexpr std::int64_t kLast = 253402300799LL;   // 9999-12-31T23:59:59Z
    if (unix_seconds < kFirst || unix_seconds > kLast) return std::nullopt;
    const std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    if (!gmtime_r(&time, &utc)) return std::nullopt;
    char text[40];
    std::snprintf(text, sizeof text, "\"%2d-%s-%04d %02d:%02d:%02d +0000\"", utc.tm_mday, kMonths[utc.tm_mon],
                  utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return std::string(text);
}

std::string PrintableServerText(std::string_view text, std::size_t max_length) {
    std::string out;
    for (char c : text.substr(0, max_length)) {
        const auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace pst

#include "writer/dbx_message_info.h"

#include <array>
#include <cctype>
#include <climits>
#include <ctime>

#include "platform/ascii_text.h"
#include "platform/filetime.h"

namespace pst::dbx {
namespace {

// A header line's blanks: spaces and tabs, and at its end the CR of a CRLF.
std::string_view TrimFieldBlanks(std::string_view text) { return TrimAsciiEnd(TrimAsciiStart(text, " \t"), " \t\r"); }

// Record fields hold at most this much of a header value.
constexpr std::size_t kMaxFieldBytes = 1024;

// Reads the words of a date the way the C library's scanf reads
// " %d %3s %d %d:%d:%d %15s" (or, without seconds, " %d %3s %d %d:%d %15s"),
// without its cost per call: the same numbers (out-of-range ones as scanf
// leaves them), the same word lengths, and the same count of fields read.
class DateWordScanner {
public:
    explicit DateWordScanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    struct Words {
        int day = 0, year = 0, hour = 0, minute = 0, second = 0;
        char month[8] = {};
        char zone[16] = {};
    };

    // The number of fields read, as scanf counts them.
    int Scan(bool with_seconds, Words& w) {
        int n = 0;
        if (!Int(w.day)) return n;
        ++n;
        if (!Word(w.month, 3)) return n;
        ++n;
        if (!Int(w.year)) return n;
        ++n;
        if (!Int(w.hour)) return n;
        ++n;
        if (!Literal(':') || !Int(w.minute)) return n;
        ++n;
        if (with_seconds) {
            if (!Literal(':') || !Int(w.second)) return n;
            ++n;
        }
        if (!Word(w.zone, 15)) return n;
        return n + 1;
    }

private:
    static bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
    void SkipSpace() {
        while (at_ != end_ && IsSpace(*at_)) ++at_;
    }
    bool Literal(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }
    // A decimal number with its sign; a number too large for a long is
    // clamped as strtol does, then cut to an int as scanf does.
    bool Int(int& out) {
        SkipSpace();
        bool negative = false;
        if (at_ != end_ && (*at_ == '+' || *at_ == '-')) negative = *at_++ == '-';
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
        const unsigned long limit = negative ? 1ul + static_cast<unsigned long>(LONG_MAX) : LONG_MAX;
        unsigned long value = 0;
        bool clamped = false;
        for (; at_ != end_ && *at_ >= '0' && *at_ <= '9'; ++at_) {
            const auto digit = static_cast<unsigned long>(*at_ - '0');
            if (clamped || value > (limit - digit) / 10) {
                clamped = true;
                continue;
            }
            value = value * 10 + digit;
        }
        if (clamped) value = limit;
        const long number = negative ? static_cast<long>(0ul - value) : static_cast<long>(value);
        out = static_cast<int>(number);
        return true;
    }
    bool Word(char* out, std::size_t max) {
        SkipSpace();
        std::size_t n = 0;
        while (at_ != end_ && n < max && !IsSpace(*at_)) out[n++] = *at_++;
        out[n] = 0;
        return n > 0;
    }

    const char* at_;
    const char* end_;
};

}  // namespace

MessageHeaderFields ParseMessageHeader(std::string_view header) {
    MessageHeaderFields fields;
    // The field being read, when the record keeps it (its first occurrence);
    // the values of other fields are not gathered.
    std::string_view name;
    bool kept = false;
    std::string value;
    auto wanted = [&fields](std::string_view n) {
        return (AsciiEqualNoCase(n, "Subject") && fields.subject.empty()) ||
               (AsciiEqualNoCase(n, "From") && fields.from.empty()) ||
               (AsciiEqualNoCase(n, "To") && fields.to.empty()) ||
               (AsciiEqualNoCase(n, "Message-ID") && fields.message_id.empty()) ||
               (AsciiEqualNoCase(n, "Date") && !fields.date);
    };
    auto finish = [&] {
        if (!kept) return;
        std::string_view v = TrimFieldBlanks(value);
        if (v.size() > kMaxFieldBytes) v = v.substr(0, kMaxFieldBytes);
        if (AsciiEqualNoCase(name, "Subject") && fields.subject.empty()) fields.subject = v;
        else if (AsciiEqualNoCase(name, "From") && fields.from.empty()) fields.from = v;
        else if (AsciiEqualNoCase(name, "To") && fields.to.empty()) fields.to = v;
        else if (AsciiEqualNoCase(name, "Message-ID") && fields.message_id.empty()) fields.message_id = v;
        else if (AsciiEqualNoCase(name, "Date") && !fields.date) fields.date = ParseMessageDate(v);
        kept = false;
        value.clear();
    };
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t eol = header.find('\n', at);
        if (eol == std::string_view::npos) eol = header.size();
        std::string_view line = header.substr(at, eol - at);
        at = eol + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') {
            if (kept && value.size() < kMaxFieldBytes) value.append(line);
            continue;
        }
        finish();
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        name = TrimFieldBlanks(line.substr(0, colon));
        kept = !name.empty() && wanted(name);
        if (kept) value = line.substr(colon + 1, kMaxFieldBytes);
    }
    finish();
    return fields;
}

Mailbox FirstMailbox(std::string_view field) {
    Mailbox box;
    // The first mailbox ends at a comma outside quotes and angle brackets.
    bool quoted = false, angle = false;
    std::size_t end = 0;
    for (; end < field.size(); ++end) {
        const char c = field[end];
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '<') angle = true;
        else if (!quoted && c == '>') angle = false;
        else if (!quoted && !angle && c == ',') break;
    }
    std::string_view first = TrimFieldBlanks(field.substr(0, end));
    const std::size_t open = first.rfind('<');
    const std::size_t close = first.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
        box.address = TrimFieldBlanks(first.substr(open + 1, close - open - 1));
        std::string_view name = TrimFieldBlanks(first.substr(0, open));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        box.name = name;
    } else {
        box.address = first;
    }
    return box;
}

std::optional<std::uint64_t> ParseMessageDate(std::string_view text) {
    static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
    // Words of the date, the day name (with its comma) left out; a NUL
    // after the comma ends the text.
    std::string_view s = text.substr(0, 200);
    if (auto comma = s.find(','); comma != std::string_view::npos) s = s.substr(comma + 1);
    s = s.substr(0, s.find('\0'));
    DateWordScanner::Words words;
    int n = DateWordScanner(s).Scan(true, words);
    if (n < 6) {
        // Read again without seconds; what the first reading left in the
        // fields stays where this one stops earlier.
        words.second = 0;
        n = DateWordScanner(s).Scan(false, words);
        if (n < 5) return std::nullopt;
    }
    const int day = words.day, hour = words.hour, minute = words.minute, second = words.second;
    const char* month_name = words.month;
    const char* zone = words.zone;
    int year = words.year;
    int month = -1;
    for (int i = 0; i < 12; ++i) {
        std::string_view m(month_name);
        if (AsciiEqualNoCase(m, kMonths[static_cast<std::size_t>(i)])) month = i;
    }
    if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (year < 50) year += 2000;
    else if (year < 1000) year += 1900;
    if (year < 1601 || year > 9999) return std::nullopt;
    int offset_minutes = 0;
    std::string_view z(zone);
    if (z.size() == 5 && (z[0] == '+' || z[0] == '-') && std::isdigit(static_cast<unsigned char>(z[1]))) {
        offset_minutes = ((z[1] - '0') * 10 + (z[2] - '0')) * 60 + (z[3] - '0') * 10 + (z[4] - '0');
        if (z[0] == '-') offset_minutes = -offset_minutes;
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm)) - std::int64_t{offset_minutes} * 60;
    return UnixSecondsToFileTime(seconds);
}

IndexedInfo BuildMessageInfo(std::uint32_t index, std::uint32_t body, std::uint32_t length,
                             const MessageHeaderFields& fields, std::uint64_t saved_time, bool read) {
    IndexedInfo info;
    info.SetInt(kMsgIndex, index);
    info.SetInt(kMsgFlags, kMsgFlagDownloaded | (read ? kMsgFlagRead : 0));
    info.SetFileTime(kMsgSentTime, fields.date.value_or(saved_time));
    info.SetInt(kMsgBody, body);
    info.SetFileTime(kMsgSavedTime, saved_time);
    if (!fields.message_id.empty()) info.SetString(kMsgMessageId, fields.message_id);
    info.SetString(kMsgSubject, fields.subject);
    info.SetString(kMsgSenderNameAddress, fields.from);
    const Mailbox sender = FirstMailbox(fields.from);
    info.SetString(kMsgSenderName, sender.name.empty() ? sender.address : sender.name);
    info.SetString(kMsgSenderAddress, sender.address);
    info.SetInt(kMsgPriority, 3);
    info.SetInt(kMsgLength, length);
    info.SetFileTime(kMsgReceivedTime, fields.date.value_or(saved_time));
    const Mailbox receiver = FirstMailbox(fields.to);
    info.SetString(kMsgReceiverName, receiver.name.empty() ? receiver.address : receiver.name);
    info.SetString(kMsgReceiverAddress, receiver.address);
    return info;
}

}  // namespace pst::dbx

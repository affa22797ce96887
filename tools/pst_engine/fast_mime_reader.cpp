#include "tools/pst_engine/fast_mime_reader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PSTR_HAVE_VBMI_BASE64_DECODING 1
#endif

#include <vmime/contentTypeField.hpp>
#include <vmime/vmime.hpp>

#include "platform/ascii_text.h"
#include "platform/failure_reason.h"
#include "platform/filetime.h"
#include "platform/processor_features.h"

namespace pst::engine_process {
namespace {

// One header field as it stands in the text: the value from its first
// character after the colon and the blanks that follow it, up to the end
// of its last line, without trailing blanks and line breaks.
struct FastMimeField {
    std::string_view name;
    std::string_view value;
};

struct FastMimeHeader {
    std::vector<FastMimeField> fields;
    std::size_t body_start = 0;

    const FastMimeField* Find(std::string_view name) const {
        for (const FastMimeField& field : fields) {
            if (AsciiEqualNoCase(field.name, name)) return &field;
        }
        return nullptr;
    }
};

bool IsFastMimeBlank(char c) { return c == ' ' || c == '\t'; }

// Where the line that starts at `at` ends (its line feed, or end); nothing
// when it holds a carriage return that is no part of a CRLF.
std::optional<std::size_t> FastMimeLineEnd(std::string_view text, std::size_t at, std::size_t end) {
    std::size_t i = at;
    while (i < end && text[i] != '\n') {
        if (text[i] == '\r' && (i + 1 >= end || text[i + 1] != '\n')) return std::nullopt;
        ++i;
    }
    return i;
}

// The header in [at, end); nothing when a line is neither a field, the
// continuation of one nor the blank line that ends the header.
std::optional<FastMimeHeader> ReadFastMimeHeader(std::string_view text, std::size_t at, std::size_t end) {
    FastMimeHeader header;
    while (true) {
        if (at >= end) {
            header.body_start = end;
            return header;
        }
        if (text[at] == '\n') {
            header.body_start = at + 1;
            return header;
        }
        if (text[at] == '\r') {
            if (at + 1 < end && text[at + 1] == '\n') {
                header.body_start = at + 2;
                return header;
            }
            return std::nullopt;
        }
        const std::size_t name_start = at;
        while (at < end && text[at] != ':') {
            const auto c = static_cast<unsigned char>(text[at]);
            if (c < 33 || c > 126) return std::nullopt;
            ++at;
        }
        if (at >= end || at == name_start) return std::nullopt;
        FastMimeField field;
        field.name = text.substr(name_start, at - name_start);
        ++at;
        while (at < end && IsFastMimeBlank(text[at])) ++at;
        const std::size_t value_start = at;
        // The library passes over more colons after the first ("Subject::").
        if (at < end && text[at] == ':') return std::nullopt;
        auto line_end = FastMimeLineEnd(text, at, end);
        if (!line_end) return std::nullopt;
        const bool empty_first_line =
            *line_end == value_start || (*line_end == value_start + 1 && text[value_start] == '\r');
        std::size_t value_end = *line_end;
        at = *line_end < end ? *line_end + 1 : end;
        if (empty_first_line && at < end && IsFastMimeBlank(text[at])) {
            // A value that starts on the next line ("Content-Id: " CRLF, a
            // blank, the id) reads as usual when its first line ends in
            // CRLF and the id is longer than one character; other forms
            // of it are read differently by the library.
            if (text[value_start] != '\r' || at + 2 >= end || text[at + 2] == '\n') {
                return std::nullopt;
            }
        }
        // Continuation lines: each starts with a blank and holds more than blanks.
        while (at < end && IsFastMimeBlank(text[at])) {
            std::size_t first = at;
            while (first < end && IsFastMimeBlank(text[first])) ++first;
            if (first >= end || text[first] == '\r' || text[first] == '\n') return std::nullopt;
            line_end = FastMimeLineEnd(text, at, end);
            if (!line_end) return std::nullopt;
            value_end = *line_end;
            at = *line_end < end ? *line_end + 1 : end;
        }
        while (value_end > value_start && (IsFastMimeBlank(text[value_end - 1]) || text[value_end - 1] == '\r' ||
                                           text[value_end - 1] == '\n')) {
            --value_end;
        }
        field.value = text.substr(value_start, value_end - value_start);
        header.fields.push_back(field);
    }
}

struct FastMimeSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The library reads a multipart's preamble and epilogue as header text, and
// fails on some malformed encoded words: such text is left to it.
bool FastMimeHoldsEncodedWord(std::string_view text) { return text.find("=?") != std::string_view::npos; }

// The parts of a multipart body in [at, end): the spans between its
// delimiter lines, the preamble and the epilogue left out. Nothing unless
// every occurrence of the boundary in the body is a delimiter line (right
// after a line feed and "--", followed by a line break or, once, by "--"
// and a line break or the end) and the closing delimiter is there.
std::optional<std::vector<FastMimeSpan>> SplitFastMimeMultipart(std::string_view text, std::size_t at,
                                                               std::size_t end, std::string_view boundary) {
    std::vector<FastMimeSpan> spans;
    std::size_t part_start = at;
    bool first = true;
    std::size_t search = at;
    while (true) {
        const std::size_t found = text.substr(0, end).find(boundary, search);
        if (found == std::string_view::npos) return std::nullopt;  // no closing delimiter
        if (found < 3 || text.substr(found - 3, 3) != "\n--") return std::nullopt;
        std::size_t delimiter_start = found - 3;
        if (delimiter_start > 0 && text[delimiter_start - 1] == '\r') --delimiter_start;
        std::size_t after = found + boundary.size();
        const bool closing = text.substr(after, 2) == "--" && after + 2 <= end;
        if (closing) after += 2;
        if (after + 1 < end && text[after] == '\r' && text[after + 1] == '\n') {
            after += 2;
        } else if (after < end && text[after] == '\n') {
            after += 1;
        } else if (!(closing && after == end)) {
            return std::nullopt;
        }
        if (!first) {
            if (delimiter_start < part_start) return std::nullopt;
            spans.push_back({part_start, delimiter_start});
        } else if (delimiter_start > at && FastMimeHoldsEncodedWord(text.substr(at, delimiter_start - at))) {
            return std::nullopt;
        }
        first = false;
        part_start = after;
        search = after;
        if (closing) break;
    }
    // The epilogue must not hold the boundary either: a later reading of the
    // same text could take it for a delimiter.
    if (text.substr(0, end).find(boundary, search) != std::string_view::npos) return std::nullopt;
    if (search < end && FastMimeHoldsEncodedWord(text.substr(search, end - search))) return std::nullopt;
    return spans;
}

// Whether the library parses every field of the header that holds an
// encoded word without failing: it fails on some malformed ones, and a
// failure anywhere makes it read nothing of the whole message.
bool FastMimeEncodedWordsParse(const FastMimeHeader& header, MimeHeaderPlace place) {
    for (const FastMimeField& field : header.fields) {
        if (FastMimeHoldsEncodedWord(field.value) && !ParseMimeField(field.name, field.value, place)) {
            return false;
        }
    }
    return true;
}

// The values of the content fields repeat from part to part and message to
// message ("text/plain; charset=utf-8", "base64"): what the library reads
// from each value is kept for the values seen last, so that each is parsed
// once. The facts depend on the value alone. Each thread keeps its own.
template <typename Facts>
class FastMimeValueMemo {
public:
    template <typename Read>
    const Facts& Get(MimeHeaderPlace place, std::string_view value, Read&& read) {
        std::string key(1, place == MimeHeaderPlace::kMessage ? 'm' : 'p');
        key += value;
        if (const auto known = facts_.find(key); known != facts_.end()) return known->second;
        if (facts_.size() >= kMaxValues) facts_.clear();
        return facts_.emplace(std::move(key), read()).first->second;
    }

private:
    static constexpr std::size_t kMaxValues = 256;
    std::unordered_map<std::string, Facts> facts_;
};

// A Content-Type value as the library reads it; nothing when it does not parse.
struct FastMimeContentType {
    MimeLeafPart attributes;  // type, subtype, charset and name
    std::optional<std::string> boundary;
};

std::optional<FastMimeContentType> FastMimeContentTypeOf(const FastMimeField& field, MimeHeaderPlace place) {
    thread_local FastMimeValueMemo<std::optional<FastMimeContentType>> memo;
    return memo.Get(place, field.value, [&field, place]() -> std::optional<FastMimeContentType> {
        const auto parsed = ParseMimeField(field.name, field.value, place);
        if (!parsed) return std::nullopt;
        FastMimeContentType facts;
        ReadContentTypeField(*parsed, facts.attributes);
        const auto* type = dynamic_cast<const vmime::contentTypeField*>(parsed.get());
        if (type != nullptr && type->hasBoundary()) facts.boundary = type->getBoundary();
        return facts;
    });
}

std::optional<MimeTransferEncoding> FastMimeEncodingOf(const FastMimeHeader& header, MimeHeaderPlace place) {
    const FastMimeField* field = header.Find("Content-Transfer-Encoding");
    if (field == nullptr) return MimeTransferEncoding::kIdentity;
    thread_local FastMimeValueMemo<std::optional<MimeTransferEncoding>> memo;
    return memo.Get(place, field->value, [field, place]() -> std::optional<MimeTransferEncoding> {
        const auto parsed = ParseMimeField(field->name, field->value, place);
        if (!parsed) return std::nullopt;
        const auto value = parsed->getValue<vmime::encoding>();
        if (!value) return std::nullopt;
        const std::string& name = value->getName();
        if (name == "base64") return MimeTransferEncoding::kBase64;
        if (name == "quoted-printable") return MimeTransferEncoding::kQuotedPrintable;
        if (name == "7bit" || name == "8bit" || name == "binary") return MimeTransferEncoding::kIdentity;
        return std::nullopt;
    });
}

// The leaf parts of the part in [begin, end), in document order, as the
// library's reader collects them; false when the part is not read with
// certainty. An explicit stack bounds the walk whatever the nesting.
bool CollectFastMimeParts(std::string_view text, std::size_t begin, std::size_t end,
                          std::vector<MimeLeafPart>& parts) {
    struct Pending {
        FastMimeSpan span;
        int depth;
    };
    std::vector<Pending> stack{{{begin, end}, 0}};
    while (!stack.empty()) {
        const Pending pending = stack.back();
        stack.pop_back();
        if (pending.depth > kMaxMimePartDepth) continue;
        const auto header = ReadFastMimeHeader(text, pending.span.begin, pending.span.end);
        if (!header) return false;
        const MimeHeaderPlace place = pending.depth == 0 ? MimeHeaderPlace::kMessage : MimeHeaderPlace::kPart;
        if (!FastMimeEncodedWordsParse(*header, place)) return false;
        MimeLeafPart leaf;
        std::optional<std::string> boundary;
        if (const FastMimeField* field = header->Find("Content-Type")) {
            const auto content_type = FastMimeContentTypeOf(*field, place);
            if (!content_type) return false;
            leaf.type = content_type->attributes.type;
            leaf.subtype = content_type->attributes.subtype;
            leaf.charset = content_type->attributes.charset;
            leaf.file_name = content_type->attributes.file_name;
            boundary = content_type->boundary;
        }
        if (const FastMimeField* field = header->Find("Content-Disposition")) {
            const auto parsed = ParseMimeField(field->name, field->value, place);
            if (!parsed) return false;
            ReadContentDispositionField(*parsed, leaf);
        }
        const std::size_t body_start = std::min(header->body_start, pending.span.end);
        if (leaf.type == vmime::mediaTypes::MULTIPART) {
            if (body_start == pending.span.end) continue;  // an empty body has no parts
            if (!boundary || boundary->empty()) return false;
            const auto spans = SplitFastMimeMultipart(text, body_start, pending.span.end, *boundary);
            if (!spans) return false;
            for (auto span = spans->rbegin(); span != spans->rend(); ++span) stack.push_back({*span, pending.depth + 1});
            continue;
        }
        if (const FastMimeField* field = header->Find("Content-ID")) {
            const auto parsed = ParseMimeField(field->name, field->value, place);
            if (!parsed) return false;
            leaf.content_id = ContentIdOfField(*parsed);
        }
        const auto encoding = FastMimeEncodingOf(*header, place);
        if (!encoding) return false;
        leaf.encoding = *encoding;
        leaf.encoded = text.substr(body_start, pending.span.end - body_start);
        parts.push_back(std::move(leaf));
    }
    return true;
}

// The mailboxes of an address field; senders and recipients repeat from
// message to message, so they are kept as the field's values are.
// Nothing when the library fails on the value.
std::optional<std::vector<MailAddress>> FastMimeMailboxes(const FastMimeHeader& header, std::string_view name) {
    const FastMimeField* field = header.Find(name);
    if (field == nullptr) return std::vector<MailAddress>{};
    thread_local FastMimeValueMemo<std::optional<std::vector<MailAddress>>> memo;
    // The field's name picks the library's reading of the value (one
    // mailbox or a list), so it is part of the key.
    const std::string key = AsciiLowered(name) + ":" + std::string(field->value);
    return memo.Get(MimeHeaderPlace::kMessage, key, [field]() -> std::optional<std::vector<MailAddress>> {
        const auto parsed = ParseMimeField(field->name, field->value);
        if (!parsed) return std::nullopt;
        return MailboxesOfField(*parsed);
    });
}

// A subject of printable ASCII words with single spaces between them and no
// encoded word is read by the library as it stands.
bool IsFastMimePlainSubject(std::string_view value) {
    if (value.find("=?") != std::string_view::npos) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == ' ') {
            if (i == 0 || i + 1 == value.size() || value[i - 1] == ' ') return false;
        } else if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// A Date value in the form the program writes and most mailers do, "Tue,
// 2 Aug 2016 00:27:12 +0000" (the day's name may be left out), with single
// blanks, two-digit times, a four-digit year from 1602 and every number in
// range: its time read straight as a file time. Nothing for any other form
// (comments, zone names, two-digit years, ...), which the library reads.
std::optional<std::uint64_t> FastMimePlainDate(std::string_view value) {
    static constexpr std::string_view kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::string_view kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::size_t at = 0;
    if (value.size() > 5 && value[3] == ',' && value[4] == ' ') {
        if (std::find(std::begin(kDayNames), std::end(kDayNames), value.substr(0, 3)) == std::end(kDayNames)) {
            return std::nullopt;
        }
        at = 5;
    }
    const auto is_digit = [&value](std::size_t i) { return i < value.size() && value[i] >= '0' && value[i] <= '9'; };
    // A number of min_digits to max_digits digits, and no digit after it.
    const auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<int> {
        int n = 0;
        std::size_t digits = 0;
        while (digits < max_digits && is_digit(at)) {
            n = n * 10 + (value[at++] - '0');
            ++digits;
        }
        if (digits < min_digits || is_digit(at)) return std::nullopt;
        return n;
    };
    const auto expect = [&](char c) {
        if (at >= value.size() || value[at] != c) return false;
        ++at;
        return true;
    };
    const auto day = number(1, 2);
    if (!day || !expect(' ') || value.size() - at < 4) return std::nullopt;
    const auto month = std::find(std::begin(kMonthNames), std::end(kMonthNames), value.substr(at, 3));
    if (month == std::end(kMonthNames)) return std::nullopt;
    at += 3;
    if (!expect(' ')) return std::nullopt;
    const auto year = number(4, 4);
    if (!year || !expect(' ')) return std::nullopt;
    const auto hour = number(2, 2);
    if (!hour || !expect(':')) return std::nullopt;
    const auto minute = number(2, 2);
    if (!minute || !expect(':')) return std::nullopt;
    const auto second = number(2, 2);
    if (!second || !expect(' ') || at >= value.size()) return std::nullopt;
    const char sign = value[at++];
    const auto zone = number(4, 4);
    if ((sign != '+' && sign != '-') || !zone || at != value.size()) return std::nullopt;

    const int month_index = static_cast<int>(month - std::begin(kMonthNames));
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    const int days_in_month = kDaysInMonth[month_index] + (month_index == 1 && leap ? 1 : 0);
    if (*year < 1602 || *day < 1 || *day > days_in_month || *hour > 23 || *minute > 59 || *second > 59 ||
        *zone / 100 > 23 || *zone % 100 > 59) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = *year - 1900;
    parts.tm_mon = month_index;
    parts.tm_mday = *day;
    parts.tm_hour = *hour;
    parts.tm_min = *minute;
    parts.tm_sec = *second;
    const std::int64_t zone_seconds = (*zone / 100 * 60 + *zone % 100) * 60;
    const std::int64_t local = ::timegm(&parts);
    return UnixSecondsToFileTime(sign == '+' ? local - zone_seconds : local + zone_seconds);
}

constexpr std::array<signed char, 256> kFastBase64Values = [] {
    std::array<signed char, 256> values{};
    values.fill(-1);
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return values;
}();

int FastHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Off in tests that compare the plain path.
VectorPathSwitch vector_base64_decoding(ProcessorHasAvx512Vbmi);

#ifdef PSTR_HAVE_VBMI_BASE64_DECODING


// 64 base64 letters at from as 48 bytes at to, where all 64 are letters of
// the alphabet (no line break, no padding); false, nothing written, where
// any is not. Each letter's value is looked up in a 128-entry table (two
// registers; the top bit marks what is no letter, and a byte of 128 or more
// is no letter either), pairs of values are joined into 12 bits, pairs of
// those into the 24 bits of a lane, and the three bytes of every lane are
// gathered, high byte first.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) bool DecodeBase64Block64(const unsigned char* from,
                                                                                unsigned char* to) {
    static constexpr auto kValues = [] {
        std::array<unsigned char, 128> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            const signed char value = kFastBase64Values[i];
            values[i] = value < 0 ? 0x80 : static_cast<unsigned char>(value);
        }
        return values;
    }();
    static constexpr auto kGather = [] {
        std::array<unsigned char, 64> order{};
        for (std::size_t i = 0; i < 48; ++i) order[i] = static_cast<unsigned char>(i / 3 * 4 + 2 - i % 3);
        return order;
    }();
    constexpr __mmask64 kAll = ~__mmask64{0};
    const __m512i letters = _mm512_loadu_si512(from);
    const __m512i values = _mm512_maskz_permutex2var_epi8(kAll, _mm512_loadu_si512(kValues.data()), letters,
                                                          _mm512_loadu_si512(kValues.data() + 64));
    if (_mm512_movepi8_mask(_mm512_or_si512(values, letters)) != 0) return false;
    const __m512i twelve = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    const __m512i lanes = _mm512_madd_epi16(twelve, _mm512_set1_epi32(0x00011000));
    const __m512i bytes = _mm512_maskz_permutexvar_epi8(kAll, _mm512_loadu_si512(kGather.data()), lanes);
    _mm512_mask_storeu_epi8(to, (__mmask64{1} << 48) - 1, bytes);
    return true;
}
#endif

}  // namespace

namespace {

// Decodes into out (a string or a byte vector), sized here: four letters at
// a time while whole groups follow one another, letter by letter across
// line breaks and at the padding (64 letters at a time where the processor
// has AVX-512 VBMI: a line of 76 or 72 letters is one such block and a few
// groups). False for anything that is no clean base64; out is then left in
// no particular state.
template <typename Bytes>
bool DecodeBase64StrictlyInto(std::string_view encoded, Bytes& out) {
    // Every whole group takes at least four letters and gives at most three bytes.
    out.resize(encoded.size() / 4 * 3);
    auto* const first = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* to = first;
    const auto* from = reinterpret_cast<const unsigned char*>(encoded.data());
    const auto* const end = from + encoded.size();
    std::uint32_t group = 0;
    int count = 0;
    int padding = 0;
#ifdef PSTR_HAVE_VBMI_BASE64_DECODING
    const bool by_blocks = encoded.size() >= 64 && vector_base64_decoding.Usable();
#endif
    while (from != end) {
        if (count == 0 && padding == 0) {
#ifdef PSTR_HAVE_VBMI_BASE64_DECODING
            while (by_blocks && end - from >= 64 && DecodeBase64Block64(from, to)) {
                to += 48;
                from += 64;
            }
#endif
            while (end - from >= 4) {
                const int a = kFastBase64Values[from[0]];
                const int b = kFastBase64Values[from[1]];
                const int c = kFastBase64Values[from[2]];
                const int d = kFastBase64Values[from[3]];
                if ((a | b | c | d) < 0) break;
                const auto whole = static_cast<std::uint32_t>(a << 18 | b << 12 | c << 6 | d);
                to[0] = static_cast<unsigned char>(whole >> 16);
                to[1] = static_cast<unsigned char>(whole >> 8);
                to[2] = static_cast<unsigned char>(whole);
                to += 3;
                from += 4;
            }
            if (from == end) break;
        }
        const unsigned char c = *from++;
        if (c == '\r' || c == '\n') continue;
        if (c == '=') {
            if (count < 2) return false;
            ++padding;
            ++count;
        } else {
            const int value = kFastBase64Values[c];
            if (value < 0 || padding > 0) return false;
            group = (group << 6) | static_cast<std::uint32_t>(value);
            ++count;
        }
        if (count == 4) {
            group <<= 6 * std::max(padding, 0);
            *to++ = static_cast<unsigned char>(group >> 16);
            if (padding < 2) *to++ = static_cast<unsigned char>(group >> 8);
            if (padding < 1) *to++ = static_cast<unsigned char>(group);
            group = 0;
            count = 0;
            if (padding > 0) padding = -1;  // nothing may follow the padding
        } else if (padding < 0) {
            return false;
        }
    }
    if (count != 0) return false;
    out.resize(static_cast<std::size_t>(to - first));
    return true;
}

template <typename Bytes>
bool DecodeQuotedPrintableStrictlyInto(std::string_view encoded, Bytes& out) {
    out.clear();
    out.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c != '=') {
            out.push_back(static_cast<typename Bytes::value_type>(c));
            continue;
        }
        if (i + 2 < encoded.size() && encoded[i + 1] == '\r' && encoded[i + 2] == '\n') {
            i += 2;  // a soft line break
        } else if (i + 1 < encoded.size() && encoded[i + 1] == '\n') {
            i += 1;
        } else if (i + 2 < encoded.size()) {
            const int high = FastHexDigit(encoded[i + 1]);
            const int low = FastHexDigit(encoded[i + 2]);
            if (high < 0 || low < 0) return false;
            out.push_back(static_cast<typename Bytes::value_type>(high * 16 + low));
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool AllowVectorBase64Decoding(bool allow) { return vector_base64_decoding.Allow(allow); }

std::optional<std::string> DecodeBase64Strictly(std::string_view encoded) {
    std::string out;
    if (!DecodeBase64StrictlyInto(encoded, out)) return std::nullopt;
    return out;
}

bool DecodeBase64Strictly(std::string_view encoded, std::vector<std::uint8_t>& out) {
    return DecodeBase64StrictlyInto(encoded, out);
}

std::optional<std::string> DecodeQuotedPrintableStrictly(std::string_view encoded) {
    std::string out;
    if (!DecodeQuotedPrintableStrictlyInto(encoded, out)) return std::nullopt;
    return out;
}

bool DecodeQuotedPrintableStrictly(std::string_view encoded, std::vector<std::uint8_t>& out) {
    return DecodeQuotedPrintableStrictlyInto(encoded, out);
}

std::optional<MimeFacts> ReadMimeFactsFast(std::string_view text) {
    // A text that starts with a blank line is read twice by the library,
    // with and without it, and each reading may fail alone.
    if (text.starts_with('\n') || text.starts_with("\r\n")) return std::nullopt;
    try {
        MimeFacts facts;
        const auto header = ReadFastMimeHeader(text, 0, text.size());
        if (!header || !FastMimeEncodedWordsParse(*header, MimeHeaderPlace::kMessage)) return std::nullopt;
        facts.parsed = !text.empty();
        if (const FastMimeField* field = header->Find("Subject")) {
            if (IsFastMimePlainSubject(field->value)) {
                facts.subject = std::string(field->value);
            } else {
                const auto parsed = ParseMimeField(field->name, field->value);
                if (!parsed) return std::nullopt;
                facts.subject = TextOfField(*parsed);
            }
        }
        const auto from = FastMimeMailboxes(*header, "From");
        auto to = FastMimeMailboxes(*header, "To");
        auto cc = FastMimeMailboxes(*header, "Cc");
        auto bcc = FastMimeMailboxes(*header, "Bcc");
        if (!from || !to || !cc || !bcc) return std::nullopt;
        if (!from->empty()) facts.from = from->front();
        facts.to = std::move(*to);
        facts.cc = std::move(*cc);
        facts.bcc = std::move(*bcc);
        if (!CollectFastMimeParts(text, 0, text.size(), facts.parts)) return std::nullopt;
        if (const FastMimeField* field = header->Find("Date")) {
            if (const auto plain = FastMimePlainDate(field->value)) {
                facts.date = plain;
                return facts;
            }
            const auto parsed = ParseMimeField(field->name, field->value);
            if (!parsed) return std::nullopt;
            facts.date = DateOfField(*parsed);
        }
        return facts;
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return std::nullopt;
    }
}

}  // namespace pst::engine_process

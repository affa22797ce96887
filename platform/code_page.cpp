/*
 * Converts between 8-bit code-page text and UTF-8 through iconv. CodePageToUtf8 first maps a
 * charset label through a table of MIME names to the Windows code page that extends it. When iconv
 * cannot open that, it falls back to the system code page, and when even that fails it decodes
 * only ASCII; it never fails, replacing what it cannot map. Utf8ToCodePage goes the other way and
 * gives nothing at the first character the target cannot take. Both convert in rounds through a
 * scratch buffer and flush the converter's held-back state at the end.
 */
#include "platform/code_page.h"

#include <cerrno>
#include <iconv.h>
#include <strings.h>
#include <vector>

#include "platform/system_code_page.h"
#include "platform/utf16.h"

namespace pst {
namespace {

// MIME names whose text mail programs read in the Windows code page that
// extends them (as the WHATWG encoding standard does): iconv's own tables of
// these names lack the extensions, and Shift_JIS reads 0x5C as a yen sign.
struct ExtendedCharset {
    const char* label;
    const char* windows_charset;
};

// Matched without regard to case by DecodingCharset; a label not listed here is handed to iconv as
// given.
constexpr ExtendedCharset kExtendedCharsets[] = {
    {"shift_jis", "CP932"}, {"shift-jis", "CP932"}, {"sjis", "CP932"},  {"x-sjis", "CP932"},
    {"ms_kanji", "CP932"},  {"csshiftjis", "CP932"}, {"windows-31j", "CP932"},
    {"gb2312", "CP936"},    {"gbk", "CP936"},       {"x-gbk", "CP936"}, {"csgb2312", "CP936"},
    {"euc-kr", "CP949"},    {"ks_c_5601-1987", "CP949"}, {"ks_c_5601-1989", "CP949"}, {"ksc5601", "CP949"},
    {"ksc_5601", "CP949"},  {"csksc56011987", "CP949"}, {"korean", "CP949"},
    {"big5", "CP950"},      {"cn-big5", "CP950"},   {"csbig5", "CP950"}, {"x-x-big5", "CP950"},
    {"iso-8859-1", "CP1252"}, {"iso8859-1", "CP1252"}, {"latin1", "CP1252"}, {"l1", "CP1252"},
};

// Null asks for the system code page. For example "SJIS" matches "sjis" and yields CP932, while
// "UTF-16" is not listed and passes through unchanged.
const char* DecodingCharset(const char* charset) {
    if (charset == nullptr) return SystemCodePageCharset();
    for (const ExtendedCharset& extended : kExtendedCharsets) {
        if (strcasecmp(extended.label, charset) == 0) return extended.windows_charset;
    }
    return charset;
}

}  // namespace

std::string CodePageToUtf8(std::span<const std::uint8_t> bytes, const char* charset) {
    iconv_t cd = iconv_open("UTF-8", DecodingCharset(charset));
    // A charset iconv does not know is decoded as the system code page instead.
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", SystemCodePageCharset());
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Without any converter, ASCII bytes pass through and every byte from 0x80 up becomes
        // U+FFFD, one replacement per byte.
        for (std::uint8_t b : bytes) AppendUtf8(out, b < 0x80 ? b : 0xFFFD);
        return out;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t in_left = bytes.size();
    // Four output bytes per input byte plus slack usually takes the text in one round; when it
    // does not, E2BIG loops with the buffer emptied into out.
    std::vector<char> buffer(bytes.size() * 4 + 16);
    while (in_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        // What iconv produced before stopping is kept whether or not the call failed.
        out.append(buffer.data(), buffer.size() - dst_left);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An unmappable byte: replace it and go on after it.
            AppendUtf8(out, 0xFFFD);
            ++in;
            --in_left;
            // The reset clears any shift state the bad byte left half-built, so the next byte
            // starts fresh.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    // Stateful charsets (Windows-1255, Windows-1258) hold the last character
    // back in case a combining mark follows: let it out.
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    iconv(cd, nullptr, nullptr, &dst, &dst_left);
    out.append(buffer.data(), buffer.size() - dst_left);
    iconv_close(cd);
    return out;
}

}  // namespace pst

namespace pst {

std::optional<std::string> Utf8ToCodePage(std::string_view text, const char* charset) {
    iconv_t cd = iconv_open(charset != nullptr ? charset : SystemCodePageCharset(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(text.data());
    std::size_t in_left = text.size();
    // Two bytes per UTF-8 byte plus slack; E2BIG only means another round with the emptied buffer.
    std::vector<char> buffer(text.size() * 2 + 16);
    bool ok = true;
    while (in_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        // EILSEQ (a character the target lacks) or EINVAL (UTF-8 cut short at the end) ends the
        // conversion as a failure.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    // The final flush writes any closing shift sequence a stateful target needs; it is skipped
    // once a failure is known.
    if (ok && iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1))
        out.append(buffer.data(), buffer.size() - dst_left);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace pst

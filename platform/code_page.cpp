#include "platform/code_page.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

#include "platform/system_code_page.h"
#include "platform/utf16.h"

namespace pst {

std::string CodePageToUtf8(std::span<const std::uint8_t> bytes, const char* charset) {
    iconv_t cd = iconv_open("UTF-8", charset != nullptr ? charset : SystemCodePageCharset());
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", SystemCodePageCharset());
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (std::uint8_t b : bytes) AppendUtf8(out, b < 0x80 ? b : 0xFFFD);
        return out;
    }
    char* in = const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
    std::size_t in_left = bytes.size();
    std::vector<char> buffer(bytes.size() * 4 + 16);
    while (in_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) continue;
            // An unmappable byte: replace it and go on after it.
            AppendUtf8(out, 0xFFFD);
            ++in;
            --in_left;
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
    std::vector<char> buffer(text.size() * 2 + 16);
    bool ok = true;
    while (in_left > 0) {
        char* dst = buffer.data();
        std::size_t dst_left = buffer.size();
        const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
        out.append(buffer.data(), buffer.size() - dst_left);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    char* dst = buffer.data();
    std::size_t dst_left = buffer.size();
    if (ok && iconv(cd, nullptr, nullptr, &dst, &dst_left) != static_cast<std::size_t>(-1))
        out.append(buffer.data(), buffer.size() - dst_left);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace pst

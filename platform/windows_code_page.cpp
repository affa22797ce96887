#include "platform/windows_code_page.h"

#include <iconv.h>

#include <mutex>
#include <unordered_map>

#include "platform/system_code_page.h"

namespace pst {

namespace {

// Code pages whose iconv name is not "CP" and the number.
struct NamedCodePage {
    std::uint32_t code_page;
    const char* charset;
};

constexpr NamedCodePage kNamedCodePages[] = {
    {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},     {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"}, {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"}, {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"}, {50221, "ISO-2022-JP"},
    {50222, "ISO-2022-JP"}, {50225, "ISO-2022-KR"}, {51932, "EUC-JP"},     {51936, "GB2312"},
    {51949, "EUC-KR"},      {52936, "HZ-GB-2312"},  {54936, "GB18030"},    {65000, "UTF-7"},
    {65001, "UTF-8"},
};

// Answers are remembered (asking iconv opens a converter); the numbers come
// from the file, so only so many of them.
constexpr std::size_t kRememberedCodePages = 256;

bool IconvKnows(const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

std::string LookUpCharset(std::uint32_t code_page) {
    std::string charset = "CP" + std::to_string(code_page);
    for (const NamedCodePage& named : kNamedCodePages) {
        if (named.code_page == code_page) charset = named.charset;
    }
    return IconvKnows(charset) ? charset : std::string();
}

}  // namespace

std::string CharsetOfWindowsCodePage(std::uint32_t code_page) {
    if (code_page == 0 || code_page == 1200 || code_page == 1201) return {};
    static std::mutex mutex;
    static std::unordered_map<std::uint32_t, std::string> known;
    {
        std::lock_guard lock(mutex);
        if (auto found = known.find(code_page); found != known.end()) return found->second;
    }
    std::string charset = LookUpCharset(code_page);
    std::lock_guard lock(mutex);
    if (known.size() < kRememberedCodePages) known.emplace(code_page, charset);
    return charset;
}

std::string CharsetOfCodePageOrSystem(std::uint32_t code_page) {
    std::string charset = CharsetOfWindowsCodePage(code_page);
    return charset.empty() ? std::string(SystemCodePageCharset()) : charset;
}

}  // namespace pst

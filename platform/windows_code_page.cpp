#include "platform/windows_code_page.h"

#include <iconv.h>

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

bool IconvKnows(const std::string& charset) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

}  // namespace

std::string CharsetOfWindowsCodePage(std::uint32_t code_page) {
    if (code_page == 0 || code_page == 1200 || code_page == 1201) return {};
    std::string charset = "CP" + std::to_string(code_page);
    for (const NamedCodePage& named : kNamedCodePages) {
        if (named.code_page == code_page) charset = named.charset;
    }
    return IconvKnows(charset) ? charset : std::string();
}

}  // namespace pst

#include "platform/system_code_page.h"
#include "platform/ascii_text.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace pst {
namespace {

constexpr std::uint32_t kWesternCodePage = 1252;

struct LanguageCodePage {
    std::string_view language;  // ISO 639 code, small letters
    std::uint32_t code_page;
};

// The default ANSI code page Windows gives each language's locales; the
// languages that depend on territory or script are decided in the code.
constexpr LanguageCodePage kLanguageCodePages[] = {
    {"cs", 1250}, {"hr", 1250}, {"hu", 1250}, {"pl", 1250}, {"ro", 1250}, {"sk", 1250}, {"sl", 1250},
    {"sq", 1250}, {"bs", 1250}, {"tk", 1250},
    {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251}, {"kk", 1251}, {"ky", 1251},
    {"mn", 1251}, {"tt", 1251}, {"ba", 1251}, {"sah", 1251}, {"tg", 1251},
    {"el", 1253},
    {"tr", 1254}, {"az", 1254},
    {"he", 1255}, {"iw", 1255},
    {"ar", 1256}, {"fa", 1256}, {"ur", 1256}, {"ug", 1256},
    {"et", 1257}, {"lt", 1257}, {"lv", 1257},
    {"vi", 1258},
    {"th", 874},
    {"ja", 932},
    {"ko", 949},
};

struct CodePageCharset {
    std::uint32_t code_page;
    const char* charset;
};

constexpr CodePageCharset kAnsiCharsets[] = {
    {874, "CP874"},   {932, "CP932"},   {936, "CP936"},   {949, "CP949"},   {950, "CP950"},
    {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"}, {1253, "CP1253"}, {1254, "CP1254"},
    {1255, "CP1255"}, {1256, "CP1256"}, {1257, "CP1257"}, {1258, "CP1258"},
};

}  // namespace

std::uint32_t AnsiCodePageOfLocale(std::string_view locale_name) {
    // language[_territory][.codeset][@modifier]
    std::string_view modifier;
    if (const std::size_t at = locale_name.find('@'); at != std::string_view::npos) {
        modifier = locale_name.substr(at + 1);
        locale_name = locale_name.substr(0, at);
    }
    if (const std::size_t dot = locale_name.find('.'); dot != std::string_view::npos) {
        locale_name = locale_name.substr(0, dot);
    }
    std::string_view territory;
    if (const std::size_t cut = locale_name.find_first_of("_-"); cut != std::string_view::npos) {
        territory = locale_name.substr(cut + 1);
        locale_name = locale_name.substr(0, cut);
    }
    const std::string language = AsciiLowered(locale_name);
    const std::string region = AsciiLowered(territory);
    const std::string script = AsciiLowered(modifier);

    if (language == "zh") {
        // Traditional Chinese where it is written so, simplified elsewhere.
        return region == "tw" || region == "hk" || region == "mo" || script == "hant" ? 950 : 936;
    }
    if (language == "sr") return script == "latin" ? 1250 : 1251;
    if (language == "uz") return script == "cyrillic" ? 1251 : 1254;
    if (language == "az" && script == "cyrillic") return 1251;
    for (const LanguageCodePage& entry : kLanguageCodePages) {
        if (entry.language == language) return entry.code_page;
    }
    return kWesternCodePage;
}

std::uint32_t SystemAnsiCodePage() {
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') return AnsiCodePageOfLocale(value);
    }
    return kWesternCodePage;
}

const char* SystemCodePageCharset() {
    const std::uint32_t code_page = SystemAnsiCodePage();
    for (const CodePageCharset& entry : kAnsiCharsets) {
        if (entry.code_page == code_page) return entry.charset;
    }
    return "CP1252";
}

}  // namespace pst

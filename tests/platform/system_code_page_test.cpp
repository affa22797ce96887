/*
 * Checks how a locale string picks a Windows ANSI code page and its iconv charset name, and that
 * conversions given no usable charset follow that pick. A table maps locale strings to code pages
 * directly. The other tests switch the process locale with testing::ScopedLocale and read back
 * SystemAnsiCodePage, SystemCodePageCharset and the conversions.
 */
#include "platform/system_code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/code_page.h"
#include "platform/windows_code_page.h"
#include "support/scoped_locale.h"

namespace pst {
namespace {

// One row of the table: a locale string and the code page expected for it.
struct LocaleCase {
    const char* locale;
    std::uint32_t code_page;
};

TEST(SystemCodePage, EachLocaleGetsTheAnsiCodePageWindowsGivesIt) {
    // The part after the dot never changes the result (ru_RU.KOI8-R still gives 1251, ja_JP.eucJP
    // gives 932). The modifier does: sr_RS gives 1251 but sr_RS@latin gives 1250. A bare language
    // ("ja"), a hyphen ("zh-TW") and odd letter case ("RU_ru") are also matched.
    const LocaleCase cases[] = {
        {"", 1252}, {"C", 1252}, {"POSIX", 1252}, {"C.UTF-8", 1252}, {"en_US.UTF-8", 1252}, {"de_DE@euro", 1252},
        {"fr_CA", 1252}, {"hi_IN", 1252},  // a language with no ANSI code page
        {"ru_RU.UTF-8", 1251}, {"ru_RU.KOI8-R", 1251}, {"uk_UA", 1251}, {"bg_BG.CP1251", 1251}, {"be_BY", 1251},
        {"sr_RS", 1251}, {"sr_RS@latin", 1250}, {"kk_KZ", 1251}, {"mk_MK", 1251},
        {"pl_PL.UTF-8", 1250}, {"cs_CZ", 1250}, {"sk_SK", 1250}, {"hu_HU", 1250}, {"hr_HR", 1250}, {"sl_SI", 1250},
        {"ro_RO", 1250}, {"sq_AL", 1250}, {"bs_BA", 1250},
        {"el_GR.UTF-8", 1253}, {"tr_TR", 1254}, {"az_AZ", 1254}, {"uz_UZ", 1254}, {"uz_UZ@cyrillic", 1251},
        {"he_IL", 1255}, {"iw_IL", 1255}, {"ar_EG.UTF-8", 1256}, {"fa_IR", 1256}, {"ur_PK", 1256},
        {"lt_LT", 1257}, {"lv_LV", 1257}, {"et_EE", 1257}, {"vi_VN", 1258}, {"th_TH", 874},
        {"ja_JP.UTF-8", 932}, {"ja_JP.eucJP", 932}, {"ja", 932}, {"ko_KR.EUC-KR", 949},
        {"zh_CN.UTF-8", 936}, {"zh_SG", 936}, {"zh", 936}, {"zh_TW.Big5", 950}, {"zh_HK", 950}, {"zh-TW", 950},
        {"RU_ru", 1251},
    };
    // Streaming the locale into the failure names the failing row, since all rows share one
    // assertion.
    for (const LocaleCase& c : cases) EXPECT_EQ(AnsiCodePageOfLocale(c.locale), c.code_page) << c.locale;
}

TEST(SystemCodePage, LcAllComesFirstThenLcCtypeThenLang) {
    testing::ScopedLocale all("ja_JP.UTF-8");
    EXPECT_EQ(SystemAnsiCodePage(), 932u);
    EXPECT_STREQ(SystemCodePageCharset(), "CP932");
    ::setenv("LC_ALL", "", 1);  // set but empty: the next one counts
    // The value is copied into a std::string because setenv below may overwrite the buffer getenv
    // returned.
    const char* ctype = std::getenv("LC_CTYPE");
    const std::string saved_ctype = ctype != nullptr ? ctype : "";
    ::setenv("LC_CTYPE", "el_GR", 1);
    EXPECT_EQ(SystemAnsiCodePage(), 1253u);
    // Restores LC_CTYPE exactly: back to its old value, or unset if it was unset before.
    if (ctype != nullptr) {
        ::setenv("LC_CTYPE", saved_ctype.c_str(), 1);
    } else {
        ::unsetenv("LC_CTYPE");
    }
}

TEST(SystemCodePage, EverySystemCodePageIsKnownToIconv) {
    for (const char* locale : {"th", "ja", "zh_CN", "ko", "zh_TW", "pl", "ru", "en", "el", "tr", "he", "ar", "lt", "vi"}) {
        testing::ScopedLocale scoped(locale);
        // The charset derived from the code page must equal the one reported for the system, so
        // both paths name the same iconv charset.
        EXPECT_EQ(CharsetOfWindowsCodePage(SystemAnsiCodePage()), SystemCodePageCharset()) << locale;
    }
}

TEST(SystemCodePage, ConversionsWithoutACharsetFollowTheLocale) {
    const std::vector<std::uint8_t> privet = {0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2};  // "Привет" in CP1251
    {
        testing::ScopedLocale russian("ru_RU.UTF-8");
        EXPECT_EQ(CodePageToUtf8(privet), "\u041f\u0440\u0438\u0432\u0435\u0442");
        EXPECT_EQ(Utf8ToCodePage("\u041f\u0440\u0438\u0432\u0435\u0442"), std::string(privet.begin(), privet.end()));
        // A charset iconv does not know falls back to the locale's too.
        EXPECT_EQ(CodePageToUtf8(privet, "NO-SUCH-CHARSET"), "\u041f\u0440\u0438\u0432\u0435\u0442");
        // Code page 0 and an unknown number (123456) both fall back to the locale's CP1251, while
        // a known page (932) keeps its own charset.
        EXPECT_EQ(CharsetOfCodePageOrSystem(0), "CP1251");
        EXPECT_EQ(CharsetOfCodePageOrSystem(123456), "CP1251");
        EXPECT_EQ(CharsetOfCodePageOrSystem(932), "CP932");
    }
    testing::ScopedLocale english("en_GB.UTF-8");
    // Under an English locale the same bytes go through code page 1252, where each of these bytes
    // maps to the code point of equal value (0xCF gives U+00CF).
    EXPECT_EQ(CodePageToUtf8(privet), "\u00cf\u00f0\u00e8\u00e2\u00e5\u00f2");
    // The character has no byte in the locale's code page, so the conversion gives no value rather
    // than a substitute.
    EXPECT_FALSE(Utf8ToCodePage("\u041f").has_value());
}

}  // namespace
}  // namespace pst

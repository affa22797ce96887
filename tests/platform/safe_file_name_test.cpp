#include <gtest/gtest.h>

#include <fstream>

#include "platform/safe_file_name.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

TEST(SafeFileName, ReducesHostileNamesToOneSafeLevel) {
    struct Case {
        std::string name;
        std::string safe;
    };
    const Case cases[] = {
        {"report.doc", "report.doc"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\plan.xls", "plan.xls"},
        {"dir/", ""},
        {".", ""},
        {"..", ""},
        {"a/..", ""},
        {"", ""},
        {"tab\there\x01.txt", "tab_here_.txt"},
        {"bell\x7f", "bell_"},
        {"c1\xc2\x85.txt", "c1_.txt"},             // U+0085, a C1 control character
        {"bad\xff\xfeutf8", "bad__utf8"},          // bytes that are not UTF-8
        {"over\xc0\xaflong", "over__long"},        // an overlong '/' is not a separator either
        {"caf\xc3\xa9 \xe2\x82\xac.txt", "caf\xc3\xa9 \xe2\x82\xac.txt"},
        // Never a hidden file: leading dots become '_'.
        {"...", "___"},
        {".hidden", "_hidden"},
        {"../.x", "_x"},
        {"..\x01.pst", "___.pst"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.name), c.safe) << c.name;
}

TEST(SafeFileName, CutsLongNamesAtACharacterBoundaryKeepingTheExtension) {
    std::string name;
    for (int i = 0; i < 300; ++i) name += "\xc3\xa9";  // two bytes each
    const std::string safe = SafeFileName(name + ".pdf");
    EXPECT_LE(safe.size(), kMaxSafeNameBytes);
    EXPECT_GE(safe.size(), kMaxSafeNameBytes - 1);
    EXPECT_TRUE(safe.ends_with("\xc3\xa9.pdf")) << "no character is split";

    const std::string long_extension = "x." + std::string(400, 'e');
    EXPECT_EQ(SafeFileName(long_extension), long_extension.substr(0, kMaxSafeNameBytes));
}

TEST(CreateUniqueFile, NeverOpensOrReplacesAnExistingName) {
    testing::ScratchFolder scratch;
    const fs::path outside = scratch.Path() / "outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, scratch.Path() / "link.txt");
    std::ofstream(scratch.Path() / "same.txt") << "first";

    std::error_code error;
    std::vector<fs::path> made;
    for (const char* name : {"same.txt", "same.txt", "link.txt", "noext", "noext"}) {
        auto file = CreateUniqueFile(scratch.Path(), name, error);
        ASSERT_TRUE(file) << name << ": " << error.message();
        file->Append(std::vector<std::uint8_t>{'n', 'e', 'w'});
        made.push_back(file->Path());
    }
    EXPECT_EQ(made, (std::vector<fs::path>{scratch.Path() / "same (2).txt", scratch.Path() / "same (3).txt",
                                           scratch.Path() / "link (2).txt", scratch.Path() / "noext",
                                           scratch.Path() / "noext (2)"}));
    EXPECT_EQ(testing::ReadAllBytes(outside), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(testing::ReadAllBytes(scratch.Path() / "same.txt"), (std::vector<std::uint8_t>{'f', 'i', 'r', 's', 't'}));

    for (const char* refused : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(CreateUniqueFile(scratch.Path(), refused, error)) << refused;
    }
    EXPECT_FALSE(CreateUniqueFile(scratch.Path() / "missing", "x.txt", error));
}

}  // namespace
}  // namespace pst

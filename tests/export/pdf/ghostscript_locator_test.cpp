/*
 * Tests LocateGhostscript through a fake file system. Given install prefixes in search order, it
 * takes the first prefix with a trusted gs program, together with the library folders of that
 * prefix's newest numbered ghostscript folder. The file also checks the quoted "-I" list that
 * FormatGsLib writes and ParseGsLib reads back, and the real file system's test of which programs
 * to trust.
 */
#include "export/pdf/ghostscript_locator.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/fake_ghostscript_file_system.h"

namespace pst {
namespace {

using testing::FakeGhostscriptFileSystem;

// Search order: a local build under /usr/local is preferred to the distribution's /usr.
const std::vector<std::filesystem::path> kPrefixes = {"/usr/local", "/usr"};

struct LocateCase {
    const char* name;
    std::vector<std::string> trusted_programs;
    std::vector<std::string> folders;
    std::string program;  // empty: not found
    std::vector<std::string> library_folders;
};

// Non-numbered folders such as fonts are never taken as versions. Versions compare by number, so
// 10.00.0 beats 9.56.1. Folders under a prefix with no trusted program are passed over.
// Resource/Init comes before lib, and a trusted program with no library folders is still found.
const LocateCase kLocateCases[] = {
    {"distribution_install",
     {"/usr/bin/gs"},
     {"/usr/share/ghostscript/10.00.0/Resource/Init", "/usr/share/ghostscript/10.00.0/lib", "/usr/share/ghostscript/fonts"},
     "/usr/bin/gs",
     {"/usr/share/ghostscript/10.00.0/Resource/Init", "/usr/share/ghostscript/10.00.0/lib"}},
    {"local_build_first",
     {"/usr/local/bin/gs", "/usr/bin/gs"},
     {"/usr/local/share/ghostscript/10.02.1/lib", "/usr/share/ghostscript/10.00.0/lib"},
     "/usr/local/bin/gs",
     {"/usr/local/share/ghostscript/10.02.1/lib"}},
    {"leftover_folders_without_program_are_passed_over",
     {"/usr/bin/gs"},
     {"/usr/local/share/ghostscript/9.50/lib", "/usr/share/ghostscript/10.00.0/lib"},
     "/usr/bin/gs",
     {"/usr/share/ghostscript/10.00.0/lib"}},
    {"newest_version_by_number_not_by_name",
     {"/usr/bin/gs"},
     {"/usr/share/ghostscript/9.56.1/lib", "/usr/share/ghostscript/10.00.0/lib", "/usr/share/ghostscript/fonts"},
     "/usr/bin/gs",
     {"/usr/share/ghostscript/10.00.0/lib"}},
    {"program_without_library_folders", {"/usr/bin/gs"}, {}, "/usr/bin/gs", {}},
    {"untrusted_program_is_never_taken", {}, {"/usr/share/ghostscript/10.00.0/lib"}, "", {}},
    {"nothing_installed", {}, {}, "", {}},
};

class Locate : public ::testing::TestWithParam<LocateCase> {};

TEST_P(Locate, FindsTheExpectedInstall) {
    FakeGhostscriptFileSystem file_system;
    for (const auto& program : GetParam().trusted_programs) file_system.AddTrustedProgram(program);
    for (const auto& folder : GetParam().folders) file_system.AddFolder(folder);
    // Returns an empty optional when no trusted program exists under any prefix.
    const auto found = LocateGhostscript(file_system, kPrefixes);
    if (GetParam().program.empty()) {
        EXPECT_FALSE(found);
        return;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, GetParam().program);
    std::vector<std::string> folders;
    for (const auto& folder : found->library_folders) folders.push_back(folder.string());
    EXPECT_EQ(folders, GetParam().library_folders);
}

INSTANTIATE_TEST_SUITE_P(Cases, Locate, ::testing::ValuesIn(kLocateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GsLib, FormatsAndParsesTheStoredForm) {
    // The form is "-I", then each path in double quotes followed by ';'. An empty list gives an
    // empty string.
    EXPECT_EQ(FormatGsLib({}), "");
    const std::string value = FormatGsLib({"/usr/share/gs/Resource/Init", "/usr/share/gs/lib"});
    EXPECT_EQ(value, "-I\"/usr/share/gs/Resource/Init\";\"/usr/share/gs/lib\";");
    EXPECT_EQ(ParseGsLib(value), (std::vector<std::string>{"/usr/share/gs/Resource/Init", "/usr/share/gs/lib"}));
    // A missing "-I", an unquoted path, a missing final ';' and an unclosed quote each parse to an
    // empty list rather than a partial one.
    for (const char* malformed : {"", "-I", "-I/usr/lib", "-I\"/a\"", "-I\"/a\";\"/b", "/a;"}) {
        EXPECT_TRUE(ParseGsLib(malformed).empty()) << malformed;
    }
}

TEST(SystemFileSystem, TrustsOnlyRootOwnedClosedPrograms) {
    const SystemGhostscriptFileSystem file_system;
    // Relies on the host's /bin/sh passing the test. Missing paths, files that are not executable,
    // and folders are refused.
    EXPECT_TRUE(file_system.IsTrustedProgram("/bin/sh"));
    EXPECT_FALSE(file_system.IsTrustedProgram("/no/such/program"));
    EXPECT_FALSE(file_system.IsTrustedProgram("/etc/passwd"));  // not executable
    EXPECT_FALSE(file_system.IsTrustedProgram("/usr/bin"));     // a folder
}

}  // namespace
}  // namespace pst

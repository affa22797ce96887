/*
 * Checks CIniFile, an INI reader and writer, by giving it text through Parse and comparing what
 * Format returns. It then looks sections and keys up, renames them, and opens, creates and saves
 * real files in a WorkFolder. The parse table gathers the rules in one place: sections and keys
 * match after trimming and without regard to case, and Format writes back only section and key
 * lines, each ended by CRLF. File tests that expect messages pass a ScriptedPrompter, so the
 * questions shown to the user can be checked.
 */
#include "export/pdf/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fakes/recording_fakes.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

// Reads in binary mode so that CRLF line ends are compared byte for byte; a file that cannot be
// opened gives an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One round-trip row: the text handed to Parse and the exact bytes Format must return; name also
// becomes the test's name.
struct ParseCase {
    const char* name;
    const char* text;
    const char* saved;  // what Save writes back
};

// Each text is read and written back: only section and key lines survive.
const ParseCase kParseCases[] = {
    {"plain", "[Zorvel_PS_Printer]\r\nGsPath=/usr/bin/gs\r\n", "[Zorvel_PS_Printer]\r\nGsPath=/usr/bin/gs\r\n"},
    {"comments_and_blanks_dropped", "; comment\n\n[A]\n# note\nk=1\n\n", "[A]\r\nk=1\r\n"},
    {"same_section_any_case_merges", "[A]\nk=1\n[a]\nk=2\n", "[A]\r\nk=2\r\n"},
    {"repeated_key_keeps_first_place_last_value", "[A]\nk=1\nj=3\nK=2\n", "[A]\r\nk=2\r\nj=3\r\n"},
    {"blanks_around_equals", "[A]\n  name = value  \n", "[A]\r\nname= value\r\n"},
    {"blanks_inside_brackets", "[  Zorvel_PS_Printer ]\nGsPath=x\n", "[Zorvel_PS_Printer]\r\nGsPath=x\r\n"},
    {"key_before_any_section_ignored", "orphan=1\n[A]\nk=1\n", "[A]\r\nk=1\r\n"},
    {"only_keys_no_section", "a=1\nb=2\n", ""},
    {"line_starting_with_equals_ignored", "[A]\n=x\nk=1\n", "[A]\r\nk=1\r\n"},
    {"open_bracket_without_close", "[A\n[B]\nk=v\n", "[B]\r\nk=v\r\n"},
    {"bracket_line_with_equals_is_key", "[A]\n[x=y\n", "[A]\r\n[x=y\r\n"},
    {"value_keeps_equals_signs", "[A]\nGsLib=-I\"/a=b\";\n", "[A]\r\nGsLib=-I\"/a=b\";\r\n"},
    {"empty_value", "[A]\nk=\n", "[A]\r\nk=\r\n"},
    {"empty_file", "", ""},
    {"bare_brackets_name_an_empty_section", "[]\nk=1\n", "[]\r\nk=1\r\n"},
    {"no_final_line_end", "[A]\nk=1", "[A]\r\nk=1\r\n"},
};

class IniParse : public ::testing::TestWithParam<ParseCase> {};

// Uses Format instead of Save, so the round trip needs no file on disk.
TEST_P(IniParse, ReadsAndWritesBack) {
    CIniFile file;
    file.Parse(GetParam().text);
    EXPECT_EQ(file.Format(), GetParam().saved);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniParse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The padded, lower-case names still find "[ Zorvel_PS_Printer ]" and GsPath. The value keeps the
// blank after "=" but loses trailing blanks. An absent key gives an empty string and an absent
// section gives null.
TEST(IniFile, LookupsTrimAndIgnoreCase) {
    CIniFile file;
    file.Parse("[ Zorvel_PS_Printer ]\nGsPath = /usr/bin/gs\n");
    const CIniSection* section = file.FindSection("  zorvel_ps_printer ");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->GetValue(" gspath "), " /usr/bin/gs");
    EXPECT_EQ(section->GetValue("GsLib"), "");
    EXPECT_EQ(file.FindSection("Other"), nullptr);
}

// SetName refuses a name that a sibling already has, compared trimmed and without regard to case,
// but accepts the item's own name in another case. The stored name is the trimmed text as given,
// and a renamed key keeps its place and its value.
TEST(IniFile, RenameRefusesANameInUse) {
    CIniFile file;
    file.Parse("[A]\nk=1\nj=2\n[B]\n");
    EXPECT_FALSE(file.FindSection("A")->SetName(" b "));
    EXPECT_TRUE(file.FindSection("A")->SetName(" a "));  // its own name, other case
    EXPECT_EQ(file.Sections().front()->Name(), "a");
    EXPECT_FALSE(file.FindSection("a")->FindKey("k")->SetName("J"));
    EXPECT_TRUE(file.FindSection("a")->FindKey("k")->SetName(" m "));
    EXPECT_EQ(file.Format(), "[a]\r\nm=1\r\nj=2\r\n[B]\r\n");
}

class IniFiles : public ::testing::Test {
protected:
    // Each test gets a fresh WorkFolder; the test stops with the error's text if the folder cannot
    // be made.
    void SetUp() override {
        std::error_code error;
        folder_ = WorkFolder::Create({}, error);
        ASSERT_TRUE(folder_) << error.message();
    }
    std::filesystem::path Path(const char* name) const { return folder_->Path() / name; }
    // Binary mode writes the text with no line-end translation, so the parser sees exactly these
    // bytes.
    void Write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::unique_ptr<WorkFolder> folder_;
};

// Each failed open shows the missing-file message, so two failed opens leave two questions; only
// the first is checked word for word.
TEST_F(IniFiles, MissingFileShowsTheMessageAndStaysClosed) {
    testing::ScriptedPrompter prompter;
    CIniFile file(&prompter);
    EXPECT_FALSE(file.OpenReadOnly(Path("cfg")));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.OpenReadWrite(Path("cfg")));
    ASSERT_EQ(prompter.questions.size(), 2u);
    EXPECT_EQ(prompter.questions[0], "Missing configuration setting file please re-install the software.");
}

// A read-only file can still be changed in memory, but Save refuses. The file on disk keeps its
// comment line, which a save would drop.
TEST_F(IniFiles, ReadOnlyNeverSaves) {
    const std::string original = "; kept\n[A]\nk=1\n";
    Write(Path("cfg"), original);
    CIniFile file;
    ASSERT_TRUE(file.OpenReadOnly(Path("cfg")));
    file.GetSection("A").GetKey("k").SetValue("2");
    EXPECT_FALSE(file.Save());
    EXPECT_EQ(ReadAll(Path("cfg")), original);
}

// Create starts empty even over a file that already holds sections. GetSection and GetKey add
// missing entries in the order they are asked for, which sets the saved order. Save with a path
// writes the same bytes as saving the open file.
TEST_F(IniFiles, CreateSaveAndReopen) {
    CIniFile file;
    Write(Path("cfg"), "[Old]\nk=1\n");
    ASSERT_TRUE(file.Create(Path("cfg")));
    EXPECT_TRUE(file.Sections().empty());
    CIniSection& section = file.GetSection("Zorvel_PS_Printer");
    section.GetKey("GsPath").SetValue("/usr/bin/gs");
    section.GetKey("GsLib").SetValue("-I\"/usr/share/ghostscript/10.00.0/lib\";");
    ASSERT_TRUE(file.Save());
    file.Close();
    EXPECT_EQ(ReadAll(Path("cfg")),
              "[Zorvel_PS_Printer]\r\nGsPath=/usr/bin/gs\r\nGsLib=-I\"/usr/share/ghostscript/10.00.0/lib\";\r\n");

    ASSERT_TRUE(file.OpenReadWrite(Path("cfg")));
    EXPECT_EQ(file.FindSection("zorvel_ps_printer")->GetValue("gspath"), "/usr/bin/gs");
    ASSERT_TRUE(file.Save(Path("copy")));
    EXPECT_EQ(ReadAll(Path("copy")), ReadAll(Path("cfg")));
}

// A failed Create leaves the file closed and sets ErrorText.
TEST_F(IniFiles, CreateInAMissingFolderFails) {
    CIniFile file;
    EXPECT_FALSE(file.Create(Path("no-such-folder") / "cfg"));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.ErrorText().empty());
}

// Both a directory and a file one byte over kMaxFileSize are refused, and neither leaves the file
// open.
TEST_F(IniFiles, OversizedOrNonRegularFileIsNotRead) {
    std::filesystem::create_directory(Path("folder"));
    CIniFile file;
    EXPECT_FALSE(file.OpenReadOnly(Path("folder")));
    Write(Path("big"), std::string(CIniFile::kMaxFileSize + 1, 'x'));
    EXPECT_FALSE(file.OpenReadOnly(Path("big")));
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace pst

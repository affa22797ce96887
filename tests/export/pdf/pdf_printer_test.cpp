/*
 * Checks how PdfPrinter finds Ghostscript, records it in the printer's configuration file, and
 * writes a Ghostscript argument file for each job. The fixture uses a FakeGhostscriptFileSystem
 * that lists a trusted /usr/bin/gs and two version folders, so the recorded library folders are
 * known in advance; the print helper and converter are /bin/true and never run. FindGhostscript
 * writes GsPath and GsLib. Each job then calls PreparePdfOutput before ArmPdfPrinting, which gives
 * it a new output file and argument file. Two tests stand outside the fixture: one uses the
 * installed Ghostscript and one checks GsArgumentLines alone.
 */
#include "export/pdf/pdf_printer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fakes/recording_fakes.h"
#include "support/fake_ghostscript_file_system.h"

namespace pst {
namespace {

using testing::FakeGhostscriptFileSystem;

// Binary read, so the CRLF ends in the configuration and argument files are compared exactly.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The system's Ghostscript under a file system that also shows two version
// folders, so that the recorded library folders are known in advance.
class PdfPrinterTest : public ::testing::Test {
protected:
    // The 9.56.1 folder is in view too, yet the recorded GsLib names only the 10.00.0 folders,
    // Resource/Init before lib.
    void SetUp() override {
        file_system_.AddTrustedProgram("/usr/bin/gs");
        file_system_.AddFolder("/usr/share/ghostscript/9.56.1/lib");
        file_system_.AddFolder("/usr/share/ghostscript/10.00.0/Resource/Init");
        file_system_.AddFolder("/usr/share/ghostscript/10.00.0/lib");
    }
    // The /usr default is where the fake lists gs; other prefixes let a test aim the search where
    // no gs exists. If Create fails, the test fails but a null printer is still returned.
    std::unique_ptr<PdfPrinter> MakePrinter(std::vector<std::filesystem::path> prefixes = {"/usr"}) {
        PdfPrinterSetup setup;
        setup.print_helper = "/bin/true";  // present; never run by these tests
        setup.converter = "/bin/true";
        setup.file_system = &file_system_;
        setup.prefixes = std::move(prefixes);
        setup.prompter = &prompter_;
        std::error_code error;
        auto printer = PdfPrinter::Create(setup, error);
        EXPECT_TRUE(printer) << error.message();
        return printer;
    }

    FakeGhostscriptFileSystem file_system_;
    testing::ScriptedPrompter prompter_;
};

// Only the owner may use the folder, both the configuration and argument files sit inside it, and
// the configuration starts as an empty file.
TEST_F(PdfPrinterTest, FolderIsPrivateAndStartsWithAnEmptyConfiguration) {
    auto printer = MakePrinter();
    const auto permissions = std::filesystem::status(printer->Folder()).permissions();
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_EQ(printer->GetPdfConfigPath().parent_path(), printer->Folder());
    EXPECT_EQ(printer->GetGsArgumentFilePath().parent_path(), printer->Folder());
    EXPECT_EQ(ReadAll(printer->GetPdfConfigPath()), "");
}

// A result of 1 means gs was found and both keys were written. GsLib is "-I" followed by each
// include folder, quoted and ended by a semicolon.
TEST_F(PdfPrinterTest, FindGhostscriptRecordsThePathsOnce) {
    auto printer = MakePrinter();
    ASSERT_EQ(printer->FindGhostscript(), 1);
    const std::string recorded =
        "[Zorvel_PS_Printer]\r\nGsPath=/usr/bin/gs\r\n"
        "GsLib=-I\"/usr/share/ghostscript/10.00.0/Resource/Init\";\"/usr/share/ghostscript/10.00.0/lib\";\r\n";
    EXPECT_EQ(ReadAll(printer->GetPdfConfigPath()), recorded);

    // A file that already records them is left as it is.
    std::ofstream(printer->GetPdfConfigPath(), std::ios::binary) << "; by hand\r\n" << recorded;
    EXPECT_EQ(printer->FindGhostscript(), 1);
    EXPECT_EQ(ReadAll(printer->GetPdfConfigPath()), "; by hand\r\n" + recorded);
    // Neither call asks the user anything.
    EXPECT_TRUE(prompter_.questions.empty());
}

// With no gs under the prefixes the result is 0 and the configuration stays empty. With the
// configuration file removed the result is -1, after the missing-file message and then a read
// failure.
TEST_F(PdfPrinterTest, FindGhostscriptFailures) {
    auto printer = MakePrinter({"/opt/none"});
    EXPECT_EQ(printer->FindGhostscript(), 0);
    EXPECT_EQ(ReadAll(printer->GetPdfConfigPath()), "");

    auto other = MakePrinter();
    std::filesystem::remove(other->GetPdfConfigPath());
    EXPECT_EQ(other->FindGhostscript(), -1);
    EXPECT_EQ(prompter_.questions, (std::vector<std::string>{
                                       "Missing configuration setting file please re-install the software.",
                                       "Cannot read configuration file."}));
}

// The 13 argument lines, each ended by CRLF: the gs path, PS2PDF, the fixed switches, the job's
// output file on the seventh line, the GsLib text on the eighth, the render and PDF settings, and
// "-" last.
TEST_F(PdfPrinterTest, ArgumentFileGolden) {
    auto printer = MakePrinter();
    ASSERT_TRUE(printer->PreparePdfOutput()) << printer->LastError();
    ASSERT_TRUE(printer->ArmPdfPrinting());
    const std::string expected =
        "/usr/bin/gs\r\n"
        "PS2PDF\r\n"
        "-dNOPAUSE\r\n"
        "-dBATCH\r\n"
        "-dSAFER\r\n"
        "-sDEVICE=pdfwrite\r\n"
        "-sOutputFile=" + printer->OutputFile().string() + "\r\n"
        "-I\"/usr/share/ghostscript/10.00.0/Resource/Init\";\"/usr/share/ghostscript/10.00.0/lib\";\r\n"
        "-r600\r\n"
        "-dAutoRotatePages=/PageByPage\r\n"
        "-dCompatibilityLevel=1.4\r\n"
        "-dPDFSETTINGS=/prepress\r\n"
        "-\r\n";
    EXPECT_EQ(ReadAll(printer->GetGsArgumentFilePath()), expected);
    EXPECT_EQ(printer->OutputFile().parent_path(), printer->Folder());
}

// A job's files stay its own while the next job is prepared and armed (the
// converter may still be reading them).
TEST_F(PdfPrinterTest, EachJobHasItsOwnOutputFileAndArgumentFile) {
    auto printer = MakePrinter();
    ASSERT_TRUE(printer->PreparePdfOutput());
    ASSERT_TRUE(printer->ArmPdfPrinting());
    const std::filesystem::path first = printer->OutputFile();
    const std::filesystem::path first_arguments = printer->GetGsArgumentFilePath();
    const std::string first_text = ReadAll(first_arguments);
    ASSERT_TRUE(printer->PreparePdfOutput());
    ASSERT_TRUE(printer->ArmPdfPrinting());
    EXPECT_NE(printer->OutputFile(), first);
    EXPECT_NE(printer->GetGsArgumentFilePath(), first_arguments);
    EXPECT_EQ(printer->GetGsArgumentFilePath().parent_path(), printer->Folder());
    // Preparing the second job neither rewrites the first argument file nor changes the output
    // file it names.
    EXPECT_EQ(ReadAll(first_arguments), first_text);
    EXPECT_NE(first_text.find("-sOutputFile=" + first.string() + "\r\n"), std::string::npos) << first_text;
}

// Needs a real Ghostscript on the machine; the free function also returns 1 when it finds one.
TEST(FindGhostscript, FindsTheInstalledOne) {
    // Ghostscript is a dependency of the project (scripts/install-deps.sh).
    EXPECT_EQ(FindGhostscript(), 1);
}

// An empty library still gives an empty eighth line, so every line keeps its position. Each % in
// the output path is doubled because Ghostscript reads % in OutputFile as a page-number pattern.
TEST(GsArguments, EmptyLibraryLeavesLineEightEmptyAndPercentIsDoubled) {
    const auto lines = GsArgumentLines("/usr/bin/gs", "", "/tmp/a%d/job-1.pdf");
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[6], "-sOutputFile=/tmp/a%%d/job-1.pdf");
    EXPECT_EQ(lines[7], "");
}

// A print helper that does not exist makes EnsurePdfPrinter fail with an error naming the print
// helper. PreparePdfOutput then fails too and sets no output file.
TEST_F(PdfPrinterTest, EnsureNeedsTheHelpersAndAWorkingGhostscript) {
    PdfPrinterSetup setup;
    setup.print_helper = "/no/such/helper";
    setup.converter = "/bin/true";
    setup.file_system = &file_system_;
    setup.prefixes = {"/usr"};
    std::error_code error;
    auto printer = PdfPrinter::Create(setup, error);
    ASSERT_TRUE(printer);
    EXPECT_FALSE(printer->EnsurePdfPrinter());
    EXPECT_NE(printer->LastError().find("print helper"), std::string::npos);
    EXPECT_FALSE(printer->PreparePdfOutput());
    EXPECT_TRUE(printer->OutputFile().empty());

    // A recorded program that does not answer is not accepted.
    const std::filesystem::path prefix = printer->Folder() / "prefix";
    std::filesystem::create_directories(prefix / "bin");
    std::ofstream(prefix / "bin" / "gs") << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(prefix / "bin" / "gs", std::filesystem::perms::owner_all);
    // The fake lists only this gs, so the search finds it; the refusal can come only from running
    // it.
    FakeGhostscriptFileSystem broken;
    broken.AddTrustedProgram(prefix / "bin" / "gs");
    // The helper is now present, so Ghostscript is the only part that can fail.
    setup.print_helper = "/bin/true";
    setup.file_system = &broken;
    setup.prefixes = {prefix};
    auto no_gs = PdfPrinter::Create(setup, error);
    ASSERT_TRUE(no_gs);
    EXPECT_FALSE(no_gs->EnsurePdfPrinter());
    EXPECT_EQ(no_gs->LastError(), "Ghostscript does not run");
}

}  // namespace
}  // namespace pst

// The attachment strip's names and the attachments asked about before they
// are opened.
#include "app/logic/attachment_rules.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

// The expected lists show the input order reversed. A name with no dot, such as "Meeting" or "Re:
// lunch", gets ".msg" appended. A name with any dot, even a leading one as in ".hidden", is kept
// as it is.
TEST(AttachmentRules, StripListsNamesReversedWithMessagesNamedMsg) {
    EXPECT_EQ(AttachmentStripNames({"a.pdf", "Meeting"}), (std::vector<std::string>{"Meeting.msg", "a.pdf"}));
    EXPECT_TRUE(AttachmentStripNames({}).empty());
    EXPECT_EQ(AttachmentStripNames({"x.tar.gz", ".hidden", "Re: lunch"}),
              (std::vector<std::string>{"Re: lunch.msg", ".hidden", "x.tar.gz"}));
}

TEST(AttachmentRules, ProgramsAndScriptsAreAskedAbout) {
    struct Case {
        const char* name;
        bool executable;
    };
    // Only the last suffix decides. Case does not matter, and trailing dots and spaces are
    // ignored. A bare "exe" with no dot, the empty name and an archive ending in ".zip" are not
    // executable.
    const Case cases[] = {
        {"setup.exe", true},      {"SETUP.EXE", true},   {"invoice.pdf.exe", true}, {"run.sh", true},
        {"evil.exe. . ", true},   {"x.desktop", true},   {"macro.JS", true},        {"report.pdf", false},
        {"photo.jpg", false},     {"exe", false},        {"notes.txt", false},      {"", false},
        {"archive.exe.zip", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsExecutableAttachment(c.name), c.executable) << c.name;
    // The question must show the file name inside double quotes.
    EXPECT_NE(ExecutableAttachmentQuestion("setup.exe").find("\"setup.exe\""), std::string::npos);
}

}  // namespace
}  // namespace pst

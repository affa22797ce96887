// Every item kind saved through the program's own mail writers (EML, MBOX,
// Outlook Express), read back with Python's email package part by part: no
// part of any message has a defect, a contact's, task's, journal entry's or
// calendar item's HTML part shows its fields, and reports and signed
// messages attached to a mail keep the form the standards require.
#include <gtest/gtest.h>

#include "export/saving/save_pipeline.h"
#include "export/save_test_store.h"
#include "support/fixtures.h"
#include "support/item_kinds_store.h"
#include "support/mime_parts_check.h"
#include "support/run_program.h"
#include "support/undbx_reader.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using testing::CheckedFiles;
using testing::CheckedMessage;
using testing::CheckMimeParts;
using testing::HoldsSignedBytes;
using testing::Joined;

// Returns the regular files anywhere under root whose extension matches exactly, case included,
// which is why the MBOX files are matched as ".MBOX". The result is sorted so the checker sees the
// files in a fixed order.
std::vector<fs::path> FilesBelow(const fs::path& root, const std::string& extension) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Fills in only the output type and the destination folder; every other field keeps its default.
SaveRequest KindsSaveRequest(SaveOutputType type, const fs::path& destination) {
    SaveRequest request;
    request.output_type = type;
    request.destination = destination;
    return request;
}

TEST(ItemKindsSave, EveryKindSavesWithSoundPartsAndItsFieldsInTheHtmlPart) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "kinds.pst";
    testing::WriteItemKindsStore(file);
    testing::ScannedStore store(file);
    // Marks every folder for saving, because SaveCheckedFolders saves the checked folders.
    store.CheckAll();
    // Each output type writes into its own folder, named after the extension, so the two runs
    // never see each other's files.
    for (const auto& [type, extension] : {std::pair{SaveOutputType::kEml, ".eml"}, std::pair{SaveOutputType::kMbox, ".MBOX"}}) {
        const fs::path destination = scratch.Path() / extension;
        const SaveReport report = SaveCheckedFolders(store.session, KindsSaveRequest(type, destination), {});
        // Each kind yields four items, one for each combination of with and without attachments
        // and with and without a real body, as the loops below go through them.
        const std::size_t items = testing::ItemKindCases().size() * 4;
        EXPECT_EQ(report.SavedCount(), items) << report.Message();
        // A non-zero exit code means the checker found a defect in some part, and its output is
        // shown with the failure.
        const CheckedFiles checked = CheckMimeParts(FilesBelow(destination, extension));
        EXPECT_EQ(checked.exit_code, 0) << checked.output;

        for (const testing::ItemKindCase& kind : testing::ItemKindCases()) {
            for (const bool attachments : {false, true}) {
                for (const bool real_body : {false, true}) {
                    const std::string own = testing::ItemKindSubject(kind, attachments, real_body);
                    // Kinds with a type prefix are saved with "PREFIX:" before their own subject;
                    // plain mail has an empty prefix and keeps the subject unchanged.
                    const std::string subject = *kind.type_prefix ? std::string(kind.type_prefix) + ":" + own : own;
                    const auto found = checked.by_subject.find(subject);
                    ASSERT_NE(found, checked.by_subject.end()) << extension << " " << subject << "\n" << checked.output;
                    // Exactly one message per subject, so no item was saved twice or split into
                    // two.
                    ASSERT_EQ(found->second.size(), 1u) << subject;
                    const CheckedMessage& message = found->second.front();
                    // The parts are joined as lines of "content type|disposition|"; these are the
                    // strings the checks below search for.
                    const std::string parts = Joined(message.parts);
                    const std::string where = std::string(extension) + " " + subject + "\n" + parts + message.html;
                    if (attachments) {
                        EXPECT_NE(parts.find("text/plain|attachment|\n"), std::string::npos) << where;
                        EXPECT_NE(parts.find("application/octet-stream|attachment|\n"), std::string::npos) << where;
                    }
                    // Mail kinds carry no field text, so once their attachments are checked
                    // nothing more is asked of them.
                    if (*kind.type_prefix == '\0') continue;
                    if (real_body) {
                        // The item's own body stays; its fields are not added.
                        EXPECT_EQ(message.html.find(kind.value), std::string::npos) << where;
                        continue;
                    }
                    // Both bodies, side by side, and the fields in the HTML one.
                    EXPECT_EQ(parts.find("multipart/alternative|None|\ntext/plain|None|\ntext/html|None|\n"),
                              attachments ? parts.find("multipart/alternative") : 0u)
                        << where;
                    // The HTML part holds the kind's field line in the viewing form, "label :
                    // value".
                    EXPECT_NE(message.html.find(std::string(kind.label) + " : " + kind.value), std::string::npos) << where;
                }
            }
        }
    }
}

TEST(ItemKindsSave, ReportsAndASignedMessageKeepTheirFormInEmlMboxAndDbx) {
    testing::ScratchFolder scratch;
    const fs::path file = scratch.Path() / "reports.pst";
    testing::WriteReportStore(file);
    testing::ScannedStore store(file);
    store.CheckAll();

    std::vector<fs::path> saved;
    // The same store is saved as EML, as MBOX and as DBX, each into its own folder under the
    // scratch folder.
    for (const auto& [type, name] : {std::pair{SaveOutputType::kEml, "eml"}, std::pair{SaveOutputType::kMbox, "mbox"},
                                     std::pair{SaveOutputType::kDbx, "dbx"}}) {
        const fs::path destination = scratch.Path() / name;
        const SaveReport report = SaveCheckedFolders(store.session, KindsSaveRequest(type, destination), {});
        EXPECT_EQ(report.SavedCount(), 1u) << name << " " << report.Message();
        // DBX output cannot go to the checker directly, so it is unpacked with undbx and its one
        // Inbox message is written out as a plain EML file.
        if (type == SaveOutputType::kDbx) {
            const auto extracted = testing::ExtractWithUndbx(destination, scratch.Path() / "undbx");
            ASSERT_TRUE(extracted.ran) << extracted.log;
            const auto inbox = extracted.folders.find("Inbox");
            ASSERT_NE(inbox, extracted.folders.end()) << extracted.log;
            ASSERT_EQ(inbox->second.size(), 1u);
            saved.push_back(scratch.Write("from-dbx.eml", {inbox->second[0].begin(), inbox->second[0].end()}));
        } else {
            // The EML writer names the Inbox message 1.eml, and the MBOX writer gathers the folder
            // into Inbox.MBOX.
            saved.push_back(destination / "Inbox" / (type == SaveOutputType::kEml ? "1.eml" : "Inbox.MBOX"));
        }
        const std::string text = testing::ReadAllText(saved.back());
        // The second argument is true only for the MBOX output, so the signed-bytes check can
        // treat that form differently.
        EXPECT_TRUE(HoldsSignedBytes(text, type == SaveOutputType::kMbox))
            << name << "\n" << text;
    }
    const CheckedFiles checked = CheckMimeParts(saved);
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    const auto found = checked.by_subject.find(testing::kReportSubject);
    ASSERT_NE(found, checked.by_subject.end()) << checked.output;
    // One copy of the report from each of the three formats, and each must keep the same part
    // layout.
    ASSERT_EQ(found->second.size(), 3u);
    for (const CheckedMessage& message : found->second) EXPECT_EQ(Joined(message.parts), testing::kReportMessageParts);
}

}  // namespace
}  // namespace pst

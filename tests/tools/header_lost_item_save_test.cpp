// An item whose header (sender, subject, date) noise destroyed but whose
// recipients, attachments or body still read is listed "Item read in part:
// ..." and its preview shows them; every save target keeps them: the item
// counts as saved, read in part (a PART line naming what was lost), and the
// independent readers read the saved message, with neither a sender nor a
// date, without a defect: Python's email (EML, MBOX, MHTML, the messages
// undbx takes out of a DBX store), pst_check and pffexport (a new PST),
// olefile and msgreader (MSG), unrtf (RTF, DOC), Python's html (HTML). An
// item nothing of which could be read still fails.
// The copies are the noise copies of the damaged-listing tests (1 % to 5 %
// of the pages random) that show such rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "export/opening/item_opening.h"
#include "fakes/recording_fakes.h"
#include "platform/byte_source.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/mime_parts_check.h"
#include "support/msg_reader_install.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"
#include "support/undbx_reader.h"

// A namespace of its own: the unity build joins this file with others that
// have helpers of the same names.
namespace pst::header_lost_save {
namespace {

namespace fs = std::filesystem;

struct NoisyCopyCase {
    const char* fixture;
    int percent;
    std::uint32_t seed;
    // What the header-lost items show: their recipients, attachments, body.
    const char* shows;
};

void PrintTo(const NoisyCopyCase& param, std::ostream* out) {
    *out << param.fixture << " " << param.percent << "% seed " << param.seed;
}

// What the window shows of an item whose header was lost: what its row
// says was lost, and the recipients' addresses and the attachments its
// preview shows.
struct ShownItem {
    std::string lost;
    std::vector<std::string> addresses;
    std::size_t attachments = 0;
};

// The addresses of a preview's recipient line ("Name<address>;..."): the
// text in angle brackets, or the whole entry.
void AddAddresses(const std::string& line, std::vector<std::string>& addresses) {
    std::istringstream entries(line);
    for (std::string entry; std::getline(entries, entry, ';');) {
        const std::size_t open = entry.rfind('<');
        const std::size_t close = entry.rfind('>');
        if (open != std::string::npos && close != std::string::npos && close > open + 1) {
            addresses.push_back(entry.substr(open + 1, close - open - 1));
        } else if (entry.find_first_not_of(' ') != std::string::npos) {
            addresses.push_back(entry.substr(entry.find_first_not_of(' ')));
        }
    }
}

struct WhatTheWindowShows {
    std::vector<ShownItem> header_lost;
    std::size_t nothing_read = 0;  // "Unreadable item" rows
};

WhatTheWindowShows ListAndPreview(const std::vector<std::uint8_t>& bytes, const fs::path& work) {
    CPstRecovery session({});
    session.AttachSource(std::make_unique<MemoryByteSource>(bytes));
    WhatTheWindowShows shown;
    ItemOpening opening(session);
    opening.viewing = true;
    opening.exchange_folder = work;
    for (const testing::ListedMessageRow& row : testing::ListEveryItem(session)) {
        if (!row.unreadable) continue;
        if (!row.header_lost) {
            ++shown.nothing_read;
            continue;
        }
        testing::RecordingPreview preview;
        opening.preview = &preview;
        OpenItem(opening, row.item);
        opening.preview = nullptr;
        ShownItem item;
        item.lost = row.subject.substr(row.subject.find(": ") + 2);
        for (const std::string* line : {&preview.to, &preview.cc, &preview.bcc}) AddAddresses(*line, item.addresses);
        item.attachments = preview.attachments.size();
        EXPECT_EQ(preview.read_in_part, "Read in part: " + item.lost);
        shown.header_lost.push_back(std::move(item));
    }
    return shown;
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(tag + "\t")) lines.push_back(line);
    }
    return lines;
}

std::vector<fs::path> FilesBelow(const fs::path& folder, const std::string& extension = {}) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::string name = entry.path().extension().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (extension.empty() || name == extension) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool HoldsAll(const std::string& text, const std::vector<std::string>& addresses) {
    return std::all_of(addresses.begin(), addresses.end(),
                       [&](const std::string& address) { return text.find(address) != std::string::npos; });
}

// Matches each shown item to one message of the list that holds its
// recipients' addresses (in the text match gives) and its attachments;
// the messages matched, in the items' order (empty when one is missing).
template <typename Message, typename Text, typename Attachments>
std::vector<const Message*> MatchShownItems(const std::vector<ShownItem>& items, const std::vector<Message>& messages,
                                            Text text, Attachments attachments) {
    std::vector<const Message*> matched;
    std::vector<bool> taken(messages.size(), false);
    for (const ShownItem& item : items) {
        std::size_t i = 0;
        while (i < messages.size() &&
               (taken[i] || attachments(messages[i]) != item.attachments || !HoldsAll(text(messages[i]), item.addresses))) {
            ++i;
        }
        if (i == messages.size()) return {};
        taken[i] = true;
        matched.push_back(&messages[i]);
    }
    return matched;
}

// Checks the messages Python's email reads from files: as many with no
// sender, no date and no subject as items whose header was lost, each with
// an item's recipients and attachments and no defect in any part or field.
// The files the matched messages came from, in the items' order.
std::vector<fs::path> CheckHeaderLostMessages(const std::vector<ShownItem>& items, const std::vector<fs::path>& files) {
    const testing::CheckedFiles checked = testing::CheckMimeParts(files);
    std::vector<testing::CheckedMessage> header_lost;
    const auto no_subject = checked.by_subject.find("");
    if (no_subject != checked.by_subject.end()) {
        for (const testing::CheckedMessage& message : no_subject->second) {
            if (message.from.empty() && message.date.empty()) header_lost.push_back(message);
        }
    }
    EXPECT_EQ(header_lost.size(), items.size()) << checked.output;
    const auto matched = MatchShownItems(
        items, header_lost,
        [](const testing::CheckedMessage& message) { return message.to + " " + message.cc + " " + message.bcc; },
        [](const testing::CheckedMessage& message) { return message.attachments; });
    EXPECT_EQ(matched.size(), items.size()) << "a shown item's recipients or attachments are not saved\n"
                                            << checked.output;
    std::vector<fs::path> sources;
    for (const testing::CheckedMessage* message : matched) {
        for (const std::string& part : message->parts) EXPECT_TRUE(part.ends_with("|")) << message->file << ": " << part;
        sources.emplace_back(message->file);
    }
    return sources;
}

// A message as pffexport wrote it out of a new PST: its headers, its
// recipients and its attachments.
struct ExportedMessage {
    std::string headers, recipients;
    std::size_t attachments = 0;
};

void CheckNewPst(const std::vector<ShownItem>& items, const fs::path& out, const fs::path& scratch) {
    const std::vector<fs::path> stores = FilesBelow(out, ".pst");
    ASSERT_EQ(stores.size(), 1u);
    const testing::PstCheckResult checked = testing::CheckPstFile(stores[0]);
    EXPECT_TRUE(checked.Passed()) << checked.faults.front();
    const fs::path exported = scratch / "pffexport";
    const auto pff = testing::RunProgram({"pffexport", "-q", "-t", exported.string(), stores[0].string()});
    ASSERT_EQ(pff.exit_code, 0) << pff.out << pff.err;
    // The items whose header was lost: no subject, no sender, no delivery time.
    std::vector<ExportedMessage> header_lost;
    for (const auto& entry : fs::recursive_directory_iterator(exported.string() + ".export")) {
        if (entry.path().filename() != "OutlookHeaders.txt") continue;
        ExportedMessage message{testing::ReadAllText(entry.path()),
                                testing::ReadAllText(entry.path().parent_path() / "Recipients.txt")};
        if (message.headers.find("Subject:") != std::string::npos ||
            message.headers.find("Sender name:") != std::string::npos ||
            message.headers.find("Delivery time:") != std::string::npos) {
            continue;
        }
        const fs::path attachments = entry.path().parent_path() / "Attachments";
        if (fs::is_directory(attachments)) {
            message.attachments = static_cast<std::size_t>(
                std::distance(fs::directory_iterator(attachments), fs::directory_iterator()));
        }
        header_lost.push_back(std::move(message));
    }
    EXPECT_EQ(header_lost.size(), items.size());
    EXPECT_EQ(MatchShownItems(
                  items, header_lost, [](const ExportedMessage& message) { return message.recipients; },
                  [](const ExportedMessage& message) { return message.attachments; })
                  .size(),
              items.size())
        << "pffexport finds no message with a shown item's recipients and attachments";
}

// The MSG files saved for the items (named as their EML files were).
void CheckMsgFiles(const std::vector<ShownItem>& items, const std::vector<fs::path>& files, const fs::path& scratch) {
    std::string why;
    ASSERT_TRUE(testing::EnsureMsgReader(PSTR_NPM_DIR, why)) << why;
    const fs::path scripts = fs::path(PSTR_TESTS_DIR) / "writer";
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        ASSERT_TRUE(fs::is_regular_file(files[i]));
        const fs::path read = scratch / ("msg-read-" + std::to_string(i));
        fs::create_directories(read);
        const auto ole =
            testing::RunProgram({"/usr/bin/python3", (scripts / "msg_read_olefile.py").string(), files[i].string(), read.string()});
        ASSERT_EQ(ole.exit_code, 0) << ole.out << ole.err;
        for (const char* fault : {"error=", "missingStream=", "sizeMismatch=", "badObject=", "unsorted=", "badColours="}) {
            EXPECT_EQ(ole.out.find(fault), std::string::npos) << ole.out;
        }
        const auto msg = testing::RunProgram(
            {"node", (scripts / "msg_read_msgreader.js").string(), PSTR_NPM_DIR, files[i].string(), read.string()});
        ASSERT_EQ(msg.exit_code, 0) << msg.out << msg.err;
        EXPECT_TRUE(HoldsAll(msg.out, items[i].addresses)) << msg.out;
        EXPECT_NE(msg.out.find("\nattachmentCount=" + std::to_string(items[i].attachments) + "\n"), std::string::npos)
            << msg.out;
    }
}

// The text a reader we did not write gives of a saved document: unrtf of
// an RTF or DOC file (both RTF), Python's html of an HTML page; a TXT file
// as it is.
std::string DocumentText(const fs::path& file, const std::string& type) {
    if (type == "txt") return testing::ReadAllText(file);
    const auto run = testing::RunProgram(
        {"/usr/bin/python3", "-c",
         "import html,re,subprocess,sys\n"
         "name, kind = sys.argv[1], sys.argv[2]\n"
         "if kind == 'html':\n"
         "  out = open(name, encoding='utf-8', errors='replace').read()\n"
         "else:\n"
         "  out = subprocess.run(['unrtf', '--html', name], capture_output=True, text=True, check=True).stdout\n"
         "out = re.sub('(?is)<(head|style|script)\\\\b.*?</\\\\1>', '', out)\n"
         "sys.stdout.write(html.unescape(re.sub('<[^>]*>', ' ', out)))\n",
         file.string(), type == "html" ? "html" : "rtf"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

class HeaderLostItemSave : public ::testing::TestWithParam<NoisyCopyCase> {};

TEST_P(HeaderLostItemSave, EveryTargetKeepsWhatThePreviewShows) {
    const NoisyCopyCase& param = GetParam();
    testing::ScratchFolder scratch;
    const std::vector<std::uint8_t> bytes =
        testing::NoisyCopy(testing::ReadAllBytes(testing::FixturePath(param.fixture)), 512, param.percent, param.seed);
    const fs::path copy = scratch.Write("noisy-" + std::string(param.fixture), bytes);
    fs::create_directories(scratch.Path() / "work");
    const WhatTheWindowShows shown = ListAndPreview(bytes, scratch.Path() / "work");
    ASSERT_FALSE(shown.header_lost.empty()) << "the copy lists no item whose header was lost";
    std::size_t addresses = 0, attachments = 0;
    for (const ShownItem& item : shown.header_lost) {
        addresses += item.addresses.size();
        attachments += item.attachments;
    }
    std::string shows = addresses > 0 ? "recipients" : "";
    if (attachments > 0) shows += shows.empty() ? "attachments" : " and attachments";
    EXPECT_EQ(shows, param.shows);

    // The header-lost messages' EML files, whose MSG and TXT files are named alike.
    std::vector<fs::path> eml_sources;
    for (const std::string type : {"eml", "mbox", "dbx", "pst", "msg", "txt", "rtf", "doc", "html", "mhtml"}) {
        SCOPED_TRACE(type);
        const fs::path out = scratch.Path() / type;
        fs::create_directories(out);
        const auto run = testing::RunProgram({PSTR_SCAN_DUMP, "--no-listing", "--save", type, out.string(), copy.string()});
        std::string report;
        for (const char* tag : {"SAVED", "HEADLINE", "FAIL"}) {
            for (const std::string& line : LinesStartingWith(run.out, tag)) report += line + "\n";
        }
        report += run.err;
        // Only the items nothing of which could be read fail.
        EXPECT_EQ(LinesStartingWith(run.out, "FAIL").size(), shown.nothing_read) << report;
        EXPECT_EQ(run.exit_code, shown.nothing_read == 0 ? 0 : 1) << report;
        // Each header-lost item is saved read in part, with what its row
        // said was lost.
        std::vector<std::string> parts = LinesStartingWith(run.out, "PART");
        bool each_saved = true;
        for (const ShownItem& item : shown.header_lost) {
            const auto part = std::find_if(parts.begin(), parts.end(), [&](const std::string& line) {
                return line.ends_with("\t\tread in part: " + item.lost);
            });
            each_saved = each_saved && part != parts.end();
            if (part != parts.end()) parts.erase(part);
        }
        EXPECT_TRUE(each_saved) << "a header-lost item has no PART line\n" << report;
        if (!each_saved) continue;
        const auto headline = LinesStartingWith(run.out, "HEADLINE");
        ASSERT_EQ(headline.size(), 1u);
        EXPECT_NE(headline[0].find("read in part"), std::string::npos) << headline[0];

        if (type == "eml") {
            eml_sources = CheckHeaderLostMessages(shown.header_lost, FilesBelow(out, ".eml"));
        } else if (type == "mbox" || type == "mhtml") {
            CheckHeaderLostMessages(shown.header_lost, FilesBelow(out, type == "mbox" ? ".mbox" : ".mht"));
        } else if (type == "dbx") {
            const testing::UndbxResult extracted = testing::ExtractWithUndbx(out, scratch.Path() / "undbx");
            ASSERT_TRUE(extracted.ran) << extracted.log;
            CheckHeaderLostMessages(shown.header_lost, FilesBelow(scratch.Path() / "undbx"));
        } else if (type == "pst") {
            CheckNewPst(shown.header_lost, out, scratch.Path());
        } else if (eml_sources.size() == shown.header_lost.size()) {
            // The engine's per-item files are numbered in each folder as EML files are.
            const std::map<std::string, std::string> extension = {
                {"msg", ".msg"}, {"txt", ".txt"}, {"rtf", ".rtf"}, {"doc", ".doc"}, {"html", ".HTML"}};
            std::vector<fs::path> files;
            for (const fs::path& eml : eml_sources) {
                files.push_back((out / fs::relative(eml, scratch.Path() / "eml")).replace_extension(extension.at(type)));
            }
            if (type == "msg") {
                CheckMsgFiles(shown.header_lost, files, scratch.Path());
                continue;
            }
            for (std::size_t i = 0; i < files.size(); ++i) {
                SCOPED_TRACE(files[i].string());
                ASSERT_TRUE(fs::is_regular_file(files[i]));
                const std::string text = DocumentText(files[i], type);
                EXPECT_TRUE(HoldsAll(text, shown.header_lost[i].addresses)) << text;
                EXPECT_EQ(text.find("Attachments:") != std::string::npos, shown.header_lost[i].attachments > 0) << text;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NoisyCopies, HeaderLostItemSave,
                         ::testing::Values(NoisyCopyCase{"unicode-enron.pst", 1, 2, "recipients"},
                                           NoisyCopyCase{"unicode-exchange.ost", 3, 3, "recipients"},
                                           NoisyCopyCase{"unicode-enron.pst", 5, 7, "recipients and attachments"},
                                           NoisyCopyCase{"unicode-dist-list.pst", 1, 6, "attachments"}),
                         [](const auto& info) {
                             return testing::FixtureTestName(std::string(info.param.fixture)) + "_" +
                                    std::to_string(info.param.percent) + "Percent_Seed" +
                                    std::to_string(info.param.seed);
                         });

}  // namespace
}  // namespace pst::header_lost_save

// A new PST keeps the source's folder names exactly, whatever they hold (a
// file system's names are sanitised, a PST's are not), and folders of one
// name below one parent stay apart, each with its own messages, as in the
// source; the new store passes the strict check and pffexport reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

struct NamedFolder {
    std::vector<writer::FolderLevel> levels;
    std::string subject;  // of its one message
};

// The FOLDER and ITEM lines (path, count or subject) scan_dump prints for
// the folders the test made (below the top folder, but the fixed ones).
std::multiset<std::string> MadeFoldersOf(const std::string& listing) {
    static const std::string kTop = "Top of Personal Folders/";
    std::multiset<std::string> lines_found;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        if (fields.empty() || (fields[0] != "FOLDER" && fields[0] != "ITEM")) continue;
        const std::string& path = fields[0] == "FOLDER" ? fields.at(2) : fields.at(1);
        if (!path.starts_with(kTop) || path == kTop + "Deleted Items" || path == kTop + "Search Root" ||
            path == kTop + "Top of Personal Folders") {
            continue;
        }
        lines_found.insert(fields[0] + " " + path + " " + fields.back());
    }
    return lines_found;
}

// The display name (0x3001) in a folder's ItemValues.txt of pffexport -d:
// its value's hex dump read as UTF-16LE (ASCII names).
std::string DisplayNameOf(const fs::path& item_values) {
    std::ifstream in(item_values);
    std::string name;
    bool in_name = false, in_value = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Entry type:")) {
            if (in_name && in_value) break;
            in_name = line.find("0x00003001") != std::string::npos;
            in_value = false;
        } else if (in_name && line.starts_with("Value:")) {
            in_value = true;
        } else if (in_name && in_value && line.starts_with("0x")) {
            std::istringstream hex(line.substr(12, 49));
            std::vector<int> bytes;
            for (std::string pair; hex >> pair;) bytes.push_back(std::stoi(pair, nullptr, 16));
            for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
                if (bytes[i + 1] == 0) name += static_cast<char>(bytes[i]);
            }
        } else if (in_name && in_value && line.empty()) {
            break;
        }
    }
    return name;
}

TEST(PstFolderNames, ANewPstKeepsTheSourcesNamesAndFoldersOfOneName) {
    testing::ScratchFolder scratch;
    const std::vector<NamedFolder> folders = {
        {{{"Projects: 2011/Q1", 1}}, "projects"},
        {{{"Inbox", 1}}, "first inbox"},
        {{{"Inbox", 2}}, "second inbox"},
        {{{"Inbox", 2}, {"Sub", 1}}, "below the second inbox"},
        {{{"Inbox", 1}, {"Sub", 1}}, "below the first inbox"},
        {{{"a\\b 100% .x*", 1}}, "backslash"},
        {{{".hidden", 1}}, "dot"},
    };
    const fs::path source = scratch.Path() / "names.pst";
    {
        writer::PstWriter out(source, "Names");
        for (const NamedFolder& folder : folders) {
            out.AddMessage(out.CreateFolderAt(folder.levels, writer::FolderKind::Mail),
                           testing::MailMessage(folder.subject, "body of " + folder.subject));
        }
        out.Close();
    }
    const testing::ProgramRun listed = testing::RunProgram({PSTR_SCAN_DUMP, source.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const fs::path output = scratch.Path() / "out";
    const testing::ProgramRun saved = testing::RunProgram(
        {PSTR_SCAN_DUMP, "--save", "pst", output.string(), source.string()},
        {{"PSTR_ENGINE_PROGRAM", PSTR_ENGINE_PROGRAM}});
    ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
    EXPECT_NE(saved.out.find("SAVED\t" + std::to_string(folders.size()) + "\tFAILED\t0"), std::string::npos)
        << saved.out;
    std::vector<fs::path> stores;
    for (const auto& entry : fs::recursive_directory_iterator(output)) {
        if (entry.path().extension() == ".PST") stores.push_back(entry.path());
    }
    ASSERT_EQ(stores.size(), 1u);
    const testing::PstCheckResult checked = testing::CheckPstFile(stores[0]);
    EXPECT_TRUE(checked.Passed()) << checked.faults.front();

    // Read back, it lists as the source did: the same folders by exact
    // name, two inboxes each with its own message and its own subfolder.
    const testing::ProgramRun reread = testing::RunProgram({PSTR_SCAN_DUMP, stores[0].string()});
    ASSERT_EQ(reread.exit_code, 0) << reread.err;
    const std::multiset<std::string> made = MadeFoldersOf(listed.out);
    EXPECT_EQ(made.count("FOLDER Top of Personal Folders/Inbox 1"), 2u) << listed.out;
    EXPECT_EQ(made.size(), 2 * folders.size()) << listed.out;
    EXPECT_EQ(MadeFoldersOf(reread.out), made) << reread.out;

    // pffexport (its item values dumped): below the top folder, every name
    // as it was, the two inboxes apart with a message each.
    const fs::path exported = scratch.Path() / "exported";
    const auto pff = testing::RunProgram({"pffexport", "-q", "-d", "-t", exported.string(), stores[0].string()});
    ASSERT_EQ(pff.exit_code, 0) << pff.out << pff.err;
    std::multiset<std::pair<std::string, int>> top;  // display name, messages
    for (const auto& entry : fs::directory_iterator(exported.string() + ".export/Top of Personal Folders")) {
        if (!entry.is_directory()) continue;
        int messages = 0;
        for (const auto& item : fs::directory_iterator(entry.path())) {
            messages += item.path().filename().string().starts_with("Message") ? 1 : 0;
        }
        top.emplace(DisplayNameOf(entry.path() / "ItemValues.txt"), messages);
    }
    const std::multiset<std::pair<std::string, int>> expected = {
        {"Projects: 2011/Q1", 1}, {"Inbox", 1}, {"Inbox", 1}, {"a\\b 100% .x*", 1}, {".hidden", 1},
        {"Deleted Items", 0},     {"Search Root", 0}, {"Top of Personal Folders", 0},
    };
    EXPECT_EQ(top, expected);
}

}  // namespace
}  // namespace pst

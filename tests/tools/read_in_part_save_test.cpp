// An item read only in part (a sample message whose attachment's block was
// overwritten in a copy of the file) is saved with what could be read and
// counted as saved, and the report of every target says so: a PART line of
// scan_dump with the item and what was lost, beside the intact items' counts.
// A message whose own properties cannot be read at all (the small sample
// file's calendar message with its heap header zeroed) is saved into a new
// store with the header its folder's contents table gives: the store passes
// the strict check and pffexport reads the message with its subject.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "engine/ltp/property_tags.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/page_layout.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

struct DamagedCopy {
    fs::path file;
    std::string subject;  // of the message whose attachment was hit
};

// A copy of the sample file with the data of the first attachment object of
// its first message with an attachment overwritten (its trailer left, so the
// block is found and fails its CRC).
DamagedCopy CopyWithAnAttachmentOverwritten(const testing::ScratchFolder& scratch, const std::string& fixture) {
    CPstRecovery probe({});
    EXPECT_TRUE(probe.OpenSourceFile(testing::FixturePath(fixture)));
    std::uint64_t offset = 0, size = 0;
    std::string subject;
    testing::ForEachMessageBag(probe, [&](const NbtEntry& node, CPropertyBag& bag) {
        if (size != 0 || node.bid_sub == 0 || bag.GetString(kPropSubject, true).empty()) return;
        CSubnodeMap subnodes;
        EXPECT_TRUE(ReadSubnodeTree(probe.reader, node.bid_sub, subnodes).IsFound());
        for (std::size_t i = 0; i < subnodes.Size(); ++i) {
            if (NidType(static_cast<std::uint32_t>(subnodes.nid[i])) != kNidTypeAttachment) continue;
            if (FindBlock(probe.reader, subnodes.data_bid[i], offset, size).IsFound() && size > 16) {
                subject = bag.GetString(kPropSubject, true);
                return;
            }
            size = 0;
        }
    });
    EXPECT_NE(size, 0u) << fixture << " has no message with an attachment";
    auto bytes = testing::ReadAllBytes(testing::FixturePath(fixture));
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size, std::uint8_t{0xA5});
    return {scratch.Write("damaged-" + fixture, bytes), subject};
}

std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(tag + "\t", 0) == 0) lines.push_back(line);
    }
    return lines;
}

std::string SavedLine(const testing::ProgramRun& run) {
    const auto lines = LinesStartingWith(run.out, "SAVED");
    return lines.empty() ? std::string() : lines.front();
}

TEST(ReadInPartSave, EveryTargetSavesTheItemAndSaysWhatWasLost) {
    testing::ScratchFolder scratch;
    const DamagedCopy damaged = CopyWithAnAttachmentOverwritten(scratch, "unicode-enron.pst");
    ASSERT_FALSE(damaged.subject.empty());
    for (const std::string type : {"eml", "mbox", "pst", "dbx"}) {
        SCOPED_TRACE(type);
        const fs::path intact_out = scratch.Path() / ("intact-" + type);
        const fs::path damaged_out = scratch.Path() / ("damaged-" + type);
        fs::create_directories(intact_out);
        fs::create_directories(damaged_out);
        const auto intact = testing::RunProgram(
            {PSTR_SCAN_DUMP, "--save", type, intact_out.string(), testing::FixturePath("unicode-enron.pst").string()});
        const auto run = testing::RunProgram({PSTR_SCAN_DUMP, "--save", type, damaged_out.string(), damaged.file.string()});
        // The damaged item counts as saved, as in the intact file: the same
        // counts, the same exit code.
        EXPECT_EQ(run.exit_code, intact.exit_code) << run.out << run.err;
        EXPECT_EQ(SavedLine(run), SavedLine(intact));
        EXPECT_TRUE(LinesStartingWith(intact.out, "PART").empty()) << intact.out;

        const auto parts = LinesStartingWith(run.out, "PART");
        ASSERT_EQ(parts.size(), 1u) << run.out;
        EXPECT_NE(parts[0].find("\t" + damaged.subject + "\t"), std::string::npos) << parts[0];
        EXPECT_NE(parts[0].find("\tread in part: "), std::string::npos) << parts[0];
        const auto headline = LinesStartingWith(run.out, "HEADLINE");
        ASSERT_EQ(headline.size(), 1u);
        EXPECT_NE(headline[0].find("1 of them read in part"), std::string::npos) << headline[0];
    }
}

TEST(ReadInPartSave, AMessageSavedFromItsFolderRowMakesAStoreReadersRead) {
    testing::ScratchFolder scratch;
    // The listing fuzz corpus's input: a flag byte and the raw-image byte,
    // then the damaged copy.
    const std::vector<std::uint8_t> input =
        testing::ReadAllBytes(PSTR_TESTS_DIR "/fuzz/corpus/listing/ansi-small-message-header-zeroed");
    ASSERT_GT(input.size(), 2u);
    const fs::path damaged = scratch.Write("header-zeroed.pst", std::vector<std::uint8_t>(input.begin() + 2, input.end()));
    const fs::path out = scratch.Path() / "pst";
    fs::create_directories(out);
    const auto run = testing::RunProgram({PSTR_SCAN_DUMP, "--save", "pst", out.string(), damaged.string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string subject = "Updated: Olympus training for new hires";
    const auto parts = LinesStartingWith(run.out, "PART");
    ASSERT_EQ(parts.size(), 1u) << run.out;
    EXPECT_EQ(parts[0], "PART\tCalendar\\\t" + subject +
                            "\tread in part: the item's data is damaged; its header comes from its folder's table");

    std::vector<fs::path> stores;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".PST" || entry.path().extension() == ".pst") stores.push_back(entry.path());
    }
    ASSERT_EQ(stores.size(), 1u);
    const testing::PstCheckResult checked = testing::CheckPstFile(stores[0]);
    EXPECT_TRUE(checked.Passed()) << checked.faults.front();

    const fs::path exported = scratch.Path() / "exported";
    const auto pff = testing::RunProgram({"pffexport", "-q", "-t", exported.string(), stores[0].string()});
    ASSERT_EQ(pff.exit_code, 0) << pff.out << pff.err;
    bool found = false;
    for (const auto& entry : fs::recursive_directory_iterator(exported.string() + ".export")) {
        if (!entry.is_regular_file() || entry.path().parent_path().parent_path().filename() != "Calendar") continue;
        std::ifstream in(entry.path());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        found = found || text.find("Subject:\t\t\t\t" + subject) != std::string::npos;
    }
    EXPECT_TRUE(found) << "pffexport shows no Calendar item with the subject";
}

}  // namespace
}  // namespace pst

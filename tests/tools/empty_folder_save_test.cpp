// An empty folder whose own block was cut (the small Unicode sample's
// Journal, its block zeroed in a copy) is listed by its row in its parent's
// hierarchy table, and a new PST of the copy keeps it: the store passes the
// strict check, lists the folder again, pffexport shows it, and readpst (which
// shows only folders holding items) reads the same folders and items as from
// the intact file's new PST.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "engine/ltp/property_context.h"
#include "engine/ltp/property_tags.h"
#include "engine/ndb/block_trailer.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ndb/node_ids.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/strict_pst_check.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSample = "unicode-dist-list.pst";
constexpr const char* kFolder = "Journal";

// The sample with the block of its folder named kFolder zeroed, trailer and
// all.
fs::path CopyWithAFoldersBlockZeroed(const testing::ScratchFolder& scratch) {
    CPstRecovery probe({});
    EXPECT_TRUE(probe.OpenSourceFile(testing::FixturePath(kSample)));
    std::uint64_t offset = 0, size = 0;
    for (const NbtEntry& node : testing::AllNodes(probe)) {
        if (NidType(static_cast<std::uint32_t>(node.nid)) != kNidTypeNormalFolder) continue;
        CPropertyBag bag;
        CDataBlockMap blocks;
        (void)ReadPropertyContext(probe.reader, node.bid_data, bag, CSubnodeMap{}, blocks);
        if (bag.GetString(kPropDisplayName) != kFolder) continue;
        EXPECT_TRUE(FindBlock(probe.reader, node.bid_data, offset, size).IsFound());
        break;
    }
    EXPECT_NE(size, 0u) << kSample << " has no folder " << kFolder;
    auto bytes = testing::ReadAllBytes(testing::FixturePath(kSample));
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), BlockSpan(probe.reader.Rules(), size),
                std::uint8_t{0});
    return scratch.Write(std::string("cut-") + kSample, bytes);
}

std::vector<std::string> TaggedLines(const std::string& text, const std::string& tag) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(tag + "\t", 0) == 0) lines.push_back(line);
    }
    return lines;
}

// The new PST a save of source makes, in its own folder below scratch.
fs::path SaveToANewPst(const testing::ScratchFolder& scratch, const fs::path& source, const std::string& name,
                   std::string* saved_line) {
    const fs::path out = scratch.Path() / name;
    fs::create_directories(out);
    const auto run = testing::RunProgram({PSTR_SCAN_DUMP, "--save", "pst", out.string(), source.string()},
                                         {{"PSTR_ENGINE_PROGRAM", PSTR_ENGINE_PROGRAM}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    const auto saved = TaggedLines(run.out, "SAVED");
    *saved_line = saved.empty() ? std::string() : saved.front();
    std::vector<fs::path> stores;
    for (const auto& entry : fs::directory_iterator(out)) {
        if (entry.path().extension() == ".PST") stores.push_back(entry.path());
    }
    EXPECT_EQ(stores.size(), 1u) << name;
    return stores.empty() ? fs::path() : stores.front();
}

// Every folder and file below root, as paths relative to it.
std::set<std::string> PathsBelow(const fs::path& root) {
    std::set<std::string> paths;
    if (!fs::exists(root)) return paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(fs::relative(entry.path(), root).string());
    }
    return paths;
}

TEST(EmptyFolderSave, ANewPstKeepsAnEmptyFolderOnlyItsParentsTableNames) {
    if (!fs::exists(testing::FixturePath(kSample))) GTEST_SKIP() << "no fixture " << kSample;
    testing::ScratchFolder scratch;
    const fs::path damaged = CopyWithAFoldersBlockZeroed(scratch);
    const auto listed = testing::RunProgram({PSTR_SCAN_DUMP, damaged.string()});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const auto lists_the_folder = [](const std::string& listing) {
        const std::string line = std::string("FOLDER\t2\tTop of Personal Folders/") + kFolder + "\t0";
        const auto folders = TaggedLines(listing, "FOLDER");
        return std::find(folders.begin(), folders.end(), line) != folders.end();
    };
    EXPECT_TRUE(lists_the_folder(listed.out)) << listed.out;

    std::string intact_saved, damaged_saved;
    const fs::path intact_store = SaveToANewPst(scratch, testing::FixturePath(kSample), "intact", &intact_saved);
    const fs::path store = SaveToANewPst(scratch, damaged, "damaged", &damaged_saved);
    ASSERT_FALSE(store.empty());
    EXPECT_EQ(damaged_saved, intact_saved) << "the same items saved";
    const testing::PstCheckResult checked = testing::CheckPstFile(store);
    EXPECT_TRUE(checked.Passed()) << checked.faults.front();

    // The new store lists the folder again, empty.
    const auto reread = testing::RunProgram({PSTR_SCAN_DUMP, store.string()});
    ASSERT_EQ(reread.exit_code, 0) << reread.err;
    EXPECT_TRUE(lists_the_folder(reread.out)) << reread.out;

    // pffexport makes a folder for it, as for every other folder of the
    // intact file's new PST.
    const auto pff_export = [&](const fs::path& file, const std::string& name) {
        const fs::path target = scratch.Path() / name;
        const auto run = testing::RunProgram({"pffexport", "-q", "-t", target.string(), file.string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        std::set<std::string> directories;
        for (const std::string& path : PathsBelow(target.string() + ".export")) {
            if (fs::is_directory(target.string() + ".export/" + path)) directories.insert(path);
        }
        return directories;
    };
    const std::set<std::string> exported = pff_export(store, "pff-damaged");
    EXPECT_EQ(exported.count(std::string("Top of Personal Folders/") + kFolder), 1u);
    EXPECT_EQ(exported, pff_export(intact_store, "pff-intact"));

    // readpst reads the same folders and items from both.
    const auto read_pst = [&](const fs::path& file, const std::string& name) {
        const fs::path target = scratch.Path() / name;
        fs::create_directories(target);
        const auto run = testing::RunProgram({"readpst", "-q", "-r", "-o", target.string(), file.string()});
        EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
        // Below the store's own folder, named after its file.
        std::set<std::string> paths;
        for (const std::string& path : PathsBelow(target)) {
            if (const std::size_t slash = path.find('/'); slash != std::string::npos) paths.insert(path.substr(slash));
        }
        return paths;
    };
    const std::set<std::string> read_back = read_pst(store, "readpst-damaged");
    EXPECT_FALSE(read_back.empty());
    EXPECT_EQ(read_back, read_pst(intact_store, "readpst-intact"));
}

}  // namespace
}  // namespace pst

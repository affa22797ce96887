/*
 * Checks saving items picked by hand rather than through the wizard. OutputTypeOfItemFormat turns
 * a Save As command's item format into an output type, and SaveRouteOf tells how that type is
 * written. ChoiceForChosenItems builds a SaveJobChoice for the picked items. GroupBySource splits
 * find results into one ChosenItems group per source file.
 */
#include "app/logic/selected_items_save.h"

#include <gtest/gtest.h>

#include "fakes/recording_fakes.h"

namespace pst {
namespace {

TEST(SelectedItemsSave, EachSaveAsCommandSavesToItsOutputType) {
    struct Case {
        int item_format;
        std::optional<SaveOutputType> type;
        bool engine;
    };
    // Formats 2, -1 and 12 have no output type. Format 1024 maps to EML, whose route writes items
    // with format 3, the same as MSG.
    const Case cases[] = {
        {3, SaveOutputType::kMsg, true},      {1024, SaveOutputType::kEml, false},
        {0, SaveOutputType::kTxt, true},      {1, SaveOutputType::kRtf, true},
        {4, SaveOutputType::kDoc, true},      {5, SaveOutputType::kHtml, true},
        {10, SaveOutputType::kMhtml, true},   {2001, SaveOutputType::kPdf, true},
        {2, std::nullopt, false},             {-1, std::nullopt, false},
        {12, std::nullopt, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutputTypeOfItemFormat(c.item_format), c.type) << c.item_format;
        if (!c.type) continue;
        // The type saves each item in the format the command named (EML
        // files are written without a per-item format).
        EXPECT_EQ(SaveRouteOf(*c.type).item_format, c.item_format == 1024 ? 3 : c.item_format) << c.item_format;
        // Of these types, only EML is saved without the engine.
        EXPECT_EQ(SaveRouteOf(ChoiceForChosenItems(*c.type, "/out").output_type).engine, c.engine) << c.item_format;
    }
}

TEST(SelectedItemsSave, ChosenItemsAreSavedWhateverTheProfileLeavesOut) {
    testing::MemorySettings profile;
    // A wizard save without deleted items ran before.
    profile.SetInt("saveDeleteditems", "saveDeleteditems", 2);
    const SaveJobChoice choice = ChoiceForChosenItems(SaveOutputType::kEml, "/home/me/out");
    EXPECT_EQ(choice.destination, "/home/me/out");
    EXPECT_FALSE(SaveRouteOf(choice.output_type).single_store);
    EXPECT_FALSE(choice.filters.Narrows());
    // The picked items' request keeps every item even though the profile holds 2, which a plain
    // wizard choice below turns into kWithoutDeleted.
    const SaveRequest request = MakeSaveRequest(choice, profile, "/home/me/out/a.pst");
    EXPECT_EQ(request.delete_mode, delete_mode::kAllItems);
    EXPECT_EQ(request.output_type, SaveOutputType::kEml);
    // A wizard's choice still follows the profile.
    SaveJobChoice wizard;
    wizard.output_type = SaveOutputType::kEml;
    EXPECT_EQ(MakeSaveRequest(wizard, profile, "/o").delete_mode, delete_mode::kWithoutDeleted);
}

TEST(SelectedItemsSave, FindResultsGatherBySourceInTheOrderOfTheirFirstResult) {
    // Each result's item id adds 1000 and 2000 to the nid for its other two parts, so a mixed-up
    // item shows as a different id.
    auto result = [](const char* path, std::uint64_t nid, TreeItem folder) {
        FindResultRef ref;
        ref.source_path = path;
        ref.item = ListedItemId(nid, nid + 1000, nid + 2000);
        ref.folder = folder;
        return ref;
    };
    // /b.pst appears first, so its group leads. Items keep their input order within a group:
    // folder 7, then folder 8.
    const std::vector<FindResultRef> results = {result("/b.pst", 1, 7), result("/a.pst", 2, 9),
                                                result("/b.pst", 3, 8), result("/a.pst", 4, 9)};
    const std::vector<ChosenItems> groups = GroupBySource(results);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].source_path, "/b.pst");
    EXPECT_EQ(groups[1].source_path, "/a.pst");
    ASSERT_EQ(groups[0].items.size(), 2u);
    EXPECT_EQ(groups[0].items[0].folder, 7u);
    EXPECT_EQ(groups[0].items[1].folder, 8u);
    EXPECT_EQ(groups[0].items[1].item, ListedItemId(3, 1003, 2003));
    ASSERT_EQ(groups[1].items.size(), 2u);
    EXPECT_EQ(groups[1].items[1].item, ListedItemId(4, 1004, 2004));
    EXPECT_TRUE(GroupBySource({}).empty());
}

}  // namespace
}  // namespace pst

/*
 * Checks frame command mappings. MapHelpTopic redirects some help topic numbers to others.
 * HelpPagePath builds the page path for a topic, falling back to index.html when no page exists.
 * Each save task-pane target maps to a preset with its own caption and its own list row.
 */
#include "app/logic/frame_command_rules.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "app/logic/save_output_types.h"
#include "support/fixtures.h"

namespace pst {
namespace {

TEST(FrameCommandRules, HelpTopicsAndTheirPages) {
    // 1508 maps to 1510, 1505 to 1521 and 1507 to 1522, while 1600 and 1520 stay as they are.
    const std::pair<int, int> topics[] = {{1508, 1510}, {1505, 1521}, {1507, 1522}, {1600, 1600}, {1520, 1520}};
    for (const auto& [asked, shown] : topics) EXPECT_EQ(MapHelpTopic(asked), shown) << asked;

    testing::ScratchFolder help;
    std::ofstream(help.Path() / "index.html") << "<html></html>";
    std::ofstream(help.Path() / "topic-1521.html") << "<html></html>";
    // Only topic-1521.html exists, so 1505 finds it through its mapped number, while 1600 and 0
    // fall back to index.html.
    EXPECT_EQ(HelpPagePath(help.Path(), 1505), help.Path() / "topic-1521.html");
    EXPECT_EQ(HelpPagePath(help.Path(), 1600), help.Path() / "index.html") << "a topic without a page";
    EXPECT_EQ(HelpPagePath(help.Path(), 0), help.Path() / "index.html");
}

TEST(FrameCommandRules, TaskPaneTargetsPresetTheirRows) {
    const std::pair<SavePreset, const char*> tasks[] = {
        {SavePreset::kPst, "PST file ( MS Outlook )"}, {SavePreset::kMsg, "MSG file"},
        {SavePreset::kDbx, "DBX file ( Outlook Express )"}, {SavePreset::kEml, "EML file"},
        {SavePreset::kMbox, "MBOX file"}, {SavePreset::kTxt, "TXT file"},
        {SavePreset::kPdf, "PDF file"}, {SavePreset::kOffice365, "Office 365"},
        {SavePreset::kYahoo, "Yahoo"}, {SavePreset::kGoogleApps, "Google Apps"},
    };
    for (const auto& [task, caption] : tasks) EXPECT_EQ(PresetCaption(PresetOf(task)), caption) << caption;
    // Each target selects a row of its own.
    std::set<std::size_t> rows;
    // The loop walks every integer from the first preset to the last, so the presets must be
    // consecutive. Each must have a row, and no two rows may repeat.
    for (int preset = PresetOf(SavePreset::kPst); preset <= PresetOf(SavePreset::kGoogleApps); ++preset) {
        const std::optional<std::size_t> row = PresetRow(preset);
        ASSERT_TRUE(row) << preset;
        EXPECT_TRUE(rows.insert(*row).second) << preset;
    }
}

}  // namespace
}  // namespace pst

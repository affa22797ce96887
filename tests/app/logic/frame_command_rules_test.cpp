#include "app/logic/frame_command_rules.h"

#include <fstream>

#include <gtest/gtest.h>

#include "app/logic/save_output_types.h"
#include "support/fixtures.h"

namespace pst {
namespace {

TEST(FrameCommandRules, HelpTopicsAndTheirPages) {
    const std::pair<int, int> topics[] = {{1508, 1510}, {1505, 1521}, {1507, 1522}, {1600, 1600}, {1520, 1520}};
    for (const auto& [asked, shown] : topics) EXPECT_EQ(MapHelpTopic(asked), shown) << asked;

    testing::ScratchFolder help;
    std::ofstream(help.Path() / "index.html") << "<html></html>";
    std::ofstream(help.Path() / "topic-1521.html") << "<html></html>";
    EXPECT_EQ(HelpPagePath(help.Path(), 1505), help.Path() / "topic-1521.html");
    EXPECT_EQ(HelpPagePath(help.Path(), 1600), help.Path() / "index.html") << "a topic without a page";
    EXPECT_EQ(HelpPagePath(help.Path(), 0), help.Path() / "index.html");
}

TEST(FrameCommandRules, TaskPaneTargetsPresetTheirRows) {
    const std::pair<int, const char*> tasks[] = {
        {5004, "PST file ( MS Outlook )"}, {5005, "MSG file"},  {5006, "DBX file ( Outlook Express )"},
        {5007, "EML file"},                {5008, "MBOX file"}, {5010, "TXT file"},
        {5014, "PDF file"},                {5015, "Office 365"}, {5020, "Yahoo"},
        {5025, "Google Apps"},
    };
    for (const auto& [task, caption] : tasks) EXPECT_EQ(PresetCaption(SaveTargetPresetOfTask(task)), caption) << task;
    for (int report : {5000, 5001, 5002, 5003, 5009, 5026, 0}) EXPECT_EQ(SaveTargetPresetOfTask(report), 0) << report;
}

}  // namespace
}  // namespace pst

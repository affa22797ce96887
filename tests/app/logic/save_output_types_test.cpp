/*
 * Checks the table of rows behind the output type list. OutputTypeRows holds group rows, which map
 * to kNone, and target rows. Each target row has a type, an account label, IMAP host and port
 * defaults and a preset number. OutputTypeOfRow reads a row into an OutputTypeChoice,
 * PresetCaption gives the caption of preset numbers 1 to 21, and PresetRow goes back from a preset
 * to its row index.
 */
#include "app/logic/save_output_types.h"

#include <set>

#include <gtest/gtest.h>

#include "support/output_type_captions.h"

namespace pst {
namespace {

TEST(SaveOutputTypes, RowsMapToTypesAndAccountDefaults) {
    struct Case {
        const char* caption;
        SaveOutputType type;
        const char* label;
        const char* host;
        int port;
    };
    // Mail file rows carry no account label or server. IMAP rows name their account, and only some
    // of them bring a host and port.
    const Case cases[] = {
        {"PST file ( MS Outlook )", SaveOutputType::kPst, "", "", 0},
        {"DBX file ( Outlook Express )", SaveOutputType::kDbx, "", "", 0},
        {"MBOX file", SaveOutputType::kMbox, "", "", 0},
        {"MSG file", SaveOutputType::kMsg, "", "", 0},
        {"EML file", SaveOutputType::kEml, "", "", 0},
        {"PDF file", SaveOutputType::kPdf, "", "", 0},
        {"Google Apps", SaveOutputType::kImap, "Google Apps - Gmail", "imap.gmail.com", 993},
        {"Gmail", SaveOutputType::kImap, "Gmail", "imap.gmail.com", 993},
        {"AOL", SaveOutputType::kImap, "AOL", "imap.aol.com", 143},
        {"GroupWise", SaveOutputType::kImap, "GroupWise", "", 0},
        {"Company IMAP Account", SaveOutputType::kImap, "Company IMAP Account", "", 0},
        {kConsumerWebMailCaption, SaveOutputType::kImap, kConsumerWebMailCaption, "outlook.office365.com", 993},
    };
    for (const Case& c : cases) {
        const std::size_t row = testing::TargetRowOf(c.caption);
        // The assertion stops a caption that TargetRowOf could not place before OutputTypeOfRow is
        // called with it.
        ASSERT_LT(row, OutputTypeRows().size()) << c.caption;
        const OutputTypeChoice choice = OutputTypeOfRow(row);
        EXPECT_EQ(choice.type, c.type) << c.caption;
        EXPECT_EQ(choice.account_label, c.label) << c.caption;
        EXPECT_EQ(choice.imap_host, c.host) << c.caption;
        EXPECT_EQ(choice.imap_port, c.port) << c.caption;
    }
}

TEST(SaveOutputTypes, EveryTargetRowHasATypeAndEveryPresetARow) {
    std::set<std::string> targets;
    int groups = 0;
    const auto& rows = OutputTypeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].group) {
            ++groups;
            EXPECT_EQ(OutputTypeOfRow(i).type, SaveOutputType::kNone) << rows[i].caption;
            continue;
        }
        targets.insert(rows[i].caption);
        EXPECT_NE(OutputTypeOfRow(i).type, SaveOutputType::kNone) << rows[i].caption;
    }
    // There are four group rows and 21 distinct target captions. Since each of the 21 presets
    // names one of them, presets and target rows pair one to one.
    EXPECT_EQ(groups, 4);
    EXPECT_EQ(targets.size(), 21u);
    for (int preset = 1; preset <= 21; ++preset) {
        EXPECT_TRUE(targets.count(PresetCaption(preset))) << preset;
    }
    EXPECT_EQ(PresetCaption(21), "Google Apps");
    EXPECT_EQ(PresetCaption(16), "Yahoo");
    EXPECT_EQ(PresetCaption(17), "AOL");
    // Numbers outside 1 to 21, zero and negatives included, give an empty caption.
    EXPECT_EQ(PresetCaption(0), "");
    EXPECT_EQ(PresetCaption(22), "");
    EXPECT_EQ(PresetCaption(-3), "");
}

TEST(SaveOutputTypes, ATargetRowCarriesItsChoiceAndItsPreset) {
    const auto& rows = OutputTypeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const OutputTypeChoice choice = OutputTypeOfRow(i);
        EXPECT_EQ(choice.type, rows[i].type) << rows[i].caption;
        EXPECT_EQ(choice.account_label, rows[i].account_label) << rows[i].caption;
        if (!rows[i].group) {
            EXPECT_EQ(PresetRow(rows[i].preset), i) << rows[i].caption;
        }
    }
    // One past the last row and row 0, which is a group, both read as kNone, and preset numbers
    // outside the range yield no row.
    EXPECT_EQ(OutputTypeOfRow(rows.size()).type, SaveOutputType::kNone);
    EXPECT_EQ(OutputTypeOfRow(0).type, SaveOutputType::kNone) << "a group";
    EXPECT_FALSE(PresetRow(0));
    EXPECT_FALSE(PresetRow(22));
}

}  // namespace
}  // namespace pst

#include "app/logic/save_output_types.h"

#include <set>

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(SaveOutputTypes, RowsMapToTypesAndAccountDefaults) {
    struct Case {
        const char* caption;
        int type;
        const char* label;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"PST file ( MS Outlook )", kSavePst, "", "", 0},
        {"DBX file ( Outlook Express )", kSaveDbx, "", "", 0},
        {"MBOX file", kSaveMbox, "", "", 0},
        {"MSG file", kSaveMsg, "", "", 0},
        {"EML file", kSaveEml, "", "", 0},
        {"PDF file", kSavePdf, "", "", 0},
        {"Gmail or IMAP Account", kSaveImap, "", "", 0},
        {"DOC file", kSaveDoc, "", "", 0},
        {"Print", kSavePrint, "", "", 0},
        {"Google Apps", kSaveImap, "Google Apps - Gmail", "imap.gmail.com", 993},
        {"Gmail", kSaveImap, "Gmail", "imap.gmail.com", 993},
        {"AOL", kSaveImap, "AOL", "imap.aol.com", 143},
        {"GroupWise", kSaveImap, "GroupWise", "", 0},
        {"Company IMAP Account", kSaveImap, "Company IMAP Account", "", 0},
        {kConsumerWebMailCaption, kSaveImap, kConsumerWebMailCaption, "outlook.office365.com", 993},
        {"Single File", kSaveNone, "", "", 0},
        {"pst file ( ms outlook )", kSaveNone, "", "", 0},
    };
    for (const Case& c : cases) {
        const OutputTypeChoice choice = OutputTypeFromCaption(c.caption);
        EXPECT_EQ(choice.type, c.type) << c.caption;
        EXPECT_EQ(choice.account_label, c.label) << c.caption;
        EXPECT_EQ(choice.imap_host, c.host) << c.caption;
        EXPECT_EQ(choice.imap_port, c.port) << c.caption;
    }
}

TEST(SaveOutputTypes, EveryTargetRowHasATypeAndEveryPresetARow) {
    std::set<std::string> targets;
    int groups = 0;
    for (const OutputTypeRow& row : OutputTypeRows()) {
        if (row.group) {
            ++groups;
            EXPECT_EQ(OutputTypeFromCaption(row.caption).type, kSaveNone) << row.caption;
            continue;
        }
        targets.insert(row.caption);
        EXPECT_NE(OutputTypeFromCaption(row.caption).type, kSaveNone) << row.caption;
    }
    EXPECT_EQ(groups, 4);
    EXPECT_EQ(targets.size(), 21u);
    for (int preset = 1; preset <= 21; ++preset) {
        EXPECT_TRUE(targets.count(PresetCaption(preset))) << preset;
    }
    EXPECT_EQ(PresetCaption(21), "Google Apps");
    EXPECT_EQ(PresetCaption(16), "Yahoo");
    EXPECT_EQ(PresetCaption(17), "AOL");
    EXPECT_EQ(PresetCaption(0), "");
    EXPECT_EQ(PresetCaption(22), "");
    EXPECT_EQ(PresetCaption(-3), "");
}

TEST(SaveOutputTypes, TheSaveOfASourceFollowsTheTypeTable) {
    struct Case {
        int type;
        bool saves, imap;
        int format;
        bool engine, single_store;
    };
    const Case cases[] = {
        {kSavePst, true, false, 3, true, true},     {kSaveMsg, true, false, 3, true, false},
        {kSaveDbx, true, false, 3, false, true},    {kSaveEml, true, false, 3, false, false},
        {kSaveMbox, true, false, 3, false, false},  {kSaveImap, true, true, 3, false, false},
        {kSaveTxt, true, false, 0, true, false},    {kSaveRtf, true, false, 1, true, false},
        {kSaveDoc, true, false, 4, true, false},    {kSaveHtml, true, false, 5, true, false},
        {kSaveMhtml, true, false, 10, true, false}, {kSavePdf, true, false, 2001, true, false},
        {kSavePrint, false, false, 3, false, false}, {0, false, false, 3, false, false},
        {99, false, false, 3, false, false},
    };
    for (const Case& c : cases) {
        const SaveRoute route = SaveRouteOf(c.type);
        EXPECT_EQ(route.saves, c.saves) << c.type;
        EXPECT_EQ(route.imap, c.imap) << c.type;
        EXPECT_EQ(route.item_format, c.format) << c.type;
        EXPECT_EQ(route.engine, c.engine) << c.type;
        EXPECT_EQ(IsSingleStoreType(c.type), c.single_store) << c.type;
    }
}

}  // namespace
}  // namespace pst

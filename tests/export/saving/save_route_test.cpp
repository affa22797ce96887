/*
 * Checks that SaveRouteOf gives each output type code its row of save settings, and that type
 * names parse back to the same type.
 */
#include "export/saving/save_route.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(SaveRoute, TheSaveOfASourceFollowsTheTypeTable) {
    struct Case {
        int type;
        bool saves, imap;
        int format;
        bool engine, single_store;
    };
    // Codes 1 to 13 each have a row. Codes 0, 99 and -1 are unknown and must give a row that does
    // not save, with format 3 and no engine or single store. Only code 6 goes to a mail server.
    const Case cases[] = {
        {1, true, false, 3, true, true},     {2, true, false, 3, true, false},   {3, true, false, 3, false, true},
        {4, true, false, 3, false, false},   {5, true, false, 3, false, false},  {6, true, true, 3, false, false},
        {7, true, false, 0, true, false},    {8, true, false, 1, true, false},   {9, true, false, 4, true, false},
        {10, true, false, 5, true, false},   {11, true, false, 10, true, false}, {12, true, false, 2001, true, false},
        {13, false, false, 3, false, false}, {0, false, false, 3, false, false}, {99, false, false, 3, false, false},
        {-1, false, false, 3, false, false},
    };
    for (const Case& c : cases) {
        // A reference comes back even for unknown codes, so some row must exist for them.
        const SaveRoute& route = SaveRouteOf(static_cast<SaveOutputType>(c.type));
        EXPECT_EQ(route.Saves(), c.saves) << c.type;
        EXPECT_EQ(route.ToMailServer(), c.imap) << c.type;
        EXPECT_EQ(route.item_format, c.format) << c.type;
        EXPECT_EQ(route.engine, c.engine) << c.type;
        EXPECT_EQ(route.single_store, c.single_store) << c.type;
    }
}

TEST(SaveRoute, EveryTypeHasItsOwnRowAndName) {
    // The row found for each code must carry that same code, and the code's name must parse back
    // to it.
    for (int code = 1; code <= 13; ++code) {
        const auto type = static_cast<SaveOutputType>(code);
        EXPECT_EQ(SaveRouteOf(type).type, type) << code;
        EXPECT_EQ(SaveOutputTypeFromName(SaveOutputTypeName(type)), type) << code;
    }
    EXPECT_STREQ(SaveOutputTypeName(SaveOutputType::kMhtml), "mhtml");
    // An unknown code gets an empty name, and an empty name parses to no type.
    EXPECT_STREQ(SaveOutputTypeName(static_cast<SaveOutputType>(42)), "");
    EXPECT_FALSE(SaveOutputTypeFromName(""));
    EXPECT_FALSE(SaveOutputTypeFromName("PST")) << "names are lower case";
    // The engine's own per-item formats and the PDF step name their targets.
    EXPECT_EQ(SaveRouteOf(SaveOutputType::kPdf).target, SaveTargetKind::kEnginePdf);
    EXPECT_EQ(SaveRouteOf(SaveOutputType::kDbx).target, SaveTargetKind::kDbxStores);
    EXPECT_EQ(SaveRouteOf(SaveOutputType::kPrint).target, SaveTargetKind::kUnavailable);
}

}  // namespace
}  // namespace pst

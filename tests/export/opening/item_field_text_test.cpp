/*
 * Tests ItemFieldText, which turns an item's fields into text lines in one of two styles, and
 * ReadSavedFieldLines, which parses saved text back into label and value pairs. The saving style
 * wraps each line as "<ITEM>LABEL : value</ITEM>\r\n", and the viewing style writes a bare "LABEL
 * : value\r\n" and keeps only text lines. Lines are appended in call order. ItemListing::TextStyle
 * picks the style from whether the listing has an item list.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "export/listing/item_rows.h"
#include "fakes/recording_fakes.h"
#include "export/opening/item_field_text.h"

namespace pst {
namespace {


// Each case runs its add call against a fresh saving builder and a fresh viewing builder and
// compares both texts. Values are copied unchanged, even when they hold CRLF or the closing tag.
// Flags keep only their low 8 bits, so 0x1FF writes 255, while 0x100 and 0 leave a zero byte and
// add no line.
TEST(ItemFieldText, EachKindOfLineInBothStyles) {
    struct Case {
        const char* name;
        std::function<void(ItemFieldText&)> add;
        std::string saving;
        std::string viewing;
    };
    const Case cases[] = {
        {"a text line", [](ItemFieldText& t) { t.AddTextItem("555", "BUSINESS TELEPHONE NUMBER"); },
         "<ITEM>BUSINESS TELEPHONE NUMBER : 555</ITEM>\r\n", "BUSINESS TELEPHONE NUMBER : 555\r\n"},
        {"an empty text adds nothing", [](ItemFieldText& t) { t.AddTextItem("", "SURNAME"); }, "", ""},
        {"a blank is a value", [](ItemFieldText& t) { t.AddTextItem(" ", "SURNAME"); },
         "<ITEM>SURNAME :  </ITEM>\r\n", "SURNAME :  \r\n"},
        {"a value is copied unchanged",
         [](ItemFieldText& t) { t.AddTextItem("a\r\nb : c</ITEM><ITEM>\xC3\xA9", "NOTE"); },
         "<ITEM>NOTE : a\r\nb : c</ITEM><ITEM>\xC3\xA9</ITEM>\r\n", "NOTE : a\r\nb : c</ITEM><ITEM>\xC3\xA9\r\n"},
        {"a number", [](ItemFieldText& t) { t.AddNumberItem(-42, "PERCENT"); },
         "<ITEM>PERCENT : -42</ITEM>\r\n", ""},
        {"a number zero is still written", [](ItemFieldText& t) { t.AddNumberItem(0, "PERCENT"); },
         "<ITEM>PERCENT : 0</ITEM>\r\n", ""},
        {"the smallest number", [](ItemFieldText& t) { t.AddNumberItem(INT_MIN, "N"); },
         "<ITEM>N : -2147483648</ITEM>\r\n", ""},
        {"a flag", [](ItemFieldText& t) { t.AddFlagItem(1, "COMPLETE"); }, "<ITEM>COMPLETE : 1</ITEM>\r\n", ""},
        {"a flag keeps its low 8 bits", [](ItemFieldText& t) { t.AddFlagItem(0x1FF, "F"); },
         "<ITEM>F : 255</ITEM>\r\n", ""},
        {"a flag whose low 8 bits are clear", [](ItemFieldText& t) { t.AddFlagItem(0x100, "F"); }, "", ""},
        {"a flag of zero", [](ItemFieldText& t) { t.AddFlagItem(0, "F"); }, "", ""},
    };
    // New builders for every case, so no line carries over from one case into the next.
    for (const Case& c : cases) {
        ItemFieldText saving(FieldTextStyle::kSaving), viewing(FieldTextStyle::kViewing);
        c.add(saving);
        c.add(viewing);
        EXPECT_EQ(saving.Text(), c.saving) << c.name;
        EXPECT_EQ(viewing.Text(), c.viewing) << c.name;
    }
}

TEST(ItemFieldText, LinesFollowOneAnotherWithoutSeparators) {
    ItemFieldText saving(FieldTextStyle::kSaving);
    saving.AddTextItem("Ann", "GIVEN NAME");
    saving.AddNumberItem(7, "COUNT");
    saving.AddTextItem("", "SURNAME");
    saving.AddFlagItem(2, "FLAG");
    // The empty SURNAME adds nothing, so exactly three tagged lines follow one another.
    EXPECT_EQ(saving.Text(), "<ITEM>GIVEN NAME : Ann</ITEM>\r\n<ITEM>COUNT : 7</ITEM>\r\n<ITEM>FLAG : 2</ITEM>\r\n");

    ItemFieldText viewing(FieldTextStyle::kViewing);
    viewing.AddTextItem("Ann", "GIVEN NAME");
    viewing.AddNumberItem(7, "COUNT");
    viewing.AddFlagItem(2, "FLAG");
    viewing.AddTextItem("Lee", "SURNAME");
    // The viewing style drops the number and the flag, so only the two text lines remain, in the
    // order they were added.
    EXPECT_EQ(viewing.Text(), "GIVEN NAME : Ann\r\nSURNAME : Lee\r\n");
}

TEST(ItemFieldText, SavedLinesReadBackTaggedAndUntagged) {
    // A tagged line splits at its first " : " into label and value, and the value may span a CRLF.
    // An untagged line keeps its whole text as the value with an empty label, even when it
    // contains a colon.
    const auto lines = ReadSavedFieldLines(
        "<ITEM>ADDRESS : 1 Main St\r\nSpringfield</ITEM>\r\n<ITEM>Show As : 2</ITEM>\r\nShow As: Busy\r\nLABEL: None\r\n");
    std::vector<std::string> read;
    for (const ItemFieldLine& line : lines) read.push_back(line.label + "|" + line.value);
    EXPECT_EQ(read, (std::vector<std::string>{"ADDRESS|1 Main St\r\nSpringfield", "Show As|2", "|Show As: Busy", "|LABEL: None"}));
}

TEST(ItemFieldText, TheListingsItemListChoosesTheStyle) {
    ItemListing listing;
    // The style depends only on whether item_list is set: null saves, and any list views.
    EXPECT_EQ(listing.TextStyle(), FieldTextStyle::kSaving) << "a listing without an item list saves";
    testing::RecordingItemList list(1);
    listing.item_list = &list;
    EXPECT_EQ(listing.TextStyle(), FieldTextStyle::kViewing);
}

}  // namespace
}  // namespace pst

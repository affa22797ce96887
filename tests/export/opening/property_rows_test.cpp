// The property grid's texts: type names, value texts, the hexadecimal dump,
// the shown identifier of named properties and the value files.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "catalogue/property_names.h"
#include "export/opening/property_rows.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/test_time.h"

namespace pst {
namespace {

// Gives value as size bytes, low byte first, so Le(300, 2) is {0x2C, 0x01} and Le(0xFFF9, 4) is
// {0xF9, 0xFF, 0x00, 0x00}; bits above size bytes are dropped.
std::vector<std::uint8_t> Le(std::uint64_t value, std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// Copies the double's eight bytes in host order, the order the formatter reads a type 0x0005 value
// back in.
std::vector<std::uint8_t> DoubleBytes(double value) {
    std::vector<std::uint8_t> bytes(8);
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
}

// The table also names array types such as 0x1102 (0x1000 with binary); a code absent from it,
// such as 0x0008, gets "Unknown".
TEST(PropTypeName, NamesKnownTypesAndCallsOthersUnknown) {
    EXPECT_EQ(PropTypeName(0x001F), "UTF-16 Unicode string");
    EXPECT_EQ(PropTypeName(0x0002), "Integer 16-bit signed");
    EXPECT_EQ(PropTypeName(0x1102), "Array of Binary data values");
    EXPECT_EQ(PropTypeName(0x0048), "GUID (128-bit)");
    EXPECT_EQ(PropTypeName(0x0008), "Unknown");
    EXPECT_EQ(PropTypeName(0xFFFF), "Unknown");
}

// name becomes the test's name suffix; bytes are the raw value stored in the bag, expected the
// whole text.
struct ValueCase {
    const char* name;
    std::uint16_t type;
    std::vector<std::uint8_t> bytes;
    std::string expected;
};

class FormatPropValueTest : public ::testing::TestWithParam<ValueCase> {};

// Every case stores its bytes under identifier 0x6000 and formats the bag's first node; the bag
// and identifier go along because numbers are looked up by identifier.
TEST_P(FormatPropValueTest, GivesTheValueText) {
    const ValueCase& c = GetParam();
    CPropertyBag bag;
    bag.AddValue(0x6000, c.type, c.bytes);
    EXPECT_EQ(FormatPropValue(bag.Nodes().front(), bag, 0x6000, c.type), c.expected);
}

// Worked cases: a 4-byte cell F9 FF 00 00 keeps its low 16 bits, 0xFFF9, read signed as -7, while
// 8 bytes for an Int16 give "0"; currency 1234567 divided by 10000 is 123.4567; a 64-bit 42 is
// padded to five digits; a Boolean takes its first byte, so 0x100 in four bytes is FALSE, yet
// eight bytes with a first byte of 1 are FALSE too; a time at midnight drops its clock part;
// binary puts its first byte alone on a line.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatPropValueTest,
    ::testing::Values(
        ValueCase{"Null", 0x0001, {}, "NULL"},
        // A 16-bit integer is signed.
        ValueCase{"Int16Negative", 0x0002, Le(0xFFFF, 2), "-1"},
        ValueCase{"Int16Positive", 0x0002, Le(300, 2), "300"},
        ValueCase{"Int16InAContextCell", 0x0002, Le(0xFFF9, 4), "-7"},
        ValueCase{"Int16WrongSize", 0x0002, Le(7, 8), "0"},
        ValueCase{"Int32Negative", 0x0003, Le(0xFFFFFFFE, 4), "-2"},
        ValueCase{"Float", 0x0004, Le(0x3FC00000, 4), "1.500000"},
        // A double shows as a number, not its raw bits.
        ValueCase{"Double", 0x0005, DoubleBytes(2.25), "2.25"},
        ValueCase{"DoubleNegative", 0x0005, DoubleBytes(-1e-3), "-0.001"},
        // Currency counts ten-thousandths.
        ValueCase{"Currency", 0x0006, Le(12, 8), "0.0012"},
        ValueCase{"CurrencyWhole", 0x0006, Le(1234567, 8), "123.4567"},
        ValueCase{"CurrencyNegative", 0x0006, Le(static_cast<std::uint64_t>(-25000), 8), "-2.5000"},
        ValueCase{"Int64Negative", 0x0014, Le(static_cast<std::uint64_t>(-5), 8), "-0005"},
        ValueCase{"Int64Padded", 0x0014, Le(42, 8), "00042"},
        ValueCase{"BooleanTrue", 0x000B, {1}, "TRUE"},
        ValueCase{"BooleanInAContextCell", 0x000B, Le(1, 4), "TRUE"},
        ValueCase{"BooleanFalseInAContextCell", 0x000B, Le(0x100, 4), "FALSE"},
        ValueCase{"BooleanInEightBytes", 0x000B, Le(1, 8), "FALSE"},
        ValueCase{"FileTimeMidnight", 0x0040, Le(testing::FileTimeOf(2011, 3, 15, 0, 0), 8), "3/15/2011"},
        ValueCase{"FileTimeAfternoon", 0x0040, Le(testing::FileTimeOf(2011, 3, 15, 14, 5), 8),
                  "3/15/2011 2:05:00 PM"},
        ValueCase{"FileTimeTopBit", 0x0040, Le(0x8000000000000000ull, 8), ""},
        ValueCase{"Utf8String", 0x001E, {'a', 'b', 0}, "ab"},
        ValueCase{"Binary", 0x0102, {0x0A, 0xFF}, "0A \r\nFF "},
        ValueCase{"UnknownType", 0x0008, {1, 2}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Both nodes carry 0x6000; formatting the second one still shows the first node's number, 1, not
// its own 2.
TEST(FormatPropValue, TakesNumbersFromTheFirstNodeWithTheIdentifier) {
    CPropertyBag bag;
    bag.AddValue(0x6000, 0x0003, Le(1, 4));
    bag.AddValue(0x6000, 0x0003, Le(2, 4));
    EXPECT_EQ(FormatPropValue(bag.Nodes()[1], bag, 0x6000, 0x0003), "1");
}

// Twenty bytes make three lines: one byte, then sixteen, then the last three; each byte is two
// digits and a space, each full line ends in CRLF.
TEST(FormatPropHex, PutsOneByteOnTheFirstLineThenSixteen) {
    std::vector<std::uint8_t> bytes(20);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    CPropertyBag bag;
    bag.AddValue(0x6000, 0x0102, bytes);
    EXPECT_EQ(FormatPropHex(bag.Nodes().front()),
              "00 \r\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \r\n11 12 13 ");
}

// Each "AB " holds one 'B', so 1001 of them means 1001 of the 5000 bytes shown; they take 1 + 62 *
// 16 + 8 bytes, so 63 CRLFs of two characters. A binary value's text is this same dump.
TEST(FormatPropHex, ShowsTheFirst1001BytesOfAValueKeptInAFile) {
    testing::ScratchFolder scratch;
    const auto path = scratch.Write("big.Bin", std::vector<std::uint8_t>(5000, 0xAB));
    CPropertyBag bag;
    bag.AddFileValue(0x6000, 0x0102, path);
    const std::string hex = FormatPropHex(bag.Nodes().front());
    EXPECT_EQ(std::count(hex.begin(), hex.end(), 'B'), 1001);
    EXPECT_EQ(hex.size(), 1001 * 3 + 63 * 2);
    EXPECT_EQ(FormatPropValue(bag.Nodes().front(), bag, 0x6000, 0x0102), hex);
}

// The file is read as UTF-16 little-endian; every LF becomes CRLF and a CR before it stays, so
// "one\r\n" ends "\r\r\n", and the last line gets CRLF too.
TEST(ReadTextFileLines, EndsEveryLineWithCrLfAndKeepsACarriageReturn) {
    testing::ScratchFolder scratch;
    const std::u16string text = u"one\r\ntwo\nthree";
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    EXPECT_EQ(ReadTextFileLines(scratch.Write("body.txt", bytes)), "one\r\r\ntwo\r\nthree\r\n");
    // A file that cannot be read gives an empty text, not an error.
    EXPECT_EQ(ReadTextFileLines(scratch.Path() / "missing.txt"), "");
}

// The map sends LID 0x8005 to identifier 0x8000, so that row must show 0x8005; the stale row
// proves the grid is cleared once before filling.
TEST(FillPropertyGrid, ListsEveryPropertyButTheDeliveryTimeWithItsValueFile) {
    testing::ScratchFolder scratch;
    CNamedPropMap named;
    named.AddEntry(0x8005, 0, "00062004-0000-0000-C000-000000000046");  // file identifier 0x8000
    CPropertyBag bag;
    const std::vector<std::uint8_t> subject = {'H', 0, 'i', 0};
    bag.AddValue(0x0037, 0x001F, subject);
    bag.AddValue(0x0E06, 0x0040, Le(1, 8));
    bag.AddValue(0x8000, 0x001F, subject);
    bag.AddValue(0x6001, 0x0102, std::vector<std::uint8_t>{1, 2, 3});
    bag.AddValue(0x6001, 0x0102, std::vector<std::uint8_t>{4, 5});  // the same tag again
    bag.AddValue(0x6002, 0x0003, std::vector<std::uint8_t>{});       // no bytes: no value file
    testing::RecordingPropertyGrid grid;
    grid.rows.push_back({"stale", "", "", "", {}});

    // Value files are written under the scratch folder given here.
    FillPropertyGrid(grid, bag, named, scratch.Path());

    EXPECT_EQ(grid.clear_calls, 1);
    // Six values, five rows: only the delivery time (0x0E06) is left out, and the order of the bag
    // stays.
    ASSERT_EQ(grid.rows.size(), 5u);
    EXPECT_EQ(grid.FindTag("0x0E060040"), nullptr);
    const PropertyRow& first = grid.rows[0];
    EXPECT_EQ(first.tag, "0x0037001F");
    EXPECT_EQ(first.type, "UTF-16 Unicode string");
    EXPECT_EQ(first.data, "Hi");
    EXPECT_EQ(testing::ReadAllBytes(first.file), subject);
    // A named property shows its LID.
    EXPECT_EQ(grid.rows[1].tag, "0x8005001F");
    EXPECT_EQ(grid.rows[1].name, GetPropertyName(0x8005));
    // Two rows with one tag keep separate files with their own bytes.
    ASSERT_FALSE(grid.rows[2].file.empty());
    ASSERT_FALSE(grid.rows[3].file.empty());
    EXPECT_NE(grid.rows[2].file, grid.rows[3].file);
    EXPECT_EQ(testing::ReadAllBytes(grid.rows[2].file), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(testing::ReadAllBytes(grid.rows[3].file), (std::vector<std::uint8_t>{4, 5}));
    // The empty 0x6002 value still gets a row, but no file.
    EXPECT_TRUE(grid.rows[4].file.empty());
}

}  // namespace
}  // namespace pst

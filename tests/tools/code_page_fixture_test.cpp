// ANSI files whose 8-bit text is Cyrillic (Windows-1251) or Japanese (CP932):
// copies of the ANSI sample file whose calendar item has its subject, sender
// and body rewritten in that code page, with the item's code page properties
// (0x3FFD, 0x3FDE) naming it, or taken away so that the user's locale decides.
// scan_dump lists, opens and saves them as TXT under a chosen locale; the
// message files are read back with Python's email package.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ndb/block_codec.h"
#include "platform/code_page.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/scoped_locale.h"

namespace pst {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;

constexpr std::uint32_t kCodePagePermuteMethod = 1;

std::vector<std::uint8_t> CodePageTextBytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> CodePagePermuteEncoded(std::vector<std::uint8_t> bytes) {
    EncodeBlock(bytes.data(), bytes.size(), 0, kCodePagePermuteMethod);
    return bytes;
}

// Replaces every stored copy of old_plain (the sample file's blocks are
// permute-encoded, which maps each byte on its own) by new_plain of the same
// length; the number of copies replaced.
int CodePageReplaceStored(std::vector<std::uint8_t>& image, const std::vector<std::uint8_t>& old_plain,
                  const std::vector<std::uint8_t>& new_plain) {
    EXPECT_EQ(old_plain.size(), new_plain.size());
    const std::vector<std::uint8_t> from = CodePagePermuteEncoded(old_plain), to = CodePagePermuteEncoded(new_plain);
    int count = 0;
    for (auto at = image.begin(); (at = std::search(at, image.end(), from.begin(), from.end())) != image.end();) {
        std::copy(to.begin(), to.end(), at);
        at += static_cast<std::ptrdiff_t>(to.size());
        ++count;
    }
    return count;
}

// A property context record: id, type, 4-byte value.
std::vector<std::uint8_t> CodePageInt32Record(std::uint16_t id, std::uint32_t value) {
    return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0x03, 0x00,
            static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

struct CodePageCase {
    const char* name;
    const char* locale;  // the user's, while the file is read
    const char* charset;
    std::uint32_t code_page;
    bool item_names_it;  // 0x3FFD and 0x3FDE name the code page; else they are taken away
    std::string subject, sender, body;
};

void PrintTo(const CodePageCase& c, std::ostream* out) { *out << c.name; }

// The same text once in the code page, padded with dots to length bytes.
struct CodePageFittedText {
    std::vector<std::uint8_t> stored;
    std::string utf8;
};

CodePageFittedText CodePageFit(const std::string& utf8, const char* charset, std::size_t length) {
    const std::optional<std::string> encoded = Utf8ToCodePage(utf8, charset);
    EXPECT_TRUE(encoded.has_value()) << utf8;
    EXPECT_LE(encoded->size(), length) << utf8;
    const std::size_t pad = length - std::min(length, encoded->size());
    CodePageFittedText fitted{CodePageTextBytes(*encoded), utf8 + std::string(pad, '.')};
    fitted.stored.resize(length, '.');
    return fitted;
}

struct CodePagePatchedFile {
    fs::path path;
    std::string subject, sender, body;  // as UTF-8
};

CodePagePatchedFile WriteCodePageCopy(const CodePageCase& c, const fs::path& folder) {
    std::vector<std::uint8_t> image = testing::ReadAllBytes(testing::FixturePath("ansi-small.pst"));
    const std::string old_subject = "Updated: Olympus training for new hires";
    const std::string old_sender = "Cyndy Foulkrod";
    const std::string old_body = "Patty will provide Olympus training";  // in the text and HTML bodies
    const CodePageFittedText subject = CodePageFit(c.subject, c.charset, old_subject.size());
    const CodePageFittedText sender = CodePageFit(c.sender, c.charset, old_sender.size());
    const CodePageFittedText body = CodePageFit(c.body, c.charset, old_body.size());
    EXPECT_GT(CodePageReplaceStored(image, CodePageTextBytes(old_subject), subject.stored), 0);
    EXPECT_GT(CodePageReplaceStored(image, CodePageTextBytes(old_sender), sender.stored), 0);
    EXPECT_EQ(CodePageReplaceStored(image, CodePageTextBytes(old_body), body.stored), 2);
    // The HTML body's own meta charset (iso-8859-1) would name the wrong one.
    EXPECT_EQ(CodePageReplaceStored(image, CodePageTextBytes("charset=iso-8859-1"), CodePageTextBytes("charsex=iso-8859-1")), 1);
    // The item's code pages: Windows-1252 and ISO-8859-1 in the sample file.
    const std::vector<std::uint8_t> message_cp = CodePageInt32Record(0x3FFD, 1252), internet_cp = CodePageInt32Record(0x3FDE, 28591);
    if (c.item_names_it) {
        EXPECT_EQ(CodePageReplaceStored(image, message_cp, CodePageInt32Record(0x3FFD, c.code_page)), 1);
        EXPECT_EQ(CodePageReplaceStored(image, internet_cp, CodePageInt32Record(0x3FDE, c.code_page)), 1);
    } else {
        // Other identifiers the item does not have, in the same place of the key order.
        EXPECT_EQ(CodePageReplaceStored(image, message_cp, CodePageInt32Record(0x3FFC, 1252)), 1);
        EXPECT_EQ(CodePageReplaceStored(image, internet_cp, CodePageInt32Record(0x3FDF, 28591)), 1);
    }
    const fs::path path = folder / (std::string(c.name) + ".pst");
    testing::WriteAllBytes(path, image);
    return {path, subject.utf8, sender.utf8, body.utf8};
}

std::vector<std::string> CodePageSplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
}

// Subject, From and the text of every text part of a message file, one per
// line, as Python's email package decodes them.
std::string CodePageReadMessageWithPython(const fs::path& file) {
    const auto run = RunProgram(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
         "out = ['SUBJECT\\t' + str(m['subject']), 'FROM\\t' + str(m['from'])]\n"
         "for part in m.walk():\n"
         "  if part.get_content_maintype() == 'text':\n"
         "    out.append('PART\\t' + part.get_content_type() + '\\t' + part.get_content().replace('\\r', ' ').replace('\\n', ' '))\n"
         "sys.stdout.buffer.write('\\n'.join(out).encode('utf-8'))\n",
         file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

class CodePageFiles : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePageFiles, ListOpenAndSaveInTheRightCodePage) {
    const CodePageCase& c = GetParam();
    testing::ScratchFolder scratch;
    const CodePagePatchedFile file = WriteCodePageCopy(c, scratch.Path());
    testing::ScopedLocale locale(c.locale);  // scan_dump and the engine program inherit it

    // The listing row and the opened item's message file.
    const fs::path opened = scratch.Path() / "opened";
    fs::create_directories(opened);
    const auto open_run = RunProgram({PSTR_SCAN_DUMP, "--open", opened.string(), file.path.string()});
    ASSERT_EQ(open_run.exit_code, 0) << open_run.out << open_run.err;
    int listed = 0;
    std::string open_number;
    std::stringstream lines(open_run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = CodePageSplitTabs(line);
        if (fields.size() >= 6 && fields[0] == "ITEM" && fields[1].ends_with("Calendar")) {
            ++listed;
            EXPECT_EQ(fields[4], file.sender) << line;
            EXPECT_EQ(fields[5], file.subject) << line;
        }
        if (fields.size() >= 5 && fields[0] == "OPEN" && fields[2].ends_with("Calendar")) {
            open_number = fields[1];
            EXPECT_EQ(fields[4], file.subject) << line;
        }
    }
    EXPECT_EQ(listed, 1) << open_run.out;
    ASSERT_FALSE(open_number.empty()) << open_run.out;
    const std::string message = CodePageReadMessageWithPython(opened / (open_number + ".eml"));
    EXPECT_NE(message.find("SUBJECT\t" + file.subject + "\n"), std::string::npos) << message;
    EXPECT_NE(message.find("FROM\t" + file.sender), std::string::npos) << message;
    EXPECT_NE(message.find(file.body), std::string::npos) << message;

    // A TXT file saved through the engine program.
    const fs::path saved = scratch.Path() / "saved";
    fs::create_directories(saved);
    const auto save_run = RunProgram({PSTR_SCAN_DUMP, "--save", "txt", saved.string(), file.path.string()});
    ASSERT_EQ(save_run.exit_code, 0) << save_run.out << save_run.err;
    std::vector<fs::path> texts;
    for (const auto& entry : fs::recursive_directory_iterator(saved)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") texts.push_back(entry.path());
    }
    ASSERT_EQ(texts.size(), 1u) << save_run.out;
    const std::vector<std::uint8_t> bytes = testing::ReadAllBytes(texts.front());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("Subject:\t" + file.subject + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("From:\t" + file.sender), std::string::npos) << text;
    EXPECT_NE(text.find(file.body), std::string::npos) << text;
}

const std::string kRussianSubject = "\u041e\u0431\u043d\u043e\u0432\u043b\u0435\u043d\u043e: "
                                    "\u043e\u0431\u0443\u0447\u0435\u043d\u0438\u0435 \u043d\u043e\u0432\u044b\u0445 "
                                    "\u0441\u043e\u0442\u0440\u0443\u0434\u043d\u0438\u043a\u043e\u0432";
const std::string kRussianSender = "\u0410\u043d\u0434\u0440\u0435\u0439 \u0421\u043c\u0438\u0440\u043d\u043e\u0432";
const std::string kRussianBody = "\u041f\u0451\u0442\u0440 \u043f\u0440\u043e\u0432\u0435\u0434\u0451\u0442 "
                                 "\u043e\u0431\u0443\u0447\u0435\u043d\u0438\u0435";
// Kanji and katakana whose second byte in CP932 is 0x5C, the backslash.
const std::string kJapaneseSubject = "\u8868\u793a\uff1a\u65b0\u5165\u793e\u54e1\u7814\u4fee\u306e\u304a\u77e5"
                                     "\u3089\u305b";
const std::string kJapaneseSender = "\u8868\u793a\u30c6\u30b9\u30c8\u592a\u90ce";
const std::string kJapaneseBody = "\u30bd\u30d5\u30c8\u7814\u4fee\u3092\u884c\u3044\u307e\u3059";

INSTANTIATE_TEST_SUITE_P(
    AnsiSample, CodePageFiles,
    ::testing::Values(
        CodePageCase{"CyrillicNamedByTheItem", "en_US.UTF-8", "CP1251", 1251, true, kRussianSubject, kRussianSender,
                     kRussianBody},
        CodePageCase{"CyrillicFromTheLocale", "ru_RU.UTF-8", "CP1251", 1251, false, kRussianSubject, kRussianSender,
                     kRussianBody},
        CodePageCase{"JapaneseNamedByTheItem", "C", "CP932", 932, true, kJapaneseSubject, kJapaneseSender,
                     kJapaneseBody},
        CodePageCase{"JapaneseFromTheLocale", "ja_JP.UTF-8", "CP932", 932, false, kJapaneseSubject, kJapaneseSender,
                     kJapaneseBody}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pst

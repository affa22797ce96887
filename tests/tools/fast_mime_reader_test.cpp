// The engine's fast MIME reader against the MIME library's: equal facts on
// every message the program composes from the sample files (intact and
// damaged copies), a fallback on every form it does not read with
// certainty, and its own decoders equal to the library's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <vmime/utility/inputStreamStringAdapter.hpp>
#include <vmime/vmime.hpp>

#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "tools/pst_engine/fast_mime_reader.h"
#include "tools/pst_engine/mime_facts.h"

namespace pst::engine_process {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;

// Builds a readable dump of the facts for failure messages. Recipients are shown only as counts, a
// missing date as "none", a missing content id as "-", and each part's contents as a byte count.
std::string DescribeFacts(const MimeFacts& facts) {
    std::string out = "parsed=" + std::to_string(facts.parsed) + " subject=" + facts.subject +
                      " from=" + FormatMailbox(facts.from) + " to=" + std::to_string(facts.to.size()) +
                      " cc=" + std::to_string(facts.cc.size()) + " bcc=" + std::to_string(facts.bcc.size()) +
                      " date=" + (facts.date ? std::to_string(*facts.date) : "none") + "\n";
    for (const MimeLeafPart& part : facts.parts) {
        out += "  " + part.type + "/" + part.subtype + " charset=" + part.charset + " name=" + part.file_name +
               " attachment=" + std::to_string(part.attachment_disposition) +
               " id=" + part.content_id.value_or("-") + " bytes=" + std::to_string(part.Contents().size()) + "\n";
    }
    return out;
}

// Shared through a reference by all calls for one source, including the recursive ones for
// attached messages, so the totals cover every message compared.
struct ReaderTally {
    int fast = 0;
    int fallback = 0;
};

// Compares the readers on a message and, the same way, on every message
// attached to it; counts how often the fast reader answered.
void ExpectReadersAgree(std::string_view text, const std::string& where, ReaderTally& tally, int depth = 0) {
    // The fast reader first: it must not lean on settings the library's
    // reader makes (run alone, the test's first message shows it).
    const auto fast = ReadMimeFactsFast(text);
    // The library's reading is always made. It is the value compared against, and its parts drive
    // the recursion.
    const MimeFacts library = ReadMimeFactsWithLibrary(text);
    if (!fast) {
        // The post-increment prints only when the count was 0, 1 or 2 before the call, so at most
        // three fallbacks per tally are named.
        if (tally.fallback++ < 3) std::printf("left to the library: %s\n", where.c_str());
    } else {
        ++tally.fast;
        // The facts must match as a whole; the dumps show each side only when they do not.
        EXPECT_TRUE(*fast == library) << where << "\nfast:\n"
                                      << DescribeFacts(*fast) << "library:\n"
                                      << DescribeFacts(library);
    }
    // Stops at eight levels of attached messages so that deep nesting cannot make the recursion
    // unbounded.
    if (depth >= 8) return;
    // The walk follows the library's parts, so attached messages are still compared when the fast
    // reader declined the outer message.
    for (const MimeLeafPart& part : library.parts) {
        if (part.type == "message" && part.subtype == "rfc822") {
            ExpectReadersAgree(part.Contents(), where + " (attached message)", tally, depth + 1);
        }
    }
}

// Every message the program composes from a source file: its EML save.
ReaderTally CompareOnSavedMessages(const fs::path& source, const fs::path& folder) {
    const auto run = RunProgram({PSTR_SCAN_DUMP, "--save", "eml", folder.string(), source.string()});
    // Only an exit code of -1 fails the test. Any other code, including a nonzero one from a
    // damaged source, lets the comparison go on over whatever EML files were written.
    EXPECT_NE(run.exit_code, -1) << run.err;
    ReaderTally tally;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // The walk is recursive because the saves may lie in nested folders; any file that is not
        // a regular .eml file is passed over.
        if (!entry.is_regular_file() || entry.path().extension() != ".eml") continue;
        ExpectReadersAgree(testing::ReadAllText(entry.path()), entry.path().string(), tally);
    }
    return tally;
}

TEST(FastMimeReader, ReadsEveryComposedMessageOfTheSampleFilesAsTheLibraryDoes) {
    testing::ScratchFolder scratch;
    ReaderTally intact;
    ReaderTally damaged;
    for (const std::string& name : testing::AllFixtureNames()) {
        const fs::path source = testing::FixturePath(name);
        const ReaderTally tally = CompareOnSavedMessages(source, scratch.Path() / ("intact-" + name));
        intact.fast += tally.fast;
        intact.fallback += tally.fallback;

        std::vector<std::uint8_t> bytes = testing::ReadAllBytes(source);
        // The cut copy keeps the first 70 percent; a 1000-byte file, for example, keeps 700 bytes.
        bytes.resize(bytes.size() * 7 / 10);
        const fs::path cut = scratch.Write("cut-" + name, bytes);
        ReaderTally more = CompareOnSavedMessages(cut, scratch.Path() / ("saved-cut-" + name));
        damaged.fast += more.fast;
        damaged.fallback += more.fallback;

        const std::vector<std::uint8_t> wiped_bytes = testing::BytesWithNodeTreeRootWiped(source);
        // An empty result means no wiped copy is made for this sample, so it only gets the intact
        // and cut runs.
        if (wiped_bytes.empty()) continue;
        const fs::path wiped = scratch.Write("wiped-" + name, wiped_bytes);
        more = CompareOnSavedMessages(wiped, scratch.Path() / ("saved-wiped-" + name));
        damaged.fast += more.fast;
        damaged.fallback += more.fallback;
    }
    // The fast reader must read what the program composes, not hand it all back.
    EXPECT_GT(intact.fast, 100);
    // Allows at most one fallback for every twenty fast readings of intact saves: with 200 fast
    // readings, at most 10 fallbacks.
    EXPECT_LE(intact.fallback * 20, intact.fast) << intact.fallback << " of " << intact.fast + intact.fallback;
    // Damaged sources must still give over 100 fast readings, but no ratio is required of them.
    EXPECT_GT(damaged.fast, 100);
    std::printf("fast reader: intact %d read, %d left to the library; damaged %d read, %d left\n", intact.fast,
                intact.fallback, damaged.fast, damaged.fallback);
}

// Messages in forms the fast reader must read as the library does, or
// leave to it; each is also read after every cut of its text.
TEST(FastMimeReader, HandMadeMessagesReadAsTheLibraryReadsThem) {
    // The last message is built with an explicit length of 181 so that its embedded NUL byte stays
    // in the string instead of ending the literal.
    const std::vector<std::string> messages = {
        "",
        "\r\n",
        "\r\n\r\nSubject: after blank lines\r\nFrom: a@b.c\r\n\r\nbody",
        "Subject: plain\r\nFrom: \"Ann Lee\" <ann@example.com>\r\nTo: bob@example.com, \"C, D\" <cd@example.com>\r\n"
        "Cc: group: x@y.z, w@y.z;\r\nDate: Tue, 30 Jan 2001 12:44:00 +0100\r\n\r\nbody\r\n",
        "subject: =?utf-8?B?w6nDqA==?= and =?iso-8859-1?Q?caf=E9?=\r\n folded\r\nfrom: Carl Carter <Carl Carter/NA/Enron@Enron>\r\n\r\nx",
        "Subject:\r\n starts folded\r\n\r\nbody",
        "Subject:\n starts folded\n\nbody",
        "Subject:\r\n x\nFrom: a@b.c\r\n\r\nbody",
        "Content-Type: image/png\r\nContent-Id: \r\n <a-long-content-id@example.com>\r\n\r\nx",
        "Subject: trailing   \r\n   \r\nBody after a blank continuation",
        "Subject: bare\rcarriage\r\n\r\nbody",
        " leading: blank\r\n\r\nbody",
        "no colon line\r\nSubject: x\r\n\r\nbody",
        "Subject : spaced name\r\n\r\nbody",
        "Subject::two colons\r\nTo: a@b.c\r\n\r\nbody",
        // Malformed encoded words on which the library fails (and then reads
        // nothing of the message), in a field the engine does not use, in a
        // part's header and in a preamble.
        "X-Topic: =?x?B?wqA=qA==?==?y?B?u?=\r\nSubject: s\r\nFrom: a@b.c\r\n\r\nbody",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Topic: =?x?B?wqA=qA==?==?y?B?u?=\r\n\r\none\r\n--b--\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n=?x?B?wqA=qA==?==?y?B?u?=\r\n--b\r\n\r\none\r\n--b--\r\n",
        "Subject: =?utf-8?B?w6k=?==?utf-8?B?w6k=?=\r\nTo: =?utf-8?Q?Z=C3=B6e?= <zoe@example.com>\r\n\r\nbody",
        "Subject: : colon after a blank\r\n\r\nbody",
        "Subject: LF only\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\ncaf=E9=\nsoft",
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
        "text\r\n--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-ID: <id1@x>\r\n\r\nAAECAwQF\r\n--b1--\r\nepilogue\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b \r\n\r\ntwo\r\n--b--\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--bb\r\n\r\ntwo\r\n--b--\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nunclosed\r\n",
        "Content-Type: multipart/mixed\r\n\r\n--guess\r\n\r\nx\r\n--guess--\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n",
        "Content-Type: multipart/alternative; boundary=o\r\n\r\n--o\r\nContent-Type: multipart/related; boundary=i\r\n\r\n"
        "--i\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n--i\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-ID: <p1>\r\n\r\niVBORw0KGgo=\r\n--i--\r\n--o\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n--o--\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 a\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: BASE64\r\n\r\nQUJD\r\nRA==\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJ*D\r\n==RA\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\na=3d=3Db=\r\n=ZZ=\r",
        "Content-Type: application/x; name*0*=utf-8''%C3%A9t; name*1=\"e.txt\"\r\n\r\nx",
        // 8-bit parameter values: the library reads a part's header with
        // other settings than the message's own.
        "Content-Type: application/x\r\nContent-Disposition: attachment; filename=\"a.b\x95\x91\xdd\xf2\"\r\n\r\nx",
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: application/x; name=\"\xc3\xa9\"\r\n"
        "Content-Disposition: attachment; filename=\"a.b\x95\x91\xdd\xf2\"\r\n\r\nx\r\n--b1--\r\n",
        "Content-Type: text/plain;\r\n charset=\"windows-1252\"\r\nContent-Disposition: inline;\r\n filename=\"=?utf-8?Q?r=C3=A9sum=C3=A9.txt?=\"\r\n\r\nx",
        // Parts carried unencoded: NULs, lone carriage returns and line
        // feeds, lines that start like a delimiter, a part that ends in a
        // carriage return.
        std::string("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                    "\0\r\r\n--c\r\n\n\r\r\n--b\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n"
                    "\r\n\r\n\r\r\n--b--\r\n", 181),
    };
    ReaderTally tally;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::string& text = messages[i];
        // Each message is tried at every prefix length, from the empty string (cut 0) to the whole
        // text (cut equal to the size).
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            ExpectReadersAgree(std::string_view(text).substr(0, cut), "message " + std::to_string(i) + " cut at " +
                               std::to_string(cut), tally);
        }
    }
    // Both paths must be taken: the list holds messages the fast reader answers and messages it
    // leaves to the library.
    EXPECT_GT(tally.fast, 0);
    EXPECT_GT(tally.fallback, 0);
}

TEST(FastMimeReader, AnswersNothingForFormsItDoesNotReadWithCertainty) {
    const std::vector<std::string> uncertain = {
        " leading: blank\r\n\r\nbody",
        "no colon line\r\nSubject: x\r\n\r\nbody",
        "Subject: bare\rcarriage\r\n\r\nbody",
        "Subject:\n starts folded\n\nbody",
        "Subject:\r\n x\nFrom: a@b.c\r\n\r\nbody",
        "Subject: x\r\n   \r\nbody",
        "Content-Type: multipart/mixed\r\n\r\n--guess\r\n\r\nx\r\n--guess--\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nunclosed\r\n",
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--bb\r\n\r\ntwo\r\n--b--\r\n",
        "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 a\r\n",
        "X-Topic: =?x?B?wqA=qA==?==?y?B?u?=\r\nSubject: s\r\n\r\nbody",
        "\r\nSubject: after a blank line\r\n\r\nbody",
    };
    // For these texts, agreeing with the library is not enough; the fast reader must give no
    // answer at all.
    for (const std::string& text : uncertain) EXPECT_FALSE(ReadMimeFactsFast(text).has_value()) << text;
}

TEST(FastMimeReader, DecodersEqualTheLibrarysWhereTheyDecodeAndRefuseTheRest) {
    struct Case {
        std::string encoded;
        bool base64;
        // Marks whether the decoder must accept the text; when it does, its output is also checked
        // against the library's.
        bool strict;  // whether the fast decoder takes it
    };
    // Refusals include a partial group ("QUJ"), '=' inside a group, a space, data after the
    // padding, lower-case hex and a trailing '=' in quoted-printable, and a soft break ended by a
    // lone CR. Padding may run on across a line break ("Sw=\r\n=").
    const std::vector<Case> cases = {
        {"", true, true},
        {"QUJD", true, true},
        {"QUJDRA==", true, true},
        {"QUJDREU=\r\n", true, true},
        {"QUJD\r\nREVG\r\nRw==", true, true},
        {"QUJ", true, false},
        {"QU=D", true, false},
        {"QUJD RA==", true, false},
        {"QUJDRA==QUJD", true, false},
        {"=", true, false},
        // Whole groups run on until a line break, a bad letter or the padding.
        {"QUJDREVGR0hJ\nSktM", true, true},
        {"QUJDREVGR0\r\nhJSktM", true, true},
        {"QUJDREVG\r\n\r\nR0hJ==", true, false},
        {"QUJDREVGR0hJSw==\r\n", true, true},
        {"QUJDREVGR0hJSw=\r\n=", true, true},
        {"QUJDREVGR0hJSw==QUJD", true, false},
        {"QUJDREVGR0h-SktM", true, false},
        {"QUJDREVGR0hJSktM\r\nQQ", true, false},
        {"QUJDREVGR0hJSktM\x80QUJD", true, false},
        {"", false, true},
        {"plain text\r\nline two", false, true},
        {"caf=E9 na=C3=AFve=\r\nsoft", false, true},
        {"lf soft=\nbreak", false, true},
        {"lower=e9", false, false},
        {"bad=ZZ", false, false},
        {"end=", false, false},
        {"end=4", false, false},
        {"cr=\rx", false, false},
    };
    for (const Case& test : cases) {
        const auto fast = test.base64 ? DecodeBase64Strictly(test.encoded) : DecodeQuotedPrintableStrictly(test.encoded);
        ASSERT_EQ(fast.has_value(), test.strict) << test.encoded;
        // Filled in advance, so the equality check below shows that the vector's contents are
        // replaced rather than appended to when decoding succeeds.
        std::vector<std::uint8_t> bytes = {1, 2, 3};
        const bool decoded = test.base64 ? DecodeBase64Strictly(test.encoded, bytes)
                                         : DecodeQuotedPrintableStrictly(test.encoded, bytes);
        ASSERT_EQ(decoded, test.strict) << test.encoded;
        if (fast) {
            // The library is consulted only where the fast decoder accepts; what it makes of
            // refused texts does not matter here.
            EXPECT_EQ(*fast, DecodeWithLibrary(test.encoded, test.base64 ? "base64" : "quoted-printable")) << test.encoded;
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *fast) << test.encoded;
        }
    }
    // Every byte value through the library's encoders and back.
    std::string all;
    // Since 7 and 256 share no factor, the first 256 bytes hold every byte value once; the full
    // string is 769 bytes long.
    for (int i = 0; i < 256 * 3 + 1; ++i) all += static_cast<char>((i * 7) % 256);
    // At 76 letters per line, 57 bytes encode to exactly one full line (57 / 3 × 4 = 76), so 57,
    // 58 and 59 cover a full line and one or two letters past it.
    for (const std::size_t length : {0u, 1u, 2u, 3u, 57u, 58u, 59u, 769u}) {
        const std::string bytes = all.substr(0, length);
        for (const char* name : {"base64", "quoted-printable"}) {
            const auto encoder = vmime::encoding(name).getEncoder();
            encoder->getProperties()["maxlinelength"] = 76;
            std::string encoded;
            vmime::utility::inputStreamStringAdapter in(bytes);
            vmime::utility::outputStreamStringAdapter out(encoded);
            encoder->encode(in, out);
            const bool base64 = std::string_view(name) == "base64";
            const auto fast = base64 ? DecodeBase64Strictly(encoded) : DecodeQuotedPrintableStrictly(encoded);
            ASSERT_TRUE(fast.has_value()) << name << " " << length << "\n" << encoded;
            EXPECT_EQ(*fast, bytes) << name << " " << length;
            std::vector<std::uint8_t> into;
            // Starts empty, unlike the vector prefilled in the case loop.
            ASSERT_TRUE(base64 ? DecodeBase64Strictly(encoded, into) : DecodeQuotedPrintableStrictly(encoded, into));
            EXPECT_EQ(std::string(into.begin(), into.end()), bytes) << name << " " << length;
        }
    }
}

// Base64 decoded 64 letters at a time (where the processor can) gives what
// the letter-by-letter decoding gives, and refuses what it refuses: lines
// of 76 and 72 letters and one long line, cut around the 64-letter blocks,
// and a letter that is none put at every place of the first blocks.
TEST(FastMimeReader, Base64DecodedByBlocksEqualsTheDecodingByGroups) {
    // The setter returns the earlier setting. The destructor puts that setting back even when an
    // ASSERT leaves the test early, so later tests keep the decoding mode they expect.
    struct PlainDecodingRestored {
        bool before = AllowVectorBase64Decoding(true);
        ~PlainDecodingRestored() { AllowVectorBase64Decoding(before); }
    } restore;
    // Decodes the same text with block decoding allowed and then with it disallowed, using both
    // entry points. The outcomes must match, and so must the bytes when both decodings succeed,
    // even though one vector starts holding a 7.
    const auto both_ways = [](const std::string& encoded) {
        AllowVectorBase64Decoding(true);
        const auto by_blocks = DecodeBase64Strictly(encoded);
        std::vector<std::uint8_t> into_blocks = {7};
        const bool bytes_by_blocks = DecodeBase64Strictly(encoded, into_blocks);
        AllowVectorBase64Decoding(false);
        const auto by_groups = DecodeBase64Strictly(encoded);
        std::vector<std::uint8_t> into_groups;
        const bool bytes_by_groups = DecodeBase64Strictly(encoded, into_groups);
        EXPECT_EQ(by_blocks, by_groups) << encoded;
        EXPECT_EQ(bytes_by_blocks, bytes_by_groups) << encoded;
        if (bytes_by_blocks && bytes_by_groups) {
            EXPECT_EQ(into_blocks, into_groups) << encoded;
        }
        return by_groups;
    };
    const auto encode = [](const std::string& bytes, std::size_t line_length) {
        const auto encoder = vmime::encoding("base64").getEncoder();
        encoder->getProperties()["maxlinelength"] = line_length;
        std::string encoded;
        vmime::utility::inputStreamStringAdapter in(bytes);
        vmime::utility::outputStreamStringAdapter out(encoded);
        encoder->encode(in, out);
        return encoded;
    };
    std::string all;
    // The mix makes 1200 bytes without a short repeating pattern.
    for (int i = 0; i < 1200; ++i) all += static_cast<char>((i * 151 + i / 256) % 256);
    for (const std::size_t line_length : {76u, 72u, 100000u}) {
        // Unpadded base64 grows by 4/3: 48 bytes give exactly one 64-letter block, 96 give two and
        // 144 give three, while 45 to 57, 97 and 1200 end partway through a block or need padding.
        for (const std::size_t length : {45u, 46u, 47u, 48u, 49u, 50u, 53u, 54u, 55u, 57u, 96u, 97u, 144u, 1200u}) {
            const std::string bytes = all.substr(0, length);
            const std::string encoded = encode(bytes, line_length);
            const auto decoded = both_ways(encoded);
            ASSERT_TRUE(decoded.has_value()) << line_length << " " << length;
            EXPECT_EQ(*decoded, bytes) << line_length << " " << length;
        }
    }
    // 150 bytes encode to 200 letters, so positions below 140 reach into the third 64-letter
    // block. The 76-letter version also puts its line breaks at different places within those
    // blocks.
    const std::string long_line = encode(all.substr(0, 150), 100000);
    const std::string lines = encode(all.substr(0, 150), 76);
    for (const std::string* text : {&long_line, &lines}) {
        for (std::size_t at = 0; at < 140; ++at) {
            for (const char stranger : {'-', '=', '\r', '\n', ' ', '\0', '\x80', '\xc1', '\xff'}) {
                std::string spoiled = *text;
                spoiled[at] = stranger;
                // Only agreement between the two ways is checked; whether each spoiled text is
                // accepted does not matter.
                both_ways(spoiled);
            }
        }
    }
}

// Dates in the plain form are read without the library, every other form
// by it: both readings give the same time, across month, year and leap-day
// ends in every zone direction, and for the forms left to the library.
TEST(FastMimeReader, DatesReadAsTheLibraryReadsThem) {
    // Among the explicit cases are forms other than the plain one, such as a missing day name, a
    // two-digit year, a zone name, extra spaces and a comment, and out-of-range fields and years,
    // for which both readings must agree.
    std::vector<std::string> dates = {
        "Tue, 2 Aug 2016 00:27:12 +0000",
        "2 Aug 2016 00:27:12 +0000",
        "Tue, 02 Aug 2016 00:27:12 -0000",
        "Tue, 2 Aug 2016 00:27:12 +0000 (UTC)",
        "Tue, 2 Aug 2016 00:27:12 GMT",
        "Tue, 2 Aug 16 00:27:12 +0000",
        "Tue, 2 Aug 2016 00:27 +0000",
        "Tue,  2 Aug 2016 00:27:12 +0000",
        "tue, 2 aug 2016 00:27:12 +0000",
        "Tue, 2 August 2016 00:27:12 +0000",
        "Tue, 31 Feb 2016 00:27:12 +0000",
        "Tue, 2 Aug 2016 24:00:00 +0000",
        "Tue, 2 Aug 2016 23:59:60 +0000",
        "Tue, 2 Aug 2016 00:27:12 +0060",
        "Tue, 2 Aug 2016 00:27:12 +00000",
        "Tue, 2 Aug 1601 12:00:00 +0000",
        "Tue, 1 Jan 1602 00:00:00 +0100",
        "Fri, 31 Dec 9999 23:59:59 -2359",
        "Tue, 2 Aug 12016 00:27:12 +0000",
        "Xyz, 2 Aug 2016 00:27:12 +0000",
        "Tue, 2 Aug 2016 00:27:12 +0000 ",
        "",
    };
    // Adds 9 years × 7 days × 7 times = 441 dates, making 463 in all with the 22 above. Each uses
    // "Mon" as the day name whatever the real weekday is.
    for (const int year : {1602, 1899, 1969, 1970, 2000, 2016, 2100, 2400, 9999}) {
        for (const char* day_and_month : {"1 Jan", "31 Jan", "28 Feb", "29 Feb", "1 Mar", "30 Apr", "31 Dec"}) {
            for (const char* time_and_zone : {"00:00:00 +0000", "00:00:01 +1400", "23:59:59 -1200", "12:30:45 +0530",
                                              "00:15:00 -0930", "23:00:00 +2359", "00:59:59 -2359"}) {
                dates.push_back(std::string("Mon, ") + day_and_month + " " + std::to_string(year) + " " + time_and_zone);
            }
        }
    }
    int dated = 0;
    for (const std::string& date : dates) {
        const std::string text = "Subject: s\r\nDate: " + date + "\r\n\r\nbody";
        const auto fast = ReadMimeFactsFast(text);
        // Every one of these messages must get a fast answer; only the date inside it may be read
        // by the library.
        ASSERT_TRUE(fast.has_value()) << date;
        const MimeFacts library = ReadMimeFactsWithLibrary(text);
        EXPECT_EQ(fast->date, library.date) << date;
        if (fast->date) ++dated;
    }
    // Requires more than 300 of the 463 to have a date, so the test cannot pass just because both
    // readers leave the date absent.
    EXPECT_GT(dated, 300);
}

}  // namespace
}  // namespace pst::engine_process

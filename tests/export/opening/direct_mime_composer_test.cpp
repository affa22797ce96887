// The direct message composer writes the same text as the composition
// through the MIME library (multipart boundaries aside, which are random in
// both): for hand-made awkward messages and for every message the items of
// every sample file (and damaged copies of them) compose, viewed and saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <cctype>
#include <random>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "export/opening/direct_mime_composer.h"
#include "platform/base64.h"
#include "export/opening/item_opening.h"
#include "export/opening/mime_message_builder.h"
#include "fakes/recording_fakes.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"
#include "support/listed_rows.h"
#include "support/mime_boundaries.h"
#include "support/mime_parts_check.h"
#include "support/run_program.h"
#include "support/test_time.h"

namespace pst {
namespace {

namespace col = item_list_column;

// The message both ways: the library's text, and the direct text (nothing
// when the direct composer leaves the message to the library).
struct BothTexts {
    // The library's text; the test always expects it.
    std::optional<std::string> library;
    // Empty when the direct composer leaves the message to the library.
    std::optional<std::string> direct;
};

// The error text of both calls goes to one string that is never read; the caller checks only which
// texts came back.
BothTexts ComposeBothWays(const MhtRequest& request) {
    std::string error;
    BothTexts texts;
    texts.library = MimeMessageBuilder(MimeComposition::kLibrary).ComposeMessage(request, error);
    texts.direct = MimeMessageBuilder(MimeComposition::kDirectOnly).ComposeMessage(request, error);
    return texts;
}

std::vector<std::uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// One hand-made case: what differs from a plain message, and whether the
// direct composer is expected to write it itself.
struct AwkwardCase {
    const char* what;
    bool direct;
    // Alters a plain message; the scratch folder holds any attachment files the case writes.
    std::function<void(MhtRequest&, const testing::ScratchFolder&)> shape;
};

void Attach(MhtRequest& request, const testing::ScratchFolder& scratch, const std::string& name,
            const std::string& tag, const std::string& data, const std::string& content_id = {}) {
    // Names each file by the attachment count so far (att0, att1, …), so each attachment in a
    // request gets its own file.
    const std::string file = "att" + std::to_string(request.attachments.Size());
    request.attachments.Append(tag, name, scratch.Write(file, BytesOf(data)), content_id);
}

std::string Repeated(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Built once and shared by every call; only the colon charset and the content id with two at signs
// are expected to be declined by the direct composer.
const std::vector<AwkwardCase>& AwkwardCases() {
    static const std::vector<AwkwardCase> cases = {
        {"a plain message", true, [](MhtRequest&, const auto&) {}},
        {"an empty body and subject", true, [](MhtRequest& r, const auto&) { r.body_text.clear(); r.subject.clear(); }},
        {"a long ASCII subject", true,
         [](MhtRequest& r, const auto&) { r.subject = "Re: " + Repeated("quarterly numbers for the west region ", 5) + "end"; }},
        {"subjects that end at the fold", true,
         [](MhtRequest& r, const auto&) { r.subject = Repeated("abcdefg ", 8) + "abcdefghi jk"; }},
        {"a subject that ends in a blank", true, [](MhtRequest& r, const auto&) { r.subject = "Synchronization Log: "; }},
        {"a subject with two blanks together", true, [](MhtRequest& r, const auto&) { r.subject = "a  b "; }},
        {"a non-ASCII subject", true, [](MhtRequest& r, const auto&) { r.subject = "Привет, мир: отчёт"; }},
        {"a subject with an encoded-word marker", true, [](MhtRequest& r, const auto&) { r.subject = "a =?b?= c"; }},
        {"a subject with line breaks and tabs", true,
         [](MhtRequest& r, const auto&) { r.subject = "one\r\ntwo\tthree"; }},
        {"a subject with a word longer than a line", true,
         [](MhtRequest& r, const auto&) { r.subject = "see " + Repeated("x", 90); }},
        {"a sender with a non-ASCII name", true,
         [](MhtRequest& r, const auto&) { r.sender = {"Jürgen Groß", "jg@example.de"}; }},
        {"a sender without a domain", true,
         [](MhtRequest& r, const auto&) { r.sender = {"Exchange User", "/O=ORG/OU=SITE/CN=USER"}; }},
        {"copied transport headers", true,
         [](MhtRequest& r, const auto&) {
             // Duplicates of fields the composer writes, in odd case and with blank values, beside
             // a header of 40 repeated words; both compositions must treat them alike.
             r.transport_headers =
                 "Received: from mail.example.com (mail.example.com [10.0.0.1]) by mx.example.org with ESMTP id "
                 "abc123 for <bob@example.org>; Mon, 1 Jan 2001 00:00:00 +0000\r\n"
                 "FROM:   \r\nsubject: \r\nX-Long: " + Repeated("word ", 40) + "\r\n"
                 "Content-Type: text/plain\r\nMIME-Version: 1.0\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000\r\n";
         }},
        {"copied headers and no delivery time", true,
         [](MhtRequest& r, const auto&) {
             // A zero delivery time beside a stored Date header.
             r.delivery_time = 0;
             r.transport_headers = "From: a@b.c\r\nSubject: Stored\r\nDate: Mon, 1 Jan 2001 00:00:00 +0000\r\n";
         }},
        {"an HTML body with line breaks, dots and long lines", true,
         [](MhtRequest& r, const auto&) {
             r.body_kind = MhtBodyKind::kHtml;
             r.body_charset = "windows-1252";
             // Lone LF, a line starting with a dot, a long line, a blank before CR LF, a tab, an
             // 8-bit byte and a lone CR at the end.
             r.body_text = "<p>x = y</p>\n.start\r\n" + Repeated("long line ", 30) + " \r\ntab\there \n\xE9\r";
         }},
        {"a body of UTF-16 text", true,
         [](MhtRequest& r, const auto&) {
             r.body_kind = MhtBodyKind::kPlainUtf16;
             // The length is given because the text holds NULs, at which a plain C string would
             // end.
             r.body_text = std::string("h\0i\0 \0\xFF\x00", 8);
         }},
        {"an 8-bit body in a code page", true,
         [](MhtRequest& r, const auto&) {
             r.body_kind = MhtBodyKind::kPlain8Bit;
             r.body_charset = "CP1251";
             // Bytes in the stated code page, passed as they are without conversion here.
             r.body_text = "\xCF\xF0\xE8\xE2\xE5\xF2";
         }},
        {"an HTML charset with a colon", false,
         [](MhtRequest& r, const auto&) {
             r.body_kind = MhtBodyKind::kHtml;
             r.body_charset = "x:odd";
         }},
        {"attachments of several kinds", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) {
             Attach(r, s, "report.pdf", "application/pdf", Repeated("%PDF-1.4 binary \x01\x02\xFF", 40));
             // 162 bytes: three groups of 54, each of which base64 turns into 72 characters.
             Attach(r, s, "lines.bin", "", Repeated("x", 54 * 3));
             Attach(r, s, "empty.txt", "", "");
             Attach(r, s, "", "image/png", "\x89PNG", "image001.png@01D2");
             Attach(r, s, "my file (1).txt", "text/plain", "hello");
             Attach(r, s, "x=y;z.txt", "bogus tag", "data");
             Attach(r, s, "a'b.txt", "", "data");
             Attach(r, s, Repeated("n", 27) + ".t", "", "data");
             Attach(r, s, Repeated("long name ", 5) + ".doc", "", "data");
             // Content ids of 82, 64, 64 and 63 characters in these four calls.
             Attach(r, s, "cid.gif", "image/gif", "GIF89a", Repeated("c", 70) + "@example.com");
             Attach(r, s, "edge1.gif", "image/gif", "GIF89a", Repeated("c", 56) + "@example");
             Attach(r, s, "edge2.gif", "image/gif", "GIF89a", Repeated("c", 64));
             Attach(r, s, "edge3.gif", "image/gif", "GIF89a", Repeated("c", 63));
         }},
        {"attachment names that are split into numbered parameters", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) {
             Attach(r, s, Repeated("n", 64), "", "x");
             Attach(r, s, Repeated("ab cd", 40) + ".txt", "", "x");
             Attach(r, s, Repeated("x", 60) + " !#$&'()*+,-./:;<=>?@[]^_`{|}~%", "", "x");
         }},
        {"non-ASCII attachment names", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) {
             Attach(r, s, "Отчёт.docx", "", "x");
             Attach(r, s, Repeated("é", 9) + ".txt", "", "x");
             // 54 and 55 bytes of UTF-8 in these two names, since é takes two bytes.
             Attach(r, s, Repeated("a", 52) + "é", "", "x");
             Attach(r, s, Repeated("a", 53) + "é", "", "x");
             Attach(r, s, "Привет мир документ с длинным \"названием\" файла.docx", "", "x");
         }},
        {"an attachment name that is no UTF-8", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) { Attach(r, s, "caf\xE9.txt", "", "x"); }},
        {"an attachment name with quotes", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) { Attach(r, s, "say \"hi\".txt", "", "x"); }},
        {"a content id with two at signs", false,
         [](MhtRequest& r, const testing::ScratchFolder& s) { Attach(r, s, "a.txt", "", "x", "a@b@c"); }},
        {"an attached message and one that is no message", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) {
             Attach(r, s, "inner.eml", "message/rfc822",
                    "Subject: Inner\r\nFrom: x@y.z\r\nMime-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nbody\r\n");
             // Named like a message but tagged with no type and holding plain text.
             Attach(r, s, "fake.eml", "", "not a message at all");
         }},
        {"attachments of message and multipart types", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) {
             // Tags that claim multipart or message types, with data that fits each tag only in
             // part or not at all.
             Attach(r, s, "signed.p7m", "multipart/signed", "--b\r\n\r\nx\r\n--b--\r\n");
             Attach(r, s, "status.txt", "message/delivery-status", "Reporting-MTA: dns; a.b\n\nAction: failed\n");
             Attach(r, s, "broken.bin", "multipart/mixed", "no boundary here");
             Attach(r, s, "entity", "multipart/alternative",
                    "Content-Type: multipart/alternative; boundary=\"q\"\r\n\r\n--q\r\n\r\nx\r\n--q--\r\n");
         }},
        {"a missing attachment file", true,
         [](MhtRequest& r, const testing::ScratchFolder& s) {
             // The file does not exist; both compositions must still produce a text.
             r.attachments.Append("", "gone.txt", s.Path() / "no such file", "");
         }},
    };
    return cases;
}

// A plain UTF-8 message from Ann, delivered on 5 March 2011.
MhtRequest PlainMessageFromAnn(const std::string& subject, const std::string& body) {
    MhtRequest request;
    request.subject = subject;
    request.sender = {"Ann Example", "ann@example.com"};
    // A fixed delivery time makes the Date header the same on each composition.
    request.delivery_time = testing::FileTimeOf(2011, 3, 5, 4, 5);
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = body;
    return request;
}

TEST(DirectMimeComposer, WritesTheLibrarysTextForAwkwardMessages) {
    for (const AwkwardCase& awkward : AwkwardCases()) {
        SCOPED_TRACE(awkward.what);
        testing::ScratchFolder scratch;
        MhtRequest request = PlainMessageFromAnn("Quarterly numbers", "Hello,\r\nthe numbers.\r\n");
        awkward.shape(request, scratch);
        const BothTexts texts = ComposeBothWays(request);
        ASSERT_TRUE(texts.library.has_value());
        // Whether the direct composer writes the message must match the case's expectation.
        EXPECT_EQ(texts.direct.has_value(), awkward.direct);
        if (texts.direct) {
            // Masking the multipart boundaries makes two compositions comparable.
            EXPECT_EQ(testing::MaskedBoundaries(*texts.direct), testing::MaskedBoundaries(*texts.library));
        }
        // The default composition gives the same text either way.
        std::string error;
        // The default builder must give the library's text whichever way it composes, so a
        // declined message still gets a text.
        const auto chosen = MimeMessageBuilder().ComposeMessage(request, error);
        ASSERT_TRUE(chosen.has_value()) << error;
        EXPECT_EQ(testing::MaskedBoundaries(*chosen), testing::MaskedBoundaries(*texts.library));
    }
}

// Quoted-printable bodies of random bytes (line breaks of every kind,
// blanks, dots, equal signs, control and 8-bit bytes) and random ASCII
// subjects come out as the library writes them.
TEST(DirectMimeComposer, WritesTheLibrarysTextForRandomBodiesAndSubjects) {
    // A fixed seed makes the 600 requests the same in every run.
    std::mt19937 random(7);
    static constexpr char kBodyBytes[] = "aaaabbbbcccc    \t\r\n\n.=?F\x01\x7F\x80\xC3\xA9";
    static constexpr char kSubjectBytes[] = "abcdefghijklmnopqrstuvwxyz     ABC:;,.\"'()<>@\\[]_-!#$%&*+/^`{|}~0123";
    static constexpr const char* kNameCharacters[] = {"a", "b", "c", " ", ".", "\"", "\\", "%", "*", "'", "=", ";",
                                                      "(", "é", "ж", "日", "😀", "@", "~", "\x7F"};
    int direct = 0;
    for (int n = 0; n < 600; ++n) {
        MhtRequest request;
        request.body_kind = n % 2 ? MhtBodyKind::kHtml : MhtBodyKind::kPlainUtf8;
        request.body_charset = "utf-8";
        // sizeof minus one leaves out the terminating NUL; letters and blanks are repeated in the
        // table, so they come up more often.
        for (std::size_t i = random() % 400; i > 0; --i) request.body_text += kBodyBytes[random() % (sizeof(kBodyBytes) - 1)];
        const std::size_t word = 2 + random() % 40;
        for (std::size_t i = random() % 160; i > 0; --i) {
            // A blank has a one-in-word chance at each character, so words run to about 2 to 41
            // characters.
            request.subject += random() % word == 0 ? ' ' : kSubjectBytes[random() % (sizeof(kSubjectBytes) - 1)];
        }
        std::string name;
        // About one request in three gets a name of up to 119 characters; the others get no
        // attachment.
        for (std::size_t i = random() % 3 == 0 ? random() % 120 : 0; i > 0; --i) {
            if (random() % 4) {
                name += kSubjectBytes[random() % (sizeof(kSubjectBytes) - 1)];
            } else {
                name += kNameCharacters[random() % std::size(kNameCharacters)];
            }
        }
        testing::ScratchFolder scratch;
        if (!name.empty()) request.attachments.Append("", name, scratch.Write("a", BytesOf("data")), "");
        const BothTexts texts = ComposeBothWays(request);
        ASSERT_TRUE(texts.library.has_value());
        // Declined requests are skipped; the count below ensures that most are compared.
        if (!texts.direct) continue;
        ++direct;
        ASSERT_EQ(testing::MaskedBoundaries(*texts.direct), testing::MaskedBoundaries(*texts.library))
            << "body [" << request.body_text << "] subject [" << request.subject << "] name [" << name << "]";
    }
    // At least 500 of the 600 must have been composed directly.
    EXPECT_GT(direct, 500);
}

// A line break of the body at every column around the 76-character limit
// of a quoted-printable line (CR LF, a lone CR, a lone LF, and CR CR LF):
// both compositions write the same text, no line is longer than 76, no CR
// LF is split by a soft break and neither a bare CR nor a bare LF is left;
// Python's email reads every message without a defect and decodes the
// body with each lone CR kept and every other line break as its line end.
TEST(DirectMimeComposer, QuotedPrintableKeepsEveryLineBreakWholeAtEveryColumn) {
    struct Break {
        const char* written;
        const char* decoded;
    };
    // A CR LF decodes as LF and CR CR LF as CR LF, while a lone CR is kept.
    static constexpr Break kBreaks[] = {{"\r\n", "\n"}, {"\r", "\r"}, {"\n", "\n"}, {"\r\r\n", "\r\n"}};
    // "=" must be encoded in quoted-printable, which makes the line wider, and a blank before a
    // break tests blanks at a line's end.
    static constexpr const char* kLineStarts[] = {"x", "=", " "};
    testing::ScratchFolder scratch;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> expected_bodies;
    int n = 0;
    for (const Break& line_break : kBreaks) {
        for (const char* start : kLineStarts) {
            // 161 columns for each of 3 line starts and 4 breaks: 1932 messages.
            for (std::size_t column = 0; column <= 160; ++column) {
                const std::string text = Repeated(start, static_cast<int>(column)) + line_break.written + "y" +
                                         line_break.written + "z";
                MhtRequest request = PlainMessageFromAnn("Break " + std::to_string(n), text);
                // Every other message is HTML.
                if (n % 2 == 1) request.body_kind = MhtBodyKind::kHtml;
                const BothTexts texts = ComposeBothWays(request);
                ASSERT_TRUE(texts.library.has_value());
                ASSERT_TRUE(texts.direct.has_value());
                // Compared unmasked: with no attachments the message has no boundary.
                EXPECT_EQ(*texts.direct, *texts.library) << "column " << column;
                const std::string& message = *texts.library;
                // The headers end at the first blank line; everything after it is the encoded
                // body.
                const std::size_t body = message.find("\r\n\r\n");
                ASSERT_NE(body, std::string::npos);
                const std::string encoded = message.substr(body + 4);
                SCOPED_TRACE(::testing::Message() << "column " << column << " encoded [" << encoded << "]");
                std::size_t line_start = 0;
                for (std::size_t i = 0; i < encoded.size(); ++i) {
                    if (encoded[i] == '\r') {
                        // Each CR must have an LF after it, and each LF a CR before it.
                        ASSERT_TRUE(i + 1 < encoded.size() && encoded[i + 1] == '\n');
                    }
                    if (encoded[i] != '\n') continue;
                    ASSERT_TRUE(i > 0 && encoded[i - 1] == '\r');
                    // Line length counted without the CR LF.
                    EXPECT_LE(i - 1 - line_start, 76u);
                    line_start = i + 1;
                }
                // The last line has no CR LF after it, so it is checked after the loop.
                EXPECT_LE(encoded.size() - line_start, 76u);
                files.push_back(scratch.Write(std::to_string(n) + ".eml", BytesOf(message)));
                std::string decoded = Repeated(start, static_cast<int>(column)) + line_break.decoded + "y" +
                                      line_break.decoded + "z";
                // Comparing base64 keeps each expected body on one output line, whatever line
                // breaks it holds.
                expected_bodies.push_back(Base64(decoded));
                ++n;
            }
        }
    }
    // A second check of every file, which must exit with 0.
    const testing::CheckedFiles checked = testing::CheckMimeParts(files);
    EXPECT_EQ(checked.exit_code, 0) << checked.output;
    // Prints one base64 line per file in argument order, so line i matches expected_bodies[i].
    std::vector<std::string> args{"/usr/bin/python3", "-c",
                                  "import base64, email, sys\n"
                                  "for path in sys.argv[1:]:\n"
                                  "    with open(path, 'rb') as f:\n"
                                  "        part = email.message_from_binary_file(f)\n"
                                  "    print(base64.b64encode(part.get_payload(decode=True)).decode())\n"};
    for (const auto& file : files) args.push_back(file.string());
    const testing::ProgramRun decoded = testing::RunProgram(args);
    ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
    std::istringstream lines(decoded.out);
    std::size_t read = 0;
    for (std::string line; std::getline(lines, line); ++read) {
        ASSERT_LT(read, expected_bodies.size());
        EXPECT_EQ(line, expected_bodies[read]) << "message " << read;
    }
    // Equal counts make sure no message's output line is missing.
    EXPECT_EQ(read, expected_bodies.size());
}

// Openings on several threads compose at once: each composition gives the
// text it gives alone.
TEST(DirectMimeComposer, ComposesOnSeveralThreadsAtOnce) {
    testing::ScratchFolder scratch;
    MhtRequest request;
    request.subject = "Отчёт за квартал";
    request.sender = {"Ann Example", "ann@example.com"};
    request.body_kind = MhtBodyKind::kHtml;
    request.body_charset = "utf-8";
    request.body_text = "<p>" + Repeated("numbers = ok? ", 40) + "</p>";
    Attach(request, scratch, "Отчёт.pdf", "application/pdf", Repeated("\x01\x02" "data", 200));
    Attach(request, scratch, "inner.eml", "message/rfc822", "Subject: Inner\r\n\r\nbody\r\n");
    std::string error;
    // The single-thread text every threaded composition must match.
    const auto alone = MimeMessageBuilder(MimeComposition::kDirectOnly).ComposeMessage(request, error);
    ASSERT_TRUE(alone.has_value()) << error;
    std::vector<std::thread> threads;
    std::atomic<int> differing{0};
    for (int t = 0; t < 4; ++t) {
        // Four threads of 25 compositions each share the one request and count any that fail or
        // differ.
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                std::string thread_error;
                const auto text = MimeMessageBuilder(MimeComposition::kDirectOnly).ComposeMessage(request, thread_error);
                if (!text || testing::MaskedBoundaries(*text) != testing::MaskedBoundaries(*alone)) ++differing;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(differing.load(), 0);
}

// Attachment data held in memory, of sizes at the edges of base64's groups
// and lines, beside the same data in files; with the recipients completed
// as a save completes them. Both compositions give the same text, and the
// held data the same text as its file; with the vector base64 (where the
// processor has it) and without.
TEST(DirectMimeComposer, HeldAttachmentDataOfEverySizeAtTheEdgesWritesTheLibrarysText) {
    testing::ScratchFolder scratch;
    std::vector<std::size_t> sizes;
    // Sizes 0–56, 54–110 and 5400–5456: 171 sizes around base64's groups and lines.
    for (const std::size_t line : {std::size_t{0}, std::size_t{54}, std::size_t{54 * 100}}) {
        for (std::size_t extra = 0; extra <= 56; ++extra) sizes.push_back(line + extra);
    }
    // On exit, even through a failed assertion, the destructor passes back the value the first
    // call returned.
    struct VectorBase64Restored {
        bool before = AllowVectorBase64(true);
        ~VectorBase64Restored() { AllowVectorBase64(before); }
    } restored;
    for (const bool vector : {true, false}) {
        for (const std::size_t size : sizes) {
            AllowVectorBase64(vector);
            SCOPED_TRACE(::testing::Message() << size << (vector ? " bytes, vector" : " bytes, a group at a time"));
            std::string data(size, '\0');
            // Bytes vary with the size, so data of neighbouring sizes differs.
            for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + size);
            MhtRequest held, filed;
            for (MhtRequest* request : {&held, &filed}) {
                request->subject = "Numbers";
                request->sender = {"Ann Example", "ann@example.com"};
                request->delivery_time = testing::FileTimeOf(2011, 3, 5, 4, 5);
                request->body_kind = MhtBodyKind::kPlainUtf8;
                request->body_text = "Hello,\r\nthe numbers.\r\n";
                request->complete_recipients =
                    MhtRequest::Recipients{"Bob<bob@example.com>", "", "Cy<cy@example.com>"};
            }
            held.attachments.AppendHeld("application/pdf", "n.pdf", data, "");
            // v and n prefixes keep the files of the two passes apart.
            const std::string file_name = (vector ? "v" : "n") + std::to_string(size);
            filed.attachments.Append("application/pdf", "n.pdf", scratch.Write(file_name, BytesOf(data)), "");
            const BothTexts from_memory = ComposeBothWays(held);
            const BothTexts from_file = ComposeBothWays(filed);
            // The file's library text is not needed: the held data's direct text is compared with
            // the file's direct text instead.
            ASSERT_TRUE(from_memory.direct && from_memory.library && from_file.direct);
            const std::string direct = testing::MaskedBoundaries(*from_memory.direct);
            EXPECT_EQ(direct, testing::MaskedBoundaries(*from_memory.library));
            EXPECT_EQ(direct, testing::MaskedBoundaries(*from_file.direct));
            EXPECT_NE(direct.find("To: Bob <bob@example.com>\r\n"), std::string::npos);
        }
    }
}

// A message whose held attachments come to megabytes has their base64
// written on several threads, a piece of whole lines each: the text is the
// library's all the same, at sizes around the lines and pieces.
TEST(DirectMimeComposer, LargeHeldAttachmentsEncodedOnSeveralThreadsWriteTheLibrarysText) {
    struct VectorBase64Restored {
        bool before = AllowVectorBase64(true);
        ~VectorBase64Restored() { AllowVectorBase64(before); }
    } restored;
    // 54 × 2427 = 131058 bytes of whole lines, one byte more, and other sizes about and between
    // pieces; together 1617585 bytes, whose base64 passes 2 MiB.
    const std::vector<std::size_t> sizes{54 * 2427, 54 * 2427 + 1, 700001, 1, 54, 131072, 524287, 53};
    for (const bool vector : {true, false}) {
        AllowVectorBase64(vector);
        SCOPED_TRACE(vector ? "vector" : "a group at a time");
        MhtRequest request = PlainMessageFromAnn("Large", "Hello,\r\nthe files.\r\n");
        for (std::size_t n = 0; n < sizes.size(); ++n) {
            std::string data(sizes[n], '\0');
            // Each attachment shifts its pattern by n % 7 + 8 bits, so attachments differ from one
            // another.
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 2654435761u) >> (n % 7 + 8));
            // Moved in, so the request holds the only copy of each buffer.
            request.attachments.AppendHeld("application/octet-stream", "f" + std::to_string(n) + ".bin", std::move(data), "");
        }
        const BothTexts texts = ComposeBothWays(request);
        ASSERT_TRUE(texts.direct && texts.library);
        EXPECT_GT(texts.direct->size(), std::size_t{2} << 20);
        // Compared with EXPECT_TRUE so a failure does not print megabytes of text.
        EXPECT_TRUE(testing::MaskedBoundaries(*texts.direct) == testing::MaskedBoundaries(*texts.library));
    }
}

// Every message the items of a sample file compose, viewed and saved: the
// two compositions agree, and the direct one writes most of them.
class DirectMimeComposerFixtures : public ::testing::TestWithParam<std::string> {};

// Returns without counting if the file does not open; counts accumulate across calls, so a caller
// can total several copies.
void CompareEveryComposedMessage(const std::filesystem::path& file, int& composed, int& direct) {
    CPstRecovery session({});
    testing::RecordingFolderTree tree;
    if (!session.OpenSourceFile(file)) return;
    std::vector<ItemLocator> items;
    testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string&, const ItemRow& row) {
        // Unreadable rows are not opened.
        if (!IsUnreadableItemRow(row)) items.push_back(LocatorOfRow(row));
    });
    testing::ScratchFolder exchange;
    for (const bool viewing : {true, false}) {
        // A fresh opening for each pass; viewing composes from files, saving composes in memory.
        ItemOpening opening(session);
        opening.exchange_folder = exchange.Path();
        opening.viewing = viewing;
        opening.message_in_memory = !viewing;
        opening.on_compose = [&](const MhtRequest& request) {
            const BothTexts texts = ComposeBothWays(request);
            ++composed;
            // A request the direct composer declines counts as composed but is not compared.
            if (!texts.direct || !texts.library) return;
            ++direct;
            EXPECT_EQ(testing::MaskedBoundaries(*texts.direct), testing::MaskedBoundaries(*texts.library)) << "subject " << request.subject;
        };
        for (const ItemLocator& item : items) OpenItemMessage(opening, item);
    }
}

TEST_P(DirectMimeComposerFixtures, AgreesWithTheLibraryOnEveryItem) {
    int composed = 0, direct = 0;
    CompareEveryComposedMessage(testing::FixturePath(GetParam()), composed, direct);
    EXPECT_GT(composed, 0);
    // Every message from an intact sample must be composed directly.
    EXPECT_EQ(direct, composed) << direct << " of " << composed << " composed directly";
}

TEST_P(DirectMimeComposerFixtures, AgreesWithTheLibraryOnDamagedCopies) {
    testing::ScratchFolder scratch;
    const auto bytes = testing::ReadAllBytes(testing::FixturePath(GetParam()));
    // A copy with the node tree's root wiped, which may come back empty and is then skipped.
    const auto wiped = testing::BytesWithNodeTreeRootWiped(testing::FixturePath(GetParam()));
    // The first 70 % of the bytes, in whole bytes: 1000 bytes give 700.
    const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 7 / 10));
    int composed = 0, direct = 0;
    for (const auto& [name, copy] : {std::pair{"wiped", wiped}, std::pair{"cut", cut}}) {
        if (copy.empty()) continue;
        SCOPED_TRACE(name);
        CompareEveryComposedMessage(scratch.Write(std::string(name) + ".pst", copy), composed, direct);
    }
    // At least 95 % over both copies: 200 composed need 190 direct.
    EXPECT_GE(direct * 100, composed * 95) << direct << " of " << composed << " composed directly";
}

// A message composed in memory for a save reads its attachments' data as
// it writes their base64, block by block, instead of holding each whole
// first (a save with a filter holds them: the filter may drop the item).
// Both ways give every item of the enron sample, and of copies whose blocks
// noise has changed here and there, the same text, the same attachments
// and the same damage, the first one met named.
TEST(DirectMimeComposer, AttachmentsReadAsTheirBase64IsWrittenGiveTheTextAndDamageOfHeldOnes) {
    testing::ScratchFolder scratch;
    const auto bytes = testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst"));
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> copies{{"whole", bytes}};
    for (const std::uint32_t seed : {7u, 11u}) {
        std::vector<std::uint8_t> noisy = bytes;
        std::mt19937 random(seed);
        // Past the header and the first pages: the items' blocks.
        std::uniform_int_distribution<std::size_t> place(0x4400, noisy.size() - 1);
        // 400 bytes are flipped with 0x5A in each noisy copy.
        for (int i = 0; i < 400; ++i) noisy[place(random)] ^= 0x5A;
        copies.emplace_back("noise " + std::to_string(seed), std::move(noisy));
    }
    int streamed = 0, damaged_with_streams = 0;
    for (const auto& [name, copy] : copies) {
        SCOPED_TRACE(name);
        CPstRecovery session({});
        testing::RecordingFolderTree tree;
        ASSERT_TRUE(session.OpenSourceFile(scratch.Write(name + ".pst", copy)));
        std::vector<ItemLocator> items;
        testing::ScanAndListEveryRow(session, tree, "source", [&](const std::string&, const ItemRow& row) {
            if (!IsUnreadableItemRow(row)) items.push_back(LocatorOfRow(row));
        });
        ASSERT_FALSE(items.empty());
        // Two openings of the same session: one reads attachments as it writes them, the other
        // holds them first.
        ItemOpening reading(session), holding(session);
        for (ItemOpening* opening : {&reading, &holding}) {
            opening->exchange_folder = scratch.Path();
            opening->viewing = false;
            opening->message_in_memory = true;
        }
        // A filter that accepts every item makes the holding opening hold its attachments.
        holding.save_filter = [](const SaveFilterQuery&) { return true; };
        bool with_streams = false;
        reading.on_compose = [&](const MhtRequest& request) {
            // Notes whether this item's attachments were read as streams.
            with_streams = request.attachments.HasStreams();
            if (with_streams) ++streamed;
        };
        for (const ItemLocator& item : items) {
            // Reset for each item, since on_compose may not run for it.
            with_streams = false;
            const ComposedMessage read = OpenItemMessage(reading, item);
            const ComposedMessage held = OpenItemMessage(holding, item);
            // Both ways must agree on whether a text came out at all.
            ASSERT_EQ(read.text.has_value(), held.text.has_value());
            if (read.text) {
                EXPECT_TRUE(testing::MaskedBoundaries(*read.text) == testing::MaskedBoundaries(*held.text))
                    << "subject " << held.text->substr(0, 200);
            }
            EXPECT_EQ(reading.item.attachment_count, holding.item.attachment_count);
            EXPECT_EQ(reading.item.read_in_part, holding.item.read_in_part);
            // Counts, partial reads and damage must match, so a stream meeting damage reports the
            // same first fault as holding does.
            EXPECT_EQ(reading.item.read_damage, holding.item.read_damage);
            if (with_streams && reading.item.read_in_part) ++damaged_with_streams;
        }
    }
    // Both counts total over the three copies, so noise must hit at least one streamed item
    // somewhere.
    EXPECT_GT(streamed, 0) << "no attachment was read as its base64 was written";
    EXPECT_GT(damaged_with_streams, 0) << "no damaged item had attachments read so";
}

// One test per sample file, named by FixtureTestName.
INSTANTIATE_TEST_SUITE_P(SampleFiles, DirectMimeComposerFixtures, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) { return testing::FixtureTestName(info); });

}  // namespace
}  // namespace pst

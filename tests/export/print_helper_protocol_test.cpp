/*
 * Tests the line protocol between the program and its print and convert helpers. A request is a
 * verb and two percent-escaped paths, joined by single blanks. Any byte in a path must survive the
 * round trip, and no line break or tab may reach the line. The parsers refuse anything off that
 * exact shape. An answer is "printed" or "converted", or "failed" with a reason whose tested
 * control bytes turn into blanks, and each helper's parsers refuse the other helper's lines.
 */
#include "export/print_helper_protocol.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(PrintHelperProtocol, PathsOfAnyBytesSurviveTheRequestLine) {
    // The cases cover blanks and '%' in paths, control bytes and DEL, non-ASCII UTF-8, and text
    // that already looks like an escape, such as "%41", which must come back as those three
    // characters and not as 'A'.
    const PrintJobRequest cases[] = {
        {"/tmp/a/1.MHT", "/tmp/a/job-1.print"},
        {"/home/user/My Mail/100% done/1.MHT", "/run/user/1000/p q/job-2.print"},
        {"/tmp/line\nend/\r\t\x01\x7f.MHT", "relative/Пример 例.print"},
        {"/tmp/%41%/x", "/tmp/%%/y"},
    };
    for (const PrintJobRequest& request : cases) {
        const std::string line = FormatPrintJobRequest(request);
        // The helper reads one request per line, so the formatted request may hold no newline,
        // carriage return or tab.
        EXPECT_EQ(line.find_first_of("\n\r\t"), std::string::npos) << line;
        const std::optional<PrintJobRequest> parsed = ParsePrintJobRequest(line);
        ASSERT_TRUE(parsed) << line;
        EXPECT_EQ(parsed->message_file, request.message_file) << line;
        EXPECT_EQ(parsed->print_file, request.print_file) << line;
    }
    // Worked example: the blank becomes %20 and the percent sign %25, so a literal '%' can never
    // be read as an escape; '/' is left as it is.
    EXPECT_EQ(FormatPrintJobRequest({"/a b/c", "/d%e"}), "print /a%20b/c /d%25e");
}

TEST(PrintHelperProtocol, MalformedRequestsAreRefused) {
    // Each line breaks the exact shape in one way: a missing or empty path, a doubled or trailing
    // blank, a third field, a cut-off or non-hex escape, an escaped NUL, a wrong verb or case, or
    // a raw tab.
    const char* lines[] = {
        "",
        "print",
        "print ",
        "print /a",
        "print /a ",
        "print  /b",
        "print /a /b /c",  // a raw blank inside a path
        "print /a%2 /b",
        "print /a%zz /b",
        "print /a%00b /b",
        "PRINT /a /b",
        "prin /a /b",
        "print /a\t /b",
    };
    for (const char* line : lines) EXPECT_FALSE(ParsePrintJobRequest(line)) << line;
}

TEST(PrintHelperProtocol, Answers) {
    EXPECT_EQ(FormatPrintJobAnswer({true, "ignored"}), "printed");
    EXPECT_EQ(FormatPrintJobAnswer({false, "two\nlines\r\tand more"}), "failed two lines  and more");
    // A printed value of nullopt means the line must be refused; the reason is checked only for
    // lines that parse, and a bare "failed" gets a stock reason.
    const struct {
        const char* line;
        std::optional<bool> printed;
        const char* reason;
    } cases[] = {
        {"printed", true, ""},
        {"failed cannot read /x y", false, "cannot read /x y"},
        {"failed", false, "no reason given"},
        {"failed ", false, "no reason given"},
        {"failed cannot -1\bprint y\x7f", false, "cannot -1 print y "},
        {"printed ", std::nullopt, ""},
        {"failedx", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"ok", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<PrintJobAnswer> answer = ParsePrintJobAnswer(c.line);
        ASSERT_EQ(answer.has_value(), c.printed.has_value()) << c.line;
        if (!answer) continue;
        EXPECT_EQ(answer->printed, *c.printed) << c.line;
        EXPECT_EQ(answer->reason, c.reason) << c.line;
    }
}

// The converter's lines share the paths' escaping; each helper refuses the
// other's requests and answers.
TEST(PrintHelperProtocol, ConvertLines) {
    const ConvertJobRequest request{"/tmp/p q/pdfwrite.txt", "/tmp/(x)%/job-1.print"};
    const std::string line = FormatConvertJobRequest(request);
    EXPECT_EQ(line, "convert /tmp/p%20q/pdfwrite.txt /tmp/(x)%25/job-1.print");
    const std::optional<ConvertJobRequest> parsed = ParseConvertJobRequest(line);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->argument_file, request.argument_file);
    EXPECT_EQ(parsed->print_file, request.print_file);
    EXPECT_FALSE(ParsePrintJobRequest(line));
    // Each verb belongs to one helper: a "convert" line is refused by the print parser, a "print"
    // line by the convert parser, and a convert request with one path is refused too.
    EXPECT_FALSE(ParseConvertJobRequest(FormatPrintJobRequest({"/a", "/b"})));
    EXPECT_FALSE(ParseConvertJobRequest("convert /a"));

    EXPECT_EQ(FormatConvertJobAnswer({true, {}}), "converted");
    EXPECT_EQ(FormatConvertJobAnswer({false, "gs\nended"}), "failed gs ended");
    // The convert answer reuses PrintJobAnswer, so "converted" comes back with printed set to
    // true.
    const std::optional<PrintJobAnswer> done = ParseConvertJobAnswer("converted");
    ASSERT_TRUE(done);
    EXPECT_TRUE(done->printed);
    const std::optional<PrintJobAnswer> failed = ParseConvertJobAnswer("failed Ghostscript ended");
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->printed);
    EXPECT_EQ(failed->reason, "Ghostscript ended");
    EXPECT_FALSE(ParseConvertJobAnswer("printed"));
    EXPECT_FALSE(ParsePrintJobAnswer("converted"));
}

}  // namespace
}  // namespace pst

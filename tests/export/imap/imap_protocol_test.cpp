/*
 * Table-driven checks of the IMAP wire helpers. The framer cuts one complete response, literals
 * included, out of a receive buffer. The parsers read status lines, LIST responses and capability
 * lists. The formatters quote arguments, build INTERNALDATE strings and shorten server text for
 * display. Every helper is called directly on literal strings, with no connection involved.
 */
#include "export/imap/imap_protocol.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(ImapProtocol, FramesResponsesWithLiterals) {
    struct Case {
        std::string buffer;
        ImapFrameStatus status;
        std::size_t length;
    };
    // Only the first response is framed, so the second case is 12, not 24. Worked literal case: "*
    // LIST () \"/\" {5}\r\n" is 19 bytes, plus 5 literal bytes and the closing CRLF gives 26. A
    // CRLF inside the literal's 5 bytes does not end the response. Both "{n}" and "{n+}" literals
    // are followed. "{1a}" and a 20-digit count are not literals. A length of 0 goes with NeedMore
    // and Invalid.
    const Case cases[] = {
        {"* OK ready\r\n", ImapFrameStatus::Complete, 12},
        {"* OK ready\r\nA1 OK done\r\n", ImapFrameStatus::Complete, 12},
        {"* OK rea", ImapFrameStatus::NeedMore, 0},
        {"", ImapFrameStatus::NeedMore, 0},
        {"* LIST () \"/\" {5}\r\nab", ImapFrameStatus::NeedMore, 0},
        {"* LIST () \"/\" {5}\r\nabcde\r\n", ImapFrameStatus::Complete, 26},
        {"* LIST () \"/\" {5}\r\nab\r\nc\r\nA1", ImapFrameStatus::Complete, 26},  // line ends inside a literal
        {"* X {2}\r\nab {3+}\r\nxyz\r\n", ImapFrameStatus::Complete, 23},
        {"* X {0}\r\n\r\n", ImapFrameStatus::Complete, 11},
        {"* OK bare line end\n", ImapFrameStatus::Complete, 19},
        {"* X {17}\r\n", ImapFrameStatus::Invalid, 0},  // longer than the limit of 16
        {"* X {99999999999999999999}\r\n", ImapFrameStatus::Complete, 28},  // not a literal: too many digits
        {std::string(40, 'x'), ImapFrameStatus::Invalid, 0},                 // a line over the limit of 32
        {"* X {1a}\r\n", ImapFrameStatus::Complete, 10},
    };
    for (const Case& c : cases) {
        // The 16 is the largest literal accepted and the 32 the longest line, which is why "{17}"
        // and 40 bytes without a line end are Invalid rather than NeedMore.
        const ImapFrame frame = FindImapResponse(c.buffer, 16, 32);
        EXPECT_EQ(frame.status, c.status) << c.buffer;
        EXPECT_EQ(frame.length, c.length) << c.buffer;
    }
}

TEST(ImapProtocol, ReadsStatusLines) {
    struct Case {
        const char* text;
        const char* tag;
        ImapStatus status;
        const char* rest;
    };
    // The tag is the first token. The status word is matched in any case ("no" gives No), and text
    // is whatever follows it. "+" continuation lines and untagged data such as "* 3 EXISTS" come
    // back as Other. A line that starts with "(" or is empty gets an empty tag.
    const Case cases[] = {
        {"A0001 OK LOGIN completed\r\n", "A0001", ImapStatus::Ok, "LOGIN completed"},
        {"A0002 no [AUTHENTICATIONFAILED] Authentication failed.\r\n", "A0002", ImapStatus::No,
         "[AUTHENTICATIONFAILED] Authentication failed."},
        {"A3 BAD\r\n", "A3", ImapStatus::Bad, ""},
        {"* BYE shutting down\r\n", "*", ImapStatus::Bye, "shutting down"},
        {"* PREAUTH welcome\r\n", "*", ImapStatus::Preauth, "welcome"},
        {"+ go ahead\r\n", "+", ImapStatus::Other, "go ahead"},
        {"+\r\n", "+", ImapStatus::Other, ""},
        {"* 3 EXISTS\r\n", "*", ImapStatus::Other, ""},
        {"\r\n", "", ImapStatus::Other, ""},
        {"(\r\n", "", ImapStatus::Other, ""},
    };
    for (const Case& c : cases) {
        const ImapStatusLine line = ParseImapStatusLine(c.text);
        EXPECT_EQ(line.tag, c.tag) << c.text;
        EXPECT_EQ(line.status, c.status) << c.text;
        EXPECT_EQ(line.text, c.rest) << c.text;
    }
}

TEST(ImapProtocol, ReadsListResponses) {
    struct Case {
        const char* text;
        bool ok;
        char delimiter;
        const char* name;
        std::size_t flag_count;
    };
    // Accepted forms: a NIL delimiter becomes '\0'; quoted names undo backslash escapes ("a\"b");
    // a literal name may hold CRLF; extended data after the name is ignored. Refused: LSUB, flags
    // without parentheses, a delimiter longer than one character, a missing name, an unclosed
    // quote, a literal longer than the bytes left, and a quoted flag.
    const Case cases[] = {
        {"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", true, '/', "INBOX", 1},
        {"* LIST (\\HasChildren \\Noselect) \".\" \"Sent Items\"\r\n", true, '.', "Sent Items", 2},
        {"* list () NIL Flat\r\n", true, '\0', "Flat", 0},
        {"* LIST () \"\\\\\" \"a\\\"b\"\r\n", true, '\\', "a\"b", 0},
        {"* LIST () \"/\" {8}\r\nab\r\ncd e\r\n", true, '/', "ab\r\ncd e", 0},
        {"* LIST () \"/\" \"Entw&APw-rfe\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n", true, '/', "Entw&APw-rfe", 0},
        {"* LIST (\\Marked) \"/\" \"\"\r\n", true, '/', "", 1},
        {"* LSUB () \"/\" INBOX\r\n", false, 0, "", 0},
        {"* LIST \\HasNoChildren \"/\" INBOX\r\n", false, 0, "", 0},
        {"* LIST () \"//\" INBOX\r\n", false, 0, "", 0},
        {"* LIST () \"/\"\r\n", false, 0, "", 0},
        {"* LIST () \"/\" \"unterminated\r\n", false, 0, "", 0},
        {"* LIST () \"/\" {9}\r\nshort\r\n", false, 0, "", 0},
        {"* LIST (\"quoted\") \"/\" INBOX\r\n", false, 0, "", 0},
    };
    for (const Case& c : cases) {
        const auto entry = ParseImapListResponse(c.text);
        // ASSERT stops this test at the first case whose acceptance differs, since the field
        // checks below would read a missing entry.
        ASSERT_EQ(entry.has_value(), c.ok) << c.text;
        if (!entry) continue;
        EXPECT_EQ(entry->delimiter, c.delimiter) << c.text;
        EXPECT_EQ(entry->name, c.name) << c.text;
        EXPECT_EQ(entry->flags.size(), c.flag_count) << c.text;
    }
}

TEST(ImapProtocol, ReadsCapabilities) {
    using List = std::vector<std::string>;
    // Capabilities are upper-cased. They are read from an untagged CAPABILITY line or from a
    // bracketed CAPABILITY code in a tagged or untagged OK.
    EXPECT_EQ(ParseImapCapabilities("* CAPABILITY IMAP4rev1 literal+ STARTTLS AUTH=PLAIN\r\n"),
              (List{"IMAP4REV1", "LITERAL+", "STARTTLS", "AUTH=PLAIN"}));
    EXPECT_EQ(ParseImapCapabilities("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] Dovecot ready.\r\n"),
              (List{"IMAP4REV1", "LOGINDISABLED"}));
    EXPECT_EQ(ParseImapCapabilities("A1 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n"),
              (List{"IMAP4REV1", "UIDPLUS"}));
    // An empty capability list is a value, while a line without the capability, or with its
    // bracket left unclosed, gives no value at all.
    EXPECT_EQ(ParseImapCapabilities("* CAPABILITY\r\n"), List{});
    EXPECT_FALSE(ParseImapCapabilities("* OK ready\r\n"));
    EXPECT_FALSE(ParseImapCapabilities("* OK [CAPABILITY IMAP4rev1 ready\r\n"));
}

TEST(ImapProtocol, QuotesArgumentsThatCanBeQuoted) {
    // Only quote and backslash get a backslash escape. Any byte above 127, CR, LF or NUL makes the
    // function return no value; the test's own note says such text goes as a literal.
    EXPECT_EQ(QuoteImapString("tester"), "\"tester\"");
    EXPECT_EQ(QuoteImapString(""), "\"\"");
    EXPECT_EQ(QuoteImapString("a \"b\" \\c"), "\"a \\\"b\\\" \\\\c\"");
    EXPECT_FALSE(QuoteImapString("p\xC3\xA4ss"));  // 8-bit: a literal
    EXPECT_FALSE(QuoteImapString("a\r\nb"));
    EXPECT_FALSE(QuoteImapString(std::string_view("a\0b", 3)));
}

TEST(ImapProtocol, FormatsDateTimesInUtc) {
    // The day is padded to two characters with a space (" 1-Jan-1970"), and the zone is always
    // +0000. The result already carries its surrounding quotes.
    EXPECT_EQ(FormatImapDateTime(0), "\" 1-Jan-1970 00:00:00 +0000\"");
    EXPECT_EQ(FormatImapDateTime(1700000000), "\"14-Nov-2023 22:13:20 +0000\"");
    EXPECT_EQ(FormatImapDateTime(-86400), "\"31-Dec-1969 00:00:00 +0000\"");
    // 31-Dec-9999 23:59:59 is the last second accepted; one second later is refused, as is the
    // large negative time below.
    EXPECT_EQ(FormatImapDateTime(253402300799LL), "\"31-Dec-9999 23:59:59 +0000\"");
    EXPECT_FALSE(FormatImapDateTime(253402300800LL));
    EXPECT_FALSE(FormatImapDateTime(-62135596801LL));
}

TEST(ImapProtocol, ServerTextsBecomeOneLine) {
    // The tab becomes a space and the trailing CRLF is dropped; a 500-character text is cut to
    // 300.
    EXPECT_EQ(PrintableServerText("NO\tquota\r\n"), "NO quota");
    EXPECT_EQ(PrintableServerText(std::string(500, 'x')).size(), 300u);
}

}  // namespace
}  // namespace pst

/*
 * Checks WithImapSubject, which writes a given subject into a message's header. Only the first
 * Subject field is replaced, matched in any case and together with its folded continuation lines,
 * and then written as "Subject: ". When no such field exists, one is put in front of the message.
 * Body lines that look like fields are never touched.
 */
#include "export/imap/imap_message_subject.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(ImapMessageSubject, TheSubjectFieldIsReplacedAndTheRestKept) {
    struct Case {
        const char* name;
        const char* message;
        const char* subject;
        const char* expected;
    };
    // Traced examples: with bare LF lines only the replaced field gets CRLF ("Subject: new\r\n")
    // and the rest keeps its LF. An empty subject returns the message unchanged. A header with no
    // blank line still gets CRLF after the new field. In "one\r\ntwo", CR and LF each become a
    // space, giving "one  two".
    const Case cases[] = {
        {"plain", "From: a@b\r\nSubject: CALENDER:Meeting\r\nTo: c@d\r\n\r\nSubject: body line\r\n", "Meeting",
         "From: a@b\r\nSubject: Meeting\r\nTo: c@d\r\n\r\nSubject: body line\r\n"},
        {"folded, other case", "subject: CONTACT:very\r\n long\r\n\tname\r\nX: y\r\n\r\nbody", "very long name",
         "Subject: very long name\r\nX: y\r\n\r\nbody"},
        {"none there", "From: a@b\r\n\r\nbody", "Added", "Subject: Added\r\nFrom: a@b\r\n\r\nbody"},
        {"bare LF lines", "Subject: old\nFrom: a@b\n\nbody\n", "new", "Subject: new\r\nFrom: a@b\n\nbody\n"},
        {"empty subject keeps the message", "Subject: kept\r\n\r\nbody", "", "Subject: kept\r\n\r\nbody"},
        {"only the first", "Subject: one\r\nSubject: two\r\n\r\n", "x", "Subject: x\r\nSubject: two\r\n\r\n"},
        {"a look-alike field", "Subjects: no\r\n\r\n", "x", "Subject: x\r\nSubjects: no\r\n\r\n"},
        {"no header end", "Subject: old", "new", "Subject: new\r\n"},
        {"line breaks in the subject", "Subject: a\r\n\r\n", "one\r\ntwo", "Subject: one  two\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithImapSubject(c.message, c.subject), c.expected) << c.name;

    // Non-ASCII travels as an encoded word.
    const std::string encoded = WithImapSubject("Subject: x\r\n\r\nb", "Entw\xC3\xBC" "rfe");
    // An rfind at position 0 is a starts-with test. Together with the next check it shows the
    // encoded word fills exactly the field's value, and the body follows unchanged.
    EXPECT_EQ(encoded.rfind("Subject: =?", 0), 0u) << encoded;
    EXPECT_NE(encoded.find("?=\r\n\r\nb"), std::string::npos) << encoded;
}

}  // namespace
}  // namespace pst

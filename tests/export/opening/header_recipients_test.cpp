// The To, Cc and Bcc texts of transport headers: the fast reader gives what
// the MIME library gives for every form it takes, and leaves the rest to it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/ltp/property_tags.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/header_recipients.h"
#include "support/btree_walk.h"
#include "support/fixtures.h"

namespace pst {

void PrintTo(const HeaderRecipientTexts& texts, std::ostream* out) {
    *out << "to '" << texts.to << "' cc '" << texts.cc << "' bcc '" << texts.bcc << "'";
}

namespace {

// Reads headers both ways: the result is the library's, and a form the fast
// reader takes gives the same texts. True when the fast reader took it.
bool ExpectSameBothWays(const std::string& headers, const std::string& label) {
    const HeaderRecipientTexts library = ReadHeaderRecipientsByMailLibrary(headers);
    const std::optional<HeaderRecipientTexts> plain = ReadPlainHeaderRecipients(headers);
    if (plain) {
        EXPECT_EQ(plain->to, library.to) << label;
        EXPECT_EQ(plain->cc, library.cc) << label;
        EXPECT_EQ(plain->bcc, library.bcc) << label;
    }
    EXPECT_EQ(ReadHeaderRecipients(headers), library) << label;
    return plain.has_value();
}

struct HeaderCase {
    const char* headers;
    bool plain;  // whether the fast reader takes it
};

TEST(HeaderRecipients, EveryFormGivesWhatTheMailLibraryGives) {
    const std::vector<HeaderCase> cases = {
        {"", true},
        {"\r\n\r\n", true},
        {"From: a@x.com\r\nSubject: s\r\n", true},
        {"To: a@x.com\r\n", true},
        {"to: a@x.com\r\nCC: b@y.com\r\nbcc: c@z.com\r\n\r\n", true},
        {"\r\n\nTo: a@x.com\n", true},
        {"Microsoft Mail Internet Headers Version 2.0\r\nTo: a@x.com\r\n\r\n", true},
        {"Microsoft Mail Internet Headers Version 2.0\r\n Continued\r\nTo: a@x.com\r\n", false},
        {"To: \"Ann Lee\" <ann@x.com>, bob@y.com,\r\n\tCarl Moe <carl@z.com>\r\n", true},
        {"To: \"Lee, Ann\" <ann@x.com>\r\n", true},
        {"To: <ann@x.com>\r\n", true},
        {"To: Ann <ann@x.com>\r\nTo: Bob <bob@y.com>\r\n", true},
        {"To: ann@x.com\r\n\r\nTo: bob@y.com\r\n", false},
        {"To: ann@x.com\r\n\r\n\r\n", true},
        {"To:ann@x.com\r\n", true},
        {"To:   \r\n", true},
        {"To: Ann\r\n <ann@x.com>\r\n", true},
        {"To: Ann\r\n\t<ann@x.com>,\r\n bob@y.com\r\n", true},
        {"To: Ann Q. Lee <ann@x.com>\r\n", false},
        {"To: ann.lee@x.com <ann.lee@x.com>\r\n", false},
        {"To: Ann  Lee <ann@x.com>\r\n", false},
        {"To: \"Ann \\\"Q\\\" Lee\" <ann@x.com>\r\n", false},
        {"To: \"\" <ann@x.com>\r\n", false},
        {"To: \"Lee  Ann\" <ann@x.com>, \"Moe  Bob (E-mail)\" <bob@y.com>\r\n", true},
        {"To: \"Ann \" <ann@x.com>\r\n", true},
        {"To: \" Ann \" <ann@x.com>\r\n", false},
        {"To: \"   \" <ann@x.com>\r\n", false},
        {"To: \"Ann\tLee\" <ann@x.com>\r\n", false},
        {"To: \"Ann\r\n Lee\" <ann@x.com>\r\n", false},
        {"To: =?utf-8?B?QW5u?= <ann@x.com>\r\n", false},
        {"To: \"=?utf-8?B?QW5u?=\" <ann@x.com>\r\n", false},
        {"To: ann=?x@x.com\r\n", false},
        {"To: Ann (work) <ann@x.com>\r\n", false},
        {"To: undisclosed-recipients:;\r\n", false},
        {"To: Team: ann@x.com, bob@y.com;\r\n", false},
        {"To: ann@x.com,, bob@y.com\r\n", false},
        {"To: ann@x.com,\r\n", false},
        {"To: , ann@x.com\r\n", false},
        {"To: ann\r\n", false},
        {"To: Ann <ann>\r\n", false},
        {"To: Ann </O=ORG/OU=SITE/CN=RECIPIENTS/CN=ANN>\r\n", false},
        {"To: ann@xn--bcher-kva.example\r\n", false},
        {"To: ann@[10.0.0.1]\r\n", false},
        {"To: \"ann\"@x.com\r\n", false},
        {"To: Ann <ann@x.com\r\n", false},
        {"To: J\xC3\xBCrgen <j@x.com>\r\n", false},
        {"To: \"J\xFCrgen\" <j@x.com>\r\n", false},
        {"To: ann@x.com\rCc: bob@y.com\r\n", false},
        {"To : ann@x.com\r\n", false},
        {" To: ann@x.com\r\n", false},
        {"X-Odd\x01: 1\r\nTo: ann@x.com\r\n", false},
        {"Subject: s\r\nno colon here\r\nTo: ann@x.com\r\n", false},
        {"To: ann@x.com\r\n\r\nbody text\r\n", false},
        {"Content-Type: multipart/alternative;\r\n\tboundary=\"b\"\r\nTo: a@x.com\r\n\r\n", true},
        {"To: a.b-c+d@mail.x-y.com, O'Neil <o'neil@x.com>\r\n", true},
        {"To: .a@x.com\r\n", false},
        {"To: a@x..com\r\n", false},
        {"To: a@@x.com\r\n", false},
        {"To: Ann <ann@x.com> Bob\r\n", false},
        {"To: \t ann@x.com \t \r\n", true},
    };
    for (const HeaderCase& c : cases) {
        const bool plain = ExpectSameBothWays(c.headers, c.headers);
        EXPECT_EQ(plain, c.plain) << c.headers;
    }
}

// Headers made of random runs of the pieces address fields are made of, with
// the field names, blanks, folds and the odd characters around them: the
// fast reader never gives other texts than the library.
TEST(HeaderRecipients, GeneratedFormsGiveWhatTheMailLibraryGives) {
    const std::vector<std::string> pieces = {
        "To:", "cc:", "BCC:", "To: ", "Subject: s", ":", " ", "  ", "\t", "\r\n", "\n", "\r", "\r\n\t", "\r\n ",
        "\"", "\" A  b \"", "\\", "<", ">", "@", ",", ";", "(", ")", "[", "]", ".", "ann", "x.com", "Ann", "Lee", "o'neil",
        "=?utf-8?B?QW5u?=", "=?", "\xC3\xBC", "\xFC", std::string(1, '\0'), "xn--kva", "Microsoft Mail Internet Headers",
    };
    std::mt19937 random(20261215);
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 24);
    std::size_t plain = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string headers = round % 2 == 0 ? "To: " : "";
        for (int n = length(random); n > 0; --n) headers += pieces[piece(random)];
        const bool taken = ExpectSameBothWays(headers, headers);
        if (taken) ++plain;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(plain, 100U);
}

// Every transport header of every sample file, and of cut and scribbled
// copies of each, read both ways; most take the fast way.
TEST(HeaderRecipients, EverySampleHeaderGivesWhatTheMailLibraryGives) {
    std::size_t headers = 0;
    std::size_t plain = 0;
    for (const std::string& name : testing::AllFixtureNames()) {
        CPstRecovery session({});
        ASSERT_TRUE(session.OpenSourceFile(testing::FixturePath(name))) << name;
        testing::ForEachMessageBag(session, [&](const NbtEntry&, CPropertyBag& bag) {
            const std::string text = bag.GetString(kPropTransportHeaders);
            if (text.empty()) return;
            ++headers;
            if (ExpectSameBothWays(text, name)) ++plain;
            // Cut within the text, and with bytes overwritten at a few places.
            for (const std::size_t cut : {text.size() / 3, text.size() / 2, text.size() - 1}) {
                ExpectSameBothWays(text.substr(0, cut), name + " cut");
            }
            std::string scribbled = text;
            for (std::size_t at = 7; at < scribbled.size(); at += 97) scribbled[at] = static_cast<char>(at * 31);
            ExpectSameBothWays(scribbled, name + " scribbled");
        });
    }
    EXPECT_GT(headers, 100U);
    EXPECT_GT(plain * 4, headers * 3) << plain << " of " << headers;
}

}  // namespace
}  // namespace pst

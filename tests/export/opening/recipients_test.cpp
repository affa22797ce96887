// The recipient texts of a message: from its headers, else from its
// recipient table.
#include <gtest/gtest.h>

#include "engine/items/attachment_reader.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_context.h"
#include "engine/ndb/subnode_map.h"
#include "engine/ndb/subnode_reader.h"
#include "engine/ndb/block_reader.h"
#include "engine/session/pst_recovery.h"
#include "export/opening/recipients.h"

namespace pst {
namespace {

// Each address of a header field is kept and joined by a bare semicolon, and From adds nothing.
// The Bcc case shows a bare display name coming back in quotes, so names are normalized and not
// copied raw.
TEST(BuildRecipients, TakesTheHeadersRecipientsJoinedBySemicolons) {
    // An empty session path and an empty subnode map give no recipient table, so only the header
    // text can supply recipients.
    CPstRecovery session({});
    CSubnodeMap none;
    const RecipientTexts texts = BuildRecipients(
        SourceReader(session), none, "From: a@x.com\r\nTo: \"Ann\" <ann@x.com>, bob@y.com\r\nBcc: Carl <carl@z.com>\r\n");
    EXPECT_EQ(texts.to, "\"Ann\" <ann@x.com>;bob@y.com");
    EXPECT_EQ(texts.cc, "");
    EXPECT_EQ(texts.bcc, "\"Carl\" <carl@z.com>");
}

TEST(BuildRecipients, HeadersWithoutRecipientsAndNoTableGiveNothing) {
    CPstRecovery session({});
    CSubnodeMap none;
    // Headers with no To, Cc or Bcc field, empty text and bytes that hold no field at all each
    // give an empty result rather than a failure.
    EXPECT_TRUE(BuildRecipients(SourceReader(session), none, "From: a@x.com\r\nSubject: s\r\n").Empty());
    EXPECT_TRUE(BuildRecipients(SourceReader(session), none, "").Empty());
    EXPECT_TRUE(BuildRecipients(SourceReader(session), none, "\x01\x02 garbage without fields").Empty());
}

}  // namespace
}  // namespace pst

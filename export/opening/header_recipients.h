// The To, Cc and Bcc fields of a message's transport headers as recipient
// texts: each mailbox in the item lists' form (FormatMailbox), entries
// joined by ";".
//
// Most stored headers hold plain address lists, which a small reader takes
// without the MIME library; a header or a field in any other form (encoded
// words, groups, comments, 8-bit text, lines the reader does not know) is
// read by the library, so that both ways give the same texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pst {

struct HeaderRecipientTexts {
    std::string to, cc, bcc;

    bool operator==(const HeaderRecipientTexts&) const = default;
};

// The recipients of the headers, read the fast way where it can and by the
// MIME library otherwise.
HeaderRecipientTexts ReadHeaderRecipients(std::string_view headers);

// The fast way alone: nothing when the headers hold a form it leaves to the
// library.
std::optional<HeaderRecipientTexts> ReadPlainHeaderRecipients(std::string_view headers);

// The library's way alone.
HeaderRecipientTexts ReadHeaderRecipientsByMailLibrary(std::string_view headers);

}  // namespace pst

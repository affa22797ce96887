// The To, Cc and Bcc texts of a message: from its transport headers when
// they name any recipient, else from the message's recipient table.
#pragma once

#include <string>
#include <string_view>

#include "engine/ndb/read_result.h"
#include "export/opening/source_reader.h"

namespace pst {

class CSubnodeMap;

// The recipient table's subnode.
inline constexpr std::uint32_t kRecipientTableNid = 0x692;

struct RecipientTexts {
    std::string to, cc, bcc;  // entries joined by ";", no ";" after the last
    // How the recipient table was read: absent when it was not (the headers
    // named recipients, or the message has no table); damaged when the texts
    // hold only the rows that could be read.
    ReadStatus table = ReadStatus::Absent();

    bool Empty() const { return to.empty() && cc.empty() && bcc.empty(); }
};

// From the headers, each recipient as the mail layer formats a mailbox
// ("name" <address>). When they give none: one entry per row of the
// recipient table (subnode 0x692 of subnodes) by its recipient type (0x0C15:
// 1 To, 2 Cc, 3 Bcc, other values none), name + "<" + address + ">" (the
// address standing in for a missing name and the other way round); an "EX"
// row takes the first other string property of the row that holds an
// at sign after its first character as its address. Rows without name and
// address are passed over. Damaged headers or tables give what could be
// read; table says how the table was read.
// The rows' 8-bit strings are read in the message's code page
// (message_code_page, 0x3FFD; 0: the system's).
RecipientTexts BuildRecipients(const SourceReader& source, const CSubnodeMap& subnodes,
                               std::string_view transport_headers, std::uint32_t message_code_page = 0);

}  // namespace pst

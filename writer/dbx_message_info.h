// The message info record a message file keeps beside each message: what a
// mail client lists (subject, sender, dates, flags) without reading the
// message itself, taken from the message's own header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "writer/dbx_format.h"

namespace pst::dbx {

// The header part of a message: everything before the first empty line, at
// most kMaxHeaderCapture bytes of it.
inline constexpr std::size_t kMaxHeaderCapture = 64 * 1024;

struct MessageHeaderFields {
    std::string subject;
    std::string from;
    std::string to;
    std::string message_id;
    std::optional<std::uint64_t> date;  // FILETIME of the Date field
};

// The fields of a header block (unfolded, as they are written: encoded
// words stay encoded).
MessageHeaderFields ParseMessageHeader(std::string_view header);

// The display name and the address of the first mailbox of an address
// field such as "Ann Lee" <ann@example.com>.
struct Mailbox {  // views into the field
    std::string_view name;
    std::string_view address;
};
Mailbox FirstMailbox(std::string_view field);

// An RFC 5322 date such as "Tue, 1 Jul 2003 10:52:37 +0200" as a FILETIME;
// nothing when it cannot be read.
std::optional<std::uint64_t> ParseMessageDate(std::string_view text);

// The record for a message numbered index whose first block is at body.
IndexedInfo BuildMessageInfo(std::uint32_t index, std::uint32_t body, std::uint32_t length,
                             const MessageHeaderFields& fields, std::uint64_t saved_time, bool read);

}  // namespace pst::dbx

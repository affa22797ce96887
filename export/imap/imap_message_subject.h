// The subject an IMAP upload carries: the item's own subject in place of
// the one its message file holds (contacts, tasks, journal entries and
// calendar items are written with their kind in front of it).
#pragma once

#include <string>
#include <string_view>

namespace pst {

// The message with its Subject field (and any continuation lines) replaced
// by the subject, encoded for the header when it is not plain ASCII; a
// message without one gets it as its first field. The body is untouched.
// An empty subject leaves the message as it is.
std::string WithImapSubject(std::string_view message, std::string_view subject);

}  // namespace pst

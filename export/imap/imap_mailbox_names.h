// Mailbox names for the folders saved to an IMAP server: which mailboxes a
// folder needs, level by level, and whether the server already has one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pst {

// The account label whose server keeps every mailbox at the top level: its
// levels are joined by "_" into one flat name.
inline constexpr std::string_view kFlatMailboxAccountLabel = "AOL";
inline constexpr char kFlatMailboxJoiner = '_';

// One folder-name level as a mailbox level: the server's separator, the
// LIST wildcards "%" and "*" and control characters become "_", so that
// one level of the file is always one level on the server. An empty level
// becomes "_".
std::string SanitizeImapLevel(std::string_view level, char separator);

// The mailboxes a folder needs, from the top: the prefix (when not empty)
// and then the folder's levels, each name holding its level and those above
// it, joined by the server's separator. Flat names (joined by "_") when the
// account label is "AOL" or the server has no separator ('\0'). A first
// level that is INBOX in any case is written "INBOX", the server's own name,
// also in the names below it (not in flat names, which are mailboxes of
// their own).
std::vector<std::string> PlanImapMailboxes(const std::vector<std::string>& folder_levels, std::string_view prefix,
                                           std::string_view account_label, char separator);

// Whether two mailbox names name the same mailbox: exactly equal, except
// that a first level of INBOX is compared without case.
bool IsSameImapMailbox(std::string_view a, std::string_view b, char separator);

// Whether the listed names hold the name (IsSameImapMailbox).
bool ImapMailboxListed(const std::vector<std::string>& listed, std::string_view name, char separator);

}  // namespace pst

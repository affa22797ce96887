#include "export/imap/imap_mailbox_names.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

struct PlanCase {
    std::vector<std::string> levels;
    const char* prefix;
    const char* account;
    char separator;
    std::vector<std::string> expected;
};

TEST(ImapMailboxNames, PlansOneMailboxPerLevel) {
    const PlanCase cases[] = {
        // The folder Inbox\Projects: INBOX is the server's own name.
        {{"Inbox", "Projects"}, "", "Gmail", '/', {"INBOX", "INBOX/Projects"}},
        // A prefix and the flat names of the "AOL" account.
        {{"Inbox", "Projects"}, "Backup", "AOL", '/', {"Backup", "Backup_Inbox", "Backup_Inbox_Projects"}},
        {{"Inbox", "Projects"}, "", "AOL", '/', {"INBOX", "Inbox_Projects"}},
        // The server's separator, whatever it is.
        {{"Top", "Sent Items"}, "", "", '.', {"Top", "Top.Sent Items"}},
        {{"Top", "Sent Items"}, "Backup", "", '.', {"Backup", "Backup.Top", "Backup.Top.Sent Items"}},
        // No hierarchy on the server: flat names.
        {{"Top", "Sub"}, "", "", '\0', {"Top", "Top_Sub"}},
        // A level never splits into two, and wildcards and controls go.
        {{"a/b%*"}, "", "", '/', {"a_b__"}},
        {{"a.b/c"}, "", "", '.', {"a_b/c"}},
        {{"x\ty\x7f", "z\r\n"}, "", "", '/', {"x_y_", "x_y_/z__"}},
        {{"Pre/fix"}, "My/Backup", "", '/', {"My_Backup", "My_Backup/Pre_fix"}},
        // Empty levels stay levels.
        {{"", "Sub"}, "", "", '/', {"_", "_/Sub"}},
        // Non-ASCII is kept as UTF-8 (the connector encodes it for the wire).
        {{"Entw\xC3\xBC" "rfe"}, "", "", '/', {"Entw\xC3\xBC" "rfe"}},
        {{}, "", "", '/', {}},
        {{}, "Backup", "", '/', {"Backup"}},
    };
    for (const PlanCase& c : cases) {
        EXPECT_EQ(PlanImapMailboxes(c.levels, c.prefix, c.account, c.separator), c.expected)
            << ::testing::PrintToString(c.levels) << " prefix " << c.prefix << " account " << c.account;
    }
}

TEST(ImapMailboxNames, MatchesExactNamesWithInboxWithoutCase) {
    struct MatchCase {
        const char* a;
        const char* b;
        char separator;
        bool same;
    };
    const MatchCase cases[] = {
        {"INBOX", "Inbox", '/', true},
        {"inbox/Projects", "INBOX/Projects", '/', true},
        {"INBOX.Archive", "INBOX", '.', false},  // a name that only begins with it is another mailbox
        {"INBOX.Archive", "Inbox", '/', false},
        {"Projects", "projects", '/', false},     // other names are case-sensitive
        {"INBOX/projects", "INBOX/Projects", '/', false},
        {"Backup", "Backup", '/', true},
        {"Backup", "Backup/", '/', false},
        {"INBOXES", "inboxes", '/', false},
        {"inbox_x", "INBOX_x", '\0', false},
    };
    for (const MatchCase& c : cases) {
        EXPECT_EQ(IsSameImapMailbox(c.a, c.b, c.separator), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(IsSameImapMailbox(c.b, c.a, c.separator), c.same) << c.b << " / " << c.a;
    }
    const std::vector<std::string> listed{"INBOX.Archive", "Sent"};
    EXPECT_FALSE(ImapMailboxListed(listed, "Inbox", '.'));
    EXPECT_TRUE(ImapMailboxListed(listed, "inbox.Archive", '.'));
    EXPECT_FALSE(ImapMailboxListed({}, "INBOX", '/'));
}

}  // namespace
}  // namespace pst

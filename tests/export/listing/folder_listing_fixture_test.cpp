// Every folder of the shared sample files listed after a quick-mode scan, and
// compared with what independent readers (pffexport, readpst) list for them:
// the items in their folders with their subjects, cards for contacts,
// appointments for calendar items, and senders. Damaged copies whose node
// B-tree root is wiped list the surviving messages as lost or deleted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>

#include "engine/ltp/heap_on_node.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"
#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/fixtures.h"
#include "support/wired_session.h"

namespace pst {
namespace {

namespace col = item_list_column;

struct ExpectedItem {
    std::string folder;  // path of folder names joined by "/"
    std::string kind;    // Message, Appointment, Meeting, Contact, DistributionList
    std::string name;    // subject, or a contact's display name
};

std::vector<ExpectedItem> ReadExpected(const std::string& fixture) {
    std::ifstream in(testing::ExpectedPath(fixture.substr(0, fixture.rfind('.')) + ".tsv"));
    EXPECT_TRUE(in) << fixture;
    std::vector<ExpectedItem> items;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t first = line.find('\t');
        const std::size_t second = line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        items.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return items;
}

bool IsCard(const ExpectedItem& item) { return item.kind == "Contact" || item.kind == "DistributionList"; }
bool IsCalendarItem(const ExpectedItem& item) { return item.kind == "Appointment" || item.kind == "Meeting"; }

// The other readers list no trailing blanks. (A subject's 0x01 marker and
// the character after it are dropped by the listing itself, as they are by
// the other readers.)
std::string AsTheOtherReadersShowIt(std::string subject) {
    while (!subject.empty() && (subject.back() == ' ' || subject.back() == '\t')) subject.pop_back();
    return subject;
}

std::string LastLevel(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct ListedRow {
    std::string folder;
    std::string status;
    std::string subject;  // as the other readers show it
    std::string sender;
    std::string date;
    int icon = item_image::kNone;
};

struct ListedAppointment {
    std::string folder;
    PlannerAppointment appointment;
};

// Everything the listing shows for a file, folder by folder.
struct FileListing {
    bool opened = false;
    std::vector<std::string> folders;
    std::vector<ListedRow> rows;
    std::map<std::string, std::vector<std::string>> cards;  // folder -> card texts
    std::vector<ListedAppointment> appointments;
    std::map<std::string, int> unread;  // folder -> items counted as not read (missing blocks, unreadable)
};

class RecordingPlannerOfFolder final : public PlannerSink {
public:
    void AddAppointment(PlannerAppointment appointment, bool) override {
        listing->appointments.push_back({folder, std::move(appointment)});
    }
    FileListing* listing = nullptr;
    std::string folder;
};

FileListing ListEveryFolder(const std::filesystem::path& file) {
    FileListing result;
    testing::WiredSession wired(file, {.root_image = 9});
    result.opened = wired.opened;
    if (!result.opened) return result;
    CPstRecovery& session = wired.session;
    testing::RecordingFolderTree& tree = wired.tree;

    testing::RecordingItemList list;
    testing::RecordingContactCards card_sink;
    ContactCardGrid cards(card_sink);
    RecordingPlannerOfFolder planner;
    planner.listing = &result;
    // Cards get their text from the listing's own contact renderer.
    ListingViews views{&list, &cards, &planner, nullptr};

    std::vector<std::pair<TreeItem, std::string>> stack{{session.SourceRootItem(), ""}};
    while (!stack.empty()) {
        const auto [parent, path] = stack.back();
        stack.pop_back();
        std::vector<std::pair<TreeItem, std::string>> children;
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            children.emplace_back(item, path.empty() ? tree.GetText(item) : path + "/" + tree.GetText(item));
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        if (parent == session.SourceRootItem()) continue;

        result.folders.push_back(path);
        planner.folder = path;
        const ListingCounts counts = ProcessFolderItems(session, parent, views, tree.GetImage(parent), false, nullptr);
        result.unread[path] = counts.missing_blocks + counts.unreadable_items;
        for (const ItemRow& row : list.rows) {
            result.rows.push_back({path, row.cells[col::kLostDeleted].text,
                                   AsTheOtherReadersShowIt(row.cells[col::kSubject].text), row.cells[col::kFrom].text,
                                   row.cells[col::kDateTime].text, row.cells[col::kIcon].image});
        }
        for (const std::string& text : card_sink.placed) result.cards[path].push_back(AsTheOtherReadersShowIt(text));
    }
    return result;
}

class ListingTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

class IntactFile : public ListingTest {};

TEST_P(IntactFile, ListsEveryItemOfTheIndependentReaderInItsFolder) {
    const std::string fixture = GetParam();
    const FileListing listing = ListEveryFolder(testing::FixturePath(fixture));
    ASSERT_TRUE(listing.opened);

    std::map<std::string, std::size_t> expected_per_folder;
    for (const ExpectedItem& item : ReadExpected(fixture)) {
        ++expected_per_folder[item.folder];
        if (IsCard(item)) {
            const auto cards = listing.cards.find(item.folder);
            ASSERT_NE(cards, listing.cards.end()) << "no cards in " << item.folder;
            // A card names its contact or list as the value of one of its lines.
            const std::string line_end = " : " + item.name + "\r\n";
            EXPECT_EQ(std::count_if(cards->second.begin(), cards->second.end(),
                                    [&](const std::string& card) { return card.find(line_end) != std::string::npos; }),
                      1)
                << item.name;
            continue;
        }
        const auto row = std::find_if(listing.rows.begin(), listing.rows.end(), [&](const ListedRow& r) {
            return r.folder == item.folder && r.subject == item.name && r.status == "Existing";
        });
        ASSERT_NE(row, listing.rows.end()) << fixture << ": " << item.folder << " lacks " << item.name;
        if (IsCalendarItem(item)) {
            EXPECT_EQ(row->icon, item_kind::kCalendar) << item.name;
            const bool planned = std::any_of(listing.appointments.begin(), listing.appointments.end(),
                                             [&](const ListedAppointment& a) {
                                                 return a.folder == item.folder &&
                                                        AsTheOtherReadersShowIt(a.appointment.description) == item.name;
                                             });
            EXPECT_TRUE(planned) << "no appointment for " << item.name << " in " << item.folder;
        }
    }
    // Each of those folders shows exactly the other reader's items as
    // existing ones (rows or cards).
    for (const auto& [folder, count] : expected_per_folder) {
        const auto existing = std::count_if(listing.rows.begin(), listing.rows.end(), [&](const ListedRow& r) {
            return r.folder == folder && r.status == "Existing";
        });
        const auto cards = listing.cards.count(folder) ? listing.cards.at(folder).size() : 0u;
        EXPECT_EQ(static_cast<std::size_t>(existing) + cards, count) << fixture << ": " << folder;
    }
    for (const ListedAppointment& a : listing.appointments) {
        EXPECT_TRUE(a.appointment.start.IsValid());
        EXPECT_LE(a.appointment.start, a.appointment.end) << a.appointment.description;
    }
}

// The offline store's mail folders hold older versions of their messages
// in stale node records whose data blocks were reused: they are no items
// that could not be read. (Its calendar keeps two records of deleted items
// of its own whose data is gone: those count.)
TEST_F(ListingTest, OlderVersionsOfListedMessagesAreNotCountedAsUnread) {
    const FileListing listing = ListEveryFolder(testing::FixturePath("unicode-exchange.ost"));
    ASSERT_TRUE(listing.opened);
    for (const char* folder : {"Root - Mailbox/IPM_SUBTREE/Inbox", "Root - Mailbox/IPM_SUBTREE/Inbox/sub1",
                               "Root - Mailbox/IPM_SUBTREE/Inbox/sub2"}) {
        ASSERT_TRUE(listing.unread.count(folder)) << folder;
        EXPECT_EQ(listing.unread.at(folder), 0) << folder;
    }
    // One whose block is gone, one whose block holds other data now; both
    // are listed as unreadable.
    EXPECT_EQ(listing.unread.at("Root - Mailbox/IPM_SUBTREE/Calendar"), 2);
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, IntactFile, ::testing::ValuesIn(testing::AllFixtureNames()),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(ListingTest, ContactsAndDistributionListsAreCardsAndCalendarItemsAppointments) {
    const FileListing listing = ListEveryFolder(testing::FixturePath("unicode-dist-list.pst"));
    ASSERT_TRUE(listing.opened);
    // The cards carry the contact renderer's text, members of the list included.
    const std::vector<std::string>& cards = listing.cards.at("Top of Personal Folders/Contacts");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_THAT(cards[0], ::testing::StartsWith("FILE UNDER : test dist list\r\nDISTRIBUTION LIST : test dist list\r\n"));
    EXPECT_THAT(cards[0], ::testing::HasSubstr("dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au\r\n"));
    EXPECT_THAT(cards[1], ::testing::StartsWith("FILE UNDER : 1, contact name\r\n"));
    EXPECT_THAT(cards[1], ::testing::HasSubstr("EMAIL1 EMAIL ADDRESS : contact1@rjohnson.id.au\r\n"));
    EXPECT_THAT(cards[1], ::testing::HasSubstr("GIVEN NAME : contact\r\n"));
    for (const ListedRow& row : listing.rows) EXPECT_NE(row.folder, "Top of Personal Folders/Contacts");
    ASSERT_FALSE(listing.appointments.empty());
    EXPECT_EQ(listing.appointments[0].folder, "Top of Personal Folders/Calendar");
    EXPECT_EQ(listing.appointments[0].appointment.description, "Test appointment");
}

TEST_F(ListingTest, TheOutlookComFileHasNoContactsButMeetingsInItsMailFolders) {
    const FileListing listing = ListEveryFolder(testing::FixturePath("4k-outlookcom.ost"));
    ASSERT_TRUE(listing.opened);
    // Its contacts folders hold no items at all, so they show no cards.
    for (const auto& [folder, texts] : listing.cards) EXPECT_TRUE(texts.empty()) << folder;
    // The meeting requests of the inbox are rows and appointments.
    const auto in_inbox = std::count_if(listing.appointments.begin(), listing.appointments.end(),
                                        [](const ListedAppointment& a) { return a.folder.ends_with("/Inbox"); });
    EXPECT_EQ(in_inbox, 3);
    EXPECT_EQ(std::count_if(listing.appointments.begin(), listing.appointments.end(),
                            [](const ListedAppointment& a) { return a.folder.ends_with("United States holidays"); }),
              160);
}

// Sender and delivery time of some enron messages, as pffexport -m all shows
// them (Sender name, Sender email address, the From line of
// InternetHeaders.txt and the Delivery time in UTC).
TEST_F(ListingTest, EnronSendersAndDatesAgreeWithPffexport) {
    struct Fact {
        const char* subject;
        const char* sender;
        const char* date;  // empty: not checked
    };
    const Fact facts[] = {
        // Sender name "Mailbox - Ftenergy1", address ftenergy1@FTENERGY.COM.
        {"Power Mart '01 - Register online for your FREE exhibition pass!", "Mailbox - Ftenergy1<ftenergy1@FTENERGY.COM>",
         "Thu 08/23/2001 10:49 PM"},
        {"RE: Good Web", "Ramirez  Pilar<Pilar.Ramirez@ENRON.com>", "Wed 03/21/2001 05:34 PM"},
        {"TRIP INFO", "cbulf<cbulf@oneok.com>", "Wed 02/07/2001 05:09 AM"},
        // Sender name "Enron Announcements/Corp/Enron@ENRON" (directory form);
        // From: "General Announcements@ENRON" <IMCEANOTES-General+20Announcements+40ENRON@ENRON.com>
        {"An Opportunity to Change Your Electricity Provider",
         "General Announcements@ENRON <IMCEANOTES-General+20Announcements+40ENRON@ENRON.com>", "Wed 03/07/2001 02:21 PM"},
        // From: "MKM@enron.com" <IMCEANOTES-MKM+40enron+2Ecom@ENRON.com>
        {"LIM Software Upgrade Notice", "MKM@enron.com <IMCEANOTES-MKM+40enron+2Ecom@ENRON.com>", ""},
        // The From line is in directory form too: the sender name stays.
        {"How to prepare your expense report", "ETS General Announcement/ET&S/Enron@ENRON", ""},
        {"eRequest", "Carl Carter", ""},
        {"Supported Internet Email Addresses", "Enron Messaging Administration", ""},
    };
    const FileListing listing = ListEveryFolder(testing::FixturePath("unicode-enron.pst"));
    ASSERT_TRUE(listing.opened);
    for (const Fact& fact : facts) {
        const auto row = std::find_if(listing.rows.begin(), listing.rows.end(),
                                      [&](const ListedRow& r) { return r.subject == fact.subject; });
        ASSERT_NE(row, listing.rows.end()) << fact.subject;
        EXPECT_EQ(row->sender, fact.sender) << fact.subject;
        if (*fact.date != '\0') {
            EXPECT_EQ(row->date, fact.date) << fact.subject;
        }
    }
}

// A scratch copy whose node B-tree root page is zeroed: no folder can list
// its messages through the tree, so each comes from the whole-file scan.
class DamagedFile : public ListingTest {};

TEST_P(DamagedFile, SurvivingMessagesAreListedAsLostInTheirFolderOrAnOrphanFolder) {
    const std::string fixture = GetParam();
    auto bytes = testing::ReadAllBytes(testing::FixturePath(fixture));
    {
        CPstRecovery intact({});
        ASSERT_TRUE(intact.OpenSourceFile(testing::FixturePath(fixture)));
        const std::size_t page = PageReadSize(intact.reader.is_4k);
        ASSERT_LT(intact.reader.nbt_root + page, bytes.size());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(intact.reader.nbt_root), page, 0);
    }
    testing::ScratchFolder scratch;
    const FileListing listing = ListEveryFolder(scratch.Write("damaged" + fixture.substr(fixture.rfind('.')), bytes));
    ASSERT_TRUE(listing.opened);
    ASSERT_FALSE(listing.rows.empty());
    // Every row lost or deleted (some read only in part: "(damaged)" after it).
    for (const ListedRow& row : listing.rows) EXPECT_EQ(row.status.rfind("Lost/Deleted", 0), 0u) << row.subject;

    // Each item of the other reader once, by subject, in a folder of the
    // same name or an orphan folder.
    std::vector<bool> taken(listing.rows.size(), false);
    for (const ExpectedItem& item : ReadExpected(fixture)) {
        bool found = false;
        for (std::size_t i = 0; i < listing.rows.size() && !found; ++i) {
            const ListedRow& row = listing.rows[i];
            const bool folder_fits =
                LastLevel(row.folder) == LastLevel(item.folder) || row.folder.find("Orphan Folder") != std::string::npos;
            if (!taken[i] && folder_fits && row.subject == item.name) found = taken[i] = true;
        }
        EXPECT_TRUE(found) << fixture << ": " << item.folder << " / " << item.name;
    }
}

INSTANTIATE_TEST_SUITE_P(SampleFiles, DamagedFile, ::testing::Values("unicode-enron.pst", "4k-outlookcom.ost"),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace pst

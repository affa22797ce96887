// Every contact of a contacts folder becomes a card with something to show,
// on a store written for it (support/contacts_store.h): contacts with only a
// name, with or without a display name, and the same folder with one
// contact's own block zeroed (listed from its folder's table, which gives
// its name and nothing else).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/contact_card_face.h"
#include "export/listing/folder_listing.h"
#include "fakes/recording_fakes.h"
#include "support/contacts_store.h"
#include "support/fixtures.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using testing::StoredContact;
using testing::StoredContacts;

// The cards the contacts folder gives, in the order placed.
std::vector<ContactCard> ContactCardsOf(const std::filesystem::path& file, ListingCounts* counts = nullptr) {
    testing::WiredSession wired(file, {.root_text = "source", .root_image = 9});
    EXPECT_TRUE(wired.opened);
    TreeItem folder = kNoTreeItem;
    for (std::size_t i = 0; i < wired.session.folders.Size(); ++i) {
        const TreeItem item = wired.session.folders[i].tree_item;
        if (wired.tree.GetText(item) == "Contacts") folder = item;
    }
    EXPECT_NE(folder, kNoTreeItem);
    if (folder == kNoTreeItem) return {};
    testing::RecordingItemList list;
    testing::RecordingContactCards sink;
    ContactCardGrid cards(sink);
    const ListingCounts listed =
        ProcessFolderItems(wired.session, folder, {&list, &cards, nullptr, nullptr}, kContactsFolderType, false, nullptr);
    if (counts != nullptr) *counts = listed;
    EXPECT_TRUE(list.rows.empty());
    return sink.placed_cards;
}

// The bytes a block takes in a Unicode file: its data and trailer, in
// 64-byte steps.
std::uint64_t ContactBlockStoredBytes(std::uint64_t size) { return (size + 16 + 63) / 64 * 64; }

// Checks that every stored contact has one card, which shows the contact's
// fields or, having none, names the contact; its title band holds the FILE
// UNDER name, else the display name, else the subject.
void ExpectACardForEveryContact(const std::vector<ContactCard>& cards, const std::vector<bool>& has_fields) {
    ASSERT_EQ(cards.size(), StoredContacts().size());
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const StoredContact& contact = StoredContacts()[i];
        SCOPED_TRACE(contact.subject);
        const std::string& text = cards[i].text;
        EXPECT_FALSE(text.empty()) << "a blank card";
        std::string title = has_fields[i] ? contact.file_under : "";
        if (title.empty()) title = contact.display_name;
        if (title.empty()) title = contact.subject;
        EXPECT_EQ(cards[i].title, title);
        if (has_fields[i]) {
            EXPECT_NE(text.find(std::string("GIVEN NAME : ") + contact.given_name), std::string::npos) << text;
        } else {
            // The name, then the note that nothing else could be read.
            EXPECT_EQ(text, std::string(contact.subject) + "\r\n" + kNoOtherContactField);
        }
    }
}

TEST(ContactsFolderCards, EveryContactGetsACardThatNamesIt) {
    testing::ScratchFolder scratch;
    const std::filesystem::path file = scratch.Path() / "contacts.pst";
    testing::WriteContactsStore(file);
    std::vector<bool> has_fields;
    for (const StoredContact& contact : StoredContacts()) has_fields.push_back(contact.given_name[0] != '\0');
    ExpectACardForEveryContact(ContactCardsOf(file), has_fields);
}

TEST(ContactsFolderCards, AContactWhoseOwnBlockIsGoneIsACardWithItsName) {
    testing::ScratchFolder scratch;
    const std::filesystem::path intact = scratch.Path() / "contacts.pst";
    const std::vector<std::uint32_t> nids = testing::WriteContactsStore(intact);
    // "Eve Full": a contact with fields, whose own block is zeroed.
    const auto eve = std::find_if(StoredContacts().begin(), StoredContacts().end(),
                                  [](const StoredContact& c) { return std::string(c.subject) == "Eve Full"; });
    const std::size_t eve_index = static_cast<std::size_t>(eve - StoredContacts().begin());
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(intact);
    {
        testing::WiredSession wired(intact, {.scan = false});
        ASSERT_TRUE(wired.opened);
        std::uint64_t bid_data = 0, bid_sub = 0, offset = 0, size = 0;
        ASSERT_TRUE(FindNodeInNbt(wired.session.reader, wired.session.reader.nbt_root, nids[eve_index], bid_data, bid_sub)
                        .IsFound());
        ASSERT_TRUE(FindBlock(wired.session.reader, bid_data, offset, size).IsFound());
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), ContactBlockStoredBytes(size), 0);
    }
    const std::filesystem::path damaged = scratch.Write("contacts-damaged.pst", bytes);
    ListingCounts counts;
    const std::vector<ContactCard> cards = ContactCardsOf(damaged, &counts);
    std::vector<bool> has_fields;
    for (const StoredContact& contact : StoredContacts()) {
        has_fields.push_back(contact.given_name[0] != '\0' && &contact != &*eve);
    }
    ExpectACardForEveryContact(cards, has_fields);
    EXPECT_EQ(counts.damaged_items, 1);
}

}  // namespace
}  // namespace pst

// The contact cards of a contacts folder: every contact has a card (also one
// with nothing but a name, and one whose own block is gone), the caption
// counts them all, and a click on any card shows that contact in the
// preview.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/contact_card_view.h"
#include "app/item_list_view.h"
#include "engine/ndb/btree_lookup.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/contacts_store.h"
#include "support/fixtures.h"
#include "support/wired_session.h"
#include "ui/mail_preview_view.h"

namespace pst {
namespace {

using gui::Frame;
using testing::StoredContact;
using testing::StoredContacts;

// A point near the top left corner of the card at (row, column) in the
// view's window, found by asking the view what lies under points of its
// window; none when no card is there. (The card's title tip, shown as the
// mouse rests on it, opens 20 pixels right of and below that corner.)
std::optional<wxPoint> CardCorner(const CContactCardView& cards, std::size_t row, std::size_t column) {
    const wxSize size = cards.GetClientSize();
    for (int y = 0; y < size.y; ++y) {
        for (int x = 0; x < size.x; ++x) {
            if (cards.CardAt(wxPoint(x, y)) == std::make_pair(row, column)) return wxPoint(x + 8, y + 8);
        }
    }
    return std::nullopt;
}

// A copy of file with the own block of contact number index zeroed.
std::filesystem::path CopyWithContactBlockZeroed(const testing::ScratchFolder& scratch,
                                                 const std::filesystem::path& file, std::uint32_t nid) {
    std::vector<std::uint8_t> bytes = testing::ReadAllBytes(file);
    testing::WiredSession wired(file, {.scan = false});
    std::uint64_t bid_data = 0, bid_sub = 0, offset = 0, size = 0;
    if (!wired.opened || !FindNodeInNbt(wired.session.reader, wired.session.reader.nbt_root, nid, bid_data, bid_sub)
                              .IsFound() ||
        !FindBlock(wired.session.reader, bid_data, offset, size).IsFound()) {
        ADD_FAILURE() << "no block for node " << nid;
        return file;
    }
    // The block's data and trailer, in 64-byte steps.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), (size + 16 + 63) / 64 * 64, 0);
    return scratch.Write("contacts-damaged.pst", bytes);
}

TEST(ContactCardView, EveryContactHasACardThatAClickShows) {
    testing::ScratchFolder scratch;
    const std::filesystem::path intact = scratch.Path() / "contacts.pst";
    const std::vector<std::uint32_t> nids = testing::WriteContactsStore(intact);
    const std::size_t eve = 4;
    ASSERT_EQ(std::string(StoredContacts()[eve].subject), "Eve Full");
    const std::filesystem::path damaged = CopyWithContactBlockZeroed(scratch, intact, nids[eve]);
    Frame().SetSize(wxSize(1400, 900));
    Frame().Show();
    for (const std::filesystem::path& file : {intact, damaged}) {
        SCOPED_TRACE(file.filename().string());
        const bool eve_lost = file == damaged;
        TreeItem folder = kNoTreeItem;
        ASSERT_NO_FATAL_FAILURE(gui::ScanAndFindFolder(file, "Contacts", folder));
        Frame().RequestFolderItems(folder);
        ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == folder && !Frame().Busy().AnyJobRunning(); }));
        CContactCardView& cards = *Frame().ListView()->Cards();
        ASSERT_TRUE(Frame().ListView()->IsContactsShown());
        const std::size_t count = StoredContacts().size();
        EXPECT_EQ(Frame().ListView()->Caption().utf8_string(), "Contacts ( " + std::to_string(count) + " )");
        EXPECT_EQ(cards.CardCount(), count);
        gui::SaveScreenshot(std::string("contact-cards-") + (eve_lost ? "damaged" : "intact"));

        // Each card, clicked as the user clicks, shows its contact.
        const CPelgravMailPreviewView& preview = *Frame().PreviewView();
        for (std::size_t i = 0; i < count; ++i) {
            const StoredContact& contact = StoredContacts()[i];
            SCOPED_TRACE(contact.subject);
            const std::pair<std::size_t, std::size_t> cell{i / CContactCardView::kColumns, i % CContactCardView::kColumns};
            // The card's row scrolled into sight (10 pixels a scroll step),
            // once the last click's preview has taken its room.
            ASSERT_TRUE(gui::Settle());
            cards.Scroll(0, static_cast<int>(cell.first) * (CContactCardView::kCardHeight + 8) / 10);
            ASSERT_TRUE(gui::Settle());
            const std::optional<wxPoint> corner = CardCorner(cards, cell.first, cell.second);
            ASSERT_TRUE(corner.has_value()) << "no card to click";
            wxUIActionSimulator mouse;
            mouse.MouseMove(cards.ClientToScreen(*corner));
            ASSERT_TRUE(gui::Settle());
            mouse.MouseClick();
            const bool fields = contact.given_name[0] != '\0' && !(eve_lost && i == eve);
            const std::string shown = fields ? std::string("GIVEN NAME : ") + contact.given_name : contact.subject;
            ASSERT_TRUE(gui::WaitFor([&] {
                return cards.SelectedCard() == cell && preview.ItemText().utf8_string().find(shown) != std::string::npos;
            })) << "the click at " << corner->x << "," << corner->y << " did not show the contact: "
                << (cards.SelectedCard() ? std::to_string(cards.SelectedCard()->first) + "," +
                                               std::to_string(cards.SelectedCard()->second)
                                         : std::string("no card"))
                << " chosen, the preview shows " << preview.ItemText();
            // The title band's name heads the preview: the FILE UNDER name,
            // else the display name, else the subject.
            std::string title = contact.file_under;
            if (title.empty() || !fields) title = contact.display_name;
            if (title.empty()) title = contact.subject;
            EXPECT_EQ(preview.Header().subject.utf8_string(), title);
            if (!fields) {
                EXPECT_NE(preview.ItemText().Find("could be read"), wxNOT_FOUND) << preview.ItemText();
            }
        }
        gui::SaveScreenshot(std::string("contact-cards-clicked-") + (eve_lost ? "damaged" : "intact"));
    }
    // The damaged copy's cards in a small window.
    Frame().SetSize(wxSize(1280, 720));
    ASSERT_TRUE(gui::Settle());
    gui::SaveScreenshot("contact-cards-clicked-damaged-1280x720");
}

}  // namespace
}  // namespace pst

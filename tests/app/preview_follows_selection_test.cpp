// The preview follows what the user picks: another folder, or an empty one,
// leaves nothing of the item shown last; a clicked contact card shows that
// contact; a lost or deleted item is marked in the preview, and in the find
// results as in the list.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/contact_card_view.h"
#include "app/folder_view.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "app/logic/contact_card_text.h"
#include "ui/mail_preview_view.h"
#include "ui/title_tip.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/find_result_grid.h"
#include "dialogs/found_item_viewer.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"

namespace pst {
namespace {

namespace col = item_list_column;
using gui::Frame;

// Drives the main frame through real scans of fixture stores and checks what the preview shows as
// the selection changes. ScanFollowFixture scans a fixture into the frame and answers the newest
// session, throwing when the frame holds none. The tests find a folder by walking the tree under a
// session's root, then list it with ListFollowFolder. They select rows or click cards, or drive
// the find dialog while it is modal, and read back the preview's header, item text, attachment
// strip and lost/deleted mark, saving a screenshot at each checked state.
CPstRecovery& ScanFollowFixture(const char* fixture) {
    Frame().ScanSingleFile(testing::FixturePath(fixture), std::filesystem::temp_directory_path(), 0);
    if (Frame().Sessions().empty()) throw std::runtime_error("no session");
    return Frame().Sessions().back()->Session();
}

// Every folder below root, depth first.
std::vector<TreeItem> FollowFoldersBelow(TreeItem root) {
    // The root itself is never in the result. Each popped item appends all its children at once,
    // and the last child pushed is expanded next. For a root with children A and B, where only A
    // has a child A1, the order is A, B, A1.
    CPelgravFolderView& view = *Frame().FolderView();
    std::vector<TreeItem> folders, stack{root};
    while (!stack.empty()) {
        const TreeItem item = stack.back();
        stack.pop_back();
        // kNoTreeItem ends a sibling chain and also stands for "no first child".
        for (TreeItem child = view.GetFirstChild(item); child != kNoTreeItem; child = view.GetNextSibling(child)) {
            folders.push_back(child);
            stack.push_back(child);
        }
    }
    return folders;
}

// Answers the first folder in FollowFoldersBelow order whose text matches, so with duplicate names
// the earlier one wins; kNoTreeItem when none matches.
TreeItem FollowFolderNamed(TreeItem root, const std::string& name) {
    for (TreeItem folder : FollowFoldersBelow(root)) {
        if (Frame().FolderView()->GetText(folder) == name) return folder;
    }
    return kNoTreeItem;
}

void ListFollowFolder(TreeItem folder) {
    Frame().RequestFolderItems(folder);
    // Both conditions are awaited, the folder being the listed one and no busy job running, then
    // pending events settle so callers read a finished list and preview.
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == folder && !Frame().Busy().AnyJobRunning(); }));
    gui::Settle();
}

const ItemGrid& FollowGrid() { return *Frame().ListView()->Grid(); }

TEST(PreviewFollowsSelection, AnotherOrAnEmptyFolderLeavesNothingOfTheLastItem) {
    Frame().SetSize(1280, 720);
    CPstRecovery& session = ScanFollowFixture("unicode-exchange.ost");
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    // Tests compare against kNoTreeItem to tell a missing folder apart.
    const TreeItem inbox = FollowFolderNamed(session.SourceRootItem(), "Inbox");
    ASSERT_NE(inbox, kNoTreeItem);
    ListFollowFolder(inbox);
    // The first row opens by itself: a mail with its recipients and date.
    ASSERT_TRUE(gui::WaitFor([&] { return !preview.Header().to.empty() && !preview.Header().date.empty(); }));

    // Inbox is skipped, and so is any folder the session gives no index for (FindTreeItemIndex
    // below zero). A folder counts as empty only with zero listed rows and zero contact cards. The
    // first such folder ends the search and stays listed, so the preview is checked as that
    // listing left it.
    TreeItem empty = kNoTreeItem;
    for (TreeItem folder : FollowFoldersBelow(session.SourceRootItem())) {
        if (folder == inbox || session.FindTreeItemIndex(folder) < 0) continue;
        ListFollowFolder(folder);
        if (Frame().ListedRowCount() == 0 && Frame().ListView()->Cards()->CardCount() == 0) {
            empty = folder;
            break;
        }
    }
    ASSERT_NE(empty, kNoTreeItem) << "no empty folder";
    // Each field is streamed on failure so any text left from the Inbox mail shows in the report.
    const auto& header = preview.Header();
    EXPECT_TRUE(header.date.empty()) << header.date;
    EXPECT_TRUE(header.to.empty()) << header.to;
    EXPECT_TRUE(header.from.empty()) << header.from;
    EXPECT_TRUE(header.subject.empty()) << header.subject;
    EXPECT_EQ(preview.AttachmentStrip()->GetItemCount(), 0);
    EXPECT_TRUE(preview.ItemText().empty());
    gui::SaveScreenshot("preview-empty-folder-1280x720");
}

TEST(PreviewFollowsSelection, AClickedContactCardShowsThatContact) {
    CPstRecovery& mails = ScanFollowFixture("unicode-exchange.ost");
    ListFollowFolder(FollowFolderNamed(mails.SourceRootItem(), "Inbox"));
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    ASSERT_TRUE(gui::WaitFor([&] { return !preview.Header().to.empty(); }));

    // The second scan appends a session, so back() now answers the contacts store while the Inbox
    // mail is still in the preview.
    CPstRecovery& contacts = ScanFollowFixture("unicode-dist-list.pst");
    ListFollowFolder(FollowFolderNamed(contacts.SourceRootItem(), "Contacts"));
    CContactCardView& cards = *Frame().ListView()->Cards();
    ASSERT_GT(cards.CardCount(), 0u);
    EXPECT_TRUE(Frame().IsListFullHeight());
    // Nothing of the last mail is left under the cards.
    EXPECT_TRUE(preview.Header().to.empty());
    EXPECT_TRUE(preview.Header().subject.empty());

    // The first cell of the first card row holds the card's whole text, which is later compared
    // with the opened contact.
    const std::string text = cards.Cells()[0][0];
    // A real click: the mouse resting on the card may bring up its title tip
    // over it, and the press must still reach the card.
    Frame().Raise();
    gui::Settle();
    wxUIActionSimulator mouse;
    // Point at the centre of the first card, converted from the card view's client coordinates to
    // the screen.
    mouse.MouseMove(cards.ClientToScreen(wxPoint(CContactCardView::kCardWidth / 2, CContactCardView::kCardHeight / 2)));
    EXPECT_TRUE(gui::WaitFor([&] { return cards.Tip()->IsShown(); })) << "the card's whole text is not in a tip over it";
    mouse.MouseClick();
    // The contact opens (the preview had no subject before).
    EXPECT_TRUE(gui::WaitFor([&] { return !preview.Header().subject.empty() && !Frame().Busy().AnyJobRunning(); }));
    gui::Settle();
    EXPECT_FALSE(cards.Tip()->IsShown());
    EXPECT_EQ(preview.Kind(), 11);
    // The preview's subject is the title CardTitle derives from the card's text, and its item text
    // is that whole text.
    EXPECT_EQ(preview.Header().subject.utf8_string(), CardTitle(text));
    EXPECT_EQ(preview.ItemText().utf8_string(), text);
    EXPECT_TRUE(preview.Header().to.empty());
    EXPECT_TRUE(preview.TextPane()->IsShown());
    // Opening a contact gives the list back its share of the height so the preview below the cards
    // can be seen.
    EXPECT_FALSE(Frame().IsListFullHeight()) << "the contact is under the cards, out of sight";
    gui::SaveScreenshot("preview-contact-card");
}

TEST(PreviewFollowsSelection, LostAndDeletedItemsAreMarkedInThePreviewAndTheFindResults) {
    CPstRecovery& session = ScanFollowFixture("unicode-exchange.ost");
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    // A folder listing a lost or deleted item.
    std::size_t lost_position = 0;
    TreeItem lost_folder = kNoTreeItem;
    for (TreeItem folder : FollowFoldersBelow(session.SourceRootItem())) {
        if (session.FindTreeItemIndex(folder) < 0) continue;
        ListFollowFolder(folder);
        const ItemRowStore& store = FollowGrid().Store();
        // The loop condition stops at the first lost row of a folder, so lost_position keeps that
        // row's index; the outer break then ends the folder walk.
        for (std::size_t i = 0; i < store.ShownCount() && lost_folder == kNoTreeItem; ++i) {
            if (store.Shown(i).Text(col::kLostDeleted).starts_with("Lost/Deleted")) {
                lost_folder = folder;
                lost_position = i;
            }
        }
        if (lost_folder != kNoTreeItem) break;
    }
    ASSERT_NE(lost_folder, kNoTreeItem) << "no lost or deleted item listed";
    Frame().ListView()->Grid()->SelectPosition(lost_position);
    ASSERT_TRUE(gui::WaitFor([&] { return preview.IsLostDeleted(); })) << "the preview does not mark it";
    gui::SaveScreenshot("preview-lost-deleted");
    // An existing item is not marked.
    const ItemRowStore& store = FollowGrid().Store();
    for (std::size_t i = 0; i < store.ShownCount(); ++i) {
        if (!store.Shown(i).Text(col::kLostDeleted).starts_with("Existing")) continue;
        Frame().ListView()->Grid()->SelectPosition(i);
        EXPECT_TRUE(gui::WaitFor([&] { return !preview.IsLostDeleted(); }));
        break;
    }

    // The same item among the find results: red, and marked when opened.
    const std::string subject(store.Shown(lost_position).Text(col::kSubject));
    bool searched = false;
    // The handler is registered before OnFindCommand opens the dialog modally and runs inside that
    // modal loop; searched proves it ran.
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        searched = true;
        dialog.ClickCheckBox(session.SourceRootItem());
        dialog.SubjectEdit()->SetValue(wxString::FromUTF8(subject.substr(0, 12)));
        dialog.FindNow();
        CFindResultGrid& results = *dialog.Results();
        bool red_seen = false, plain_seen = false;
        // Lines without a result are skipped. A line is red exactly when its text colour is pure
        // 255,0,0, and that must agree with the result's lost_deleted flag.
        for (long line = 0; line < results.GetItemCount(); ++line) {
            const auto result = results.ResultAt(line);
            if (!result) continue;
            const std::optional<wxColour> colour = results.LineTextColour(line);
            const bool red = colour && *colour == wxColour(255, 0, 0);
            EXPECT_EQ(red, result->lost_deleted) << result->subject;
            if (result->lost_deleted) {
                // Only the first lost result is opened, and the newest viewer's view must carry
                // the mark.
                if (!red_seen) {
                    dialog.OpenResultLine(line);
                    ASSERT_FALSE(dialog.Viewers().empty());
                    EXPECT_TRUE(dialog.Viewers().back()->View()->IsLostDeleted());
                }
                red_seen = true;
            } else {
                plain_seen = true;
            }
        }
        EXPECT_TRUE(red_seen) << "no lost or deleted result in red";
        (void)plain_seen;
        dialog.Raise();
        gui::SaveScreenshot("find-results-lost-deleted");
        dialog.Close();
    });
    // The dialog opens here and is closed by the handler above before the call returns.
    Frame().OnFindCommand();
    EXPECT_TRUE(searched);
}

}  // namespace
}  // namespace pst

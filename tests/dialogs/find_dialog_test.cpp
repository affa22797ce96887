// The find dialog and the Analyse panel in the running window, on the enron
// sample: a search with a sender, a subject word, a date range and
// "attachments only" lists the rows a filter of the plain folder listing
// keeps; a result opens in its viewer; Stop only asks the run to end; the
// sender report charts the ten largest counts the listing gives.
#include <algorithm>
#include <map>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/bar_chart.h"
#include "ui/body_preview.h"
#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/logic/busy_state.h"
#include "app/logic/folder_tree_rules.h"
#include "ui/mail_preview_view.h"
#include "dialogs/analyse_panel.h"
#include "dialogs/find_message_dialog.h"
#include "dialogs/find_result_grid.h"
#include "dialogs/found_item_viewer.h"
#include "dialogs/unparsed_files_dialog.h"
#include "engine/session/pst_recovery.h"
#include "platform/abort_poll.h"
#include "export/listing/folder_listing.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using gui::Frame;

// One listed item as the plain folder listing shows it.
struct Listed {
    std::string folder, from, subject, date;
    bool attachment = false;
    bool operator==(const Listed&) const = default;
};

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool Contains(const std::string& text, const std::string& part) {
    return Lower(text).find(Lower(part)) != std::string::npos;
}

// "Www MM/DD/YYYY HH:MM ..." as minutes since the year 0 (good enough to order).
long long DateKey(const std::string& text) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0;
    char marker[3] = {};
    const int read =
        text.size() < 4 ? 0 : std::sscanf(text.c_str() + 4, "%d/%d/%d %d:%d %2s", &month, &day, &year, &hour, &minute, marker);
    if (read < 5) return -1;
    // The lists' dates are on the 12-hour clock.
    if (std::string_view(marker) == "AM" && hour == 12) hour = 0;
    if (std::string_view(marker) == "PM" && hour < 12) hour += 12;
    return ((((year * 12LL + month) * 31 + day) * 24 + hour) * 60) + minute;
}

// The enron sample, scanned once for this test program.
CPstRecovery& EnronSession() {
    static CPstRecovery* session = nullptr;
    if (session == nullptr || std::none_of(Frame().Sessions().begin(), Frame().Sessions().end(),
                                           [](const auto& held) { return &held->Session() == session; })) {
        Frame().ScanSingleFile(testing::FixturePath("unicode-enron.pst"), std::filesystem::temp_directory_path(), 0);
        session = &Frame().Sessions().back()->Session();
    }
    return *session;
}

// Every folder below the session's root in the tree's pre-order, listed plainly.
std::vector<Listed> PlainListing(CPstRecovery& session) {
    // A stop asked of an earlier run would end this listing at once.
    Frame().Busy().ClearAbort();
    CPelgravFolderView& view = *Frame().FolderView();
    std::vector<Listed> items;
    std::vector<TreeItem> stack{session.SourceRootItem()};
    while (!stack.empty()) {
        const TreeItem item = stack.back();
        stack.pop_back();
        std::vector<TreeItem> children;
        for (TreeItem c = view.GetFirstChild(item); c != kNoTreeItem; c = view.GetNextSibling(c)) children.push_back(c);
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        testing::RecordingItemList list;
        ListingViews views;
        views.item_list = &list;
        ProcessFolderItems(session, item, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            namespace col = item_list_column;
            const ItemCell* clip = row.Cell(col::kAttachment);
            items.push_back({view.GetText(item), row.Cell(col::kFrom)->text, row.Cell(col::kSubject)->text,
                             row.Cell(col::kDateTime)->text, clip != nullptr && clip->image == item_image::kAttachment});
        }
    }
    return items;
}

std::vector<Listed> ResultRows(const CFindResultGrid& grid) {
    std::vector<Listed> rows;
    for (std::size_t n = 0; n < grid.ResultCount(); ++n) {
        namespace col = search_result_column;
        const ItemRow row = grid.Result(n).ToItemRow();
        const ItemCell* clip = row.Cell(col::kAttachment);
        rows.push_back({row.Cell(col::kFolder)->text, row.Cell(col::kFrom)->text, row.Cell(col::kSubject)->text,
                        row.Cell(col::kReceived)->text, clip != nullptr && clip->image == item_image::kAttachment});
    }
    return rows;
}

TEST(FindDialog, CriteriaGiveTheRowsAFilterOfTheListingKeeps) {
    CPstRecovery& session = EnronSession();
    const std::vector<Listed> all = PlainListing(session);
    ASSERT_GT(all.size(), 20u);

    // A sender with several items, one word of one of their subjects, a
    // range around their dates.
    std::map<std::string, int> per_sender;
    for (const Listed& item : all) {
        if (item.attachment && DateKey(item.date) > 0) ++per_sender[item.from];
    }
    ASSERT_FALSE(per_sender.empty());
    const std::string sender = std::max_element(per_sender.begin(), per_sender.end(), [](auto& a, auto& b) {
                                   return a.second < b.second;
                               })->first;
    std::string sender_word = sender.substr(0, std::min<std::size_t>(sender.find_first_of("<@ "), 6));
    if (sender_word.empty()) sender_word = sender.substr(0, 4);
    std::vector<const Listed*> theirs;
    for (const Listed& item : all) {
        if (Contains(item.from, sender_word) && DateKey(item.date) > 0) theirs.push_back(&item);
    }
    std::sort(theirs.begin(), theirs.end(), [](auto* a, auto* b) { return DateKey(a->date) < DateKey(b->date); });
    ASSERT_GE(theirs.size(), 2u);
    // One letter of a subject word, so that several subjects share it.
    const std::string word = "e";
    const Listed& first = *theirs.front();
    const Listed& last = *theirs.back();
    int month = 0, day = 0, year = 0;
    std::sscanf(first.date.c_str() + 4, "%d/%d/%d", &month, &day, &year);
    const wxDateTime after(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1), year,
                           0, 0, 0);
    std::sscanf(last.date.c_str() + 4, "%d/%d/%d", &month, &day, &year);
    const wxDateTime before(static_cast<wxDateTime::wxDateTime_t>(day), static_cast<wxDateTime::Month>(month - 1), year,
                            23, 59, 0);
    const long long after_key = DateKey(after.Format("Www %m/%d/%Y %H:%M").utf8_string());
    const long long before_key = DateKey(before.Format("Www %m/%d/%Y %H:%M").utf8_string());

    std::vector<Listed> expected;
    for (const Listed& item : all) {
        const long long key = DateKey(item.date);
        if (Contains(item.from, sender_word) && Contains(item.subject, word) && key > after_key && key < before_key &&
            item.attachment) {
            expected.push_back(item);
        }
    }
    ASSERT_FALSE(expected.empty()) << "the criteria chosen select nothing";
    ASSERT_LT(expected.size(), all.size());

    bool ran = false;
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        ran = true;
        // Nothing checked yet: the search does not start.
        gui::Prompts().questions.clear();
        dialog.SubjectEdit()->SetValue("x");
        dialog.FindNow();
        EXPECT_EQ(gui::Prompts().questions, std::vector<std::string>{kCheckFoldersToFind});
        // The copy of the tree holds the enron root; checking it checks all below.
        dialog.ClickCheckBox(session.SourceRootItem());
        const TreeItem inbox_like = Frame().FolderView()->GetFirstChild(session.SourceRootItem());
        EXPECT_TRUE(dialog.IsCopyChecked(inbox_like));
        dialog.FromEdit()->SetValue(wxString::FromUTF8(sender_word));
        dialog.SubjectEdit()->SetValue(wxString::FromUTF8(word));
        dialog.AfterCheck()->SetValue(true);
        dialog.SetAfter(after);
        dialog.BeforeCheck()->SetValue(true);
        dialog.SetBefore(before);
        dialog.AttachmentsCheck()->SetValue(true);
        gui::Prompts().questions.clear();
        dialog.FindNow();
        EXPECT_FALSE(dialog.IsSearching());
        EXPECT_EQ(ResultRows(*dialog.Results()), expected);
        ASSERT_EQ(gui::Prompts().questions.size(), 1u);
        EXPECT_EQ(gui::Prompts().questions[0].rfind(expected.size() == 1 ? "Search finished, 1 message found"
                                                                          : "Search finished, " +
                                                                                std::to_string(expected.size()) +
                                                                                " message(s) found",
                                                    0),
                  0u)
            << gui::Prompts().questions[0];
        // The results are grouped under a caption line of their source.
        EXPECT_TRUE(dialog.Results()->IsCaptionLine(0));
        EXPECT_FALSE(dialog.Results()->ResultAt(0).has_value());

        // A double-click on a result opens it in a viewer of its own.
        dialog.OpenResultLine(dialog.Results()->LineOfRow(0));
        const auto viewers = dialog.Viewers();
        ASSERT_EQ(viewers.size(), 1u);
        EXPECT_EQ(viewers[0]->GetTitle().utf8_string(), expected[0].subject);
        EXPECT_FALSE(viewers[0]->OpenedFile().empty()) << "the item was not opened";
        EXPECT_TRUE(viewers[0]->IsShown());
        // The body is filled: this message's text body is stored with its
        // terminating NUL, which once left the text pane empty.
        const CBodyPreviewDlg& body = *viewers[0]->View()->Body();
        ASSERT_EQ(body.Showing(), CBodyPreviewDlg::Shown::kText);
        EXPECT_NE(body.TextControl()->GetValue().Find("EDRM Enron Email Data Set"), wxNOT_FOUND);
        EXPECT_EQ(viewers[0]->View()->Header().date.utf8_string(), expected[0].date);
        viewers[0]->SetSize(wxRect(40, 40, 700, 460));
        gui::SaveScreenshot("find-result-viewer");
        dialog.OpenResultLine(0);  // the caption line opens nothing
        EXPECT_EQ(dialog.Viewers().size(), 1u);
        dialog.Raise();
        gui::SaveScreenshot("find-dialog-results");

        // No criteria: the message, and the results stay.
        dialog.NewSearch();
        gui::Prompts().questions.clear();
        dialog.FindNow();
        ASSERT_EQ(gui::Prompts().questions.size(), 1u);
        EXPECT_EQ(gui::Prompts().questions[0], kEnterSearchCriteria);
        dialog.Close();
    });
    Frame().OnFindCommand();
    EXPECT_TRUE(ran);
}

TEST(FindDialog, StopOnlyAsksAndTheDialogStaysOpenUntilTheRunEnds) {
    CPstRecovery& session = EnronSession();
    std::size_t full = 0;
    bool ran = false;
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        ran = true;
        dialog.ClickCheckBox(session.SourceRootItem());
        dialog.SubjectEdit()->SetValue("e");
        dialog.FindNow();
        full = dialog.Results()->ResultCount();
        ASSERT_GT(full, 5u);

        // Stop is pressed while the walk pumps events (at its first poll
        // once a result is shown).
        bool stopped = false;
        const AbortPollFn pump = session.Wiring().abort_poll;
        testing::WireAbortPoll(session, [&] {
            if (!stopped && dialog.Results()->ResultCount() > 0) {
                stopped = true;
                EXPECT_FALSE(dialog.FindNowButton()->IsEnabled());
                EXPECT_TRUE(dialog.StopButton()->IsEnabled());
                dialog.StopSearch();
                EXPECT_TRUE(dialog.IsSearching()) << "Stop ended the running state itself";
                gui::Prompts().questions.clear();
                dialog.Close();
                EXPECT_EQ(gui::Prompts().questions, std::vector<std::string>{kCannotCloseWhileSearching});
                EXPECT_TRUE(dialog.IsModal());
            }
            return pump();
        });
        dialog.FindNow();
        testing::WireAbortPoll(session, pump);
        EXPECT_TRUE(stopped);
        EXPECT_FALSE(dialog.IsSearching());
        EXPECT_LT(dialog.Results()->ResultCount(), full);
        EXPECT_TRUE(dialog.FindNowButton()->IsEnabled());
        EXPECT_FALSE(dialog.StopButton()->IsEnabled());
        dialog.Close();
    });
    Frame().OnFindCommand();
    EXPECT_TRUE(ran);
}

TEST(AnalysePanel, BySenderChartsTheTopTenCountsOfTheListing) {
    CPstRecovery& session = EnronSession();
    // The counts by lower-cased sender, in first-seen order, then largest first.
    std::vector<std::pair<std::string, unsigned>> counted;
    for (const Listed& item : PlainListing(session)) {
        const std::string key = Lower(item.from);
        auto found = std::find_if(counted.begin(), counted.end(), [&](auto& pair) { return pair.first == key; });
        if (found == counted.end()) {
            counted.emplace_back(key, 1);
        } else {
            ++found->second;
        }
    }
    std::stable_sort(counted.begin(), counted.end(), [](auto& a, auto& b) { return a.second > b.second; });
    ASSERT_GT(counted.size(), 10u);

    // The task pane's report command opens the dialog in its report mode.
    ReportKind opened = ReportKind::kSearch;
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        opened = dialog.Report();
        dialog.Close();
    });
    wxCommandEvent command(wxEVT_MENU, kCmdReportBySender);
    Frame().ProcessWindowEvent(command);
    EXPECT_EQ(opened, ReportKind::kSender);

    bool ran = false;
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        ran = true;
        CAnalysePanelDlg* panel = dialog.AnalysePanel();
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(dialog.Results()->IsShown());
        gui::Prompts().questions.clear();
        panel->OnAnalyse();
        ASSERT_EQ(gui::Prompts().questions.size(), 1u);
        EXPECT_EQ(gui::Prompts().questions[0], kCheckFoldersToAnalyse);

        dialog.ClickCheckBox(session.SourceRootItem());
        panel->OnAnalyse();
        EXPECT_EQ(panel->AnalyseButton()->GetLabel(), "Analyse");
        const auto& pairs = panel->Pairs();
        ASSERT_EQ(pairs.size(), counted.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].key, counted[i].first) << i;
            EXPECT_EQ(pairs[i].count, counted[i].second) << i;
        }
        const auto& bars = panel->Chart()->Bars();
        ASSERT_EQ(bars.size(), 10u);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            EXPECT_EQ(bars[i].label.utf8_string(), counted[i].first);
            EXPECT_EQ(bars[i].value, counted[i].second);
            // Every bar shows, and the tooltip names it.
            EXPECT_GE(panel->Chart()->BarRect(i).height, 2);
            EXPECT_EQ(panel->Chart()->BarAt(panel->Chart()->BarRect(i).GetBottomLeft() + wxPoint(1, -1)),
                      static_cast<int>(i));
        }
        EXPECT_EQ(panel->Chart()->BarTip(0).utf8_string(),
                  counted[0].first + ": " + std::to_string(counted[0].second));
        EXPECT_EQ(panel->Table()->GetItemCount(), static_cast<int>(counted.size()));
        EXPECT_EQ(panel->Table()->GetItemText(0, 0).utf8_string(), counted[0].first);
        EXPECT_EQ(panel->Table()->GetItemText(0, 1).utf8_string(), std::to_string(counted[0].second));
        dialog.Raise();
        gui::SaveScreenshot("analyse-panel");
        dialog.Close();
    });
    Frame().OnFindCommand(ReportKind::kSender);
    EXPECT_TRUE(ran);
}

TEST(FindDialog, FindWaitsForARunningJobAndScansTheChosenUnscannedFilesFirst) {
    {
        BusyScope scan(Frame().Busy(), BusyJob::Process);
        gui::Prompts().questions.clear();
        Frame().OnFindCommand();
        EXPECT_EQ(gui::Prompts().questions, std::vector<std::string>{kPleaseWaitCurrentProcess});
    }
    testing::ScratchFolder scratch;
    const auto waiting = scratch.Write("waiting.pst", testing::ReadAllBytes(testing::FixturePath("ansi-small.pst")));
    const TreeItem root = InsertPendingSource(*Frame().FolderView(), waiting.string());
    bool offered = false, searched = false;
    gui::WhenModal<CUnparsedFilesDlg>([&](CUnparsedFilesDlg& dialog) {
        offered = true;
        ASSERT_EQ(dialog.List()->GetItemCount(), 1);
        EXPECT_EQ(dialog.List()->GetItemText(0).utf8_string(), waiting.string());
        dialog.List()->CheckItem(0, true);
        dialog.Confirm();
    });
    gui::WhenModal<CFindMessageDlg>([&](CFindMessageDlg& dialog) {
        searched = true;
        // The file was scanned first, so its folders are there to search.
        EXPECT_TRUE(dialog.CopyOf(root).IsOk());
        EXPECT_TRUE(dialog.CopyOf(Frame().FolderView()->GetFirstChild(root)).IsOk());
        dialog.Close();
    });
    Frame().OnFindCommand();
    EXPECT_TRUE(offered);
    EXPECT_TRUE(searched);
    EXPECT_FALSE(HasParsePlaceholder(*Frame().FolderView(), root));
}

TEST(FindDialog, UnscannedFilesAreOfferedAndTheChoiceIsChecked) {
    gui::Prompts().questions.clear();
    CUnparsedFilesDlg dialog(&Frame(), {"/a/first.pst", "/b/second.pst"}, gui::Prompts());
    ASSERT_EQ(dialog.List()->GetItemCount(), 2);
    // Each path went in at the top.
    EXPECT_EQ(dialog.List()->GetItemText(0), "/b/second.pst");
    dialog.Confirm();
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], kSelectUnparsedFile);
    EXPECT_TRUE(dialog.Chosen().empty());
}

}  // namespace
}  // namespace pst

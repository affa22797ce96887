// The item list after a scan: every folder of every sample file lists what
// the test tool lists, the contact cards and the planner (the holidays on
// their dates), only the newest of nested folder requests is listed, the
// HTML report; screenshots of the list, the cards and
// the planner's month.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "ui/command_ids.h"
#include "app/contact_card_view.h"
#include "app/folder_view.h"
#include "app/item_filter_bar.h"
#include "app/item_grid.h"
#include "app/item_list_view.h"
#include "ui/mail_preview_view.h"
#include "app/planner_view.h"
#include "app/task_pane.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/item_rows.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/wired_session.h"

namespace pst {
namespace {

using gui::Frame;
namespace col = item_list_column;

// Turns tabs, newlines and carriage returns into spaces, so a subject that spans lines or holds a
// tab compares equal to its single field in the test tool's tab-separated output; for example
// "a\tb\nc" becomes "a b c".
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// Cuts the line at every tab and keeps empty fields, so "A\t\tB" gives {"A", "", "B"}; a line with
// no tab, even an empty one, gives one field, which is why callers may read f[0] without a size
// check.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// The test tool's listing: per folder path, "status | subject" per item.
std::map<std::string, std::vector<std::string>> ToolItems(const std::filesystem::path& file) {
    // A nonzero exit is reported as a test failure, but whatever the program printed is still
    // parsed below.
    const testing::ProgramRun run = testing::RunProgram({PSTR_SCAN_DUMP_PATH, file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, std::vector<std::string>> items;
    std::istringstream lines(run.out);
    // Each kind of line is checked for its least field count before indexing; lines of any other
    // kind, or with too few fields, are skipped.
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> f = SplitTabs(line);
        // A FOLDER line registers its path (field 2) with an empty list, so a folder without items
        // still counts when the map's size is compared with the window's.
        if (f[0] == "FOLDER" && f.size() >= 3) items[f[2]];
        // Field 1 is the folder path, field 2 the status and field 5 the subject; items of a path
        // repeated in the output are appended in output order.
        if (f[0] == "ITEM" && f.size() >= 6) items[f[1]].push_back(f[2] + " | " + f[5]);
        // For an unreadable item, field 3 holds what was lost, written after "(no header) " as
        // ListedRows writes it.
        if (f[0] == "UNREADABLE" && f.size() >= 4) items[f[1]].push_back(f[2] + " | (no header) " + f[3]);
    }
    return items;
}

// A folder of the tree with the slash-joined labels from below the scan's root down to it.
struct WindowFolder {
    TreeItem item;
    std::string path;
};

// Walks depth-first, each folder before its children and siblings in tree order; the root's own
// label is left out, so root → "Top" → "Inbox" gives "Top" and then "Top/Inbox".
void CollectFolders(CPelgravFolderView& view, TreeItem parent, const std::string& path,
                    std::vector<WindowFolder>& out) {
    for (TreeItem item = view.GetFirstChild(parent); item != kNoTreeItem; item = view.GetNextSibling(item)) {
        const std::string full = path.empty() ? view.GetText(item) : path + "/" + view.GetText(item);
        out.push_back({item, full});
        CollectFolders(view, item, full, out);
    }
}

TreeItem ScanFixture(const std::string& name) {
    // The scan finishes before the call returns, since its session is read right after.
    Frame().ScanSingleFile(testing::FixturePath(name), std::filesystem::temp_directory_path(), 0);
    EXPECT_FALSE(Frame().Sessions().empty());
    // The root of the last session in the frame's list, which the caller walks for this file's
    // folders.
    return Frame().Sessions().back()->RootItem();
}

CPelgravListView& List() { return *Frame().ListView(); }

// The rows of the list in listing order as "status | subject".
std::vector<std::string> ListedRows() {
    // Goes through every stored row by store index, not by shown position, so rows the filter bar
    // hides are included.
    std::vector<std::string> rows;
    const ItemRowStore& store = List().Grid()->Store();
    for (std::size_t i = 0; i < store.RowCount(); ++i) {
        const ItemRowView row = store.Row(i);
        std::string subject = OneLine(std::string(row.Text(col::kSubject)));
        // The test tool prints what was lost of an item whose row names no
        // header ("Unreadable item: " or "Item read in part: " before it).
        if (IsUnreadableItemRow(row.ToItemRow())) subject = "(no header) " + subject.substr(subject.find(": ") + 2);
        // The status column comes first, matching the tool's "status | subject" form.
        rows.push_back(std::string(row.Text(col::kLostDeleted)) + " | " + subject);
    }
    return rows;
}

// A plain text suffix test on the whole path, returning the first match in tree order, or
// kNoTreeItem when none matches; "Calendar" matches "Top/Calendar".
TreeItem FindFolder(const std::vector<WindowFolder>& folders, const std::string& suffix) {
    for (const WindowFolder& f : folders) {
        if (f.path.size() >= suffix.size() && f.path.compare(f.path.size() - suffix.size(), suffix.size(), suffix) == 0) {
            return f.item;
        }
    }
    return kNoTreeItem;
}

// The day number of midnight on the given date.
DayNumber Day(int year, int month, int day) { return DayOf(OleDateTime::FromParts(year, month, day, 0, 0, 0)); }

// An item the listing could not read is a row that says what was lost;
// chosen, its preview says it was read in part.
TEST(ItemList, AnUnreadableItemIsARowAndItsPreviewSaysReadInPart) {
    // Empties the prompt answers earlier tests may have queued.
    gui::Prompts().answers.clear();
    CPelgravFolderView& tree = *Frame().FolderView();
    const TreeItem root = ScanFixture("unicode-exchange.ost");
    std::vector<WindowFolder> folders;
    CollectFolders(tree, root, "", folders);
    const TreeItem calendar = FindFolder(folders, "IPM_SUBTREE/Calendar");
    ASSERT_NE(calendar, kNoTreeItem);
    // Clicked on its label as a user would; the listing then runs until the wait below sees it
    // done.
    tree.ClickItem(calendar, TreeHitPart::Label);
    ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == calendar && !Frame().Busy().AnyJobRunning(); }));
    const ItemRowStore& store = List().Grid()->Store();
    std::optional<std::size_t> unreadable;
    // Walks shown positions and maps each to its store row with RowIndexAt, since sorting can make
    // the two orders differ; the position is kept because SelectPosition takes a position.
    for (std::size_t position = 0; position < store.ShownCount(); ++position) {
        if (IsUnreadableItemRow(store.Row(store.RowIndexAt(position)).ToItemRow())) {
            unreadable = position;
            break;
        }
    }
    ASSERT_TRUE(unreadable.has_value()) << "no unreadable row in the Calendar";
    const ItemRowView row = store.Row(store.RowIndexAt(*unreadable));
    // An unreadable row's status names the damage.
    EXPECT_EQ(row.Text(col::kLostDeleted), "Lost/Deleted (damaged)");
    List().Grid()->SelectPosition(*unreadable);
    ASSERT_TRUE(gui::WaitFor([&] { return !Frame().PreviewView()->ReadInPartNote().empty(); }));
    const std::string subject(row.Text(col::kSubject));
    // The text after the first ": " of the row's subject, which the preview's note must repeat
    // after "Read in part: ".
    const std::string what = subject.substr(subject.find(": ") + 2);
    EXPECT_EQ(Frame().PreviewView()->ReadInPartNote(), "Read in part: " + what);
    gui::SaveScreenshot("item-list-unreadable-item");
    // A whole item chosen next clears the note.
    for (std::size_t position = 0; position < store.ShownCount(); ++position) {
        if (!IsUnreadableItemRow(store.Row(store.RowIndexAt(position)).ToItemRow())) {
            List().Grid()->SelectPosition(position);
            break;
        }
    }
    EXPECT_TRUE(gui::WaitFor([&] { return Frame().PreviewView()->ReadInPartNote().empty(); }));
}

TEST(ItemList, EveryFolderOfEveryFixtureListsTheToolsItems) {
    gui::Prompts().answers.clear();
    CPelgravFolderView& tree = *Frame().FolderView();
    const char* fixtures[] = {"ansi-small.pst",         "unicode-dist-list.pst", "unicode-bad-header-crc.pst",
                              "unicode-exchange.ost",   "unicode-enron.pst",     "4k-outlookcom.ost"};
    // Totals across all fixtures, checked against lower bounds at the end so the test cannot pass
    // by listing almost nothing.
    int listed_folders = 0, listed_rows = 0, card_folders = 0;
    for (const char* name : fixtures) {
        SCOPED_TRACE(name);
        const TreeItem root = ScanFixture(name);
        const auto tool = ToolItems(testing::FixturePath(name));
        std::vector<WindowFolder> folders;
        CollectFolders(tree, root, "", folders);
        ASSERT_FALSE(folders.empty());
        // Folders of the same path are compared together, in tree order.
        std::map<std::string, std::vector<std::string>> window;
        // Card counts per path, used instead of rows for folders shown as contact cards.
        std::map<std::string, std::size_t> cards;
        for (const WindowFolder& folder : folders) {
            // A click on the label, as the user makes it.
            tree.ClickItem(folder.item, TreeHitPart::Label);
            ASSERT_TRUE(gui::WaitFor([&] { return Frame().ListedFolder() == folder.item && !Frame().Busy().AnyJobRunning(); }))
                << folder.path;
            ++listed_folders;
            EXPECT_FALSE(List().IsBusy());
            // The frame's calendar flag must agree with the icon the tree gives the folder.
            EXPECT_EQ(Frame().IsCalendarFolder(), tree.GetImage(folder.item) == 1) << folder.path;
            const std::vector<std::string> rows = ListedRows();
            listed_rows += static_cast<int>(rows.size());
            auto& same_path = window[folder.path];
            same_path.insert(same_path.end(), rows.begin(), rows.end());
            // A contacts folder takes the list's full height and its listed count is the card
            // count; any other folder keeps the split and counts its rows.
            if (List().IsContactsShown()) {
                ++card_folders;
                EXPECT_TRUE(Frame().IsListFullHeight());
                cards[folder.path] += List().Cards()->CardCount();
                EXPECT_EQ(Frame().ListedRowCount(), static_cast<int>(List().Cards()->CardCount()));
            } else {
                EXPECT_FALSE(Frame().IsListFullHeight());
                EXPECT_EQ(Frame().ListedRowCount(), static_cast<int>(rows.size()));
            }
            // The caption counts what was listed.
            const int count = Frame().ListedRowCount();
            // The caption is the folder's name alone when nothing was listed, else the name with
            // the count, as in "Inbox ( 12 )".
            const wxString expected = count == 0 ? wxString::FromUTF8(tree.GetText(folder.item))
                                                 : wxString::FromUTF8(tree.GetText(folder.item)) +
                                                       wxString::Format(" ( %d )", count);
            EXPECT_EQ(List().Caption(), expected);
            // The report needs rows; Stop only runs while a listing does;
            // the planner's views go with the planner.
            EXPECT_EQ(List().Tools()->GetToolEnabled(kCmdListReport), count > 0 && !List().IsContactsShown())
                << folder.path;
            // Stop is off because the listing has ended by now.
            EXPECT_FALSE(List().Tools()->GetToolEnabled(kCmdStop));
            EXPECT_EQ(List().Tools()->GetToolEnabled(kCmdPlannerMonth), Frame().IsCalendarFolder());
            // The first row was chosen and its header shown.
            if (!rows.empty() && !List().IsContactsShown()) {
                // The first shown row was reported, so the store index at position 0 is the last
                // reported row.
                EXPECT_EQ(List().Grid()->LastReportedRow(), List().Grid()->Store().RowIndexAt(0)) << folder.path;
            }
        }
        // Only the tool's paths are walked: card folders compare counts, all others compare the
        // full row list, including empty lists.
        for (const auto& [path, items] : tool) {
            if (cards.count(path) != 0) {
                // Contacts show as cards: one per item the tool lists.
                EXPECT_EQ(cards[path], items.size()) << path;
                continue;
            }
            EXPECT_EQ(window[path], items) << path;
        }
        // The number of distinct paths must match too, so the window lists no path beyond the
        // tool's.
        EXPECT_EQ(window.size(), tool.size());

        if (std::string(name) == "unicode-exchange.ost") {
            // The folder with the most lost and deleted items, for the
            // screenshot of the item list with both colours.
            TreeItem chosen = kNoTreeItem;
            // Counts the tool's items whose status starts with "Lost/Deleted" (rfind at 0 is a
            // prefix test); only a strictly larger count replaces the choice, so the first of tied
            // folders in tree order wins.
            std::size_t most = 0;
            for (const WindowFolder& f : folders) {
                const auto found = tool.find(f.path);
                if (found == tool.end()) continue;
                const auto lost = static_cast<std::size_t>(
                    std::count_if(found->second.begin(), found->second.end(),
                                  [](const std::string& item) { return item.rfind("Lost/Deleted", 0) == 0; }));
                if (lost > most) {
                    most = lost;
                    chosen = f.item;
                }
            }
            ASSERT_NE(chosen, kNoTreeItem);
            Frame().RequestFolderItems(chosen);
            // Sorted by date so the screenshot shows the rows in time order.
            List().Grid()->SortBy(col::kDateTime);
            gui::SaveScreenshot("item-list");
        }
        if (std::string(name) == "4k-outlookcom.ost") {
            // The holidays land on their dates in the planner.
            const TreeItem holidays = FindFolder(folders, "United States holidays");
            ASSERT_NE(holidays, kNoTreeItem);
            Frame().RequestFolderItems(holidays);
            ASSERT_TRUE(List().IsCalendarShown());
            CPlannerView& planner = *List().Planner();
            EXPECT_GE(planner.Appointments().size(), 150u);
            List().SetPlannerView(PlannerViewKind::kMonth);
            const std::pair<const char*, std::pair<int, int>> fixed_dates[] = {
                {"Christmas Day", {12, 25}}, {"Christmas Eve", {12, 24}}, {"Independence Day", {7, 4}},
                {"New Year's Day", {1, 1}},  {"Valentine's Day", {2, 14}}, {"Halloween", {10, 31}},
            };
            int checked = 0;
            for (const auto& [title, date] : fixed_dates) {
                // Every occurrence of a title, in any year, must start on its fixed month and day,
                // and the planner, moved to that day, must list the title on it.
                for (const PlannerAppointment& a : planner.Appointments()) {
                    if (a.description != title) continue;
                    const DateTimeParts start = a.start.Parts();
                    EXPECT_EQ(std::make_pair(start.month, start.day), date) << title << " " << start.year;
                    const DayNumber day = Day(start.year, date.first, date.second);
                    planner.ShowDate(DateOfDay(day));
                    const std::vector<std::string> shown = planner.DescriptionsOn(day);
                    EXPECT_NE(std::find(shown.begin(), shown.end(), title), shown.end()) << title << " " << start.year;
                    ++checked;
                }
            }
            // At least as many matches as titles in the table.
            EXPECT_GE(checked, 6);
            // A calendar item opened into the preview moves the planner to its date.
            for (const PlannerAppointment& a : planner.Appointments()) {
                if (a.description != "Halloween") continue;
                Frame().PreviewView()->ShowPlannerDate(a.start);
                const DateTimeParts parts = a.start.Parts();
                const DayNumber day = Day(parts.year, parts.month, parts.day);
                // The planner shows columns × rows days from range.first, so the day must fall in
                // [first, first + columns × rows).
                const PlannerRange range = planner.Range();
                EXPECT_LE(range.first, day);
                EXPECT_GT(range.first + range.columns * range.rows, day);
                break;
            }
            // December of a year with Christmas in it, for the screenshot.
            for (const PlannerAppointment& a : planner.Appointments()) {
                if (a.description == "Christmas Day") {
                    planner.ShowDate(a.start);
                    break;
                }
            }
            // The window as a user makes room for the planner: the task
            // pane hidden, the list over the whole height.
            const wxRect frame_rect = Frame().GetRect();
            Frame().TaskPane()->Hide();
            // Laid out again so the space of the hidden task pane goes to the other panes.
            Frame().TaskPane()->GetParent()->Layout();
            Frame().SetSize(0, 0, 1400, 900);
            Frame().ExpandListPane();
            gui::SaveScreenshot("planner-month");
            List().SetPlannerView(PlannerViewKind::kWeek);
            gui::SaveScreenshot("planner-week");
            Frame().TaskPane()->Show();
            Frame().SetSize(frame_rect);
            Frame().RestoreListPaneHeight();

            const TreeItem contacts = FindFolder(folders, "Contacts");
            if (contacts != kNoTreeItem) Frame().RequestFolderItems(contacts);
        }
        if (std::string(name) == "unicode-dist-list.pst") {
            const TreeItem contacts = FindFolder(folders, "Contacts");
            ASSERT_NE(contacts, kNoTreeItem);
            Frame().RequestFolderItems(contacts);
            ASSERT_TRUE(List().IsContactsShown());
            EXPECT_GT(List().Cards()->CardCount(), 0u);
            gui::SaveScreenshot("contact-cards");
        }
    }
    EXPECT_GT(listed_rows, 200);
    EXPECT_GT(card_folders, 0);
    EXPECT_GT(listed_folders, 30);
}

TEST(ItemList, OnlyTheNewestOfNestedRequestsIsListedAndTheReportIsWritten) {
    gui::Prompts().answers.clear();
    const TreeItem root = ScanFixture("unicode-enron.pst");
    std::vector<WindowFolder> folders;
    CollectFolders(*Frame().FolderView(), root, "", folders);
    const auto tool = ToolItems(testing::FixturePath("unicode-enron.pst"));
    std::vector<TreeItem> with_items;
    for (const WindowFolder& f : folders) {
        const auto found = tool.find(f.path);
        // Only folders where the tool lists at least two items are used, and three of them are
        // needed.
        if (found != tool.end() && found->second.size() >= 2) with_items.push_back(f.item);
    }
    ASSERT_GE(with_items.size(), 3u);
    const TreeItem first = with_items[0], second = with_items[1], third = with_items[2];

    // While the first folder lists, two more are clicked from inside its
    // event pump; the same folder clicked again changes nothing.
    CPstRecovery& session = Frame().Sessions().back()->Session();
    // Kept to restore afterwards and to be called from the hook, so polling still does its own
    // work.
    const AbortPollFn real_poll = session.Wiring().abort_poll;
    std::vector<TreeItem> polled_while_listing;
    bool clicked = false;
    // The hook runs while a listing polls for an abort, from inside the first folder's event pump;
    // it records the listed folder on each poll and, on the first poll during a folder load only,
    // makes the nested requests.
    testing::WireAbortPoll(session, [&]() {
        polled_while_listing.push_back(Frame().ListedFolder());
        if (!clicked && Frame().Busy().IsFolderLoading()) {
            clicked = true;
            // Asking again for the folder already loading must not request an abort.
            Frame().RequestFolderItems(Frame().ListedFolder());
            EXPECT_FALSE(Frame().Busy().IsAbortRequested());
            Frame().RequestFolderItems(second);
            Frame().RequestFolderItems(third);
            // A request for a different folder must abort the running listing while the frame
            // stays busy.
            EXPECT_TRUE(Frame().Busy().IsAbortRequested());
            EXPECT_TRUE(Frame().Busy().IsProcessRunning()) << "a nested request cleared the busy flag";
        }
        return real_poll();
    });
    // Returns only once the nested requests are served, since the checks below follow at once.
    Frame().RequestFolderItems(first);
    testing::WireAbortPoll(session, real_poll);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(Frame().ListedFolder(), third);
    // The second folder was never the listed folder at any poll, so the third request replaced it
    // before it was listed.
    EXPECT_EQ(std::count(polled_while_listing.begin(), polled_while_listing.end(), second), 0)
        << "the folder clicked in between was listed";
    EXPECT_FALSE(Frame().Busy().AnyJobRunning());
    EXPECT_FALSE(Frame().Busy().IsAbortRequested());
    std::string third_path;
    for (const WindowFolder& f : folders) {
        if (f.item == third) third_path = f.path;
    }
    EXPECT_EQ(ListedRows(), tool.at(third_path));

    // The report of the rows shown, filtered by the filter bar.
    testing::ScratchFolder scratch;
    std::filesystem::path opened;
    // The chooser and opener are replaced so no dialog or other program is opened; the opener
    // records the file it was given.
    List().SetReportFolderChooser([&] { return scratch.Path(); });
    List().SetReportOpener([&](const std::filesystem::path& file) { opened = file; });
    const std::string first_subject(List().Grid()->Store().Row(0).Text(col::kSubject));
    ASSERT_FALSE(first_subject.empty());
    wxTextCtrl* subject_box = List().FilterBar()->BoxOf(col::kSubject);
    ASSERT_NE(subject_box, nullptr);
    // Filtering by the first stored row's own subject leaves that row shown, so at least one row
    // stays.
    subject_box->SetValue(wxString::FromUTF8(first_subject));  // sends the text event
    const std::size_t shown = List().Grid()->Store().ShownCount();
    EXPECT_GE(shown, 1u);
    // Shown rows never exceed the stored rows.
    EXPECT_LT(shown, List().Grid()->Store().RowCount() + 1);
    EXPECT_EQ(List().Grid()->GetItemCount(), static_cast<long>(shown));
    List().SaveReport();
    ASSERT_EQ(opened, scratch.Path() / "PelgravDravelReport.html");
    std::ifstream in(opened);
    std::stringstream html;
    html << in.rdbuf();
    std::size_t rows_in_report = 0;
    // Each "<tr><td>" counts as one row; the search restarts one past the last match, so no match
    // is counted twice.
    for (std::size_t at = html.str().find("<tr><td>"); at != std::string::npos; at = html.str().find("<tr><td>", at + 1)) {
        ++rows_in_report;
    }
    EXPECT_EQ(rows_in_report, shown);
    // An empty box shows every stored row again.
    subject_box->SetValue(wxEmptyString);
    EXPECT_EQ(List().Grid()->Store().ShownCount(), List().Grid()->Store().RowCount());

    // Each session opens its items in a work folder of its own: opening an
    // item of another file leaves this one's files alone.
    const std::filesystem::path enron_folder = session.GetWorkFolder();
    ASSERT_NE(Frame().LastOpening(), nullptr);
    // Choosing the first row opened an item through this session's reader.
    EXPECT_EQ(&Frame().LastOpening()->source.context, &session.reader);
    const auto files_in = [](const std::filesystem::path& folder) {
        std::size_t n = 0;
        // Counts the entries directly in the folder, not in its subfolders.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
        return n;
    };
    const std::size_t enron_files = files_in(enron_folder);
    EXPECT_GT(enron_files, 0u) << "the opening wrote no file";
    const TreeItem small_root = ScanFixture("ansi-small.pst");
    std::vector<WindowFolder> small_folders;
    CollectFolders(*Frame().FolderView(), small_root, "", small_folders);
    const TreeItem small_calendar = FindFolder(small_folders, "Calendar");
    ASSERT_NE(small_calendar, kNoTreeItem);
    // Listing the second file's calendar opens its first item through the new session.
    Frame().RequestFolderItems(small_calendar);
    ASSERT_GT(List().Grid()->Store().RowCount(), 0u);
    EXPECT_EQ(&Frame().LastOpening()->source.context, &Frame().Sessions().back()->Session().reader);
    // The new session has a work folder of its own, and the first session's folder keeps its count
    // of entries.
    EXPECT_NE(Frame().Sessions().back()->Session().GetWorkFolder(), enron_folder);
    EXPECT_EQ(files_in(enron_folder), enron_files);
}

TEST(ItemList, StopEndsTheListingAndKeepsWhatWasListed) {
    gui::Prompts().answers.clear();
    const TreeItem root = ScanFixture("ansi-small.pst");
    std::vector<WindowFolder> folders;
    CollectFolders(*Frame().FolderView(), root, "", folders);
    const TreeItem calendar = FindFolder(folders, "Calendar");
    ASSERT_NE(calendar, kNoTreeItem);
    CPstRecovery& session = Frame().Sessions().back()->Session();
    const AbortPollFn real_poll = session.Wiring().abort_poll;
    bool stopped = false;
    // On the first poll while the folder loads, the busy state is checked and a Stop tool event is
    // sent through the list's handler, as a toolbar click would send it.
    testing::WireAbortPoll(session, [&]() {
        if (!stopped && Frame().Busy().IsFolderLoading()) {
            stopped = true;
            // The busy indicator runs and Stop is offered while the folder lists.
            EXPECT_TRUE(List().IsBusy());
            EXPECT_TRUE(List().BusyIndicator()->IsShown());
            EXPECT_TRUE(List().Tools()->GetToolEnabled(kCmdStop));
            wxCommandEvent stop(wxEVT_TOOL, kCmdStop);
            List().GetEventHandler()->ProcessEvent(stop);
            EXPECT_TRUE(Frame().Busy().IsAbortRequested());
        }
        // The real poll is still called, so the abort that Stop requested can end the listing.
        return real_poll();
    });
    Frame().RequestFolderItems(calendar);
    testing::WireAbortPoll(session, real_poll);
    ASSERT_TRUE(stopped);
    // Stopped at the listing's first poll, the store holds no row afterwards, and busy and abort
    // state are cleared.
    EXPECT_EQ(List().Grid()->Store().RowCount(), 0u) << "the listing went on after Stop";
    EXPECT_EQ(Frame().ListedRowCount(), 0);
    EXPECT_FALSE(List().IsBusy());
    EXPECT_FALSE(Frame().Busy().AnyJobRunning());
    EXPECT_FALSE(Frame().Busy().IsAbortRequested());
    // Listed again, the folder shows its item.
    Frame().RequestFolderItems(calendar);
    EXPECT_EQ(List().Grid()->Store().RowCount(), 1u);
}

}  // namespace
}  // namespace pst

// The item list pane: a tool row (the HTML report, Stop, the calendar
// switches, the per-item save commands), the busy indicator and the caption
// with the folder's name and, after the listing, its item count; below it
// the item grid with its filter bar, or the contact cards for contacts
// folders, and the calendar planner beside the grid for calendar folders.
//
// The frame runs the listing (frame_folders.cpp): it prepares the pane for
// the folder, hands the grid, the cards and the planner to the session and
// shows the result. The pane tells the frame what the user does through
// ListViewHost.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/activityindicator.h>
#include <wx/panel.h>
#include <wx/toolbar.h>

#include "app/logic/planner_layout.h"
#include "export/listing/contact_cards.h"
#include "export/source/listed_item_id.h"
#include "platform/prompter.h"
#include "ui/item_save_commands.h"

namespace pst {

class CColorLabel;
class CContactCardView;
class CPlannerView;
class ItemFilterBar;
class ItemGrid;

// What the pane asks of the frame.
class ListViewHost {
public:
    virtual ~ListViewHost() = default;
    // A row became current: its header at once (status: the row's
    // "Existing" or "Lost/Deleted" word)...
    virtual void ShowItemHeader(const std::string& from, const std::string& subject, int kind,
                                const std::string& date, const std::string& status) = 0;
    // A contact card was clicked.
    virtual void ShowContactCard(const ContactCard& card) = 0;
    // ...then the item opened into the preview.
    virtual void OnItemSelected(int kind, const ListedItemId& item) = 0;
    virtual void OnStopProcess() = 0;
    // The selected rows' items (all of the folder listed) saved in a
    // per-item format.
    virtual void SaveSelectedItems(int item_format, const std::vector<ListedItemId>& items) = 0;
    virtual void OnCalendarShown(bool shown) = 0;
};

class CPelgravListView final : public wxPanel {
public:
    CPelgravListView(wxWindow* parent, Prompter& prompter);

    void SetHost(ListViewHost* host) { host_ = host; }

    // Empties the grid, the cards and the planner and shows the caption for
    // the folder (empty: none).
    void Reset(const wxString& folder_caption);
    void SetCaption(const wxString& folder_caption);
    wxString Caption() const;

    // Before a listing: the caption and icon, the presentation (contact
    // cards for image 11, the planner beside the grid for calendars), the
    // filters and sort of the folder before forgotten.
    void PrepareForFolder(const wxString& caption, const wxBitmap& icon, bool calendar, int folder_image);
    // The busy indicator and Stop, while the frame lists.
    void SetBusy(bool busy);
    bool IsBusy() const { return busy_; }
    // After a listing: shows every row and the count in the caption
    // ("Inbox ( 12 )"; the bare name when nothing was listed). Returns the
    // count: rows, or cards when there are no rows.
    int ShowListingResult();
    int ListedCount() const { return listed_count_; }
    // Selects the first shown row, as a click would (the item opens).
    void SelectFirstRow();

    bool IsCalendarShown() const { return calendar_shown_; }
    void ToggleCalendar();
    void SetPlannerView(PlannerViewKind kind);
    bool IsContactsShown() const;

    // "Save list information to HTML file": asks for a folder, writes the
    // report of the shown rows and opens it.
    void SaveReport();
    void SetReportFolderChooser(std::function<std::filesystem::path()> chooser) { choose_folder_ = std::move(chooser); }
    void SetReportOpener(std::function<void(const std::filesystem::path&)> opener) { open_report_ = std::move(opener); }
    // A save command on the selected rows, with its per-item format.
    void SaveSelected(int item_format);
    // The selected rows' items, in the order of the rows shown.
    std::vector<ListedItemId> SelectedItems() const;

    // The least size the pane needs: the caption, the tool row and the grid
    // with its filter row at their least heights, one above the other.
    wxSize LeastSize() const;

    ItemGrid* Grid() const { return grid_; }
    ItemFilterBar* FilterBar() const { return filter_bar_; }
    CContactCardView* Cards() const { return cards_; }
    ContactCardGrid& CardGrid() { return *card_grid_; }
    CPlannerView* Planner() const { return planner_; }
    wxToolBar* Tools() const { return tools_; }
    wxActivityIndicator* BusyIndicator() const { return busy_indicator_; }

private:
    void BuildTools();
    void UpdateTools();
    void LayoutBody();
    void OnRow(std::size_t row_index);
    void ShowSaveMenu();

    Prompter& prompter_;
    ListViewHost* host_ = nullptr;
    wxToolBar* tools_ = nullptr;
    wxActivityIndicator* busy_indicator_ = nullptr;
    CColorLabel* caption_ = nullptr;
    wxPanel* grid_side_ = nullptr;
    ItemFilterBar* filter_bar_ = nullptr;
    ItemGrid* grid_ = nullptr;
    CContactCardView* cards_ = nullptr;
    std::unique_ptr<ContactCardGrid> card_grid_;
    CPlannerView* planner_ = nullptr;
    wxString folder_caption_;
    wxBitmap folder_icon_;
    bool busy_ = false;
    bool calendar_shown_ = false;
    bool contacts_shown_ = false;
    int listed_count_ = 0;
    std::function<std::filesystem::path()> choose_folder_;
    std::function<void(const std::filesystem::path&)> open_report_;
};

}  // namespace pst

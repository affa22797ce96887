/*
 * Builds the item list pane and carries out its commands. The frame calls Reset or
 * PrepareForFolder, then SetBusy around the listing, then ShowListingResult. The grid reports a
 * current row to OnRow, which sends the header and then the item to the host. The flags busy_,
 * calendar_shown_, contacts_shown_ and listed_count_ are the shared state. LayoutBody uses them to
 * pick which panels show, and UpdateTools to enable the tools.
 */
#include "app/item_list_view.h"

#include <wx/dcmemory.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/mimetype.h>
#include <wx/sizer.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include "ui/color_label.h"
#include "ui/command_ids.h"
#include "ui/desktop_open.h"
#include "app/contact_card_view.h"
#include "app/item_filter_bar.h"
#include "app/item_grid.h"
#include "app/logic/frame_command_rules.h"
#include "app/logic/item_list_report.h"
#include "app/planner_view.h"
#include "ui/report_list_size.h"
#include "ui/resources.h"

namespace pst {

namespace {

// The folder image that makes PrepareForFolder show contact cards instead of the grid.
constexpr int kContactsImage = 11;

// A small calendar page with a number on it, for the planner's views.
wxBitmap CalendarGlyph(const wxString& number) {
    wxBitmap bitmap(16, 16, 32);
    bitmap.UseAlpha();
    {
        // The DC lives in its own block so it releases the bitmap before the bitmap is returned.
        wxMemoryDC dc(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        dc.SetPen(wxPen(wxColour(90, 90, 90)));
        dc.SetBrush(*wxWHITE_BRUSH);
        dc.DrawRectangle(0, 1, 16, 15);
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(wxColour(204, 51, 51)));
        // A red band across the top of the page frame; the number is drawn in the rectangle from y
        // 5 down.
        dc.DrawRectangle(1, 2, 14, 4);
        wxFont font(wxFontInfo(6).Family(wxFONTFAMILY_SWISS).Bold());
        dc.SetFont(font);
        dc.SetTextForeground(*wxBLACK);
        dc.DrawLabel(number, wxRect(0, 5, 16, 11), wxALIGN_CENTER);
    }
    return bitmap;
}

}  // namespace

CPelgravListView::CPelgravListView(wxWindow* parent, Prompter& prompter)
    : wxPanel(parent, wxID_ANY), prompter_(prompter) {
    // The tool bar is built first: the sizers below add tools_ and set its minimum size.
    BuildTools();
    busy_indicator_ = new wxActivityIndicator(this, wxID_ANY, wxDefaultPosition, wxSize(19, 19));
    busy_indicator_->Hide();
    caption_ = new CColorLabel(this, kIdListCaption, "Items");

    // The grid, its filter bar and the contact cards share one panel; LayoutBody shows either the
    // grid with its filter bar or the cards.
    grid_side_ = new wxPanel(this, wxID_ANY);
    grid_ = new ItemGrid(grid_side_, kIdItemGrid);
    filter_bar_ = new ItemFilterBar(grid_side_, *grid_);
    cards_ = new CContactCardView(grid_side_, kIdContactCards);
    cards_->Hide();
    // A clicked card goes to the host only once one is set; before SetHost the click is dropped.
    cards_->SetOnCardClicked([this](const ContactCard& card) {
        if (host_ != nullptr) host_->ShowContactCard(card);
    });
    card_grid_ = std::make_unique<ContactCardGrid>(*cards_);
    auto* side = new wxBoxSizer(wxVERTICAL);
    side->Add(filter_bar_, 0, wxEXPAND);
    side->Add(grid_, 1, wxEXPAND);
    side->Add(cards_, 1, wxEXPAND);
    grid_side_->SetSizer(side);
    planner_ = new CPlannerView(this, kIdPlanner);
    planner_->Hide();

    // The caption over the tools: the pane is often too narrow for both in
    // one row.
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(busy_indicator_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 1);
    top->Add(caption_, 1, wxEXPAND);
    // Neither side's best size may push the other out: the widths come
    // from the proportions alone. The grid's side is as high as its filter
    // row and the grid need (the contact cards scroll in that room).
    grid_side_->SetMinSize(wxSize(40, filter_bar_->GetEffectiveMinSize().y + LeastReportListHeight(*grid_)));
    planner_->SetMinSize(wxSize(40, 40));
    tools_->SetMinSize(wxSize(40, -1));
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    // Equal proportions: the grid and the planner share the width half and half.
    body->Add(grid_side_, 1, wxEXPAND);
    body->Add(planner_, 1, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 0, wxEXPAND);
    sizer->Add(tools_, 0, wxEXPAND);
    sizer->Add(body, 1, wxEXPAND);
    SetSizer(sizer);

    // The grid reports a row that becomes current here; a right click on a row opens the save
    // menu, ignoring the click point.
    grid_->SetRowHandler([this](std::size_t row) { OnRow(row); });
    grid_->SetMenuHandler([this](const wxPoint&) { ShowSaveMenu(); });
    // Cancelling the dialog returns an empty path, which SaveReport takes as "do nothing";
    // SetReportFolderChooser can replace this default.
    choose_folder_ = [this]() -> std::filesystem::path {
        wxDirDialog dialog(this, "Select location to save HTML file", wxEmptyString,
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (dialog.ShowModal() != wxID_OK) return {};
        return dialog.GetPath().utf8_string();
    };
    open_report_ = [this](const std::filesystem::path& file) {
        // If the failure callback runs after the pane is destroyed, the weak reference is empty
        // and no prompt is shown; the file name is copied into the callback.
        wxWeakRef<CPelgravListView> view(this);
        const std::string report = file.string();
        OpenWithDesktop(report, [view, report] {
            if (view) view->prompter_.Ask(NoBrowserForReportText(report), PromptButtons::Ok, PromptIcon::Warning);
        });
    };
    // The start state disables Report (nothing listed), Stop (not busy) and the four planner views
    // (no calendar).
    UpdateTools();
}

wxSize CPelgravListView::LeastSize() const { return GetSizer()->CalcMin(); }

void CPelgravListView::BuildTools() {
    tools_ = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
    tools_->SetToolBitmapSize(wxSize(16, 16));
    tools_->AddTool(kCmdListReport, "Report", LoadIcon("task-report-types"), "Save list information to HTML file");
    tools_->AddTool(kCmdStop, "Stop", LoadIcon("tool-stop", 16), "Stop current process");
    tools_->AddTool(kCmdShowCalendar, "Calendar", LoadIcon("list-calendar"), "Show/hide Calendar view");
    tools_->AddTool(kCmdPlannerDay, "Day", CalendarGlyph("1"), "Show one day");
    tools_->AddTool(kCmdPlannerWorkWeek, "Work week", CalendarGlyph("5"), "Show working days");
    tools_->AddTool(kCmdPlannerWeek, "Week", CalendarGlyph("7"), "Show week days");
    tools_->AddTool(kCmdPlannerMonth, "Month", CalendarGlyph("31"), "Show month days");
    tools_->AddSeparator();
    // Each save command's tooltip is its label with "Save as" turned into "Save in".
    for (const ItemSaveCommand& save : kItemSaveCommands) {
        wxString tip = wxString(save.label);
        tip.Replace("Save as", "Save in");
        tools_->AddTool(save.command, save.label, LoadIcon(save.icon), tip);
    }
    // Realize must follow the last AddTool, or the added tools are not laid out.
    tools_->Realize();

    // The pane's commands stop here; Stop goes to the frame as the frame's own.
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { SaveReport(); }, kCmdListReport);
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) {
        if (host_ != nullptr) host_->OnStopProcess();
    }, kCmdStop);
    Bind(wxEVT_TOOL, [this](wxCommandEvent&) { ToggleCalendar(); }, kCmdShowCalendar);
    // This needs the four planner ids to be consecutive in Day, Work week, Week, Month order,
    // matching PlannerViewKind: a Week click gives id minus kCmdPlannerDay = 2. UpdateTools walks
    // the same range.
    Bind(wxEVT_TOOL, [this](wxCommandEvent& e) {
        SetPlannerView(static_cast<PlannerViewKind>(e.GetId() - kCmdPlannerDay));
    }, kCmdPlannerDay, kCmdPlannerMonth);
    for (const ItemSaveCommand& save : kItemSaveCommands) {
        const int format = save.format;
        // The format is captured per command, so each tool saves in its own format.
        Bind(wxEVT_TOOL, [this, format](wxCommandEvent&) { SaveSelected(format); }, save.command);
    }
}

void CPelgravListView::UpdateTools() {
    // The same conditions that make SaveReport return early also disable its tool.
    tools_->EnableTool(kCmdListReport, listed_count_ > 0 && !contacts_shown_);
    tools_->EnableTool(kCmdStop, busy_);
    for (int id = kCmdPlannerDay; id <= kCmdPlannerMonth; ++id) tools_->EnableTool(id, calendar_shown_);
}

void CPelgravListView::Reset(const wxString& folder_caption) {
    grid_->RemoveAllRows();
    card_grid_->Reset();
    planner_->RemoveAllAppointments();
    listed_count_ = 0;
    folder_caption_ = folder_caption;
    // The icon is dropped so a later ShowListingResult cannot restore the previous folder's icon.
    folder_icon_ = wxBitmap();
    caption_->SetIcon(wxBitmap());
    SetCaption(folder_caption);
    UpdateTools();
}

void CPelgravListView::SetCaption(const wxString& folder_caption) {
    caption_->SetText(folder_caption.empty() ? wxString("Items") : folder_caption);
}

wxString CPelgravListView::Caption() const { return caption_->GetText(); }

bool CPelgravListView::IsContactsShown() const { return contacts_shown_; }

void CPelgravListView::PrepareForFolder(const wxString& caption, const wxBitmap& icon, bool calendar, int folder_image) {
    folder_caption_ = caption;
    folder_icon_ = icon;
    caption_->SetIcon(icon);
    SetCaption(caption);
    listed_count_ = 0;
    // Forgetting the reported row lets the new folder's first current row be reported even when
    // its index equals the last one reported.
    grid_->ForgetReportedRow();
    // A new folder starts unfiltered, in listing order.
    filter_bar_->ClearAll();
    grid_->Store().ClearSort();
    grid_->RemoveSortIndicator();
    // Only the folder image decides between contact cards and the grid.
    contacts_shown_ = folder_image == kContactsImage;
    calendar_shown_ = calendar;
    LayoutBody();
    UpdateTools();
}

void CPelgravListView::LayoutBody() {
    grid_->Show(!contacts_shown_);
    filter_bar_->Show(!contacts_shown_);
    cards_->Show(contacts_shown_);
    planner_->Show(calendar_shown_);
    grid_side_->Layout();
    Layout();
    // The filter bar follows the grid's columns only after both layouts have sized them.
    filter_bar_->FollowColumns();
}

void CPelgravListView::SetBusy(bool busy) {
    busy_ = busy;
    busy_indicator_->Show(busy);
    if (busy) {
        busy_indicator_->Start();
    } else {
        busy_indicator_->Stop();
    }
    // The indicator is shown or hidden in the caption row, so the pane must lay out again.
    Layout();
    UpdateTools();
}

int CPelgravListView::ShowListingResult() {
    grid_->ShowStore();
    cards_->AdjustLayout();
    Refresh();
    caption_->SetIcon(folder_icon_);
    const std::size_t rows = grid_->Store().RowCount();
    // Contacts folders list cards, not rows: with 0 rows and 5 cards the count is 5.
    const std::size_t count = rows != 0 ? rows : cards_->CardCount();
    listed_count_ = static_cast<int>(count);
    SetCaption(count == 0 ? folder_caption_ : folder_caption_ + " ( " + wxString::Format("%zu", count) + " )");
    UpdateTools();
    return listed_count_;
}

void CPelgravListView::SelectFirstRow() {
    // Position 0 is the first row shown after sorting and filtering, not store row 0.
    if (!contacts_shown_ && grid_->Store().ShownCount() > 0) grid_->SelectPosition(0);
}

void CPelgravListView::ToggleCalendar() {
    calendar_shown_ = !calendar_shown_;
    LayoutBody();
    UpdateTools();
    // The host learns the new state after the body and tools have been updated.
    if (host_ != nullptr) host_->OnCalendarShown(calendar_shown_);
}

void CPelgravListView::SetPlannerView(PlannerViewKind kind) {
    planner_->SetViewKind(kind);
    planner_->Refresh();
}

void CPelgravListView::OnRow(std::size_t row_index) {
    namespace col = item_list_column;
    if (host_ == nullptr) return;
    const ItemRowView shown = grid_->Store().Row(row_index);
    // A row without a message id opens nothing, not even a header.
    if (!shown.Cell(col::kMessageId)) return;
    // Tabs in From and Subject become spaces before they reach the header.
    auto one_line = [&shown](std::size_t column) {
        std::string text(shown.Text(column));
        for (char& c : text) {
            if (c == '\t') c = ' ';
        }
        return text;
    };
    // The header is sent before the item opens, so it appears even if opening fails.
    const ItemRow row = shown.ToItemRow();
    const int kind = RowKindCode(row);
    host_->ShowItemHeader(one_line(col::kFrom), one_line(col::kSubject), kind, std::string(shown.Text(col::kDateTime)),
                          std::string(shown.Text(col::kLostDeleted)));
    const ListedItemId item = ListedItemId::OfRow(row);
    try {
        host_->OnItemSelected(kind, item);
    } catch (...) {
        // A failure while the item opens leaves the list usable.
    }
    // Focus returns to the grid after the host has handled the item.
    grid_->SetFocus();
}

std::vector<ListedItemId> CPelgravListView::SelectedItems() const {
    namespace col = item_list_column;
    std::vector<ListedItemId> items;
    for (std::size_t index : grid_->SelectedRows()) {
        const ItemRowView row = grid_->Store().Row(index);
        // Rows without a message id are skipped, so the result can be shorter than the selection.
        if (!row.Cell(col::kMessageId)) continue;
        items.push_back(ListedItemId::OfRow(row.ToItemRow()));
    }
    return items;
}

void CPelgravListView::SaveSelected(int item_format) {
    if (host_ == nullptr) return;
    const std::vector<ListedItemId> items = SelectedItems();
    // With no selected items, the host is not asked to save.
    if (items.empty()) return;
    host_->SaveSelectedItems(item_format, items);
}

void CPelgravListView::ShowSaveMenu() {
    if (grid_->GetSelectedItemCount() == 0) return;
    wxMenu menu;
    for (const ItemSaveCommand& save : kItemSaveCommands) menu.Append(save.command, save.label);
    // A cancelled menu matches no save command, so nothing is saved.
    const int chosen = GetPopupMenuSelectionFromUser(menu);
    for (const ItemSaveCommand& save : kItemSaveCommands) {
        if (save.command == chosen) SaveSelected(save.format);
    }
}

void CPelgravListView::SaveReport() {
    if (listed_count_ == 0 || contacts_shown_) return;
    const std::filesystem::path folder = choose_folder_ ? choose_folder_() : std::filesystem::path();
    if (folder.empty()) return;
    // The report covers the grid's store under the folder's caption without its count.
    const ReportWriteResult result = WriteItemListReport(folder, folder_caption_.utf8_string(), grid_->Store());
    if (!result.ok) {
        prompter_.Ask("The HTML file could not be saved in " + folder.string() + ": " + result.error,
                      PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    // The opener runs only after a successful write, with the path the writer returns.
    if (open_report_) open_report_(result.path);
}

}  // namespace pst

/*
 * Builds the filter page: four text tabs (From, To, Subject, Folder Name), an item-type tab and a
 * date-range tab. Each tab has an "Include" choice, and its first entry disables the tab's list.
 * Next gathers each tab's State into a FilterPageState, and CollectFilters checks it against
 * filters_; on failure, the failing tab is selected and its message shown. On success the sheet's
 * help flags are set from the output type, and the page before the type's next page is made active
 * so the sheet moves onto that page. Date ranges come from CSelectDateRangeDlg, are checked by
 * CheckNewDateRange, and are kept in rows_ in the list's order.
 */
#include "dialogs/save_filter_page.h"

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/color_label.h"
#include "export/saving/save_route.h"
#include "ui/resources.h"
#include "ui/tab_control.h"
#include "dialogs/save_destination_page.h"
#include "dialogs/save_mbox_page.h"
#include "dialogs/save_split_page.h"

namespace pst {
namespace {

// Every tab's choice gets the same id, 1090, and starts on its first entry, which means no
// filtering.
wxChoice* ModeChoice(wxWindow* parent, std::initializer_list<const char*> items) {
    auto* choice = new wxChoice(parent, 1090);
    for (const char* item : items) choice->Append(item);
    choice->SetSelection(0);
    return choice;
}

wxSizer* IncludeRow(wxWindow* parent, wxChoice* mode) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(parent, wxID_ANY, "Include :"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    row->Add(mode, 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

OleDateTime FromWxDate(const wxDateTime& date) {
    // An invalid picker value gives a default OleDateTime. The time is zeroed, so only the day
    // counts.
    if (!date.IsValid()) return {};
    // wx months count from 0, so wx month index 2 becomes month 3 here.
    return OleDateTime::FromParts(date.GetYear(), date.GetMonth() + 1, date.GetDay(), 0, 0, 0);
}

wxDateTime ToWxDate(const OleDateTime& date) {
    const DateTimeParts p = date.Parts();
    // This is the inverse of FromWxDate: month 3 becomes wx index 2. The time parts are dropped.
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(p.day), static_cast<wxDateTime::Month>(p.month - 1), p.year);
}

template <typename Page>
std::size_t IndexOfPage(const CWertoPropSheet& sheet) {
    for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
        if (dynamic_cast<Page*>(sheet.PageAt(i)) != nullptr) return i;
    }
    // PageCount means "not found". Callers must check for it, as OnWizardNext does through its
    // range test.
    return sheet.PageCount();
}

}  // namespace

// ---- CTextFilterTab ----

CTextFilterTab::CTextFilterTab(wxWindow* parent) : wxPanel(parent) {
    mode_ = ModeChoice(this, {"All", "Contains", "Does not Contain"});
    words_ = new wxEditableListBox(this, 1046, "Words (one per line)", wxDefaultPosition, wxSize(360, 200),
                                   wxEL_ALLOW_NEW | wxEL_ALLOW_EDIT | wxEL_ALLOW_DELETE | wxEL_NO_REORDER);
    // Never laid out narrower than its title and buttons, also while its
    // tab has not been shown yet.
    words_->SetMinSize(wxSize(360, 200));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(IncludeRow(this, mode_), 0, wxALL, 10);
    sizer->Add(words_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizer(sizer);
    mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyModeRule(); });
    ApplyModeRule();
}

// Selection 0 is "All", so any other mode enables the word list.
void CTextFilterTab::ApplyModeRule() { words_->Enable(mode_->GetSelection() != 0); }

void CTextFilterTab::SetMode(int mode) {
    mode_->SetSelection(mode);
    ApplyModeRule();
}

void CTextFilterTab::SetWords(const std::vector<std::string>& words) {
    wxArrayString lines;
    for (const std::string& word : words) lines.Add(wxString::FromUTF8(word));
    words_->SetStrings(lines);
}

TextTabState CTextFilterTab::State() const {
    TextTabState state;
    state.mode = mode_->GetSelection();
    wxArrayString lines;
    words_->GetStrings(lines);
    for (const wxString& line : lines) {
        // The edit list keeps an empty line while a new one is being typed.
        if (!line.empty()) state.lines.push_back(line.utf8_string());
    }
    return state;
}

// ---- CItemTypeFilterTab ----

CItemTypeFilterTab::CItemTypeFilterTab(wxWindow* parent) : wxPanel(parent) {
    mode_ = ModeChoice(this, {"All", "Selected Only", "Exclude Selected"});
    kinds_ = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(-1, 200), wxLC_REPORT | wxBORDER_THEME);
    kinds_->InsertColumn(0, "Item Type", wxLIST_FORMAT_LEFT, 500);
    long row = 0;
    // Rows follow ItemKindNames order, and State reports one flag per row in that same order.
    for (const std::string& kind : ItemKindNames()) kinds_->InsertItem(row++, wxString::FromUTF8(kind));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(IncludeRow(this, mode_), 0, wxALL, 10);
    sizer->Add(kinds_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizer(sizer);
    mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyModeRule(); });
    ApplyModeRule();
}

void CItemTypeFilterTab::ApplyModeRule() { kinds_->Enable(mode_->GetSelection() != 0); }

void CItemTypeFilterTab::SetMode(int mode) {
    mode_->SetSelection(mode);
    ApplyModeRule();
}

void CItemTypeFilterTab::SelectKind(const std::string& kind, bool selected) {
    // The search starts at -1, meaning from the first row, and matches the exact label. An unknown
    // kind is ignored.
    const long row = kinds_->FindItem(-1, wxString::FromUTF8(kind));
    // The mask limits the change to the selected bit, so other row states are kept.
    if (row >= 0) kinds_->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
}

ItemTypeTabState CItemTypeFilterTab::State() const {
    ItemTypeTabState state;
    state.mode = mode_->GetSelection();
    for (long row = 0; row < kinds_->GetItemCount(); ++row) {
        // The result holds exactly one flag per row, selected or not.
        state.selected.push_back(kinds_->GetItemState(row, wxLIST_STATE_SELECTED) != 0);
    }
    return state;
}

// ---- CDateFilterTab ----

CDateFilterTab::CDateFilterTab(wxWindow* parent, Prompter& prompter) : wxPanel(parent), prompter_(prompter) {
    mode_ = ModeChoice(this, {"Save all time", "Save between selected date range(s)",
                              "Do not save between selected date range(s)"});
    auto* add = new wxButton(this, 1034, "Add Date Range ");
    auto* remove = new wxButton(this, 1035, "Remove Date Range");
    ranges_ = new wxListCtrl(this, 1046, wxDefaultPosition, wxSize(-1, 180),
                             wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxBORDER_THEME);
    ranges_->InsertColumn(0, "First Date", wxLIST_FORMAT_LEFT, 150);
    ranges_->InsertColumn(1, "Second Date", wxLIST_FORMAT_LEFT, 150);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(IncludeRow(this, mode_), 0, wxALIGN_CENTER_VERTICAL);
    top->AddStretchSpacer();
    top->Add(add, 0, wxRIGHT, 4);
    top->Add(remove, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(top, 0, wxEXPAND | wxALL, 10);
    sizer->Add(ranges_, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    SetSizer(sizer);
    mode_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyModeRule(); });
    add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddDateRange(); });
    remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RemoveSelectedRanges(); });
    ApplyModeRule();
}

// The buttons stay enabled in every mode; only the list follows the mode.
void CDateFilterTab::ApplyModeRule() { ranges_->Enable(mode_->GetSelection() != 0); }

void CDateFilterTab::SetMode(int mode) {
    mode_->SetSelection(mode);
    ApplyModeRule();
}

void CDateFilterTab::OnAddDateRange() {
    CSelectDateRangeDlg dialog(this, prompter_);
    // Cancel leaves the list and rows_ untouched.
    if (dialog.ShowModal() != wxID_OK) return;
    AddRange(dialog.Choice());
}

bool CDateFilterTab::AddRange(const DateRangeChoice& range) {
    const std::string first = DateRangeText(range.first);
    const std::string second = DateRangeText(range.second);
    // New ranges are checked against rows_ by their displayed text. A refused range is reported
    // and nothing is added.
    if (auto message = CheckNewDateRange(rows_, first, second)) {
        prompter_.Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    // rows_ and the list control grow together, so row i of the list is rows_[i].
    // RemoveSelectedRanges relies on this.
    rows_.push_back({first, second, range.first, range.second});
    const long row = ranges_->InsertItem(ranges_->GetItemCount(), wxString::FromUTF8(first));
    ranges_->SetItem(row, 1, wxString::FromUTF8(second));
    return true;
}

void CDateFilterTab::RemoveSelectedRanges() {
    // The walk runs from the last row so that each erase shifts only rows already visited. With
    // rows 1 and 3 selected out of 0–3, row 3 goes first, then row 1.
    for (long row = ranges_->GetItemCount() - 1; row >= 0; --row) {
        if (ranges_->GetItemState(row, wxLIST_STATE_SELECTED) == 0) continue;
        ranges_->DeleteItem(row);
        rows_.erase(rows_.begin() + row);
    }
}

DateTabState CDateFilterTab::State() const {
    DateTabState state;
    state.mode = mode_->GetSelection();
    state.rows = rows_;
    return state;
}

// ---- CSelectDateRangeDlg ----

CSelectDateRangeDlg::CSelectDateRangeDlg(wxWindow* parent, Prompter& prompter)
    : CStandardDialog(parent, wxID_ANY, "Select Date Range"), prompter_(prompter) {
    // Both pickers start on today.
    first_ = new wxDatePickerCtrl(this, 1104, wxDateTime::Today(), wxDefaultPosition, wxDefaultSize,
                                  wxDP_DROPDOWN | wxDP_SHOWCENTURY);
    second_ = new wxDatePickerCtrl(this, 1106, wxDateTime::Today(), wxDefaultPosition, wxDefaultSize,
                                   wxDP_DROPDOWN | wxDP_SHOWCENTURY);
    // Two columns, with an 8-pixel vertical gap and a 12-pixel horizontal gap.
    auto* grid = new wxFlexGridSizer(2, 8, 12);
    grid->Add(new wxStaticText(this, wxID_ANY, "First Date"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(first_);
    grid->Add(new wxStaticText(this, wxID_ANY, "Second Date"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(second_);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(grid, 0, wxALL, 16);
    sizer->Add(MakeOkButton([this] {
                   // The dialog ends with OK only when Accept passes; otherwise it stays open
                   // after the warning.
                   if (Accept()) EndModal(wxID_OK);
               }),
               0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 16);
    FitAndCentre(sizer);
}

void CSelectDateRangeDlg::SetDays(const OleDateTime& first, const OleDateTime& second) {
    first_->SetValue(ToWxDate(first));
    second_->SetValue(ToWxDate(second));
}

bool CSelectDateRangeDlg::Accept() {
    // choice_ is replaced even when the pair is refused. Callers should read Choice only after
    // wxID_OK.
    choice_ = MakeDateRange(FromWxDate(first_->GetValue()), FromWxDate(second_->GetValue()));
    if (choice_.message) {
        prompter_.Ask(*choice_.message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    return true;
}

// ---- CDlgSaving2 ----

CDlgSaving2::CDlgSaving2(CWertoPropSheet* sheet, SaveWizardState& state) : CWizardPage(sheet), state_(state) {
    SetBackgroundColour(*wxWHITE);
    auto* heading = new CColorLabel(this, 1062, "Select the desired filters to save specific data (Optional).");
    heading->SetIcon(LoadIcon("tool-find"));
    tabs_ = new CTabControl(this, 600);
    const char* const labels[] = {"From", "To", "Subject", "Folder Name"};
    // Text tabs sit at indices 0–3, in label order, followed by the item type at 4 and the date
    // range at 5. OnWizardNext reads text_tabs_ by the same indices and selects
    // collected.failed_tab as a tab index.
    for (int i = 0; i < 4; ++i) {
        text_tabs_[i] = new CTextFilterTab(tabs_);
        tabs_->AddPage(text_tabs_[i], labels[i]);
    }
    item_type_tab_ = new CItemTypeFilterTab(tabs_);
    tabs_->AddPage(item_type_tab_, "Item Type");
    date_tab_ = new CDateFilterTab(tabs_, sheet->Prompts());
    tabs_->AddPage(date_tab_, "Date Range");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(tabs_, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
}

void CDlgSaving2::OnSetActive() {
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackNext);
    Sheet()->SetTitle("Select Filter(s)");
}

bool CDlgSaving2::OnWizardNext() {
    FilterPageState page;
    page.from = text_tabs_[0]->State();
    page.to = text_tabs_[1]->State();
    page.subject = text_tabs_[2]->State();
    page.folder_name = text_tabs_[3]->State();
    page.item_type = item_type_tab_->State();
    page.date_range = date_tab_->State();
    const FilterCollection collected = CollectFilters(page, filters_);
    if (collected.failed_tab >= 0) {
        tabs_->SetSelection(static_cast<std::size_t>(collected.failed_tab));
        Sheet()->Prompts().Ask(collected.message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }

    const SaveOutputType type = state_.target.output_type;
    // Help flag 2 follows whether the route writes a single store. Help flag 1 is only ever set,
    // for MSG, and never cleared here.
    single_store_ = SaveRouteOf(type).single_store;
    Sheet()->SetHelpVariant2(single_store_);
    if (type == SaveOutputType::kMsg) Sheet()->SetHelpVariant1(true);

    // The sheet moves on from the page made active here: the page before
    // the one the output type needs.
    CWertoPropSheet& sheet = *Sheet();
    // The target starts as PageCount, meaning not found, for the test below.
    std::size_t target = sheet.PageCount();
    switch (type) {
    case SaveOutputType::kPst: target = IndexOfPage<CDlgSaving2_1>(sheet); break;
    case SaveOutputType::kMbox: target = IndexOfPage<CDlgSavingInMBOX>(sheet); break;
    case SaveOutputType::kImap: target = IndexOfPage<CDlgSaving3>(sheet) + 1; break;  // the login page follows it
    default: target = IndexOfPage<CDlgSaving3>(sheet); break;
    }
    // A missing page, or a target of 0 (which has no page before it), keeps the wizard on this
    // page. For example, a missing CDlgSaving3 gives PageCount, or PageCount+1 for IMAP, which
    // fails the test.
    if (target == 0 || target >= sheet.PageCount()) return false;
    // The sheet steps from the active page to the next one, so making target-1 active lands the
    // step on target. If the PST page is at index 3, index 2 is made active, unless it already is.
    if (target - 1 != sheet.ActivePageIndex()) sheet.SetActivePage(target - 1);
    return true;
}

}  // namespace pst

// The save wizard's "Select Filter(s)" page: six tabs that narrow what is
// saved (sender, recipients, subject, folder name, item kind, date ranges).
// Next collects every tab into its filter record (see app/logic/
// save_filters.h), which the frame asks while the save runs, and routes the
// wizard to the page the output type needs next.
#pragma once

#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/editlbox.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>

#include "app/logic/save_filters.h"
#include "dialogs/logic/save_page_checks.h"
#include "dialogs/logic/save_wizard_state.h"
#include "dialogs/wizard_sheet.h"
#include "ui/standard_dialog.h"

class wxDatePickerCtrl;

namespace pst {

// A word tab: "Include :" All / Contains / Does not Contain, and the words.
class CTextFilterTab final : public wxPanel {
public:
    explicit CTextFilterTab(wxWindow* parent);
    TextTabState State() const;
    void SetMode(int mode);
    void SetWords(const std::vector<std::string>& words);
    wxEditableListBox* Words() const { return words_; }

private:
    void ApplyModeRule();
    wxChoice* mode_;
    wxEditableListBox* words_;
};

// The kind tab: All / Selected Only / Exclude Selected, and the kinds.
class CItemTypeFilterTab final : public wxPanel {
public:
    explicit CItemTypeFilterTab(wxWindow* parent);
    ItemTypeTabState State() const;
    void SetMode(int mode);
    void SelectKind(const std::string& kind, bool selected);

private:
    void ApplyModeRule();
    wxChoice* mode_;
    wxListCtrl* kinds_;
};

// The date tab: Save all time / between / not between, and the ranges.
class CDateFilterTab final : public wxPanel {
public:
    CDateFilterTab(wxWindow* parent, Prompter& prompter);
    DateTabState State() const;
    void SetMode(int mode);
    // Adds a range as the "Select Date Range" dialog's OK does; false (after
    // the message) when the same range is listed already.
    bool AddRange(const DateRangeChoice& range);
    // Removes every selected row.
    void RemoveSelectedRanges();
    wxListCtrl* Ranges() const { return ranges_; }

private:
    void ApplyModeRule();
    void OnAddDateRange();
    Prompter& prompter_;
    wxChoice* mode_;
    wxListCtrl* ranges_;
    std::vector<DateRangeRow> rows_;
};

// "Select Date Range": two date pickers; OK refuses a first date after the
// second.
class CSelectDateRangeDlg final : public CStandardDialog {
public:
    CSelectDateRangeDlg(wxWindow* parent, Prompter& prompter);
    const DateRangeChoice& Choice() const { return choice_; }
    void SetDays(const OleDateTime& first, const OleDateTime& second);
    // OK pressed: true when the dialog closes.
    bool Accept();

private:
    Prompter& prompter_;
    wxDatePickerCtrl* first_;
    wxDatePickerCtrl* second_;
    DateRangeChoice choice_;
};

class CDlgSaving2 final : public CWizardPage {
public:
    CDlgSaving2(CWertoPropSheet* sheet, SaveWizardState& state);

    void OnSetActive() override;
    bool OnWizardNext() override;

    // The records collected by the last Next; the frame asks them while it saves.
    const SaveFilterSet& Filters() const { return filters_; }
    bool SingleStore() const { return single_store_; }

    wxNotebook* Tabs() const { return tabs_; }
    CTextFilterTab* TextTab(int index) const { return text_tabs_[index]; }
    CItemTypeFilterTab* ItemTypeTab() const { return item_type_tab_; }
    CDateFilterTab* DateTab() const { return date_tab_; }

private:
    SaveWizardState& state_;
    wxNotebook* tabs_;
    CTextFilterTab* text_tabs_[4];
    CItemTypeFilterTab* item_type_tab_;
    CDateFilterTab* date_tab_;
    SaveFilterSet filters_;
    bool single_store_ = false;
};

}  // namespace pst

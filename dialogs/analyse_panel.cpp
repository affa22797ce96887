#include "dialogs/analyse_panel.h"

#include <wx/sizer.h>

#include "ui/bar_chart.h"
#include "dialogs/find_message_dialog.h"

namespace pst {

// The table of every pair: a virtual list, since a report of sender and
// receiver pairs may hold many thousands.
class CAnalysePanelDlg::PairTable final : public wxListCtrl {
public:
    PairTable(wxWindow* parent, const std::vector<KeyCount>& pairs)
        : wxListCtrl(parent, kIdTable, wxDefaultPosition, wxDefaultSize,
                     wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN),
          pairs_(pairs) {}

private:
    wxString OnGetItemText(long item, long column) const override {
        if (item < 0 || static_cast<std::size_t>(item) >= pairs_.size()) return {};
        const KeyCount& pair = pairs_[static_cast<std::size_t>(item)];
        return column == 0 ? wxString::FromUTF8(pair.key) : wxString::Format("%u", pair.count);
    }
    const std::vector<KeyCount>& pairs_;
};

CAnalysePanelDlg::CAnalysePanelDlg(wxWindow* parent, CFindMessageDlg& finder, const ReportTexts& texts)
    : wxPanel(parent, wxID_ANY), finder_(finder), texts_(texts) {
    analyse_ = new wxButton(this, kIdAnalyse, "Analyse");
    chart_ = new CBarChart(this, kIdChart);
    chart_->SetTitle(wxString::FromUTF8(texts_.title));
    chart_->SetAxisName("Counts");
    table_ = new PairTable(this, pairs_);
    table_->InsertColumn(0, wxString::FromUTF8(texts_.key_caption), wxLIST_FORMAT_LEFT, 220);
    table_->InsertColumn(1, wxString::FromUTF8(texts_.count_caption), wxLIST_FORMAT_RIGHT, 70);
    analyse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAnalyse(); });

    auto* views = new wxBoxSizer(wxHORIZONTAL);
    views->Add(chart_, 3, wxEXPAND | wxRIGHT, 8);
    views->Add(table_, 2, wxEXPAND);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(analyse_, 0, wxBOTTOM, 8);
    sizer->Add(views, 1, wxEXPAND);
    SetSizer(sizer);
}

void CAnalysePanelDlg::OnAnalyse() {
    if (finder_.IsSearching()) {
        // This press reached the panel through the run's event pump.
        finder_.StopSearch();
        return;
    }
    analyse_->SetLabel("Stop");
    finder_.FindNow();
    ShowPairs();
    analyse_->SetLabel("Analyse");
}

void CAnalysePanelDlg::ShowPairs() {
    // With no folder checked the criteria keep the last run's pairs, which
    // are shown again.
    pairs_ = OrderAnalysis(finder_.Criteria());
    std::vector<ChartBar> bars;
    for (const KeyCount& pair : ChartedPairs(pairs_)) bars.push_back({wxString::FromUTF8(pair.key), pair.count});
    chart_->SetBars(std::move(bars));
    table_->SetItemCount(static_cast<long>(pairs_.size()));
    table_->Refresh();
    Refresh();
}

}  // namespace pst

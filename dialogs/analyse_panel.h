// The Analyse panel of the find dialog's report mode: "Analyse" counts the
// report's keys over the checked folders (through the dialog's run), then
// shows the ten largest counts as a bar chart and every (key, count) pair,
// largest first, in a table beside it. A second press during a run only
// asks it to stop; what was counted by then is shown.
#pragma once

#include <vector>

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/panel.h>

#include "app/logic/report_kinds.h"
#include "dialogs/logic/analysis_order.h"

namespace pst {

class CBarChart;
class CFindMessageDlg;

class CAnalysePanelDlg final : public wxPanel {
public:
    enum : int { kIdAnalyse = 1034, kIdChart = 1122, kIdTable = 1123 };

    CAnalysePanelDlg(wxWindow* parent, CFindMessageDlg& finder, const ReportTexts& texts);

    // The button: a run, or during one, the request to stop it.
    void OnAnalyse();

    CBarChart* Chart() const { return chart_; }
    wxListCtrl* Table() const { return table_; }
    wxButton* AnalyseButton() const { return analyse_; }
    const std::vector<KeyCount>& Pairs() const { return pairs_; }

private:
    class PairTable;
    void ShowPairs();

    CFindMessageDlg& finder_;
    ReportTexts texts_;
    wxButton* analyse_;
    CBarChart* chart_;
    wxListCtrl* table_;
    std::vector<KeyCount> pairs_;
};

}  // namespace pst

// The "Saved Files" dialogs that end a save: where the files went (a link
// that opens the folder) and the save report, item by item; for PST output
// also the new files and their Outlook store names as the engine reported
// them.
#pragma once

#include <string>
#include <vector>

#include <wx/listctrl.h>

#include "export/saving/save_report.h"
#include "platform/prompter.h"
#include "ui/standard_dialog.h"

namespace pst {

// The rows of a report as a list: folder, item, and the file written or the
// reason it was not.
class CSaveReportList final : public wxListCtrl {
public:
    CSaveReportList(wxWindow* parent, const SaveReport& report);
    // The text of a row's column (0 folder, 1 item, 2 result).
    wxString Cell(long row, long column) const { return OnGetItemText(row, column); }

private:
    wxString OnGetItemText(long item, long column) const override;
    const SaveReport& report_;
    // The result column's width: its longest text's (of the rows measured).
    int result_width_ = 0;
};

class CSavedFilesDlg final : public CStandardDialog {
public:
    // destination: the folder of the save; summary: the report in a few lines;
    // prompter (when given) tells the user when no program opens the folder.
    CSavedFilesDlg(wxWindow* parent, const std::string& destination, const std::string& summary,
                   const SaveReport& report, Prompter* prompter = nullptr);
    CSaveReportList* Report() const { return list_; }
    // The link's click: opens the destination with the desktop's program.
    void OpenDestination();

private:
    std::string destination_;
    Prompter* prompter_;
    CSaveReportList* list_;
};

class CSavedPstFilesDlg final : public CStandardDialog {
public:
    CSavedPstFilesDlg(wxWindow* parent, const std::string& destination, const std::string& summary,
                      const SaveReport& report, Prompter* prompter = nullptr);
    // The PST files, the last reported first: "File Name", "Outlook Store Name".
    wxListCtrl* Files() const { return files_; }
    CSaveReportList* Report() const { return list_; }
    void OpenDestination();

private:
    std::string destination_;
    Prompter* prompter_;
    wxListCtrl* files_;
    CSaveReportList* list_;
};

}  // namespace pst

#include "app/task_pane.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "ui/color_label.h"
#include "ui/command_ids.h"
#include "ui/link_button.h"
#include "app/logic/frame_command_rules.h"
#include "app/logic/save_output_types.h"
#include "ui/resources.h"

namespace pst {

namespace {

// A saving task shows the caption and icon of the output-type row it presets.
TaskEntry SaveTask(const char* group, int command) {
    const std::optional<std::size_t> row = PresetRow(SaveTargetPresetOfTask(command - kCmdTaskBase + 5000));
    const OutputTypeRow& target = OutputTypeRows().at(row.value_or(0));
    return {group, target.caption, target.icon, command};
}

}  // namespace

const std::vector<TaskEntry>& TaskEntries() {
    static const std::vector<TaskEntry> entries = {
        SaveTask("Saving Options (Single File)", kCmdSavePst),
        SaveTask("Saving Options (Single File)", kCmdSaveDbx),
        SaveTask("Saving Options (Single File)", kCmdSaveMbox),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveMsg),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveEml),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveTxt),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveRtf),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveHtml),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveMhtml),
        SaveTask("Saving Options (Multiple Files)", kCmdSavePdf),
        SaveTask("Saving Options (Email Servers)", kCmdOffice365),
        SaveTask("Saving Options (Email Servers)", kCmdGroupWise),
        SaveTask("Saving Options (Email Servers)", kCmdDomino),
        SaveTask("Saving Options (Email Servers)", kCmdExchange),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdGmail),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdGoogleApps),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdYahoo),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdAol),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdOutlookCom),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdICloud),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdCompanyImap),
        {"File Analysis Reports", "Total item types", "task-report-types", kCmdReportItemTypes},
        {"File Analysis Reports", "Mail flow density by date", "task-report-date", kCmdReportByDate},
        {"File Analysis Reports", "Mail flow density by senders", "task-report-users", kCmdReportBySender},
        {"File Analysis Reports", "Interaction between users", "task-report-users", kCmdReportInteraction},
    };
    return entries;
}

CSavingTasksPane::CSavingTasksPane(wxWindow* parent, wxEvtHandler* commands)
    : wxScrolledWindow(parent, kIdTaskPane, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE),
      commands_(commands) {
    SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new CColorLabel(this, wxID_ANY, "Task Pane"), 0, wxEXPAND);
    std::string group;
    for (const TaskEntry& entry : TaskEntries()) {
        if (group != entry.group) {
            group = entry.group;
            auto* header = new CColorLabel(this, wxID_ANY, wxString::FromUTF8(entry.group));
            header->SetColours(wxColour(233, 240, 248), wxColour(31, 78, 121));
            sizer->Add(header, 0, wxEXPAND | wxTOP, group == TaskEntries().front().group ? 6 : 10);
        }
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticBitmap(this, wxID_ANY, LoadIcon(entry.icon)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
        auto* link = new CLinkButton(this, entry.command, wxString::FromUTF8(entry.text));
        row->Add(link, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
        sizer->Add(row, 0, wxEXPAND | wxTOP, 4);
        link->Bind(wxEVT_BUTTON, [this, command = entry.command](wxCommandEvent&) { RunTask(command); });
    }
    sizer->AddSpacer(8);
    SetSizer(sizer);
    SetScrollRate(0, 10);
    // As wide as its links, but no taller than the window gives it: the
    // rest scrolls (without a height of its own the pane would ask for all
    // of its rows and be cut at the window's bottom on a small screen).
    SetMinSize(wxSize(sizer->GetMinSize().x + 20, 100));
    FitInside();
}

void CSavingTasksPane::RunTask(int command) {
    wxCommandEvent event(wxEVT_MENU, command);
    wxPostEvent(commands_, event);
}

}  // namespace pst

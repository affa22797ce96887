/*
 * Builds the table of tasks and lays it out as a scrolling pane of group headers and icon links.
 * Saving tasks take their caption and icon from the output-type row of their preset; report tasks
 * have fixed texts. A click posts the entry's command as a menu event to the handler given at
 * construction, so the pane carries out no task itself. TaskOfCommand maps a command back to its
 * entry.
 */
#include "app/task_pane.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "ui/color_label.h"
#include "ui/command_ids.h"
#include "ui/link_button.h"
#include "app/logic/save_output_types.h"
#include "ui/resources.h"

namespace pst {

namespace {

// A saving task shows the caption and icon of the output-type row it selects.
TaskEntry SaveTask(const char* group, int command, SavePreset preset) {
    // This lookup runs once per saving task, when the static table is first built.
    const OutputTypeRow& row = OutputTypeRows().at(PresetRow(PresetOf(preset)).value());
    return {group, row.caption, row.icon, command, preset};
}

}  // namespace

const std::vector<TaskEntry>& TaskEntries() {
    // The table is built on the first call and shared afterwards; entries of one group must stay
    // next to each other, because the pane starts a new header whenever the group text changes.
    static const std::vector<TaskEntry> entries = {
        SaveTask("Saving Options (Single File)", kCmdSavePst, SavePreset::kPst),
        SaveTask("Saving Options (Single File)", kCmdSaveDbx, SavePreset::kDbx),
        SaveTask("Saving Options (Single File)", kCmdSaveMbox, SavePreset::kMbox),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveMsg, SavePreset::kMsg),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveEml, SavePreset::kEml),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveTxt, SavePreset::kTxt),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveRtf, SavePreset::kRtf),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveHtml, SavePreset::kHtml),
        SaveTask("Saving Options (Multiple Files)", kCmdSaveMhtml, SavePreset::kMhtml),
        SaveTask("Saving Options (Multiple Files)", kCmdSavePdf, SavePreset::kPdf),
        SaveTask("Saving Options (Email Servers)", kCmdOffice365, SavePreset::kOffice365),
        SaveTask("Saving Options (Email Servers)", kCmdGroupWise, SavePreset::kGroupWise),
        SaveTask("Saving Options (Email Servers)", kCmdDomino, SavePreset::kDomino),
        SaveTask("Saving Options (Email Servers)", kCmdExchange, SavePreset::kExchange),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdGmail, SavePreset::kGmail),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdGoogleApps, SavePreset::kGoogleApps),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdYahoo, SavePreset::kYahoo),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdAol, SavePreset::kAol),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdOutlookCom, SavePreset::kOutlookCom),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdICloud, SavePreset::kICloud),
        SaveTask("Saving Options (Web Based Email Clients)", kCmdCompanyImap, SavePreset::kCompanyImap),
        {"File Analysis Reports", "Total item types", "task-report-types", kCmdReportItemTypes, std::nullopt},
        {"File Analysis Reports", "Mail flow density by date", "task-report-date", kCmdReportByDate, std::nullopt},
        {"File Analysis Reports", "Mail flow density by senders", "task-report-users", kCmdReportBySender, std::nullopt},
        {"File Analysis Reports", "Interaction between users", "task-report-users", kCmdReportInteraction, std::nullopt},
    };
    return entries;
}

const TaskEntry* TaskOfCommand(int command) {
    // A linear search in which the first entry with the command wins; the two report tasks that
    // share an icon still have different commands.
    for (const TaskEntry& entry : TaskEntries()) {
        if (entry.command == command) return &entry;
    }
    return nullptr;
}

CSavingTasksPane::CSavingTasksPane(wxWindow* parent, wxEvtHandler* commands)
    : wxScrolledWindow(parent, kIdTaskPane, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE),
      commands_(commands) {
    SetBackgroundColour(*wxWHITE);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new CColorLabel(this, wxID_ANY, "Task Pane"), 0, wxEXPAND);
    std::string group;
    for (const TaskEntry& entry : TaskEntries()) {
        // The group texts are compared as strings. Tracing the table, headers are added before
        // entries 0, 3, 10, 14 and 21.
        if (group != entry.group) {
            group = entry.group;
            auto* header = new CColorLabel(this, wxID_ANY, wxString::FromUTF8(entry.group));
            header->SetColours(wxColour(233, 240, 248), wxColour(31, 78, 121));
            // The first group gets a 6-pixel gap under the pane's title, and each later group a
            // 10-pixel gap.
            sizer->Add(header, 0, wxEXPAND | wxTOP, group == TaskEntries().front().group ? 6 : 10);
        }
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticBitmap(this, wxID_ANY, LoadIcon(entry.icon)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 12);
        auto* link = new CLinkButton(this, entry.command, wxString::FromUTF8(entry.text));
        row->Add(link, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
        sizer->Add(row, 0, wxEXPAND | wxTOP, 4);
        // The command is copied into the lambda, so the click does not depend on the loop
        // variable.
        link->Bind(wxEVT_BUTTON, [this, command = entry.command](wxCommandEvent&) { RunTask(command); });
    }
    sizer->AddSpacer(8);
    SetSizer(sizer);
    // Vertical scrolling only, in 10-pixel steps.
    SetScrollRate(0, 10);
    // As wide as its links, but no taller than the window gives it: the
    // rest scrolls (without a height of its own the pane would ask for all
    // of its rows and be cut at the window's bottom on a small screen).
    SetMinSize(wxSize(sizer->GetMinSize().x + 20, 100));
    // FitInside sets the virtual height from the sizer, so every row can be scrolled into view.
    FitInside();
}

void CSavingTasksPane::RunTask(int command) {
    // The event is posted, not handled now: the handler receives it after the click handler
    // returns, as it would a menu pick.
    wxCommandEvent event(wxEVT_MENU, command);
    wxPostEvent(commands_, event);
}

}  // namespace pst

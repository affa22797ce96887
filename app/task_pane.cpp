#include "app/task_pane.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>

#include "app/color_label.h"
#include "app/command_ids.h"
#include "app/link_button.h"
#include "app/logic/save_output_types.h"
#include "app/resources.h"

namespace pst {

const std::vector<TaskEntry>& TaskEntries() {
    static const std::vector<TaskEntry> entries = {
        {"Saving Options (Single File)", "PST file ( MS Outlook )", "task-pst", kCmdSavePst},
        {"Saving Options (Single File)", "DBX file ( Outlook Express )", "task-dbx", kCmdSaveDbx},
        {"Saving Options (Single File)", "MBOX file", "task-mbox", kCmdSaveMbox},
        {"Saving Options (Multiple Files)", "MSG file", "task-msg", kCmdSaveMsg},
        {"Saving Options (Multiple Files)", "EML file", "task-eml", kCmdSaveEml},
        {"Saving Options (Multiple Files)", "TXT file", "task-txt", kCmdSaveTxt},
        {"Saving Options (Multiple Files)", "RTF file", "task-rtf", kCmdSaveRtf},
        {"Saving Options (Multiple Files)", "HTML file", "task-html", kCmdSaveHtml},
        {"Saving Options (Multiple Files)", "MHTML file", "task-mhtml", kCmdSaveMhtml},
        {"Saving Options (Multiple Files)", "PDF file", "task-pdf", kCmdSavePdf},
        {"Saving Options (Email Servers)", "Office 365", "task-server", kCmdOffice365},
        {"Saving Options (Email Servers)", "GroupWise", "task-server", kCmdGroupWise},
        {"Saving Options (Email Servers)", "IBM Domino ( Lotus Domino )", "task-server", kCmdDomino},
        {"Saving Options (Email Servers)", "Microsoft Exchange Server", "task-server", kCmdExchange},
        {"Saving Options (Web Based Email Clients)", "Gmail", "task-webmail", kCmdGmail},
        {"Saving Options (Web Based Email Clients)", "Google Apps", "task-webmail", kCmdGoogleApps},
        {"Saving Options (Web Based Email Clients)", "Yahoo", "task-webmail", kCmdYahoo},
        {"Saving Options (Web Based Email Clients)", "AOL", "task-webmail", kCmdAol},
        {"Saving Options (Web Based Email Clients)", kConsumerWebMailCaption, "task-webmail", kCmdOutlookCom},
        {"Saving Options (Web Based Email Clients)", "iCloud", "task-webmail", kCmdICloud},
        {"Saving Options (Web Based Email Clients)", "Company IMAP Account", "task-imap", kCmdCompanyImap},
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

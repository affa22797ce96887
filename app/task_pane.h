// The task pane beside the panes: the saving targets and the analysis
// reports in five groups. A task sends its command to the frame as a menu
// command.
#pragma once

#include <optional>
#include <vector>

#include <wx/scrolwin.h>

#include "app/logic/save_output_types.h"

namespace pst {

struct TaskEntry {
    const char* group;
    const char* text;
    const char* icon;  // res/icons/<icon>.png
    int command;
    // The output-type row a saving task selects; none for the reports.
    std::optional<SavePreset> preset;
};

// The groups and tasks in their order.
const std::vector<TaskEntry>& TaskEntries();
// The task of a command, or null.
const TaskEntry* TaskOfCommand(int command);

class CSavingTasksPane final : public wxScrolledWindow {
public:
    // commands: the window that receives the tasks' menu commands.
    CSavingTasksPane(wxWindow* parent, wxEvtHandler* commands);

    // Runs a task as a click on it does.
    void RunTask(int command);

private:
    wxEvtHandler* commands_;
};

}  // namespace pst

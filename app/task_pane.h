// The task pane beside the panes: the saving targets and the analysis
// reports in five groups. A task sends its command to the frame as a menu
// command.
#pragma once

#include <vector>

#include <wx/scrolwin.h>

namespace pst {

struct TaskEntry {
    const char* group;
    const char* text;
    const char* icon;  // res/icons/<icon>.png
    int command;
};

// The groups and tasks in their order.
const std::vector<TaskEntry>& TaskEntries();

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

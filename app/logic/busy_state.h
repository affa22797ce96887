// The window's busy flags and the rules that keep its jobs from nesting.
//
// Every job (a scan, a found-file scan, a snapshot load, a folder load, a
// save) runs on the GUI thread and pumps events while it works, so commands
// run nested inside it. A command first asks this object what it may do. A
// job holds its flag through a BusyScope; when scopes nest, only the
// outermost one clears the flag, and only when no job is left does a
// remembered close or save come due.
#pragma once

namespace pst {

inline constexpr const char* kPleaseStopCurrentProcess = "Please stop the current process.";
inline constexpr const char* kPleaseWaitCurrentProcess = "Please wait while current process finishes...";

enum class BusyJob { Process, Saving, FolderLoading, SaveJob };

// What a command does given the busy flags.
enum class Admission {
    Go,            // run the command
    RefuseStop,    // tell the user "Please stop the current process."
    RefuseWait,    // tell the user "Please wait while current process finishes..."
    Ignore,        // return at once without a message
    Remember,      // stop the running job and carry the command out when it ends
};

enum class FrameCommand { SelectFile, Snapshot, Save, Close, Find, FolderClick };

class BusyState {
public:
    bool IsProcessRunning() const { return depth_[Index(BusyJob::Process)] > 0; }
    bool IsSaving() const { return depth_[Index(BusyJob::Saving)] > 0; }
    bool IsFolderLoading() const { return depth_[Index(BusyJob::FolderLoading)] > 0; }
    bool IsSaveJobRunning() const { return depth_[Index(BusyJob::SaveJob)] > 0; }
    bool AnyJobRunning() const;

    // The stop request the running job polls.
    bool IsAbortRequested() const { return abort_; }
    void RequestAbort() { abort_ = true; }
    void ClearAbort() { abort_ = false; }

    // What a command may do now.
    Admission Admit(FrameCommand command) const;

    // Remembers a close or a save asked for while a job runs; the job is
    // asked to stop as well.
    void RememberClose() { close_requested_ = true; abort_ = true; }
    void RememberSave() { save_requested_ = true; abort_ = true; }
    bool IsCloseRemembered() const { return close_requested_; }
    bool IsSaveRemembered() const { return save_requested_; }
    // The remembered request when it is due (one was made and no job runs
    // any more): answers true once and forgets it; false while a job runs.
    bool TakeDueClose();
    bool TakeDueSave();

    // Used by BusyScope.
    void Begin(BusyJob job) { ++depth_[Index(job)]; }
    // True when this ended the outermost scope of the job (its flag is clear now).
    bool End(BusyJob job);

private:
    static int Index(BusyJob job) { return static_cast<int>(job); }

    int depth_[4] = {0, 0, 0, 0};
    bool abort_ = false;
    bool close_requested_ = false;
    bool save_requested_ = false;
};

// Holds a job's flag for the lifetime of the scope.
class BusyScope {
public:
    BusyScope(BusyState& state, BusyJob job) : state_(state), job_(job) { state_.Begin(job_); }
    ~BusyScope() { state_.End(job_); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    // True when no enclosing scope holds the same job: this handler is the
    // outermost one and carries out what was remembered.
    bool IsOutermost() const { return outermost_; }

private:
    BusyState& state_;
    BusyJob job_;
    bool outermost_ = !IsHeld(state_, job_);
    static bool IsHeld(const BusyState& state, BusyJob job);
};

}  // namespace pst

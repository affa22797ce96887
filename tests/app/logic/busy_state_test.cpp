/*
 * Checks the busy-state rules that tell the frame whether a command goes now, is refused, is
 * ignored or is remembered while a job runs. Each BusyScope marks its job running on a shared
 * BusyState for as long as the scope lives, and only the outermost scope of a job clears the flag.
 * A remembered close or save asks the running job to stop. It comes due exactly once, through
 * TakeDueClose or TakeDueSave, after the last scope has ended.
 */
#include "app/logic/busy_state.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(BusyState, CommandsAnswerAsTheFlagsSay) {
    struct Case {
        const char* name;
        BusyJob job;  // the job that runs
        FrameCommand command;
        Admission expected;
    };
    // In this table a Saving job ignores file selection, snapshots and saves, while a scan or
    // folder load refuses them with a stop message. Every listed job remembers a close. A folder
    // click is refused during a scan but remembered during a folder load.
    const Case cases[] = {
        {"select file in a scan", BusyJob::Process, FrameCommand::SelectFile, Admission::RefuseStop},
        {"select file in a save", BusyJob::Saving, FrameCommand::SelectFile, Admission::Ignore},
        {"select file in a folder load", BusyJob::FolderLoading, FrameCommand::SelectFile, Admission::RefuseStop},
        {"snapshot in a scan", BusyJob::Process, FrameCommand::Snapshot, Admission::RefuseStop},
        {"snapshot in a save", BusyJob::Saving, FrameCommand::Snapshot, Admission::Ignore},
        {"save in a scan", BusyJob::Process, FrameCommand::Save, Admission::Remember},
        {"save in a save", BusyJob::Saving, FrameCommand::Save, Admission::Ignore},
        {"close in a scan", BusyJob::Process, FrameCommand::Close, Admission::Remember},
        {"close in a folder load", BusyJob::FolderLoading, FrameCommand::Close, Admission::Remember},
        {"close in a save", BusyJob::Saving, FrameCommand::Close, Admission::Remember},
        {"close in a save job", BusyJob::SaveJob, FrameCommand::Close, Admission::Remember},
        {"find in a scan", BusyJob::Process, FrameCommand::Find, Admission::RefuseWait},
        {"find in a save job", BusyJob::SaveJob, FrameCommand::Find, Admission::RefuseWait},
        {"folder click in a scan", BusyJob::Process, FrameCommand::FolderClick, Admission::RefuseWait},
        {"folder click in a folder load", BusyJob::FolderLoading, FrameCommand::FolderClick, Admission::Remember},
    };
    // A folder load holds the process flag too; a click during it is still
    // remembered, not refused.
    {
        // Both scopes are open at once, and the FolderLoading answer for a folder click takes
        // precedence over the Process refusal.
        BusyState state;
        BusyScope process(state, BusyJob::Process);
        BusyScope loading(state, BusyJob::FolderLoading);
        EXPECT_EQ(state.Admit(FrameCommand::FolderClick), Admission::Remember);
    }
    for (const Case& c : cases) {
        BusyState state;
        // A fresh state with no scope admits every command with Go, so the expected answer comes
        // only from the scope opened next.
        EXPECT_EQ(state.Admit(c.command), Admission::Go) << c.name << " (idle)";
        BusyScope scope(state, c.job);
        EXPECT_EQ(state.Admit(c.command), c.expected) << c.name;
    }
}

TEST(BusyState, OnlyTheOutermostScopeClearsTheFlag) {
    BusyState state;
    {
        BusyScope outer(state, BusyJob::Process);
        EXPECT_TRUE(outer.IsOutermost());
        {
            BusyScope inner(state, BusyJob::Process);
            // A second Process scope on the same state is not outermost because the first one
            // still holds the flag.
            EXPECT_FALSE(inner.IsOutermost());
        }
        EXPECT_TRUE(state.IsProcessRunning()) << "the inner handler cleared the outer job's flag";
    }
    EXPECT_FALSE(state.IsProcessRunning());
    EXPECT_FALSE(state.AnyJobRunning());
}

TEST(BusyState, ARememberedCloseComesDueOnlyWhenNoJobIsLeft) {
    BusyState state;
    {
        BusyScope scan(state, BusyJob::Process);
        {
            BusyScope load(state, BusyJob::FolderLoading);
            ASSERT_EQ(state.Admit(FrameCommand::Close), Admission::Remember);
            // RememberClose both records the close and sets the abort request for the running job.
            state.RememberClose();
            EXPECT_TRUE(state.IsAbortRequested()) << "a remembered close stops the running job";
        }
        // The inner load has ended but the outer scan still runs, so the close must not be handed
        // out yet.
        EXPECT_FALSE(state.TakeDueClose()) << "carried out inside the outer scan";
    }
    // Taking the due close clears it, so the second call answers false.
    EXPECT_TRUE(state.TakeDueClose());
    EXPECT_FALSE(state.TakeDueClose()) << "carried out twice";
}

TEST(BusyState, ARememberedSaveStopsTheJobAndComesDueOnce) {
    BusyState state;
    {
        BusyScope scan(state, BusyJob::FolderLoading);
        // A remembered save also sets the abort request, and it is not due while the FolderLoading
        // scope is open.
        state.RememberSave();
        EXPECT_TRUE(state.IsAbortRequested());
        EXPECT_FALSE(state.TakeDueSave());
    }
    EXPECT_TRUE(state.TakeDueSave());
    // Taking the save clears the remembered flag as well.
    EXPECT_FALSE(state.IsSaveRemembered());
}

}  // namespace
}  // namespace pst

// The test's side of lingering_helper: wrappers of helper programs that stay
// after their program has ended until they are let go. A test lets each go
// from the work it gives the code under test to call while it waits, so a
// helper's end comes only once that work has run while the helper lingered:
// what the waiting did, not how long it took.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <set>

#include "support/fixtures.h"

namespace pst::testing {

// The children of this process as they are listed (ended ones not yet
// collected too).
std::set<pid_t> OwnChildren();

// True while pid is a wrapper whose program has ended (it names itself
// "lingering" then).
bool IsLingering(pid_t pid);

class LingeringRelease {
public:
    // Points lingering_helper at the programs in programs_folder and at this
    // object's release folder (the environment; undone by the destructor).
    explicit LingeringRelease(const std::filesystem::path& programs_folder);
    ~LingeringRelease();
    LingeringRelease(const LingeringRelease&) = delete;
    LingeringRelease& operator=(const LingeringRelease&) = delete;

    // Called from the caller's work: counts a call for each child of this
    // process found lingering and lets a wrapper go once it has been seen
    // lingering on calls_before_release calls. Does nothing while held.
    void Watch();
    void Hold(bool held) { held_ = held; }
    int calls_before_release = 5;

    // The wrappers seen lingering, and those that ended by themselves after
    // being let go.
    std::size_t SeenLingering() const { return seen_.size(); }
    std::size_t EndedByThemselves() const;

private:
    ScratchFolder folder_;
    bool held_ = false;
    std::map<pid_t, int> seen_;  // calls on which each wrapper was seen lingering
};

}  // namespace pst::testing

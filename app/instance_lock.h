// The single-instance lock: one running program per user, held as a lock
// file in the user's runtime folder ($XDG_RUNTIME_DIR, else a private
// folder of the user's own under the system temporary folder).
#pragma once

#include <filesystem>
#include <memory>

class wxSingleInstanceChecker;

namespace pst {

inline constexpr const char* kAnotherInstanceRunning = "Another instance of program is running";

// The user's runtime folder; made (mode 0700) when it is the fallback.
std::filesystem::path UserRuntimeFolder();

class InstanceLock {
public:
    InstanceLock();
    ~InstanceLock();
    // True when another process of this user holds the lock.
    bool IsAnotherRunning() const;
    std::filesystem::path LockFolder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<wxSingleInstanceChecker> checker_;
};

}  // namespace pst

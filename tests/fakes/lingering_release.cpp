/*
 * Finds this process's lingering children through /proc and lets each one go by writing a file
 * named after its pid into the scratch folder. The constructor publishes that folder through the
 * environment. EndedByThemselves then looks for each wrapper's own ".ended" marker there.
 */
#include "fakes/lingering_release.h"

#include <stdlib.h>

#include <fstream>
#include <string>

namespace pst::testing {

// Reads every thread's children list, since a child is listed only under the thread that started
// it. If /proc is missing, the set stays empty.
std::set<pid_t> OwnChildren() {
    std::set<pid_t> children;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
         it != std::filesystem::directory_iterator(); it.increment(error)) {
        std::ifstream list(it->path() / "children");
        for (pid_t pid; list >> pid;) children.insert(pid);
    }
    return children;
}

bool IsLingering(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "lingering";
}

LingeringRelease::LingeringRelease(const std::filesystem::path& programs_folder) {
    ::setenv("LINGERING_HELPER_FOLDER", programs_folder.c_str(), 1);
    ::setenv("LINGERING_HELPER_RELEASE", folder_.Path().c_str(), 1);
}

LingeringRelease::~LingeringRelease() {
    ::unsetenv("LINGERING_HELPER_FOLDER");
    ::unsetenv("LINGERING_HELPER_RELEASE");
}

void LingeringRelease::Watch() {
    if (held_) return;
    for (const pid_t child : OwnChildren()) {
        if (!IsLingering(child)) continue;
        // The check is for equality, so each wrapper is released once: with 5, its fifth sighting
        // releases it.
        if (++seen_[child] == calls_before_release) std::ofstream(folder_.Path() / std::to_string(child)) << "go";
    }
}

std::size_t LingeringRelease::EndedByThemselves() const {
    std::size_t ended = 0;
    for (const auto& [pid, calls] : seen_) {
        if (std::filesystem::exists(folder_.Path() / (std::to_string(pid) + ".ended"))) ++ended;
    }
    return ended;
}

}  // namespace pst::testing

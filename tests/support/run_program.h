// Runs another program for a test (an independent reader of our output)
// with an argument vector, never through a shell, and captures its output.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pst::testing {

struct ProgramRun {
    int exit_code = -1;  // -1 when it could not be started or did not exit
    std::string out;     // standard output
    std::string err;     // standard error
};

// Variables the child gets beside (or instead of) this process's own.
using EnvironmentChanges = std::vector<std::pair<std::string, std::string>>;

ProgramRun RunProgram(const std::vector<std::string>& args, const EnvironmentChanges& environment = {});

}  // namespace pst::testing

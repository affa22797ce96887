// Runs a program of the independent readers (pffexport, readpst, ...) from a
// test, with an argument vector (no shell), and keeps what it printed.
#pragma once

#include <string>
#include <vector>

namespace pst::testing {

struct ToolRun {
    int exit_code = -1;   // -1 when it could not be started or did not exit
    std::string output;   // standard output and standard error together
};

ToolRun RunTool(const std::vector<std::string>& argv);

// True when the text holds a reader's sign of trouble ("error", "warning",
// "unable", "corrupt", "invalid", in any case).
bool ReportsTrouble(const std::string& output);

}  // namespace pst::testing

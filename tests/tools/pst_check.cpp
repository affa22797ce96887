// A test tool: the strict check of a personal-folder file. Prints each fault
// on a line of its own, then a summary; exits 1 when there is a fault, 2 on
// wrong usage, 0 when the file passes.
#include <cstdio>

#include "support/strict_pst_check.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pst_check FILE\n");
        return 2;
    }
    const pst::testing::PstCheckResult result = pst::testing::CheckPstFile(argv[1]);
    for (const std::string& fault : result.faults) std::printf("%s\n", fault.c_str());
    std::printf("%s: %llu pages, %llu blocks, %llu nodes, %llu heaps checked; %s\n", argv[1],
                static_cast<unsigned long long>(result.pages), static_cast<unsigned long long>(result.blocks),
                static_cast<unsigned long long>(result.nodes), static_cast<unsigned long long>(result.heaps),
                result.Passed() ? "no faults" : "FAULTS FOUND");
    return result.Passed() ? 0 : 1;
}

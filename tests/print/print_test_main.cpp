// The PDF output tests' main: the print helper needs a display, so the
// program wraps itself in xvfb-run (a virtual display of its own, never the
// user's desktop) before the tests run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    if (std::getenv("PSTR_PRINT_WRAPPED") == nullptr) {
        ::setenv("PSTR_PRINT_WRAPPED", "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execvp("xvfb-run", args.data());
        std::perror("xvfb-run");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

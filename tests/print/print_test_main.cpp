// The PDF output tests' main: the print helper needs a display, so the
// tests run on a virtual display of their own (never the user's desktop).
#include <gtest/gtest.h>

#include <cstdio>

#include "support/virtual_display.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    const pid_t server = pst::testing::StartVirtualDisplay();
    if (server <= 0) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    pst::testing::StopVirtualDisplay(server);
    return result;
}

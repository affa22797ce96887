// At start the test tool (as the window does) removes what a killed run of
// the program left in the temporary folder, and only that.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "export/save_test_store.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace pst {
namespace {

namespace fs = std::filesystem;

TEST(StaleWorkFiles, AKilledRunsWorkFolderAndSpillFileGoAtStartAndNothingElse) {
    testing::ScratchFolder scratch;
    const fs::path temp = scratch.Path() / "tmp";
    fs::create_directories(temp);
    // A process that has ended without cleaning up (here: one that never
    // made anything, so its id is free).
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    int status = 0;
    ::waitpid(ended, &status, 0);
    const std::string dead = "pstrecovery-" + std::to_string(ended) + "-";
    const std::string live = "pstrecovery-" + std::to_string(::getpid()) + "-";
    fs::create_directories(temp / (dead + "k1Lm9Z"));
    std::ofstream(temp / (dead + "k1Lm9Z") / "{00000000-0000-0000-0000-000000000001}.Bin") << "attachment copy";
    std::ofstream(temp / (dead + "{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}.spill")) << "records";
    fs::create_directories(temp / (live + "Qw12er"));
    fs::create_directories(temp / "pstrecovery-Ab12Cd");  // a name without a process: not ours to judge
    const fs::path precious = scratch.Path() / "precious";
    fs::create_directories(precious);
    std::ofstream(precious / "keep.txt") << "keep";
    fs::create_directory_symlink(precious, temp / (dead + "link"));

    const fs::path source = scratch.Path() / "mail.pst";
    testing::WriteStore(source, {{{"Inbox"}, {"body"}}});
    const testing::ProgramRun run =
        testing::RunProgram({"/usr/bin/env", "TMPDIR=" + temp.string(), PSTR_SCAN_DUMP, source.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected{live + "Qw12er", "pstrecovery-Ab12Cd", dead + "link"};
    std::sort(expected.begin(), expected.end());
    // The tool's own spill files went with it.
    EXPECT_EQ(left, expected);
    EXPECT_TRUE(fs::exists(precious / "keep.txt"));
}

}  // namespace
}  // namespace pst

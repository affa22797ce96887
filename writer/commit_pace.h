// When a new personal-folder file takes its next commit. A commit makes the
// messages added since the one before it safe (a writer that dies keeps
// what its last commit holds), and costs about one row per message of each
// folder that changed, since those folders' tables are written again.
//
// Two things are kept small at once: what a writer that dies loses (the
// work since the last commit) and what commits cost against the messages
// themselves. A commit is due
//   - when the new messages are at least a quarter of the rows it writes
//     again (so it costs at most a few rows per new message) and there are
//     a few hundred of them or a couple of seconds have gone by; or
//   - whatever the rows, when the time since the last commit is both a
//     couple of seconds and ten times what that commit itself took: the
//     commits then take at most about a tenth of the writing time, however
//     large the folder, and a writer that dies loses about the last
//     2 seconds (more only while one commit alone takes longer than 0.2 s,
//     ten times that).
// The rule is a pure function of what the writer measured, so that it can
// be shown without waiting for a clock.
#pragma once

#include <chrono>
#include <cstddef>

namespace pst::writer {

struct CommitPace {
    std::size_t messages_added = 0;  // since the last commit
    std::size_t rows_rewritten = 0;  // rows of the changed folders' tables
    std::chrono::steady_clock::duration since_last_commit{};
    // How long the last commit took, from after the messages' own blocks
    // were on the disk to its end.
    std::chrono::steady_clock::duration last_commit_took{};
};

inline constexpr std::size_t kCommitMessages = 256;
inline constexpr std::chrono::steady_clock::duration kCommitInterval = std::chrono::seconds(2);
// New messages a commit waits for per row it writes again: 1 in 4.
inline constexpr std::size_t kRowsPerNewMessage = 4;
// The writing time between two commits at least, in commits' own time.
inline constexpr int kWritingPerCommitTime = 10;

bool CommitIsDue(const CommitPace& pace);

}  // namespace pst::writer

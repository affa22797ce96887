#include "writer/commit_pace.h"

#include <algorithm>

namespace pst::writer {

bool CommitIsDue(const CommitPace& pace) {
    if (pace.messages_added == 0) return false;
    const bool cheap = pace.messages_added * kRowsPerNewMessage >= pace.rows_rewritten;
    if (cheap && (pace.messages_added >= kCommitMessages || pace.since_last_commit >= kCommitInterval)) return true;
    // However many rows: once enough time went by that the commit's cost
    // (judged by the last one's) is a small share of it.
    return pace.since_last_commit >= std::max(kCommitInterval, kWritingPerCommitTime * pace.last_commit_took);
}

}  // namespace pst::writer

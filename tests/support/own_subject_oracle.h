// A stricter count of what a damaged copy can give back than the subject
// oracle's (subject_oracle.h): a message counts while its subject's own heap
// item survives. From the intact file the count knows where each message's
// subject lies: the data block of its property context that holds the
// subject (PR_SUBJECT's heap item), and the item's offsets there. The
// message counts in a copy when that block, as the copy holds it (decoded or
// inflated as the file stores it), has the subject's bytes unchanged. A
// subject whose bytes survive only inside a longer text, in another value
// of the message (its conversation topic) or in a copy of the block elsewhere
// does not count; one whose heap's other parts noise hit (its header, its
// records, its page map) does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pst {
class CPstRecovery;
}

namespace pst::testing {

// Where one message's subject lies in its own block, as the intact file
// holds it.
struct OwnSubjectPlace {
    std::uint64_t bid = 0;          // the block holding the subject's heap item
    std::uint64_t offset = 0;       // the block's data in the file
    std::uint64_t size = 0;
    std::vector<std::uint8_t> data;  // the intact block's data, decoded or inflated
    bool compressed = false;
    // The ranges of data a reading needs: the page map's offset (the
    // block's first two bytes), the page map, the subject's heap item.
    std::size_t page_map_start = 0, page_map_end = 0;
    std::size_t subject_start = 0, subject_end = 0;
};

// The place of the subject of the message whose property context is the
// node data at bid_data in the intact session's file; nothing when its heap
// holds no subject item.
std::optional<OwnSubjectPlace> FindOwnSubject(CPstRecovery& intact, std::uint64_t bid_data);

// True when the copy still holds the subject's heap item as the intact file
// does.
bool OwnSubjectSurvives(const OwnSubjectPlace& place, const std::vector<std::uint8_t>& copy, std::uint32_t crypt_method);

// True when, besides, the heap can still bound it: the page map's offset and
// the page map are unchanged too (else no reader can tell where the item
// begins and ends).
bool OwnSubjectBounded(const OwnSubjectPlace& place, const std::vector<std::uint8_t>& copy, std::uint32_t crypt_method);

}  // namespace pst::testing

// What a damaged copy of a sample file can still give back, worked out from
// the copy's bytes alone: a message of the intact file counts as recoverable
// while its subject, encoded as the file stores text (UTF-16LE or the code
// page, through the file's block encoding, or inside an inflated block of a
// 4K file), still occurs in some item's heap of the copy, one message per
// heap. A contents table's row names a message but holds none of its own
// bytes, and a body that repeats the subject (an HTML title) is no heap:
// neither counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace pst::testing {

// The copy's bytes as its text is searched: decoded by the file's encoding
// (permute is a fixed byte map, so the whole copy is decoded at once), and
// on 4K files the inflated data of every zlib stream that starts on a
// 16-byte boundary, each stream on its own.
struct SubjectSearch {
    std::vector<std::uint8_t> raw;
    std::string decoded;
    bool ansi = false;
    bool four_k = false;
    std::string inflated;
    std::vector<std::size_t> stream_starts;  // where each stream's data begins in inflated
    std::vector<std::size_t> stream_offsets; // where each stream begins in the copy
};

SubjectSearch MakeSubjectSearch(std::vector<std::uint8_t> copy, bool ansi, bool four_k, std::uint32_t crypt_method);

// A subject as the file stores it: UTF-16LE, or one byte per character for
// the code pages of the samples (their subjects are Latin-1 at most).
std::string StoredSubject(const std::string& subject, bool ansi);

// How many items' heaps in the copy hold the stored text (an item may hold
// it twice: its subject and its transport headers).
std::size_t CountItemHeapsHolding(const SubjectSearch& search, std::string_view stored);

// Where those items' heaps lie in the copy: the file offset of each heap's
// block (of its zlib stream on a 4K file; of the text itself where a 4K file
// holds it uncompressed), one per heap counted.
std::vector<std::size_t> ItemHeapsHolding(const SubjectSearch& search, std::string_view stored);

// The loosest count: the stored text anywhere, table rows, bodies and
// headers included.
bool OccursAnywhere(const SubjectSearch& search, std::string_view stored);

// The oracle over the intact file's subjects (each with how many messages
// carry it): per subject, how many of its messages the copy can still give
// back, their total, and how many messages' subjects occur anywhere at all.
struct RecoverableMessages {
    std::map<std::string, std::size_t> by_subject;
    std::size_t count = 0;
    std::size_t anywhere = 0;
};

RecoverableMessages CountRecoverable(const SubjectSearch& search, const std::map<std::string, std::size_t>& intact_subjects);

}  // namespace pst::testing

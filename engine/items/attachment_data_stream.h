// An attachment's data left in the source file until the message it goes
// into is written: read then, block by block, into the writer's own sink (a
// message composed in memory encodes each block straight into its text), so
// the data is never held whole in memory of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/ndb/read_result.h"
#include "engine/ndb/reading_context.h"
#include "engine/ndb/subnode_map.h"
#include "platform/byte_sink.h"

namespace pst {

class AttachmentDataStream {
public:
    // The data of subnode nid of an attachment object whose own subnodes
    // are subnodes, read through context (which must outlive the stream)
    // with the crypt method it reads with now; expected_size: what the
    // attachment says its data takes, for the reader to make room.
    AttachmentDataStream(ReadingContext& context, std::uint32_t nid, CSubnodeMap subnodes,
                         std::uint64_t expected_size)
        : context_(&context),
          nid_(nid),
          subnodes_(std::move(subnodes)),
          expected_size_(expected_size),
          crypt_method_(context.crypt_method) {}

    std::uint64_t ExpectedSize() const { return expected_size_; }

    // Appends the data to out: found, or damaged when part of it could not
    // be read (what could be is appended), as reading it into memory at
    // once would have been. The context's crypt method is its own again
    // afterwards.
    ReadStatus ReadInto(ByteSink& out) const;
    // The whole data in memory, and the outcome in status.
    std::string ReadAll(ReadStatus& status) const;
    // The outcome of reading the data: the last ReadInto's, or, when it was
    // never read, that of reading it now (its bytes dropped).
    ReadStatus Outcome() const;

private:
    ReadingContext* context_;
    std::uint32_t nid_;
    CSubnodeMap subnodes_;
    std::uint64_t expected_size_;
    std::uint32_t crypt_method_;
    mutable std::optional<ReadStatus> outcome_;
};

}  // namespace pst

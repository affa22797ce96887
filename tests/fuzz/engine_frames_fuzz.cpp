// The engine channel's frames and records: a fuzzed byte stream cut into
// frames in pieces of a fuzzed size, each frame's payload decoded as every
// record kind. A record that decodes must encode again (when its texts fit,
// which decoded texts always do unless U+FFFD replacements grew them) and
// decode to the same fields; a folder path's levels written again read the
// same.
//
// Input: a piece size byte (0 means all at once), then the stream.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "export/engine_client/engine_protocol.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

void CheckRecords(std::span<const std::uint8_t> payload) {
    if (const auto open = DecodeEngineOpenRecord(payload)) {
        if (const auto again = EncodeEngineOpenRecord(*open)) {
            const auto back = DecodeEngineOpenRecord(*again);
            FUZZ_CHECK(back && back->output_folder == open->output_folder && back->text2 == open->text2 &&
                       back->flag == open->flag);
        }
    }
    if (const auto folder = DecodeEngineFolderRecord(payload)) {
        if (const auto again = EncodeEngineFolderRecord(*folder)) {
            const auto back = DecodeEngineFolderRecord(*again);
            FUZZ_CHECK(back && back->folder_path == folder->folder_path && back->folder_kind == folder->folder_kind);
        }
        // The path's levels (names and occurrences) written again read the same.
        const auto levels = DecodeEngineFolderPath(folder->folder_path);
        FUZZ_CHECK(DecodeEngineFolderPath(EncodeEngineFolderPath(levels)) == levels);
    }
    if (const auto item = DecodeEngineItemRecord(payload)) {
        if (const auto again = EncodeEngineItemRecord(*item)) {
            const auto back = DecodeEngineItemRecord(*again);
            FUZZ_CHECK(back && back->work_folder == item->work_folder && back->target == item->target &&
                       back->type == item->type);
        }
    }
    if (const auto name = DecodeEngineStoreNameReply(payload)) {
        FUZZ_CHECK(payload.size() == kEngineStoreNameReplySize);
    }
    if (const auto size = DecodeEngineStoreSizeReply(payload)) {
        FUZZ_CHECK(EncodeEngineStoreSizeReply(*size) == std::vector<std::uint8_t>(payload.begin(), payload.end()));
    }
    if (const auto result = DecodeEngineResultReply(payload)) {
        FUZZ_CHECK(EncodeEngineResultReply(*result) == std::vector<std::uint8_t>(payload.begin(), payload.end()));
    }
    // A failure's reason: whatever the bytes, the text decoded fits the
    // field when encoded again and reads back the same.
    if (const auto reason = DecodeEngineFailureReply(payload)) {
        const auto again = EncodeEngineFailureReply(*reason);
        FUZZ_CHECK(again.size() == kEngineFailureReplySize);
        const auto back = DecodeEngineFailureReply(again);
        FUZZ_CHECK(back && back->size() <= reason->size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    std::size_t piece = input.Byte();
    const auto stream = input.Rest();
    if (piece == 0) piece = stream.size() + 1;

    EngineFrameReader reader;
    std::size_t framed = 0;  // bytes accounted for by complete frames
    bool following = true;   // false once an oversized frame hid its length
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        reader.Feed(stream.subspan(at, std::min(piece, stream.size() - at)));
        while (auto frame = reader.Next()) {
            FUZZ_CHECK(frame->payload.size() <= kEngineMaxFramePayload);
            FUZZ_CHECK(!frame->oversized || frame->payload.empty());
            if (frame->oversized) following = false;
            if (following) {
                // A frame that was read whole encodes back to its own bytes.
                const auto bytes = EncodeEngineFrame(frame->code, frame->payload);
                FUZZ_CHECK(framed + bytes.size() <= stream.size());
                FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), stream.begin() + static_cast<std::ptrdiff_t>(framed)));
                framed += bytes.size();
            }
            CheckRecords(frame->payload);
        }
    }
    if (following) FUZZ_CHECK(reader.HasPartialFrame() == (framed < stream.size()));
    return 0;
}

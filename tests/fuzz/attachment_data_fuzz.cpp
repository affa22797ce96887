// An attachment's data read into memory, as a save that composes its
// message in memory reads it, against the same data read into a file:
// within the limit the bytes are held and no file is made, past it they go
// to a file; either way they are the bytes the file alone gets, with the
// same damage. Left in the source to be read as the message is written
// (HeldAttachmentData::may_stream), the data read then is the same bytes
// with the same damage too. Whether the object alone names itself and holds
// data (AttachmentGivesData) is whether either gives anything.
//
// Input: a byte choosing the limit (its value times 61 bytes; 0xFF: the
// budget a save holds a message's attachments within), then an image
// (see fuzz::ImageFromInput). The subnodes of its first messages are read
// as their attachments.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/items/attachment_reader.h"
#include "engine/ndb/subnode_reader.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

constexpr std::size_t kMaxMessages = 8;
constexpr std::size_t kRawEntriesLooked = 64;
constexpr std::uint64_t kMessageNidType = 0x04;
constexpr std::uint32_t kAttachmentTableNid = 0x671;
constexpr std::size_t kMaxAttachments = 16;
// A limit byte of 0xFF: the budget a save holds a message's attachments within.
constexpr std::uint64_t kHeldBudget = std::uint64_t{32} << 20;

std::string FileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t limit_byte = input.Byte();
    const std::uint64_t limit = limit_byte == 0xFF ? kHeldBudget : std::uint64_t{limit_byte} * 61;
    {
        fuzz::FuzzImage image = fuzz::ImageFromInput(input);
        std::vector<NbtEntry> nodes = image.nodes;
        auto session = fuzz::OpenImage(std::move(image.bytes));
        if (nodes.empty()) nodes = fuzz::SomeNodes(*session, kRawEntriesLooked);
        std::size_t messages = 0;
        for (const NbtEntry& node : nodes) {
            if ((node.nid & 0x1F) != kMessageNidType || node.bid_sub == 0) continue;
            if (++messages > kMaxMessages) break;
            CSubnodeMap subnodes;
            (void)ReadSubnodeTree(session->reader, node.bid_sub, subnodes);
            for (std::size_t i = 0; i < subnodes.Size() && i < kMaxAttachments; ++i) {
                if (subnodes.nid[i] == kAttachmentTableNid) continue;
                std::string file_name, mime_tag, content_id;
                std::vector<AttachedMessage> attached;
                const auto filed = ReadAttachment(session->reader, subnodes.nid[i], file_name, subnodes, mime_tag,
                                                  content_id, attached);
                std::error_code ignored_error;
                std::string held_name, held_tag, held_id;
                std::vector<AttachedMessage> held_attached;
                HeldAttachmentData held;
                held.limit = limit;
                const auto read = ReadAttachment(session->reader, subnodes.nid[i], held_name, subnodes, held_tag,
                                                 held_id, held_attached, 0, &held);
                FUZZ_CHECK(read.status.IsDamaged() == filed.status.IsDamaged());
                // The listing's look at the object alone foretells whether
                // reading it gives an attachment or an attached message.
                FUZZ_CHECK(AttachmentGivesData(session->reader, subnodes.nid[i], subnodes) ==
                           (!filed.value.empty() || !attached.empty()));
                FUZZ_CHECK(held_name == file_name && held_tag == mime_tag && held_attached.size() == attached.size());
                if (held.kept) {
                    FUZZ_CHECK(read.value.empty() && !filed.value.empty());
                    FUZZ_CHECK(held.bytes.size() <= limit);
                    FUZZ_CHECK(held.bytes == FileText(filed.value));
                } else {
                    FUZZ_CHECK(held.bytes.empty());
                    FUZZ_CHECK(read.value.empty() == filed.value.empty());
                    if (!read.value.empty()) FUZZ_CHECK(FileText(read.value) == FileText(filed.value));
                }
                std::string streamed_name, streamed_tag, streamed_id;
                std::vector<AttachedMessage> streamed_attached;
                HeldAttachmentData streamed;
                streamed.limit = limit;
                streamed.may_stream = true;
                const auto left = ReadAttachment(session->reader, subnodes.nid[i], streamed_name, subnodes,
                                                 streamed_tag, streamed_id, streamed_attached, 0, &streamed);
                FUZZ_CHECK(streamed_name == file_name && streamed_attached.size() == attached.size());
                if (streamed.stream) {
                    FUZZ_CHECK(left.value.empty() && streamed_attached.empty() && !streamed.kept);
                    ReadStatus status = ReadStatus::Found();
                    const std::string bytes = streamed.stream->ReadAll(status);
                    FUZZ_CHECK((left.status.IsDamaged() || status.IsDamaged()) == filed.status.IsDamaged());
                    FUZZ_CHECK(bytes == (filed.value.empty() ? std::string() : FileText(filed.value)));
                    FUZZ_CHECK(streamed.stream->Outcome() == status);
                } else {
                    FUZZ_CHECK(left.status.IsDamaged() == filed.status.IsDamaged());
                    if (!left.value.empty()) std::filesystem::remove(left.value, ignored_error);
                }
                std::error_code ignored;
                if (!filed.value.empty()) std::filesystem::remove(filed.value, ignored);
                if (!read.value.empty()) std::filesystem::remove(read.value, ignored);
            }
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}

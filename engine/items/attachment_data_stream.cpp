#include "engine/items/attachment_data_stream.h"

#include <algorithm>
#include <new>

#include "engine/ndb/subnode_reader.h"

namespace pst {
namespace {

class StringSink final : public ByteSink {
public:
    explicit StringSink(std::string& bytes) : bytes_(bytes) {}
    void Append(std::span<const std::uint8_t> bytes) override {
        bytes_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::uint64_t Size() const override { return bytes_.size(); }

private:
    std::string& bytes_;
};

class DroppingSink final : public ByteSink {
public:
    void Append(std::span<const std::uint8_t> bytes) override { size_ += bytes.size(); }
    std::uint64_t Size() const override { return size_; }

private:
    std::uint64_t size_ = 0;
};

}  // namespace

ReadStatus AttachmentDataStream::ReadInto(ByteSink& out) const {
    // The data's blocks are decoded as they would have been when the
    // attachment was read: reading the message since may have changed the
    // context's method.
    struct CryptRestored {
        ReadingContext& context;
        std::uint32_t before;
        ~CryptRestored() { context.crypt_method = before; }
    } restored{*context_, context_->crypt_method};
    context_->crypt_method = crypt_method_;
    ReadStatus status = ReadStatus::Found();
    std::uint64_t bid_sub = 0;
    try {
        status.AddPart(ReadSubnodeData(*context_, nid_, subnodes_, out, bid_sub));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // What was appended before the failure stays.
        status.MarkDamaged(ReadDamage::kMissingBlock);
    }
    outcome_ = status;
    return status;
}

std::string AttachmentDataStream::ReadAll(ReadStatus& status) const {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(expected_size_));
    StringSink sink(bytes);
    status = ReadInto(sink);
    return bytes;
}

ReadStatus AttachmentDataStream::Outcome() const {
    if (outcome_) return *outcome_;
    DroppingSink sink;
    return ReadInto(sink);
}

}  // namespace pst

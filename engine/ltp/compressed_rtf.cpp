#include "engine/ltp/compressed_rtf.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/little_endian.h"
#include "engine/ndb/pst_crc.h"
#include "platform/byte_sink.h"

namespace pst {
namespace {

// The compressed form refers back into a 4096-byte circular dictionary that
// starts out holding this RTF text; new bytes are written after it.
constexpr std::string_view kInitialDictionary =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman \\fswiss \\fmodern \\fscript "
    "\\fdecor MS Sans SerifSymbolArialTimes New RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n"
    "\\par \\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(kInitialDictionary.size() == 207);

constexpr std::size_t kDictionarySize = 4096;
constexpr std::size_t kDictionaryMask = kDictionarySize - 1;

class LzfuDecoder {
public:
    LzfuDecoder(std::vector<std::uint8_t>& out, std::size_t limit) : out_(out), limit_(limit) {
        std::copy(kInitialDictionary.begin(), kInitialDictionary.end(), dictionary_.begin());
    }

    // Decodes data: runs of eight tokens, each run led by a control byte whose
    // bits, least significant first, tell a literal byte (0) from a 2-byte
    // big-endian reference (1) of a 12-bit dictionary offset and a 4-bit
    // length less 2.
    RtfDecodeEnd Run(std::span<const std::uint8_t> data) {
        std::size_t pos = 0;
        while (pos < data.size()) {
            const std::uint8_t control = data[pos++];
            for (int bit = 0; bit < 8; ++bit) {
                if ((control & (1u << bit)) == 0) {
                    if (pos >= data.size()) return RtfDecodeEnd::kEndOfData;
                    if (!Put(data[pos++])) return RtfDecodeEnd::kOutputLimit;
                    continue;
                }
                if (data.size() - pos < 2) return RtfDecodeEnd::kEndOfData;
                const std::uint32_t word = (static_cast<std::uint32_t>(data[pos]) << 8) | data[pos + 1];
                pos += 2;
                const std::size_t offset = word >> 4;
                const std::size_t length = (word & 0xF) + 2;
                // A reference to the write position itself marks the end.
                if (offset == write_) return RtfDecodeEnd::kEndMarker;
                // Byte by byte, so that a reference running over the write
                // position repeats the bytes it has just produced.
                for (std::size_t i = 0; i < length; ++i) {
                    const std::size_t from = (offset + i) & kDictionaryMask;
                    if (from >= filled_) return RtfDecodeEnd::kBadReference;
                    if (!Put(dictionary_[from])) return RtfDecodeEnd::kOutputLimit;
                }
            }
        }
        return RtfDecodeEnd::kEndOfData;
    }

private:
    bool Put(std::uint8_t byte) {
        if (out_.size() >= limit_) return false;
        out_.push_back(byte);
        dictionary_[write_] = byte;
        write_ = (write_ + 1) & kDictionaryMask;
        if (filled_ < kDictionarySize) ++filled_;
        return true;
    }

    std::vector<std::uint8_t>& out_;
    const std::size_t limit_;
    std::array<std::uint8_t, kDictionarySize> dictionary_{};
    std::size_t write_ = kInitialDictionary.size();
    // Until the dictionary has wrapped, only its first filled_ bytes were
    // ever written; an intact stream never refers past them.
    std::size_t filled_ = kInitialDictionary.size();
};

}  // namespace

bool DecodedRtf::Intact() const {
    if (!recognised || size_exceeds_value || text.size() != raw_size) return false;
    return compressed ? end == RtfDecodeEnd::kEndMarker : end == RtfDecodeEnd::kEndOfData;
}

std::uint32_t CompressedRtfCrc(std::span<const std::uint8_t> data) {
    // The data of one value is bounded by its 32-bit compressed size.
    std::uint32_t crc = 0;
    while (!data.empty()) {
        const std::size_t chunk = std::min<std::size_t>(data.size(), UINT32_MAX);
        crc = PstCrc32(crc, data.data(), static_cast<std::uint32_t>(chunk));
        data = data.subspan(chunk);
    }
    return crc;
}

DecodedRtf DecodeCompressedRtf(std::span<const std::uint8_t> value, std::size_t output_limit) {
    DecodedRtf result;
    if (value.size() < kRtfHeaderSize) return result;
    const std::uint32_t compressed_size = ReadLe32(&value[0]);
    const std::uint32_t type = ReadLe32(&value[8]);
    const std::uint32_t stored_crc = ReadLe32(&value[12]);
    if (type != kRtfTypeCompressed && type != kRtfTypeUncompressed) return result;
    result.recognised = true;
    result.compressed = type == kRtfTypeCompressed;
    result.raw_size = ReadLe32(&value[4]);

    // The data runs from the end of the header to where the compressed size
    // says (it counts from the end of its own field), but never past the
    // value's own end.
    const std::uint64_t claimed_end = std::uint64_t{compressed_size} + 4;
    result.size_exceeds_value = claimed_end > value.size();
    const std::size_t end = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(claimed_end, kRtfHeaderSize, value.size()));
    const std::span<const std::uint8_t> data = value.subspan(kRtfHeaderSize, end - kRtfHeaderSize);

    result.crc_matches = stored_crc == (result.compressed ? CompressedRtfCrc(data) : 0u);

    if (!result.compressed) {
        // Stored as it is: the value itself says where the text ends. The two
        // size fields are believed only when they agree with each other and
        // with the value; a damaged one never cuts the text short.
        const std::span<const std::uint8_t> stored = value.subspan(kRtfHeaderSize);
        const bool sizes_agree = std::uint64_t{compressed_size} == std::uint64_t{result.raw_size} + 12 &&
                                 result.raw_size <= stored.size();
        const std::size_t length = sizes_agree ? result.raw_size : stored.size();
        const std::size_t kept = std::min(length, output_limit);
        result.text.assign(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(kept));
        result.end = kept < length ? RtfDecodeEnd::kOutputLimit : RtfDecodeEnd::kEndOfData;
        return result;
    }
    // The raw size only says how much text to expect: a damaged one (0, a
    // few bytes, 4 GiB) neither cuts the text short nor reserves room for
    // it. The stream is decoded to its end, within the caller's limit, and
    // a disagreeing size leaves the result not intact.
    LzfuDecoder decoder(result.text, output_limit);
    result.end = decoder.Run(data);
    return result;
}

bool DecompressRtf(std::span<const std::uint8_t> value, const std::filesystem::path& path) {
    const DecodedRtf decoded = DecodeCompressedRtf(value);
    if (!decoded.recognised) return false;
    std::error_code error;
    std::unique_ptr<FileSink> file = FileSink::Create(path, error);
    if (!file) return false;
    try {
        file->Append(decoded.text);
    } catch (const std::system_error&) {
        // A partly written body is not passed on as the item's RTF.
        file.reset();
        std::filesystem::remove(path, error);
        return false;
    }
    return true;
}

}  // namespace pst

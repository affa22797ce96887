// The frames and fixed records exchanged with the engine process; layouts in
// engine_protocol.h.
#include "export/engine_client/engine_protocol.h"

#include <algorithm>

#include "platform/little_endian.h"
#include "platform/utf16.h"

namespace pst {
namespace {

// Field widths in UTF-16 units. Byte offsets are twice the units before them; for example, the
// second 260-unit field of the open record starts at byte 520.
constexpr std::size_t kOpenFolderUnits = 260;
constexpr std::size_t kOpenTextUnits = 500;
constexpr std::size_t kFolderPathUnits = 5000;
constexpr std::size_t kItemPathUnits = 300;
constexpr std::size_t kStoreNameUnits = 300;
constexpr std::size_t kFailureUnits = 1000;
constexpr std::size_t kCommitReasonUnits = 300;

// Puts text into a zero-filled field of `units` UTF-16 units at `at`; false
// when the text and its zero unit do not fit.
bool PutText(std::vector<std::uint8_t>& record, std::size_t at, std::size_t units, const std::string& text) {
    const std::vector<std::uint8_t> encoded = Utf8ToUtf16Le(text);
    // The test is >= so that at least one unit stays for the terminator; a 260-unit field takes at
    // most 259 units of text. The record is zero-filled beforehand, so the terminator needs no
    // write.
    if (encoded.size() / 2 >= units) return false;
    std::copy(encoded.begin(), encoded.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Puts as much of text as fits, with its zero unit (never half a pair).
void PutTextCut(std::vector<std::uint8_t>& record, std::size_t at, std::size_t units, const std::string& text) {
    std::vector<std::uint8_t> encoded = Utf8ToUtf16Le(text);
    // Keeps units - 1 units so the last one stays zero. If the last unit kept is a high surrogate
    // (0xD800 to 0xDBFF), its low half was cut off, so it is dropped too. For example, a 1000-unit
    // field keeps 999 units, or 998 when unit 999 opens a pair.
    if (encoded.size() / 2 >= units) {
        encoded.resize((units - 1) * 2);
        const std::uint16_t last = ReadLe16(&encoded[encoded.size() - 2]);
        if (last >= 0xD800 && last < 0xDC00) encoded.resize(encoded.size() - 2);
    }
    std::copy(encoded.begin(), encoded.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
}

// The text of a field, up to its first zero unit or its end.
std::string GetText(std::span<const std::uint8_t> record, std::size_t at, std::size_t units) {
    // The field is units * 2 bytes from at. Every decoder checks the exact record size first, so
    // the subspan stays inside the record.
    return Utf16LeZToUtf8(record.subspan(at, units * 2));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> EncodeEngineOpenRecord(const EngineOpenRecord& record) {
    // Zero-filling leaves the units after each text, the flag's neighbour at 3041 and every unused
    // byte at 0.
    std::vector<std::uint8_t> out(kEngineOpenRecordSize, 0);
    // The offsets follow the widths: 260 units is 520 bytes and 500 units is 1000 bytes, giving 0,
    // 520, 1040, 2040 and the flag at 3040. Any text that does not fit makes the whole record
    // nothing.
    if (!PutText(out, 0, kOpenFolderUnits, record.output_folder) ||
        !PutText(out, 520, kOpenFolderUnits, record.pst_file_name) ||
        !PutText(out, 1040, kOpenTextUnits, record.text1) || !PutText(out, 2040, kOpenTextUnits, record.text2)) {
        return std::nullopt;
    }
    out[3040] = record.flag;
    return out;
}

std::optional<std::vector<std::uint8_t>> EncodeEngineFolderRecord(const EngineFolderRecord& record) {
    std::vector<std::uint8_t> out(kEngineFolderRecordSize, 0);
    if (!PutText(out, 0, kFolderPathUnits, record.folder_path)) return std::nullopt;
    // The signed kind is stored as its 32-bit pattern; the decoder casts it back, so negative
    // kinds round-trip.
    WriteLe32(&out[10000], static_cast<std::uint32_t>(record.folder_kind));
    return out;
}

std::optional<std::vector<std::uint8_t>> EncodeEngineItemRecord(const EngineItemRecord& record) {
    std::vector<std::uint8_t> out(kEngineItemRecordSize, 0);
    if (!PutText(out, 0, kItemPathUnits, record.work_folder) || !PutText(out, 600, kItemPathUnits, record.target)) {
        return std::nullopt;
    }
    WriteLe32(&out[1200], static_cast<std::uint32_t>(record.type));
    return out;
}

std::vector<std::uint8_t> EncodeEngineStoreSizeReply(std::uint64_t size) {
    std::vector<std::uint8_t> out(kEngineStoreSizeReplySize, 0);
    // Low half first, then high. For example, a size of 0x100000002 is written as 2, then 1.
    WriteLe32(&out[0], static_cast<std::uint32_t>(size));
    WriteLe32(&out[4], static_cast<std::uint32_t>(size >> 32));
    return out;
}

std::optional<std::vector<std::uint8_t>> EncodeEngineStoreNameReply(const EngineStoreNameReply& reply) {
    std::vector<std::uint8_t> out(kEngineStoreNameReplySize, 0);
    if (!PutText(out, 0, kStoreNameUnits, reply.pst_file_name) || !PutText(out, 600, kStoreNameUnits, reply.store_name)) {
        return std::nullopt;
    }
    return out;
}

std::vector<std::uint8_t> EncodeEngineResultReply(const EngineResultReply& reply) {
    std::vector<std::uint8_t> out(kEngineResultReplySize, 0);
    WriteLe32(&out[0], reply.command);
    WriteLe32(&out[4], static_cast<std::uint32_t>(reply.result));
    return out;
}

std::vector<std::uint8_t> EncodeEngineFailureReply(const std::string& reason) {
    std::vector<std::uint8_t> out(kEngineFailureReplySize, 0);
    // Unlike the other encoders, this one always gives a record: a long reason is cut, never
    // refused.
    PutTextCut(out, 0, kFailureUnits, reason);
    return out;
}

std::optional<EngineOpenRecord> DecodeEngineOpenRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineOpenRecordSize) return std::nullopt;
    EngineOpenRecord record;
    record.output_folder = GetText(bytes, 0, kOpenFolderUnits);
    record.pst_file_name = GetText(bytes, 520, kOpenFolderUnits);
    record.text1 = GetText(bytes, 1040, kOpenTextUnits);
    record.text2 = GetText(bytes, 2040, kOpenTextUnits);
    record.flag = bytes[3040];
    return record;
}

// For example, the levels {"a%b", 1}, {"x", 2} and {"", 1} give a%25b\x%#2\%#1\. '%' is escaped so
// a literal "%#2" in a name cannot read as an occurrence. '\' is escaped because it separates
// levels. A zero character is escaped because it would end the UTF-16 field early.
std::string EncodeEngineFolderPath(const std::vector<EngineFolderLevel>& levels) {
    std::string path;
    for (const EngineFolderLevel& level : levels) {
        for (const char c : level.name) {
            if (c == '%') {
                path += "%25";
            } else if (c == '\\') {
                path += "%5C";
            } else if (c == '\0') {
                path += "%00";
            } else {
                path += c;
            }
        }
        // A folder without a name is a level too: its occurrence says so.
        if (level.occurrence > 1 || level.name.empty()) path += "%#" + std::to_string(level.occurrence);
        path += '\\';
    }
    return path;
}

std::vector<EngineFolderLevel> DecodeEngineFolderPath(std::string_view path) {
    std::vector<EngineFolderLevel> levels;
    EngineFolderLevel level;
    bool numbered = false;
    // Ends the current level. A level with no name and no number, as between two '\' in a row or
    // before a leading '\', is not stored.
    const auto end_level = [&] {
        if (!level.name.empty() || numbered) levels.push_back(std::move(level));
        level = EngineFolderLevel{};
        numbered = false;
    };
    for (std::size_t at = 0; at < path.size(); ++at) {
        const char c = path[at];
        if (c == '\\') {
            end_level();
            continue;
        }
        const std::string_view rest = path.substr(at);
        // Each escape is three characters: at += 2 plus the loop's ++at moves past it. Lower-case
        // "%5c" is read as well, though the encoder writes only "%5C".
        if (rest.starts_with("%25")) {
            level.name += '%';
            at += 2;
        } else if (rest.starts_with("%5C") || rest.starts_with("%5c")) {
            level.name += '\\';
            at += 2;
        } else if (rest.starts_with("%00")) {
            level.name += '\0';
            at += 2;
        } else if (rest.starts_with("%#") && rest.size() > 2 && rest[2] >= '0' && rest[2] <= '9') {
            // The occurrence ends its level; more than a level can hold is
            // kept at the largest.
            std::size_t digits = 2;
            std::uint64_t occurrence = 0;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
                // The value is clamped at UINT32_MAX at each step, so a long run of digits never
                // overflows; "%#99999999999" gives 4294967295.
                occurrence = std::min<std::uint64_t>(occurrence * 10 + static_cast<unsigned>(rest[digits] - '0'),
                                                     UINT32_MAX);
                ++digits;
            }
            if (digits < rest.size() && rest[digits] != '\\') {
                level.name += c;  // not at the level's end: a '%' of the name
                continue;
            }
            // "%#0" reads as occurrence 1. at is left on the last digit, so the loop's ++at lands
            // on the '\' that ends the level.
            level.occurrence = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(occurrence));
            numbered = true;
            at += digits - 1;
        } else {
            level.name += c;
        }
    }
    // A last level without a trailing '\' is kept as well.
    end_level();
    return levels;
}

std::optional<EngineFolderRecord> DecodeEngineFolderRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineFolderRecordSize) return std::nullopt;
    EngineFolderRecord record;
    record.folder_path = GetText(bytes, 0, kFolderPathUnits);
    record.folder_kind = static_cast<std::int32_t>(ReadLe32(&bytes[10000]));
    return record;
}

std::optional<EngineItemRecord> DecodeEngineItemRecord(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineItemRecordSize) return std::nullopt;
    EngineItemRecord record;
    record.work_folder = GetText(bytes, 0, kItemPathUnits);
    record.target = GetText(bytes, 600, kItemPathUnits);
    record.type = static_cast<std::int32_t>(ReadLe32(&bytes[1200]));
    return record;
}

std::optional<std::uint64_t> DecodeEngineStoreSizeReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineStoreSizeReplySize) return std::nullopt;
    // Joins the low and high halves that EncodeEngineStoreSizeReply wrote.
    return static_cast<std::uint64_t>(ReadLe32(&bytes[0])) | static_cast<std::uint64_t>(ReadLe32(&bytes[4])) << 32;
}

std::vector<std::uint8_t> EncodeEngineStoreCommitReply(const EngineStoreCommitReply& reply) {
    std::vector<std::uint8_t> out(kEngineStoreCommitReplySize, 0);
    WriteLe64(&out[0], reply.items);
    WriteLe64(&out[8], reply.size);
    WriteLe32(&out[16], static_cast<std::uint32_t>(reply.state));
    // The reason field starts at byte 20 and is 600 bytes long, which ends exactly at the record's
    // 620 bytes.
    PutTextCut(out, 20, kCommitReasonUnits, reply.reason);
    return out;
}

std::optional<EngineStoreCommitReply> DecodeEngineStoreCommitReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineStoreCommitReplySize) return std::nullopt;
    EngineStoreCommitReply reply;
    reply.items = ReadLe64(&bytes[0]);
    reply.size = ReadLe64(&bytes[8]);
    const std::int32_t state = static_cast<std::int32_t>(ReadLe32(&bytes[16]));
    // A state outside kCommitted to kRemoved rejects the whole reply, so no unnamed enum value
    // reaches the caller.
    if (state < 0 || state > static_cast<std::int32_t>(EngineCommitState::kRemoved)) return std::nullopt;
    reply.state = static_cast<EngineCommitState>(state);
    reply.reason = GetText(bytes, 20, kCommitReasonUnits);
    return reply;
}

std::optional<EngineStoreNameReply> DecodeEngineStoreNameReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineStoreNameReplySize) return std::nullopt;
    return EngineStoreNameReply{GetText(bytes, 0, kStoreNameUnits), GetText(bytes, 600, kStoreNameUnits)};
}

std::optional<EngineResultReply> DecodeEngineResultReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineResultReplySize) return std::nullopt;
    return EngineResultReply{ReadLe32(&bytes[0]), static_cast<std::int32_t>(ReadLe32(&bytes[4]))};
}

std::optional<std::string> DecodeEngineFailureReply(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kEngineFailureReplySize) return std::nullopt;
    return GetText(bytes, 0, kFailureUnits);
}

std::vector<std::uint8_t> EncodeEngineFrame(std::uint32_t code, std::span<const std::uint8_t> payload) {
    // An 8-byte header (the code, then the payload length) followed by the payload itself.
    std::vector<std::uint8_t> out(kEngineFrameHeaderSize + payload.size());
    WriteLe32(&out[0], code);
    WriteLe32(&out[4], static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + kEngineFrameHeaderSize);
    return out;
}

// A state machine that persists across calls: pending_ collects the header bytes, which may arrive
// in pieces, and remaining_ then counts down the payload. A single call may complete several
// frames.
void EngineFrameReader::Feed(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (!in_frame_) {
            // Gather the header.
            const std::size_t take = std::min(bytes.size(), kEngineFrameHeaderSize - pending_.size());
            pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
            bytes = bytes.subspan(take);
            if (pending_.size() < kEngineFrameHeaderSize) return;
            current_ = EngineFrame{};
            current_.code = ReadLe32(&pending_[0]);
            remaining_ = ReadLe32(&pending_[4]);
            // For an oversized frame, remaining_ still counts its bytes, so they are passed over
            // and the stream stays in step. The frame is still delivered, with oversized set and
            // an empty payload. Reserving only below the limit means a length field can never make
            // the reader allocate more than kEngineMaxFramePayload bytes ahead.
            current_.oversized = remaining_ > kEngineMaxFramePayload;
            if (!current_.oversized) current_.payload.reserve(remaining_);
            pending_.clear();
            in_frame_ = true;
            // A zero-length frame is finished at once, and the loop goes on to the next header in
            // the same bytes.
            if (remaining_ == 0) {
                FinishFrame();
                continue;
            }
        }
        // Takes no more than this frame still needs; any bytes after it belong to the next frame
        // and are handled on the next pass.
        const std::size_t take = std::min<std::size_t>(bytes.size(), remaining_);
        if (!current_.oversized) {
            current_.payload.insert(current_.payload.end(), bytes.begin(),
                                    bytes.begin() + static_cast<std::ptrdiff_t>(take));
        }
        bytes = bytes.subspan(take);
        remaining_ -= static_cast<std::uint32_t>(take);
        if (remaining_ == 0) FinishFrame();
    }
}

void EngineFrameReader::FinishFrame() {
    // Clearing in_frame_ makes the next byte fed the start of a new header.
    ready_.push_back(std::move(current_));
    current_ = EngineFrame{};
    in_frame_ = false;
}

std::optional<EngineFrame> EngineFrameReader::Next() {
    if (ready_.empty()) return std::nullopt;
    // Frames come out in the order they were completed.
    EngineFrame frame = std::move(ready_.front());
    ready_.pop_front();
    return frame;
}

}  // namespace pst

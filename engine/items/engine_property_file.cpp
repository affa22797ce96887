// The engine property file: the properties of one item as records for the
// engine process. No header and no count; records follow one another to the
// end of the file, in bag order, all numbers little-endian:
//
//   u16 id, u16 type, u16 N, N name bytes, u32 S, S value bytes
//
// The name is "FAKE", or for a named property found in the map its
// property-set text (38 characters, "{" GUID "}"), with its LID as the id.
//
// The records are written over the target's old bytes, which are cut off
// when the records are complete; a file that cannot be written whole is
// deleted, so the engine process never reads a stale or half-written one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/little_endian.h"
#include "engine/ltp/named_prop_map.h"
#include "engine/ltp/property_bag.h"
#include "engine/ltp/property_tags.h"

namespace pst {
namespace {

// PidLidPercentComplete: an 8-byte value in memory is written as zeros.
constexpr std::uint16_t kLidPercentComplete = 0x8102;
constexpr std::size_t kPercentCompleteSize = 8;
constexpr char kUnnamed[] = "FAKE";

// The target rewritten in place: the records go over the old bytes from
// the start and Commit cuts the file to their length. The file keeps its
// inode and blocks from item to item: on ext4 a new file for every item
// costs far more than its bytes (each creation looks past every inode freed
// shortly before), and a file cut to nothing and written again is written
// out at once. Without Commit the caller deletes the target, so a torn or
// stale file is never taken for the item's. The engine process reads the
// file only between its commands, never while it is written. The records
// are gathered in memory and written in large pieces.
class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& target)
        : fd_(::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    ~ReplacingFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }

    bool Write(std::span<const std::uint8_t> bytes) {
        if (buffer_.size() + bytes.size() > kBufferSize && !Flush()) return false;
        if (bytes.size() >= kBufferSize) return WriteOut(bytes);
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
        return true;
    }

    bool Commit() {
        // Only what is left of a longer old file is cut off: a truncation is
        // journalled even when nothing is cut.
        struct stat info {};
        const bool flushed = Flush() && ::fstat(fd_, &info) == 0 &&
                             (info.st_size <= static_cast<off_t>(written_) ||
                              ::ftruncate(fd_, static_cast<off_t>(written_)) == 0);
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 && flushed;
    }

private:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    bool Flush() {
        const bool written = WriteOut(buffer_);
        buffer_.clear();
        return written;
    }

    bool WriteOut(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            written_ += static_cast<std::uint64_t>(written);
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }

    int fd_ = -1;
    std::uint64_t written_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// The records gathered in memory.
class EngineRecordBytes {
public:
    bool Write(std::span<const std::uint8_t> bytes) {
        text_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return true;
    }
    std::string Take() { return std::move(text_); }

private:
    std::string text_;
};

// Writes one record; false when the sink could not take it.
template <class Sink>
bool WriteRecord(Sink& sink, std::uint16_t id, std::uint16_t type, const std::string& name,
                 std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> head(6 + name.size() + 4);
    WriteLe16(&head[0], id);
    WriteLe16(&head[2], type);
    WriteLe16(&head[4], static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), head.begin() + 6);
    WriteLe32(&head[6 + name.size()], static_cast<std::uint32_t>(value.size()));
    return sink.Write(head) && sink.Write(value);
}

// Writes the record of every property of nodes, in their order; false when
// the sink could not take one.
template <class Sink>
bool WriteEngineRecords(Sink& sink, const std::vector<CPropertyNode>& nodes, const CNamedPropMap& map) {
    static const std::string unnamed = kUnnamed;
    static const std::array<std::uint8_t, kPercentCompleteSize> zeros{};
    for (const CPropertyNode& node : nodes) {
        std::uint16_t id = node.id;
        const std::string* name = &unnamed;
        if (const auto entry = map.FindFileId(node.id)) {
            id = static_cast<std::uint16_t>(map.Lid(*entry));
            name = &map.SetText(*entry);
        }
        if (id == kPropMessageDeliveryTime) continue;

        bool written = true;
        if (node.size == 0 && node.temp_path.empty()) {
            // An empty value (an empty subject, category list or entry id)
            // is a value of its own: left out, the new item lost it.
            written = WriteRecord(sink, id, node.type, *name, {});
        } else if (node.size != 0) {
            std::span<const std::uint8_t> value = node.Value();
            if (id == kLidPercentComplete && value.size() == kPercentCompleteSize) value = zeros;
            written = WriteRecord(sink, id, node.type, *name, value);
        } else if (!node.temp_path.empty()) {
            const auto value = ReadValueFile(node.temp_path);
            // A value the size field cannot state is left out like an unreadable one.
            if (!value || value->empty() || value->size() > 0xFFFFFFFFull) continue;
            written = WriteRecord(sink, id, node.type, *name, *value);
        }
        if (!written) return false;
    }
    return true;
}

}  // namespace

bool CPropertyBag::WriteEngineFile(const std::filesystem::path& path, const CNamedPropMap& map) const {
    const auto fail = [&path] {
        // An older file at the path would describe another item: no file
        // at all is the honest answer.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return false;
    };
    ReplacingFile file(path);
    if (!file.IsOpen() || !WriteEngineRecords(file, nodes_, map)) return fail();
    if (!file.Commit()) return fail();
    return true;
}

std::string CPropertyBag::EngineFileBytes(const CNamedPropMap& map) const {
    EngineRecordBytes bytes;
    WriteEngineRecords(bytes, nodes_, map);
    return bytes.Take();
}

}  // namespace pst

// The engine property file: the properties of one item as records for the
// engine process. No header and no count; records follow one another to the
// end of the file, in bag order, all numbers little-endian:
//
//   u16 id, u16 type, u16 N, N name bytes, u32 S, S value bytes
//
// The name is "FAKE", or for a named property found in the map its
// property-set text (38 characters, "{" GUID "}"), with its LID as the id.
//
// The records go to a new file beside the target, created exclusively, which
// replaces the target only once it is complete: the engine process never
// reads a half-written file or a stale one left from an earlier item.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "engine/named_prop_map.h"
#include "engine/property_bag.h"
#include "engine/property_tags.h"

namespace pst {
namespace {

// PidLidPercentComplete: an 8-byte value in memory is written as zeros.
constexpr std::uint16_t kLidPercentComplete = 0x8102;
constexpr std::size_t kPercentCompleteSize = 8;
constexpr char kUnnamed[] = "FAKE";

// A file written under a temporary name in the target's folder that takes
// the target's place on Commit; dropped without Commit, it is deleted. The
// records are gathered in memory and written in large pieces. The old
// target is deleted before the rename rather than renamed over: ext4 writes
// a file renamed over another out to disk at once, while this short-lived
// one otherwise never reaches it (see platform/replace_file.h).
class ReplacingFile {
public:
    explicit ReplacingFile(const std::filesystem::path& target) : target_(target) {
        std::string name = target.string() + ".XXXXXX";
        fd_ = ::mkstemp(name.data());
        if (fd_ >= 0) temp_ = name;
    }
    ~ReplacingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!temp_.empty()) ::unlink(temp_.c_str());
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
        const bool flushed = Flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 || !flushed) return false;
        if (::unlink(target_.c_str()) != 0 && errno != ENOENT) return false;
        if (::rename(temp_.c_str(), target_.c_str()) != 0) return false;
        temp_.clear();
        return true;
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
            bytes = bytes.subspan(static_cast<std::size_t>(written));
        }
        return true;
    }

    std::filesystem::path target_;
    std::string temp_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
};

// Writes one record; false when the file could not take it.
bool WriteRecord(ReplacingFile& file, std::uint16_t id, std::uint16_t type, const std::string& name,
                 std::span<const std::uint8_t> value) {
    std::vector<std::uint8_t> head(6 + name.size() + 4);
    WriteLe16(&head[0], id);
    WriteLe16(&head[2], type);
    WriteLe16(&head[4], static_cast<std::uint16_t>(name.size()));
    std::copy(name.begin(), name.end(), head.begin() + 6);
    WriteLe32(&head[6 + name.size()], static_cast<std::uint32_t>(value.size()));
    return file.Write(head) && file.Write(value);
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
    if (!file.IsOpen()) return fail();

    static const std::string unnamed = kUnnamed;
    static const std::array<std::uint8_t, kPercentCompleteSize> zeros{};
    for (const CPropertyNode& node : nodes_) {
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
            written = WriteRecord(file, id, node.type, *name, {});
        } else if (node.size != 0) {
            std::span<const std::uint8_t> value = node.Value();
            if (id == kLidPercentComplete && value.size() == kPercentCompleteSize) value = zeros;
            written = WriteRecord(file, id, node.type, *name, value);
        } else if (!node.temp_path.empty()) {
            const auto value = ReadValueFile(node.temp_path);
            // A value the size field cannot state is left out like an unreadable one.
            if (!value || value->empty() || value->size() > 0xFFFFFFFFull) continue;
            written = WriteRecord(file, id, node.type, *name, *value);
        }
        if (!written) return fail();
    }
    if (!file.Commit()) return fail();
    return true;
}

}  // namespace pst

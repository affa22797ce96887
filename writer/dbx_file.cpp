#include "writer/dbx_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "platform/positioned_io.h"
#include "platform/destination_folder.h"
#include "platform/filetime.h"

namespace pst::dbx {
namespace {

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::uint64_t AlignUp(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// Appended bytes waiting in memory are written once they reach this much
// (a few hundred small messages; more would be memory each folder's file
// holds, which the system has to give, for little).
constexpr std::size_t kMaxPendingBytes = 256u << 10;
// Committed messages wait in memory only while the disk and the file-size
// limit leave this much room beyond them; the room is looked at again once
// the file has grown by what was found, at most this much.
constexpr std::uint64_t kSpareRoom = std::uint64_t{64} << 20;
constexpr std::uint64_t kRoomLookedFor = std::uint64_t{64} << 20;

std::size_t FileInfoSize(FileKind kind) {
    return kind == FileKind::Messages ? kMessageFileInfoSize : kFolderFileInfoSize;
}

// Values a tree of the given height holds at most.
std::uint64_t TreeCapacity(int height) {
    std::uint64_t cap = kTreeNodeEntries;
    for (int h = 1; h < height; ++h) cap = kTreeNodeEntries + (kTreeNodeEntries + 1) * cap;
    return cap;
}

}  // namespace

std::unique_ptr<DbxFile> DbxFile::Create(const std::filesystem::path& path, FileKind kind,
                                         std::string_view folder_name, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOutputFileMode);
    if (fd < 0) {
        error = Reason("cannot create the file");
        return nullptr;
    }
    std::unique_ptr<DbxFile> file(new DbxFile(fd, kind, true));
    const std::size_t info_size = FileInfoSize(kind);
    std::vector<std::uint8_t> start(kHeaderSize + info_size, 0);
    PutU32(start, 0, kSignature);
    PutU32(start, 4, kind == FileKind::Messages ? kMessageFileClass : kFolderFileClass);
    std::copy(kClassTail.begin(), kClassTail.end(), start.begin() + 8);
    PutU32(start, kOffFileInfoLength, static_cast<std::uint32_t>(info_size));
    PutU32(start, kOffOne, 1);
    PutU32(start, kOffUsedSize, static_cast<std::uint32_t>(start.size()));
    auto info = std::span(start).subspan(kHeaderSize);
    if (kind == FileKind::Messages) {
        PutU32(info, 0, 1);
        info[kFileInfoSourceType] = 3;
        const std::size_t n = std::min(folder_name.size(), kFileInfoFolderNameMax);
        std::copy_n(folder_name.begin(), n, info.begin() + kFileInfoFolderName);
    } else {
        const std::uint64_t now = CurrentFileTime();
        PutU32(info, 0, static_cast<std::uint32_t>(now));
        PutU32(info, 4, static_cast<std::uint32_t>(now >> 32));
        PutU32(info, 8, 1);
    }
    if (::pwrite(fd, start.data(), start.size(), 0) != static_cast<ssize_t>(start.size())) {
        error = Reason("cannot write the file");
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return nullptr;
    }
    file->end_ = start.size();
    file->disk_size_ = start.size();
    return file;
}

std::unique_ptr<DbxFile> DbxFile::Open(const std::filesystem::path& path, FileKind kind, bool writable,
                                       std::string& error) {
    const int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = Reason("cannot open the file");
        return nullptr;
    }
    std::unique_ptr<DbxFile> file(new DbxFile(fd, kind, writable));
    const off_t size = ::lseek(fd, 0, SEEK_END);
    file->disk_size_ = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    if (!file->Load(error)) return nullptr;
    return file;
}

std::unique_ptr<DbxFile> DbxFile::OpenBytes(std::vector<std::uint8_t> bytes, FileKind kind, std::string& error) {
    std::unique_ptr<DbxFile> file(new DbxFile(-1, kind, false));
    file->memory_ = std::move(bytes);
    if (!file->Load(error)) return nullptr;
    return file;
}

DbxFile::~DbxFile() {
    // What was appended is in the file as it would be unbuffered (still
    // outside the index unless a flush took it in).
    std::string ignored;
    if (fd_ >= 0) {
        (void)Settle(ignored);
        ::close(fd_);
    }
}

std::uint64_t DbxFile::Size() const {
    if (fd_ < 0) return memory_.size();
    return pending_.empty() ? disk_size_ : std::max(disk_size_, pending_start_ + pending_.size());
}

bool DbxFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0) {
        if (offset > memory_.size() || out.size() > memory_.size() - offset) return false;
        std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        return true;
    }
    // The part at or after the waiting bytes comes from memory.
    if (!pending_.empty() && offset + out.size() > pending_start_) {
        const std::uint64_t from = std::max(offset, pending_start_);
        const std::uint64_t to = offset + out.size();
        if (to > pending_start_ + pending_.size()) return false;
        std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(from - pending_start_),
                  pending_.begin() + static_cast<std::ptrdiff_t>(to - pending_start_),
                  out.begin() + static_cast<std::ptrdiff_t>(from - offset));
        out = out.first(static_cast<std::size_t>(from - offset));
    }
    return ReadAllAt(fd_, out.data(), out.size(), offset);
}

bool DbxFile::Load(std::string& error) {
    const std::uint64_t size = Size();
    std::vector<std::uint8_t> header(kHeaderSize);
    if (size < kHeaderSize || !ReadAt(0, header)) {
        error = "not a DBX file (too short)";
        return false;
    }
    const std::uint32_t expected_class = kind_ == FileKind::Messages ? kMessageFileClass : kFolderFileClass;
    if (ReadU32(header, 0) != kSignature || ReadU32(header, 4) != expected_class) {
        error = kind_ == FileKind::Messages ? "not a DBX message file" : "not a DBX folder list";
        return false;
    }
    last_index_ = ReadU32(header, kOffLastIndex);
    // New objects go after everything the file holds, whatever its header
    // says is used: nothing already there is overwritten, and sizes the
    // header states beyond the end of the file are not believed.
    end_ = AlignUp(size);

    // The index: an in-order walk of the tree with an explicit stack. Each
    // node is visited once and the depth is bounded, so a loop in a damaged
    // file cannot hold the walk.
    const std::uint32_t root = ReadU32(header, kOffTreeRoot);
    if (root == 0) return true;
    struct Step {
        bool is_node;
        std::uint32_t number;  // node offset or value
        int depth;
    };
    std::vector<Step> stack{{true, root, 0}};
    std::unordered_set<std::uint32_t> visited;
    std::vector<std::uint8_t> bytes(kTreeNodeSize);
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        if (!step.is_node) {
            values_.push_back(step.number);
            continue;
        }
        if (step.depth >= kMaxTreeDepth || !visited.insert(step.number).second || step.number < kHeaderSize ||
            !ReadAt(step.number, bytes)) {
            error = "the index of the file is damaged";
            return false;
        }
        auto node = ParseTreeNode(bytes, step.number);
        if (!node) {
            error = "the index of the file is damaged";
            return false;
        }
        for (auto it = node->entries.rbegin(); it != node->entries.rend(); ++it) {
            if (it->child) stack.push_back({true, it->child, step.depth + 1});
            stack.push_back({false, it->value, step.depth});
        }
        if (node->child) stack.push_back({true, node->child, step.depth + 1});
    }
    return true;
}

void DbxFile::SetValues(std::vector<std::uint32_t> values) {
    values_ = std::move(values);
    dirty_ = true;
}

void DbxFile::AddValue(std::uint32_t value) {
    values_.push_back(value);
    dirty_ = true;
}

void DbxFile::SetLastIndex(std::uint32_t index) {
    last_index_ = index;
    dirty_ = true;
}

bool DbxFile::WriteAt(std::uint32_t offset, std::span<const std::uint8_t> bytes, std::string& error) {
    if (fd_ < 0 || !writable_) {
        error = "the file is open for reading only";
        return false;
    }
    // A change of bytes still waiting or kept (a message's flags) is made in
    // memory.
    if (!pending_.empty() && offset >= pending_start_ && offset + bytes.size() <= pending_start_ + pending_.size()) {
        const auto at = static_cast<std::size_t>(offset - pending_start_);
        std::copy(bytes.begin(), bytes.end(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
        pending_written_ = std::min(pending_written_, at);
        return true;
    }
    return Settle(error) && PutBytes(offset, bytes, error);
}

bool DbxFile::PutBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& error) {
    std::size_t done = 0;
    if (!WriteAllAt(fd_, bytes.data(), bytes.size(), offset, &done)) {
        error = Reason("cannot write the file");
        // What did reach the file is cut off again by a rewind.
        if (done > 0) disk_size_ = std::max(disk_size_, offset + done);
        return false;
    }
    disk_size_ = std::max(disk_size_, offset + bytes.size());
    return true;
}

bool DbxFile::WritePending(std::string& error) {
    if (pending_written_ >= pending_.size()) return true;
    const std::uint64_t from = pending_start_ + pending_written_;
    // Bytes before the file's end were written before (kept ones changed
    // since): a failed write of them leaves them as they were.
    const std::uint64_t new_bytes = std::max(from, disk_size_);
    const bool written = PutBytes(from, std::span(pending_).subspan(pending_written_), error);
    pending_written_ = pending_.size();
    if (!written) LoseFrom(new_bytes);
    return written;
}

void DbxFile::LoseFrom(std::uint64_t from) {
    // The index lists values in the order they were added: those of the
    // objects lost are the last ones.
    while (!values_.empty() && values_.back() >= from) {
        lost_values_.push_back(values_.back());
        values_.pop_back();
    }
    // The next object goes where the lost bytes began, over what of them
    // reached the file.
    if (end_ > from) end_ = from;
    if (fd_ >= 0 && writable_ && disk_size_ > from && ::ftruncate(fd_, static_cast<off_t>(from)) == 0) {
        disk_size_ = from;
    }
}

std::vector<std::uint32_t> DbxFile::TakeLostValues() { return std::exchange(lost_values_, {}); }

bool DbxFile::RoomToWait() {
    if (end_ + kMaxPendingBytes <= room_until_) return true;
    room_until_ = 0;
    struct statvfs disk {};
    if (fd_ < 0 || !writable_ || ::fstatvfs(fd_, &disk) != 0) return false;
    const std::uint64_t free = std::uint64_t{disk.f_bavail} * disk.f_frsize;
    if (free <= kSpareRoom) return false;
    std::uint64_t until = end_ + std::min(free - kSpareRoom, kRoomLookedFor);
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        if (limit.rlim_cur <= kSpareRoom) return false;
        until = std::min<std::uint64_t>(until, limit.rlim_cur - kSpareRoom);
    }
    room_until_ = until;
    return end_ + kMaxPendingBytes <= room_until_;
}

bool DbxFile::Settle(std::string& error) {
    if (pending_.empty()) return true;
    const bool written = WritePending(error);
    // Bytes that could not be written are dropped: their objects are
    // abandoned (committed ones leave the index) and the file is cut back.
    pending_.clear();
    pending_written_ = 0;
    return written;
}

bool DbxFile::SettleKeeping(std::uint64_t keep_from, std::string& error) {
    if (pending_.empty()) return true;
    const bool written = WritePending(error);
    if (!written || keep_from < pending_start_ || keep_from >= pending_start_ + pending_.size()) {
        pending_.clear();
        pending_written_ = 0;
        return written;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(keep_from - pending_start_));
    pending_start_ = keep_from;
    pending_written_ = pending_.size();
    return true;
}

std::optional<std::uint32_t> DbxFile::Append(std::span<const std::uint8_t> bytes, std::string& error) {
    return AppendBlock(bytes, {}, bytes.size(), error);
}

std::optional<std::uint32_t> DbxFile::AppendBlock(std::span<const std::uint8_t> head,
                                                  std::span<const std::uint8_t> data, std::size_t size,
                                                  std::string& error) {
    size = std::max(size, head.size() + data.size());
    if (end_ + size > kMaxFileSize) {
        error = "the folder file has reached its largest size (2 GB)";
        return std::nullopt;
    }
    if (fd_ < 0 || !writable_) {
        error = "the file is open for reading only";
        return std::nullopt;
    }
    const auto offset = static_cast<std::uint32_t>(end_);
    if (!pending_.empty() && offset < pending_start_ + pending_.size() && !Settle(error)) return std::nullopt;
    if (pending_.empty()) {
        pending_start_ = offset;
        // Room for a whole write at once, kept from one write to the next:
        // made anew for each object of another size, it was fresh memory
        // the system had to give again every time.
        if (pending_.capacity() < kMaxPendingBytes + size) {
            pending_.reserve(kMaxPendingBytes + std::max<std::size_t>(size, 64u << 10));
        }
    }
    // The alignment gap before the object reads as zeros, as a hole would.
    pending_.resize(static_cast<std::size_t>(offset - pending_start_), 0);
    pending_.insert(pending_.end(), head.begin(), head.end());
    pending_.insert(pending_.end(), data.begin(), data.end());
    pending_.resize(pending_.size() + (size - head.size() - data.size()), 0);
    end_ = AlignUp(end_ + size);
    if (pending_.size() >= kMaxPendingBytes && !Settle(error)) return std::nullopt;
    return offset;
}

void DbxFile::Rewind(std::uint64_t end) {
    if (end >= end_) return;
    end_ = end;
    if (!pending_.empty()) {
        if (end <= pending_start_) {
            pending_.clear();
        } else if (end < pending_start_ + pending_.size()) {
            pending_.resize(static_cast<std::size_t>(end - pending_start_));
        }
        pending_written_ = std::min(pending_written_, pending_.size());
    }
    if (fd_ >= 0 && writable_ && disk_size_ > end && ::ftruncate(fd_, static_cast<off_t>(end)) == 0) disk_size_ = end;
}

std::optional<IndexedInfo> DbxFile::ReadInfo(std::uint32_t offset) const {
    std::array<std::uint8_t, kIndexedInfoHeaderSize> header{};
    if (!ReadAt(offset, header)) return std::nullopt;
    auto length = IndexedInfo::StatedLength(header);
    if (!length || *length > Size() || offset > Size() - *length) return std::nullopt;
    std::vector<std::uint8_t> bytes(*length);
    if (!ReadAt(offset, bytes)) return std::nullopt;
    return IndexedInfo::Parse(bytes, offset);
}

std::optional<std::uint32_t> DbxFile::WriteTree(std::span<const std::uint32_t> values, std::uint32_t parent,
                                                std::uint8_t node_id, int height, std::string& error) {
    if (end_ + kTreeNodeSize > kMaxFileSize) {
        error = "the folder file has reached its largest size (2 GB)";
        return std::nullopt;
    }
    // The node's place first: its children point back to it.
    const auto offset = static_cast<std::uint32_t>(end_);
    end_ += kTreeNodeSize;
    TreeNode node;
    node.marker = offset;
    node.parent = parent;
    node.node_id = node_id;
    if (height <= 1) {
        for (std::uint32_t v : values) node.entries.push_back({v, 0, 0});
    } else {
        // k separating values and k + 1 subtrees of (nearly) equal size.
        const std::uint64_t below = TreeCapacity(height - 1);
        std::size_t k = static_cast<std::size_t>((values.size() + 1 + below) / (below + 1)) - 1;
        k = std::clamp<std::size_t>(k, 1, kTreeNodeEntries);
        const std::size_t rest = values.size() - k;
        std::size_t at = 0;
        for (std::size_t part = 0; part <= k; ++part) {
            const std::size_t n = rest / (k + 1) + (part < rest % (k + 1) ? 1 : 0);
            std::uint32_t child = 0;
            if (n > 0) {
                auto written = WriteTree(values.subspan(at, n), offset, static_cast<std::uint8_t>(part), height - 1, error);
                if (!written) return std::nullopt;
                child = *written;
            }
            at += n;
            if (part == 0) {
                node.child = child;
                node.child_count = static_cast<std::uint32_t>(n);
            } else {
                node.entries.back().child = child;
                node.entries.back().child_count = static_cast<std::uint32_t>(n);
            }
            if (part < k) node.entries.push_back({values[at++], 0, 0});
        }
    }
    const auto bytes = EncodeTreeNode(node);
    if (!WriteAt(offset, bytes, error)) return std::nullopt;
    return offset;
}

std::optional<DbxFile::IndexSwitch> DbxFile::WriteIndex(std::string& error) {
    if (fd_ < 0 || !writable_) {
        error = "the file is open for reading only";
        return std::nullopt;
    }
    if (!Settle(error)) return std::nullopt;
    IndexSwitch index;
    index.index_start = end_;
    if (!values_.empty()) {
        int height = 1;
        while (TreeCapacity(height) < values_.size()) ++height;
        auto written = WriteTree(values_, 0, 0, height, error);
        if (!written) {
            Rewind(index.index_start);
            return std::nullopt;
        }
        index.root = *written;
    }
    index.last_index = last_index_;
    index.used_size = static_cast<std::uint32_t>(end_);
    index.count = static_cast<std::uint32_t>(values_.size());
    // Changes made from here on are written by the next flush.
    dirty_ = false;
    return index;
}

bool DbxFile::SyncData(std::string& error) const {
    if (::fdatasync(fd_) == 0) return true;
    error = Reason("cannot write the file");
    return false;
}

void DbxFile::StartWriteback(std::uint64_t from, std::uint64_t to) const {
    if (fd_ < 0 || to <= from) return;
    (void)::sync_file_range(fd_, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
}

bool DbxFile::SwitchIndex(const IndexSwitch& index, std::string& error) {
    // One write for the header's fields, so they change together.
    std::vector<std::uint8_t> fields(kOffTreeRoot + 4 - kOffLastIndex);
    if (!ReadAt(kOffLastIndex, fields)) {
        error = "cannot read the file's header";
        dirty_ = true;
        return false;
    }
    PutU32(fields, kOffLastIndex - kOffLastIndex, index.last_index);
    PutU32(fields, kOffUsedSize - kOffLastIndex, index.used_size);
    PutU32(fields, kOffTreeCount - kOffLastIndex, index.count);
    PutU32(fields, kOffTreeRoot - kOffLastIndex, index.root);
    if (WriteAt(kOffLastIndex, fields, error)) return true;
    dirty_ = true;
    return false;
}

bool DbxFile::Flush(std::string& error) {
    if (!dirty_) return Settle(error);
    const auto index = WriteIndex(error);
    if (!index) return false;
    // The objects and the new index reach the disk before the header points
    // to them.
    if (!SyncData(error)) {
        Rewind(index->index_start);
        dirty_ = true;
        return false;
    }
    if (!SwitchIndex(*index, error)) return false;
    if (SyncData(error)) return true;
    dirty_ = true;
    return false;
}

}  // namespace pst::dbx

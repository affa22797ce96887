#include "engine/recovery/spill_list.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#include "platform/positioned_io.h"
#include "platform/guid.h"
#include "platform/work_folder.h"

namespace pst {
namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Creates a new temporary file of the program's own in folder (the system
// temporary folder), exclusively (O_EXCL, mode 0600), named by a fresh GUID
// and ending ".spill", so that a later run removes it should this process be
// killed (RemoveStaleWorkFiles). Returns its descriptor and sets path.
// Throws std::system_error naming what when it cannot be created.
int CreateSpillFile(const std::filesystem::path& folder, const std::string& what, std::filesystem::path& path) {
    int fd = -1;
    // A fresh GUID names the file; O_EXCL makes sure it is a new file of ours.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        path = folder / (WorkEntryPrefix() + NewGuidText() + ".spill");
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) ThrowErrno("cannot create the temporary file of " + what);
    return fd;
}

}  // namespace

static_assert(CSpillList::kBufferCapacity == PooledBlock::kBytes, "a list's buffers are pooled blocks");

CSpillList::CSpillList(std::uint16_t record_size, std::string name)
    : buffer_capacity_(kBufferCapacity), record_size_(record_size), name_(std::move(name)) {
    if (record_size_ == 0 || record_size_ > kMaxRecordSize) {
        throw std::invalid_argument("spill list record size must be 1 to 8 bytes");
    }
    // The file and the buffers are made on first use: a session makes
    // seventeen lists, and most stay empty or within their buffer. The
    // folder is the one of now, as if the file were made now.
    folder_ = SystemTempFolder();
}

CSpillList::~CSpillList() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_path_.c_str());
}

void CSpillList::CreateFile() {
    std::filesystem::path path;
    fd_ = CreateSpillFile(folder_, "list " + name_, path);
    temp_path_ = std::move(path);
}

void CSpillList::MakeRoom() {
    write_buffer_.Allocate();
    if (bytes_used_ + record_size_ > buffer_capacity_) {
        if (fd_ < 0) CreateFile();
        if (!WriteAllAt(fd_, write_buffer_.data(), bytes_used_, spilled_bytes_)) {
            ThrowErrno("cannot write the temporary file of list " + name_);
        }
        spilled_bytes_ += bytes_used_;
        bytes_used_ = 0;
    }
}

void CSpillList::Append(const void* record) {
    MakeRoom();
    std::uint8_t* const at = write_buffer_.data() + bytes_used_;
    // Copies of a constant size compile to a single move; the whole-file
    // scan appends several records per block it finds.
    switch (record_size_) {
        case 8: std::memcpy(at, record, 8); break;
        case 2: std::memcpy(at, record, 2); break;
        case 1: std::memcpy(at, record, 1); break;
        default: std::memcpy(at, record, record_size_); break;
    }
    bytes_used_ += record_size_;
    ++record_count_;
    if (index_) index_->insert(KeyOf(record));
}

std::uint64_t CSpillList::KeyOf(const void* record) const {
    std::uint64_t key = 0;
    std::memcpy(&key, record, record_size_);
    return key;
}

bool CSpillList::ContainsInBuffer(const void* record, const void* block, std::size_t byte_count) const {
    const auto* bytes = static_cast<const std::uint8_t*>(block);
    for (std::size_t at = 0; at + record_size_ <= byte_count; at += record_size_) {
        if (std::memcmp(bytes + at, record, record_size_) == 0) return true;
    }
    return false;
}

void CSpillList::BuildIndex() {
    auto index = std::make_unique<std::unordered_set<std::uint64_t>>();
    index->reserve(static_cast<std::size_t>(record_count_));
    std::vector<std::uint8_t> chunk(buffer_capacity_);
    const std::uint32_t chunk_length = record_size_ * (buffer_capacity_ / record_size_);
    for (std::uint64_t at = 0; at < spilled_bytes_; at += chunk_length) {
        if (!ReadAllAt(fd_, chunk.data(), chunk_length, at)) {
            ThrowErrno("cannot read the temporary file of list " + name_);
        }
        for (std::uint32_t i = 0; i + record_size_ <= chunk_length; i += record_size_) {
            index->insert(KeyOf(chunk.data() + i));
        }
    }
    for (std::uint32_t i = 0; i + record_size_ <= bytes_used_; i += record_size_) {
        index->insert(KeyOf(write_buffer_.data() + i));
    }
    index_ = std::move(index);
}

bool CSpillList::Contains(const void* record) {
    // The index covers the spilled records and the write buffer alike, and
    // Append keeps it up to date, so the buffer is not searched as well.
    if (!index_) BuildIndex();
    return index_->count(KeyOf(record)) != 0;
}

void CSpillList::BeginRead() {
    chunk_length_ = record_size_ * (buffer_capacity_ / record_size_);
    chunks_read_ = 0;
    read_position_ = 0;
    end_ = false;
    tail_loaded_ = false;
}

bool CSpillList::ReadNextChunk() {
    read_buffer_.Allocate();
    const std::uint64_t full_chunk = record_size_ * (buffer_capacity_ / record_size_);
    if (!tail_loaded_ && full_chunk * chunks_read_ < FileLength()) {
        if (!ReadAllAt(fd_, read_buffer_.data(), full_chunk, full_chunk * chunks_read_)) {
            ThrowErrno("cannot read the temporary file of list " + name_);
        }
        ++chunks_read_;
        chunk_length_ = static_cast<std::uint32_t>(full_chunk);
        return true;
    }
    if (tail_loaded_ || bytes_used_ == 0) return false;
    std::memcpy(read_buffer_.data(), write_buffer_.data(), bytes_used_);
    chunk_length_ = bytes_used_;
    read_position_ = 0;
    tail_loaded_ = true;
    return true;
}

bool CSpillList::GetNext(void* record) {
    if (end_) return false;
    if (read_position_ == 0 && !ReadNextChunk()) {
        end_ = true;
        read_buffer_ = PooledBlock();
        return false;
    }
    const std::uint8_t* const at = read_buffer_.data() + read_position_;
    // As in Append: copies of a constant size compile to a single move; a
    // rebuild reads every found node of a large file this way.
    switch (record_size_) {
        case 8: std::memcpy(record, at, 8); break;
        case 1: std::memcpy(record, at, 1); break;
        default: std::memcpy(record, at, record_size_); break;
    }
    read_position_ += record_size_;
    if (read_position_ >= chunk_length_) {
        if (tail_loaded_) {
            end_ = true;
            read_buffer_ = PooledBlock();  // the pool's again, for other lists
        }
        read_position_ = 0;
    }
    return true;
}

void CSpillList::EndReadsAt() {
    at_buffer_ = PooledBlock();
    at_chunk_begin_ = UINT64_MAX;
}

bool CSpillList::ReadAt(std::uint64_t index, void* record) {
    if (index >= record_count_) return false;
    const std::uint64_t at = index * record_size_;
    if (at >= spilled_bytes_) {
        std::memcpy(record, write_buffer_.data() + (at - spilled_bytes_), record_size_);
        return true;
    }
    // The file holds whole chunks of full_chunk bytes, records never
    // straddling two.
    const std::uint64_t full_chunk = record_size_ * (buffer_capacity_ / record_size_);
    const std::uint64_t chunk_begin = at - at % full_chunk;
    if (chunk_begin != at_chunk_begin_) {
        at_buffer_.Allocate();
        at_chunk_begin_ = UINT64_MAX;
        if (!ReadAllAt(fd_, at_buffer_.data(), static_cast<std::size_t>(full_chunk), chunk_begin)) {
            ThrowErrno("cannot read the temporary file of list " + name_);
        }
        at_chunk_begin_ = chunk_begin;
    }
    std::memcpy(record, at_buffer_.data() + (at - chunk_begin), record_size_);
    return true;
}

}  // namespace pst

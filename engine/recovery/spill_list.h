// An append-only list of fixed-size records (1 to 8 bytes) that keeps at most
// 64 KiB of records in memory and moves the rest to a temporary file of its
// own, so that a whole-file scan of a huge source costs fixed memory per list.
//
// Records come back in append order: the spilled chunks from the start of the
// file, then the records still in the write buffer. Contains answers from an
// index that is built on its first call and kept up to date by Append, so
// repeated membership tests never re-read the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/large_buffer.h"

namespace pst {

class CSpillList {
public:
    static constexpr std::uint32_t kBufferCapacity = 65536;
    static constexpr std::uint16_t kMaxRecordSize = 8;

    // An empty list whose temporary file will lie in the system temporary
    // folder of now. The file is made (exclusively, named by a fresh GUID) by
    // the first spill, so a list that never fills its buffer makes none.
    // Throws std::invalid_argument for a record size outside 1..8. The name
    // is kept for messages only.
    CSpillList(std::uint16_t record_size, std::string name);
    virtual ~CSpillList();
    CSpillList(const CSpillList&) = delete;
    CSpillList& operator=(const CSpillList&) = delete;

    // Adds one record (record_size bytes) at the end. Throws std::system_error
    // when a full buffer cannot be written to the temporary file (or the file
    // cannot be made); the list is then as it was.
    void Append(const void* record);
    // Makes room for one more record: writes a full buffer to the temporary
    // file. Throws std::system_error when it cannot; the list is then as it
    // was. An Append right after it cannot fail, so lists kept side by side
    // make room all first and then append, together or not at all.
    void MakeRoom();
    bool Contains(const void* record);

    // True when one of the whole records of the block equals the record.
    bool ContainsInBuffer(const void* record, const void* block, std::size_t byte_count) const;

    // Iteration: BeginRead starts at the first record; GetNext copies the next
    // one and returns false when none is left (and keeps returning false until
    // BeginRead is called again). A read that reached the end gives back its
    // chunk buffer.
    void BeginRead();
    bool GetNext(void* record);

    // Copies record number index (from 0, in append order) into record;
    // false when there is none. The file is read a chunk at a time and the
    // last chunk read is kept, so records read in order cost one read per
    // chunk. Does not disturb BeginRead/GetNext. Throws std::system_error
    // when the file cannot be read.
    bool ReadAt(std::uint64_t index, void* record);
    // Gives ReadAt's chunk buffer back (the next ReadAt reads its chunk
    // again), for a caller done with its reads.
    void EndReadsAt();

    std::uint64_t GetCount() const { return record_count_; }
    std::uint16_t RecordSize() const { return record_size_; }
    const std::string& Name() const { return name_; }
    // The temporary file; empty until the first spill made it.
    const std::filesystem::path& TempPath() const { return temp_path_; }

    // Typed helpers for the 8-byte and 1-byte lists of the scanner.
    void AppendU64(std::uint64_t value) { Append(&value); }
    void AppendU8(std::uint8_t value) { Append(&value); }

private:
    // Makes the temporary file in folder_. Throws std::system_error.
    void CreateFile();
    bool ReadNextChunk();
    std::uint64_t FileLength() const { return spilled_bytes_; }
    std::uint64_t KeyOf(const void* record) const;
    void BuildIndex();

    std::uint32_t bytes_used_ = 0;
    std::uint64_t record_count_ = 0;
    int fd_ = -1;
    PooledBlock write_buffer_;  // kBufferCapacity bytes once allocated
    std::uint32_t buffer_capacity_;
    std::uint16_t record_size_;
    std::string name_;
    std::filesystem::path folder_;
    std::filesystem::path temp_path_;
    std::uint64_t spilled_bytes_ = 0;

    // Iteration state.
    bool end_ = false;
    std::uint32_t chunk_length_ = 0;
    std::uint64_t chunks_read_ = 0;
    std::uint32_t read_position_ = 0;
    PooledBlock read_buffer_;
    bool tail_loaded_ = false;

    // ReadAt's chunk: the first byte of the spilled file it holds.
    PooledBlock at_buffer_;
    std::uint64_t at_chunk_begin_ = UINT64_MAX;

    // Membership index, built lazily by the first Contains.
    std::unique_ptr<std::unordered_set<std::uint64_t>> index_;
};

}  // namespace pst

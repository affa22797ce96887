// One DBX file (a folder's message file or the store's Folders.dbx), opened
// to be read or extended. New objects only ever go after the used part of the
// file; the index (the tree) is written anew behind them and the header is
// switched to it last, so an interrupted write leaves the file as it was.
//
// Appended objects wait in memory and reach the file in one write when they
// are settled (a message stream settles its blocks and info when it commits,
// unless the disk leaves room for them to wait: RoomToWait), once a quarter
// of a megabyte of them waits, before the index is written, and when the
// file is closed; reads and writes of bytes still waiting are served from memory. A
// commit keeps its message's info in memory after writing it, so the unread
// mark that follows goes out with the next write instead of in a write of
// its own. A write that fails loses the objects that waited: the values of
// committed ones leave the index (TakeLostValues names them) and the file is
// cut back to where they began.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "writer/dbx_format.h"

namespace pst::dbx {

enum class FileKind { Messages, Folders };

class DbxFile {
public:
    // Creates a new, empty file (never replacing anything). folder_name is
    // the name recorded in a message file's file info (bytes as stored).
    static std::unique_ptr<DbxFile> Create(const std::filesystem::path& path, FileKind kind,
                                           std::string_view folder_name, std::string& error);
    // Opens an existing file and reads its index. A file whose header or
    // index is damaged is refused (it is never extended, so nothing in it can
    // be lost).
    static std::unique_ptr<DbxFile> Open(const std::filesystem::path& path, FileKind kind, bool writable,
                                         std::string& error);
    // The same checks over bytes in memory (read-only): for tests and fuzzing.
    static std::unique_ptr<DbxFile> OpenBytes(std::vector<std::uint8_t> bytes, FileKind kind, std::string& error);
    ~DbxFile();
    DbxFile(const DbxFile&) = delete;
    DbxFile& operator=(const DbxFile&) = delete;

    FileKind Kind() const { return kind_; }
    // The index: offsets of the indexed-info objects, in tree order.
    const std::vector<std::uint32_t>& Values() const { return values_; }
    void SetValues(std::vector<std::uint32_t> values);
    void AddValue(std::uint32_t value);
    std::uint32_t LastIndex() const { return last_index_; }
    void SetLastIndex(std::uint32_t index);

    // Where the next object goes (4-aligned).
    std::uint64_t End() const { return end_; }
    // Puts bytes at End() and moves End() behind them; their offset. They
    // are in the file once Settle or Flush succeeded.
    std::optional<std::uint32_t> Append(std::span<const std::uint8_t> bytes, std::string& error);
    // Appends an object of size bytes made of head, then data, then zeros
    // (a message block), without putting it together first.
    std::optional<std::uint32_t> AppendBlock(std::span<const std::uint8_t> head, std::span<const std::uint8_t> data,
                                             std::size_t size, std::string& error);
    // Writes the appended bytes that wait in memory.
    bool Settle(std::string& error);
    // The same, then keeps the bytes from keep_from on in memory: changes of
    // them are written with the next settle (or flush, or close).
    bool SettleKeeping(std::uint64_t keep_from, std::string& error);
    // Whether a committed message's bytes may wait in memory: the disk and
    // the file-size limit leave room many times what may wait (looked at
    // again only once the file has grown much), so that a write that finds
    // no room is, as when each commit writes at once, one message's.
    bool RoomToWait();
    // The values a failed write took out of the index since the last call
    // (the objects at them did not reach the file), newest first.
    std::vector<std::uint32_t> TakeLostValues();
    bool WriteAt(std::uint32_t offset, std::span<const std::uint8_t> bytes, std::string& error);
    // Forgets everything appended after end (an abandoned message): the file
    // is cut back to it.
    void Rewind(std::uint64_t end);
    bool ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) const;
    std::optional<IndexedInfo> ReadInfo(std::uint32_t offset) const;

    // Writes the index behind the objects, then the header that points to it.
    bool Flush(std::string& error);
    bool Dirty() const { return dirty_; }

    // Flush in its steps, for a file another thread appends to meanwhile
    // (the folder list): the index written, then (the caller's lock let go)
    // made durable, then the header switched to it, then that made durable.
    // A failed step leaves the file dirty (the caller marks it after a
    // failed SyncData, under its lock).
    struct IndexSwitch {
        std::uint32_t last_index = 0;
        std::uint32_t used_size = 0;  // the end of the new index
        std::uint32_t count = 0;
        std::uint32_t root = 0;
        std::uint64_t index_start = 0;
    };
    std::optional<IndexSwitch> WriteIndex(std::string& error);
    bool SyncData(std::string& error) const;
    bool SwitchIndex(const IndexSwitch& index, std::string& error);
    void MarkDirty() { dirty_ = true; }

    // How much of the file has been written (appended bytes still in memory
    // not counted).
    std::uint64_t WrittenSize() const { return disk_size_; }
    // Hands the written bytes in [from, to) to the disk without waiting for
    // them, so a later SyncData has less to wait for. Only a hint: safe from
    // another thread while the file is written.
    void StartWriteback(std::uint64_t from, std::uint64_t to) const;

private:
    DbxFile(int fd, FileKind kind, bool writable) : fd_(fd), kind_(kind), writable_(writable) {}
    bool Load(std::string& error);
    std::uint64_t Size() const;
    // Writes bytes at offset straight into the file.
    bool PutBytes(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string& error);
    std::optional<std::uint32_t> WriteTree(std::span<const std::uint32_t> values, std::uint32_t parent,
                                           std::uint8_t node_id, int height, std::string& error);

    int fd_ = -1;
    std::vector<std::uint8_t> memory_;  // the file's bytes when opened from memory
    FileKind kind_;
    bool writable_ = false;
    std::vector<std::uint32_t> values_;
    std::uint32_t last_index_ = 0;
    std::uint64_t end_ = 0;
    bool dirty_ = false;
    // The file's length on disk (what was written or truncated last).
    std::uint64_t disk_size_ = 0;
    // Writes the part of pending_ not in the file yet.
    bool WritePending(std::string& error);
    // A failed write lost the bytes from `from` on: the values at or after
    // it leave the index and the file is cut back there.
    void LoseFrom(std::uint64_t from);
    std::vector<std::uint32_t> lost_values_;
    // The file may grow to here with committed bytes waiting (RoomToWait).
    std::uint64_t room_until_ = 0;

    // The file's bytes from pending_start_ on, appended or kept; those
    // before pending_written_ are in the file as they are here.
    std::vector<std::uint8_t> pending_;
    std::uint64_t pending_start_ = 0;
    std::size_t pending_written_ = 0;
};

}  // namespace pst::dbx

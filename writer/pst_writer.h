// A new Unicode personal-folder file written item by item: the message store,
// the name-to-id map, the root folder with the top of the personal folders,
// the search root and the deleted items, folders created by path, and
// messages with their recipients and attachments (attached messages
// included). Items are written as they come; what the folders' tables need
// is kept small (a spill file for contents-table rows). A commit writes the
// folders that changed (their tables again), the store and the name map, and
// commits the node database (writer/ndb_writer.h): the file then holds every
// message added so far, and keeps holding them whatever happens to the
// writer later. The new file is committed once when it is created, when
// CommitDue says so (writer/commit_pace.h) and when Close commits a last
// time.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/ndb/node_ids.h"
#include "writer/name_id_map_writer.h"
#include "writer/ndb_writer.h"
#include "writer/out_message.h"

namespace pst::writer {

class SubnodeList;

// What a folder holds, which sets its container class.
enum class FolderKind { Mail, Contacts, Tasks, Calendar, Journal, Notes };

// "IPF.Note", "IPF.Contact", "IPF.Task", "IPF.Appointment", "IPF.Journal" or
// "IPF.StickyNote".
const char* ContainerClassOf(FolderKind kind);

// One level of a folder's path: its name as it is to be stored (any text)
// and which of the folders of that name below one parent it is (1 for the
// first; names compared as the mail client does, without ASCII case), so
// that folders of one name stay apart.
struct FolderLevel {
    std::string name;
    std::uint32_t occurrence = 1;
};

// Fixed folders of every new file.

class PstWriter {
public:
    // The clock the commits are paced by (steady_clock::now unless given).
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Creates the file; store_name is the store's display name. Throws
    // WriteError.
    PstWriter(const std::filesystem::path& path, const std::string& store_name, Clock clock = {});
    // Closes the file when Close was not called (errors are then dropped).
    ~PstWriter();
    PstWriter(const PstWriter&) = delete;
    PstWriter& operator=(const PstWriter&) = delete;

    // The folder at levels below the top of the personal folders, created
    // with its missing parents (a new folder takes the kind's container
    // class; an existing one keeps its own). Names are matched case-
    // insensitively, as the mail client does. Returns the folder's NID; an
    // empty path is the top folder itself.
    std::uint32_t CreateFolder(const std::vector<std::string>& levels, FolderKind kind);
    // The same by levels that each name a folder among those of one name:
    // a level's folder is the one made for that name and occurrence (the
    // fixed folders are the first of their names), made when missing, so
    // the n-th of several folders of one name is never another's.
    std::uint32_t CreateFolderAt(const std::vector<FolderLevel>& levels, FolderKind kind);
    // The same from the root folder, whose children are the top of the
    // personal folders and the search root (so a copy can keep folders that
    // stand beside them); new folders take container_class (none when empty).
    std::uint32_t CreateFolderFromRoot(const std::vector<std::string>& levels, const std::string& container_class);

    // Writes a message into a folder (from CreateFolder or a fixed one);
    // associated messages go to the folder's associated contents. Returns
    // the message's NID. Throws WriteError; the file then takes no more
    // (Failed). When the file system had no room for the message, the
    // messages added before it are committed first, as many of them as the
    // room their blocks give back lets a commit hold (none when even that
    // fails): CommittedMessageCount says how many the file keeps.
    std::uint32_t AddMessage(std::uint32_t folder, const OutMessage& message, bool associated = false);

    // The size the file has when closed now (close to exact).
    std::uint64_t Size() const;

    // Whether enough was added since the last commit for the next one
    // (writer/commit_pace.h): a few hundred messages or a couple of
    // seconds, and never so often that writing the changed folders' tables
    // again costs more than a small share of the writing.
    bool CommitDue() const;
    // How many commits were made, and the time they took together (from
    // after the messages' own blocks were on the disk).
    std::size_t CommitCount() const { return commit_count_; }
    std::chrono::steady_clock::duration CommitTime() const { return commit_time_; }
    // Writes the folders that changed, the store and the map, and commits.
    // Throws WriteError; the file stays as of the last commit (Abandon), or
    // when the messages' blocks or the room the commit's own writes need
    // were refused for want of room, holds the messages that fit
    // (CommittedMessageCount).
    void Commit();

    // Commits and closes the file. Throws WriteError (the file is then cut
    // back to its last commit and closed).
    void Close();
    // Closes the file as of its last commit, dropping what came after (the
    // way out after a failed write). False, with the reason, when the file
    // could not be cut back or closed.
    bool Abandon(std::string& error);

    std::size_t MessageCount() const { return message_count_; }
    // The messages the file holds as of its last commit.
    std::size_t CommittedMessageCount() const { return committed_count_; }
    // The file's size as of its last commit.
    std::uint64_t CommittedSize() const { return file_ ? file_->CommittedSize() : 0; }
    // A write failed: no further item or commit is taken.
    bool Failed() const { return failed_; }

private:
    // Where a folder's table rows lie in the spill: runs of rows that follow
    // each other there (a folder's messages mostly come one after another),
    // each its first row's offset and its number of rows in 8 bytes, so a
    // folder's rows take memory by runs, not by rows.
    class SpilledRows {
    public:
        void Add(std::uint64_t offset, std::uint64_t end);
        // Forgets the last row added (row_bytes long).
        void RemoveLast(std::uint64_t row_bytes);
        std::size_t size() const { return count_; }
        // The bytes of the rows in the spill.
        std::uint64_t bytes() const { return bytes_; }
        template <typename Visit>
        void ForEachRun(Visit visit) const {
            for (const std::uint64_t run : runs_) visit(run >> kCountBits, (run & kCountMask) + 1);
        }

    private:
        static constexpr unsigned kCountBits = 16;
        static constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kCountBits) - 1;
        std::vector<std::uint64_t> runs_;  // offset << 16 | (rows - 1)
        std::uint64_t end_ = 0;            // where the last row ends
        std::size_t count_ = 0;
        std::uint64_t bytes_ = 0;
    };
    struct Folder {
        std::uint32_t nid = 0;
        std::uint32_t parent = 0;
        std::string name;
        std::string container_class;
        std::vector<std::uint32_t> children;
        SpilledRows rows;        // its contents rows
        SpilledRows assoc_rows;  // its associated contents rows
        std::uint32_t unread = 0;
        bool changed = true;                    // written again by the next commit
        std::uint64_t blocks_from = 0, blocks_to = 0;  // the blocks of its last written copy
        std::uint32_t occurrence = 1;  // which of its parent's folders of its name (FolderLevel)
    };
    struct NodeRefs {
        std::uint64_t data = 0;
        std::uint64_t sub = 0;
    };
    // A message added since the last commit, as far as taking it out again
    // needs: where the file stood before it (an NdbMark, kept in 40 bytes
    // with the rest: a large folder may take many thousand messages between
    // two commits), its node and its row.
    struct UncommittedMessage {
        std::uint64_t end = 0, next_bid = 0;  // NdbMark before the message
        std::uint64_t spill_offset = 0;
        std::uint32_t interval = 0;           // NdbMark before the message
        std::uint32_t nid = 0;
        std::uint32_t folder = 0;
        std::uint16_t row_bytes = 0;
        bool associated = false;
        bool unread = false;

        NdbMark Before() const { return {end, next_bid, interval}; }
    };

    Folder& FolderOf(std::uint32_t nid);
    // Marks the folder and its parent (whose table lists the folder's
    // counts) for the next commit; rows_added rows were just added to the
    // folder's tables.
    void FolderChanged(Folder& folder, std::size_t rows_added);
    void AppendFolder(Folder folder);
    std::uint32_t AddFolder(std::uint32_t parent, const FolderLevel& level, const std::string& container_class);
    std::uint32_t FindOrCreate(std::uint32_t start, const std::vector<FolderLevel>& levels,
                               const std::string& container_class);
    NodeRefs WriteMessageObject(const OutMessage& message, int depth, std::uint64_t& size);
    // The attachment objects of the message and their table, into its
    // subnodes; adds their data sizes to size.
    void WriteAttachments(const OutMessage& message, int depth, const std::string& charset, SubnodeList& subnodes,
                          std::uint64_t& size);
    // Returns whether the row counts as unread.
    bool SpillRow(Folder& folder, const OutMessage& message, std::uint32_t nid, bool associated);
    // What the next commit writes besides the B-tree pages, from above:
    // the changed folders' tables, the store and the map.
    std::uint64_t CommitBytesBound() const;
    // After a write that found no room while the message that starts at
    // failed_at (failed_nid; 0 when the commit's first flush failed) was
    // written: takes out that message and as few
    // of the messages before it as give back room for a commit, and commits
    // the rest. False when no message can be kept that way (or the commit
    // failed too).
    bool KeepWhatFits(const NdbMark& failed_at, std::uint32_t failed_nid);
    void WriteFolder(const Folder& folder);
    void WriteContentsTable(const SpilledRows& rows, std::uint32_t nid);
    void WriteStore();
    void WriteTemplates();
    std::vector<std::uint8_t> EntryId(std::uint32_t nid) const;

    std::unique_ptr<NdbWriter> file_;
    NameIdMapWriter names_;
    std::string store_name_;
    Guid store_id_;
    std::vector<Folder> folders_;
    std::unordered_map<std::uint32_t, std::size_t> folder_index_;
    std::uint32_t next_folder_index_ = 0x404;
    std::uint32_t next_message_index_ = 0x10000;
    std::uint32_t next_assoc_index_ = 0x10000;
    std::size_t message_count_ = 0;
    std::size_t committed_count_ = 0;
    std::deque<UncommittedMessage> uncommitted_;  // since the last commit, in order
    // The rows of the changed folders' tables, which the next commit writes again.
    std::size_t changed_rows_ = 0;
    Clock clock_;
    std::chrono::steady_clock::time_point committed_at_;
    std::chrono::steady_clock::duration last_commit_took_{};
    std::size_t commit_count_ = 0;
    std::chrono::steady_clock::duration commit_time_{};
    std::uint64_t store_blocks_from_ = 0, store_blocks_to_ = 0;
    bool templates_written_ = false;
    bool failed_ = false;
    bool keeping_ = false;  // KeepWhatFits commits what fits (no second try from within)
    bool closing_ = false;
    std::FILE* spill_ = nullptr;  // contents-table rows until Close
    std::uint64_t spill_size_ = 0;
    bool spill_at_end_ = true;  // the spill stream stands at its end
};

}  // namespace pst::writer

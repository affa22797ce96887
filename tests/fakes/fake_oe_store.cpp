/*
 * Implements the in-memory store fake. FakeOeStore answers each store call from its public folders
 * vector and failure fields, and OpenFolder hands out a FakeFolder bound to the store and one
 * folder id. That folder's CreateStream gives a FakeStream that only buffers bytes, and
 * CommitStream copies the buffer into the store's messages vector. Written bytes therefore reach
 * the store only through a commit. Every folder and stream holds a reference to the store, which
 * must outlive them, and each failure field is checked when its own call runs, with that call
 * setting its own error text.
 */
#include "fakes/fake_oe_store.h"

#include <algorithm>

namespace pst {
namespace {

// Counts its own writes, so fail_write_number applies to each stream separately, while write_sizes
// is shared by all streams of the store. A failing write is still logged in write_sizes, but its
// bytes are not kept.
class FakeStream final : public OeMessageStream {
public:
    explicit FakeStream(FakeOeStore& store) : store_(store) {}
    bool Write(std::span<const std::uint8_t> bytes) override {
        ++writes_;
        store_.write_sizes.push_back(bytes.size());
        if (store_.fail_write_number && *store_.fail_write_number == writes_) {
            error_ = "scripted write failure";
            return false;
        }
        bytes_.append(bytes.begin(), bytes.end());
        return true;
    }
    const std::string& LastError() const override { return error_; }
    // Public so CommitStream can copy it after the downcast.
    std::string bytes_;

private:
    FakeOeStore& store_;
    int writes_ = 0;
    std::string error_;
};

class FakeFolder final : public OeStoreFolder {
public:
    FakeFolder(FakeOeStore& store, OeFolderId id) : store_(store), id_(id) {}
    OeFolderId Id() const override { return id_; }
    std::unique_ptr<OeMessageStream> CreateStream() override {
        ++store_.streams_created;
        return std::make_unique<FakeStream>(store_);
    }
    // Takes for granted that stream came from this fake's CreateStream, because of the downcast.
    // Committed messages start out read.
    std::optional<OeMessageId> CommitStream(OeMessageStream& stream) override {
        if (store_.fail_commit) {
            error_ = "scripted commit failure";
            return std::nullopt;
        }
        // The id is the message count plus one, so with two messages already committed the next
        // one gets 3.
        const auto id = static_cast<OeMessageId>(store_.messages.size() + 1);
        store_.messages.push_back({id_, id, static_cast<FakeStream&>(stream).bytes_, true});
        return id;
    }
    // Ids that belong to another folder or to no message are skipped without failing. fail_mark
    // makes the whole call fail before any flag changes.
    bool MarkMessagesAsRead(std::span<const OeMessageId> ids, bool read) override {
        if (store_.fail_mark) {
            error_ = "scripted mark failure";
            return false;
        }
        for (OeMessageId id : ids)
            for (auto& m : store_.messages)
                if (m.id == id && m.folder == id_) m.read = read;
        return true;
    }
    const std::string& LastError() const override { return error_; }

private:
    FakeOeStore& store_;
    OeFolderId id_;
    std::string error_;
};

}  // namespace

// Keeps next_id_ above every added id so CreateFolder never reuses one: adding id 150 makes the
// next created folder 151, while any id below 100 leaves it at 100.
void FakeOeStore::AddFolder(OeFolderId id, OeFolderId parent, std::string name) {
    folders.push_back({id, parent, std::move(name)});
    next_id_ = std::max(next_id_, id + 1);
}

// The pointers point into messages and become invalid once that vector grows or is cleared.
std::vector<const FakeOeStore::Message*> FakeOeStore::MessagesIn(OeFolderId folder) const {
    std::vector<const Message*> out;
    for (const auto& m : messages)
        if (m.folder == folder) out.push_back(&m);
    return out;
}

bool FakeOeStore::Initialize() {
    if (fail_initialize) {
        error_ = "scripted store failure";
        return false;
    }
    initialized = true;
    return true;
}

// Lists only direct children, in insertion order, with both counts always 0.
std::optional<std::vector<OeFolderProps>> FakeOeStore::SubFolders(OeFolderId parent) {
    if (fail_listing) {
        error_ = "scripted listing failure";
        return std::nullopt;
    }
    std::vector<OeFolderProps> out;
    for (const auto& f : folders)
        if (f.parent == parent) out.push_back({f.id, f.name, 0, 0});
    return out;
}

// Names are matched exactly, and a refused name takes no id.
std::optional<OeFolderId> FakeOeStore::CreateFolder(OeFolderId parent, std::string_view name) {
    if (refuse_folder_names.contains(std::string(name))) {
        error_ = "scripted folder failure";
        return std::nullopt;
    }
    folders.push_back({next_id_, parent, std::string(name)});
    return next_id_++;
}

std::optional<OeFolderProps> FakeOeStore::FolderProps(OeFolderId id) {
    for (const auto& f : folders)
        if (f.id == id) return OeFolderProps{f.id, f.name, 0, 0};
    return std::nullopt;
}

// Logs the id and opens it even when no folder has that id.
std::unique_ptr<OeStoreFolder> FakeOeStore::OpenFolder(OeFolderId id) {
    opened.push_back(id);
    return std::make_unique<FakeFolder>(*this, id);
}

// Failed flushes are counted too.
bool FakeOeStore::Flush() {
    ++flushes;
    if (fail_flush) {
        error_ = "scripted flush failure";
        return false;
    }
    return true;
}

}  // namespace pst

#include "writer/pst_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "platform/little_endian.h"
#include "engine/ndb/node_ids.h"
#include "engine/ltp/property_tags.h"
#include "platform/ascii_text.h"
#include "platform/code_page.h"
#include "platform/windows_code_page.h"
#include "platform/filetime.h"
#include "platform/utf16.h"
#include "writer/checked_rtf_body.h"
#include "writer/commit_pace.h"
#include "writer/marked_subject.h"
#include "writer/property_context_writer.h"
#include "writer/property_value.h"
#include "writer/subnode_tree_writer.h"
#include "writer/table_context_writer.h"

namespace pst::writer {
namespace {

// Node types and the fixed subnodes of a message.

constexpr int kMaxEmbeddingDepth = 32;

// Properties the writer reads or supplies.
constexpr std::uint32_t kMessageFlagRead = 0x01;
constexpr std::uint32_t kMessageFlagHasAttachments = 0x10;

constexpr std::uint32_t kHierarchyColumns[] = {0x3001001F, 0x36020003, 0x36030003,
                                               0x360A000B, 0x3613001F, 0x36170003};
constexpr std::uint32_t kContentsColumns[] = {
    0x00170003,  // importance
    0x001A001F,  // message class
    0x00360003,  // sensitivity
    0x0037001F,  // subject
    0x00390040,  // client submit time
    0x0042001F,  // sent representing name
    0x0070001F,  // conversation topic
    0x0C1A001F,  // sender name
    0x0E03001F,  // display cc
    0x0E04001F,  // display to
    0x0E060040,  // delivery time
    0x0E070003,  // message flags
    0x0E080003,  // message size
    0x0E170003,  // message status
    0x30080040,  // last modification time
};
constexpr std::uint32_t kRecipientColumns[] = {
    0x0C150003, 0x0E0F000B, 0x0FF90102, 0x0FFE0003, 0x0FFF0102, 0x3001001F,
    0x3002001F, 0x3003001F, 0x300B0102, 0x3900003,  0x39FF001F, 0x3A40000B,
};
constexpr std::uint32_t kAttachmentColumns[] = {0x0E200003, 0x3704001F, 0x37050003, 0x370B0003};

OutValue Int32Value(std::uint32_t v) {
    OutValue value;
    value.bytes.resize(4);
    WriteLe32(value.bytes.data(), v);
    return value;
}
OutValue Int64Value(std::uint64_t v) {
    OutValue value;
    value.bytes.resize(8);
    WriteLe64(value.bytes.data(), v);
    return value;
}
OutValue BoolValue(bool v) {
    OutValue value;
    value.bytes = {static_cast<std::uint8_t>(v ? 1 : 0)};
    return value;
}
OutValue TextValue(const std::string& text) {
    OutValue value;
    value.bytes = Utf8ToUtf16Le(text);
    return value;
}

std::uint32_t Tag(std::uint16_t id, std::uint16_t type) { return (std::uint32_t{id} << 16) | type; }

// Properties with their final ids, and the values the writer adds.
class ResolvedProperties {
public:
    ResolvedProperties(const std::vector<OutProperty>& properties, NameIdMapWriter& names) {
        for (const OutProperty& p : properties) {
            const std::uint16_t id = p.name ? names.IdOf(*p.name) : p.id;
            list.push_back({id, p.type, &p.value});
        }
    }
    const StoredProperty* Find(std::uint16_t id) const {
        for (const StoredProperty& p : list) {
            if (p.id == id) return &p;
        }
        return nullptr;
    }
    void AddIfMissing(std::uint16_t id, std::uint16_t type, OutValue value) {
        if (Find(id) == nullptr) Set(id, type, std::move(value));
    }
    // Replaces every value of the id by this one.
    void Set(std::uint16_t id, std::uint16_t type, OutValue value) {
        Remove(id);
        added_.push_back(std::move(value));
        list.push_back({id, type, &added_.back()});
    }
    void Remove(std::uint16_t id) {
        std::erase_if(list, [&](const StoredProperty& p) { return p.id == id; });
    }
    // Turns 8-bit strings (single and multi-valued) into the UTF-16 strings
    // of a Unicode file, from the charset (an iconv name): all of them, or
    // those of the ids given.
    void WidenStrings(const std::string& charset, std::initializer_list<std::uint16_t> only = {}) {
        for (StoredProperty& p : list) {
            if (p.type != 0x001E && p.type != 0x101E) continue;
            if (only.size() != 0 && std::find(only.begin(), only.end(), p.id) == only.end()) continue;
            OutValue wide;
            if (p.type == 0x001E) {
                const std::vector<std::uint8_t> narrow = StoredBytes(p.type, *p.value);
                wide.bytes = Utf8ToUtf16Le(CodePageToUtf8(narrow, charset.c_str()));
            } else {
                for (const auto& item : p.value->items) wide.items.push_back(Utf8ToUtf16Le(CodePageToUtf8(item, charset.c_str())));
            }
            added_.push_back(std::move(wide));
            p.type = static_cast<std::uint16_t>(p.type + 1);
            p.value = &added_.back();
        }
    }
    std::uint32_t Int32(std::uint16_t id, std::uint32_t fallback) const {
        const StoredProperty* p = Find(id);
        if (p == nullptr || p->value->bytes.size() < 4) return fallback;
        return ReadLe32(p->value->bytes.data());
    }

    std::vector<StoredProperty> list;

private:
    std::deque<OutValue> added_;
};

// The subject in the stored form of marked_subject.h, with its normalized
// subject beside it, and the conversation topic when the message has none.
// Strings must be UTF-16 already.
void StoreMarkedSubject(ResolvedProperties& props) {
    const StoredProperty* subject = props.Find(kPropSubject);
    if (subject == nullptr || subject->type != 0x001F || !subject->value->file.empty()) return;
    auto own_text = [&](std::uint16_t id) -> const std::vector<std::uint8_t>* {
        const StoredProperty* p = props.Find(id);
        return p != nullptr && p->type == 0x001F && p->value->file.empty() ? &p->value->bytes : nullptr;
    };
    MarkedSubject marked = MarkSubject(subject->value->bytes, own_text(kPropSubjectPrefix), own_text(kPropNormalizedSubject));
    if (marked.stored.empty()) return;
    OutValue topic;
    topic.bytes = marked.normalized;
    OutValue stored, normalized;
    stored.bytes = std::move(marked.stored);
    normalized.bytes = std::move(marked.normalized);
    props.Set(kPropSubject, 0x001F, std::move(stored));
    props.Set(kPropNormalizedSubject, 0x001F, std::move(normalized));
    props.AddIfMissing(kPropConversationTopic, 0x001F, std::move(topic));
}

// A compressed RTF body only as far as its header can be believed
// (checked_rtf_body.h).
void StoreCheckedRtfBody(ResolvedProperties& props) {
    const StoredProperty* rtf = props.Find(kPropRtfCompressed);
    if (rtf == nullptr || rtf->type != 0x0102) return;
    CheckedRtfBody checked = CheckRtfBody(*rtf->value);
    switch (checked.action) {
        case RtfBodyAction::kKeep: break;
        case RtfBodyAction::kReplace: props.Set(kPropRtfCompressed, 0x0102, std::move(checked.replacement)); break;
        case RtfBodyAction::kLeaveOut: props.Remove(kPropRtfCompressed); break;
    }
}

void WriteSpill(std::FILE* spill, const void* data, std::size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, spill) != size) {
        throw WriteError(std::string("Unable to write a temporary file: ") + std::strerror(errno));
    }
}

// The spill read back in large pieces: a row is sixteen small fields, and
// a stream read for each of them cost about a fifth of a commit. A folder's
// next run of rows that starts within the piece read is reached without a
// seek (a system call, and the stream's buffer read again).
class SpillPieceReader {
public:
    explicit SpillPieceReader(std::FILE* spill) : spill_(spill) {}

    void MoveTo(std::uint64_t offset) {
        if (offset >= at_ && offset - at_ <= end_ - next_) {
            next_ += offset - at_;
            at_ = offset;
            return;
        }
        if (::fseeko(spill_, static_cast<off_t>(offset), SEEK_SET) != 0) Fail();
        at_ = offset;
        next_ = end_ = 0;
    }
    std::uint32_t Le32() {
        std::uint8_t b[4];
        Read(b, 4);
        return ReadLe32(b);
    }
    void Read(std::uint8_t* out, std::size_t size) {
        while (size != 0) {
            if (next_ == end_) Fill();
            const std::size_t n = std::min(size, end_ - next_);
            std::memcpy(out, piece_.data() + next_, n);
            out += n;
            size -= n;
            next_ += n;
            at_ += n;
        }
    }

private:
    static constexpr std::size_t kPiece = std::size_t{1} << 18;
    [[noreturn]] static void Fail() { throw WriteError("Unable to read a temporary file"); }
    void Fill() {
        piece_.resize(kPiece);
        next_ = 0;
        end_ = std::fread(piece_.data(), 1, kPiece, spill_);
        if (end_ == 0) Fail();
    }

    std::FILE* spill_;
    std::vector<std::uint8_t> piece_;
    std::uint64_t at_ = ~std::uint64_t{0};  // the spill offset of piece_[next_]
    std::size_t next_ = 0, end_ = 0;
};

// A column's value for a table whose column type may differ from the item's:
// 8-bit text is converted from charset to the UTF-16 the column holds.
std::vector<std::uint8_t> ColumnBytes(std::uint32_t tag, const StoredProperty& p, const std::string& charset,
                                      bool& present) {
    const auto type = static_cast<std::uint16_t>(tag & 0xFFFF);
    present = true;
    if (p.type == type) {
        if (p.value->file.empty()) return p.value->bytes;
        present = false;  // values kept in files are not repeated in tables
        return {};
    }
    if (type == 0x001F && p.type == 0x001E && p.value->file.empty()) {
        return Utf8ToUtf16Le(CodePageToUtf8(p.value->bytes, charset.c_str()));
    }
    present = false;
    return {};
}

}  // namespace

const char* ContainerClassOf(FolderKind kind) {
    switch (kind) {
        case FolderKind::Mail: return "IPF.Note";
        case FolderKind::Contacts: return "IPF.Contact";
        case FolderKind::Tasks: return "IPF.Task";
        case FolderKind::Calendar: return "IPF.Appointment";
        case FolderKind::Journal: return "IPF.Journal";
        case FolderKind::Notes: return "IPF.StickyNote";
    }
    return "IPF.Note";
}

PstWriter::PstWriter(const std::filesystem::path& path, const std::string& store_name, Clock clock)
    : file_(std::make_unique<NdbWriter>(path)),
      store_name_(store_name),
      store_id_(NewGuid()),
      clock_(clock ? std::move(clock) : Clock(&std::chrono::steady_clock::now)) {
    spill_ = std::tmpfile();
    if (spill_ == nullptr) throw WriteError(std::string("Unable to create a temporary file: ") + std::strerror(errno));
    // Every commit reads changed folders' rows back: in larger pieces than
    // the stream's default page.
    std::setvbuf(spill_, nullptr, _IOFBF, std::size_t{1} << 16);
    AppendFolder({kNidRootFolder, kNidRootFolder, "", "", {}, {}, {}, 0});
    AppendFolder({kNidTopFolder, kNidRootFolder, "Top of Personal Folders", "", {}, {}, {}, 0});
    AppendFolder({kNidSearchRoot, kNidRootFolder, "Search Root", "", {}, {}, {}, 0});
    AppendFolder({kNidDeletedItems, kNidTopFolder, "Deleted Items", "IPF.Note", {}, {}, {}, 0});
    folders_[0].children = {kNidTopFolder, kNidSearchRoot};
    folders_[1].children = {kNidDeletedItems};
    // From here on the file is one readers open.
    try {
        Commit();
    } catch (...) {
        std::fclose(spill_);
        throw;
    }
}

PstWriter::~PstWriter() {
    // A writer dropped without Close (a save that stopped) still leaves a
    // file other readers open, holding the items written so far; after a
    // failed write, those of the last commit.
    try {
        if (failed_) {
            std::string ignored;
            Abandon(ignored);
        } else {
            Close();
        }
    } catch (...) {
        // Nothing more can be done for the file.
    }
    if (spill_ != nullptr) std::fclose(spill_);
}

void PstWriter::FolderChanged(Folder& folder, std::size_t rows_added) {
    for (Folder* changed : {&folder, &FolderOf(folder.parent)}) {
        if (changed->changed) continue;
        changed->changed = true;
        // Its rows as they were; those added now are counted below.
        changed_rows_ += changed->rows.size() + changed->assoc_rows.size() + changed->children.size();
        if (changed == &folder) changed_rows_ -= rows_added;
    }
    changed_rows_ += rows_added;
}

bool PstWriter::CommitDue() const {
    if (failed_ || !file_ || file_->IsClosed()) return false;
    CommitPace pace;
    pace.messages_added = message_count_ - committed_count_;
    pace.rows_rewritten = changed_rows_;
    if (pace.messages_added == 0) return false;
    pace.since_last_commit = clock_() - committed_at_;
    pace.last_commit_took = last_commit_took_;
    return CommitIsDue(pace);
}

void PstWriter::Commit() {
    if (failed_) throw WriteError("the PST file cannot take more after a failed write");
    if (!file_ || file_->IsClosed()) throw WriteError("internal error: the file is closed");
    NdbWriter& file = *file_;
    // The messages' blocks reach the file first, then the commit's own
    // writes are given their room: when either finds none, the commit holds
    // as many of the messages as fit. (A commit that ran out of room half
    // way would leave the file as of the commit before.)
    try {
        file.ReserveRoom(CommitBytesBound());
    } catch (...) {
        failed_ = true;
        if (file.Broken()) KeepWhatFits(file.Mark(), 0);
        throw;
    }
    std::chrono::steady_clock::time_point started;
    try {
        // The messages' blocks reach the disk before the commit's own
        // writes are timed: that wait is the messages' cost, which any
        // pace of commits pays.
        file.SyncBlocks();
        started = clock_();
        for (Folder& folder : folders_) {
            if (!folder.changed) continue;
            const std::uint64_t from = file.NextBid();
            WriteFolder(folder);
            file.DropBlocks(folder.blocks_from, folder.blocks_to);
            folder.blocks_from = from;
            folder.blocks_to = file.NextBid();
            folder.changed = false;
        }
        changed_rows_ = 0;
        const std::uint64_t from = file.NextBid();
        WriteStore();
        file.DropBlocks(store_blocks_from_, store_blocks_to_);
        store_blocks_from_ = from;
        store_blocks_to_ = file.NextBid();
        if (!templates_written_) {
            WriteTemplates();
            templates_written_ = true;
        }
        file.Commit();
    } catch (...) {
        failed_ = true;
        throw;
    }
    uncommitted_.clear();
    committed_count_ = message_count_;
    committed_at_ = clock_();
    last_commit_took_ = committed_at_ - started;
    ++commit_count_;
    commit_time_ += last_commit_took_;
}

PstWriter::Folder& PstWriter::FolderOf(std::uint32_t nid) {
    const auto it = folder_index_.find(nid);
    if (it == folder_index_.end()) throw WriteError("internal error: no such folder");
    return folders_[it->second];
}

void PstWriter::AppendFolder(Folder folder) {
    folder_index_.emplace(folder.nid, folders_.size());
    folders_.push_back(std::move(folder));
}

std::uint32_t PstWriter::AddFolder(std::uint32_t parent, const FolderLevel& level, const std::string& container_class) {
    if (next_folder_index_ >= (1u << 27)) throw WriteError("Too many folders for one file");
    const std::uint32_t nid = (next_folder_index_++ << 5) | kNidTypeNormalFolder;
    Folder folder{nid, parent, level.name, container_class, {}, {}, {}, 0};
    folder.occurrence = level.occurrence;
    AppendFolder(std::move(folder));
    Folder& parent_folder = FolderOf(parent);
    parent_folder.children.push_back(nid);
    FolderChanged(parent_folder, 1);
    return nid;
}

std::uint32_t PstWriter::FindOrCreate(std::uint32_t start, const std::vector<FolderLevel>& levels,
                                      const std::string& container_class) {
    std::uint32_t current = start;
    for (const FolderLevel& level : levels) {
        const std::string lowered = AsciiLowered(level.name);
        std::uint32_t found = 0;
        for (std::uint32_t child : FolderOf(current).children) {
            const Folder& folder = FolderOf(child);
            if (folder.occurrence == level.occurrence && AsciiLowered(folder.name) == lowered) {
                found = child;
                break;
            }
        }
        current = found != 0 ? found : AddFolder(current, level, container_class);
    }
    return current;
}

namespace {

std::vector<FolderLevel> FirstOfTheirNames(const std::vector<std::string>& names) {
    std::vector<FolderLevel> levels;
    levels.reserve(names.size());
    for (const std::string& name : names) levels.push_back({name, 1});
    return levels;
}

}  // namespace

std::uint32_t PstWriter::CreateFolder(const std::vector<std::string>& levels, FolderKind kind) {
    return FindOrCreate(kNidTopFolder, FirstOfTheirNames(levels), ContainerClassOf(kind));
}

std::uint32_t PstWriter::CreateFolderAt(const std::vector<FolderLevel>& levels, FolderKind kind) {
    return FindOrCreate(kNidTopFolder, levels, ContainerClassOf(kind));
}

std::uint32_t PstWriter::CreateFolderFromRoot(const std::vector<std::string>& levels,
                                              const std::string& container_class) {
    return FindOrCreate(kNidRootFolder, FirstOfTheirNames(levels), container_class);
}

namespace {

// The recipient table: the usual columns and any other the rows have.
void WriteRecipientTable(NdbWriter& file, const OutMessage& message, NameIdMapWriter& names,
                         const std::string& charset, SubnodeList& subnodes) {
    std::vector<std::uint32_t> columns(std::begin(kRecipientColumns), std::end(kRecipientColumns));
    std::vector<ResolvedProperties> rows;
    rows.reserve(message.recipients.size());
    for (const auto& recipient : message.recipients) {
        rows.emplace_back(recipient, names);
        ResolvedProperties& row = rows.back();
        row.WidenStrings(charset);
        row.AddIfMissing(kPropRecipientType, 0x0003, Int32Value(1));
        row.AddIfMissing(kPropObjectType, 0x0003, Int32Value(6));
        row.AddIfMissing(kPropDisplayType, 0x0003, Int32Value(0));
        for (const StoredProperty& p : row.list) {
            if (std::find(columns.begin(), columns.end(), Tag(p.id, p.type)) == columns.end()) {
                columns.push_back(Tag(p.id, p.type));
            }
        }
    }
    SubnodeList table_subnodes(file);
    TableContextWriter table(file, columns, table_subnodes);
    std::unordered_map<std::uint32_t, std::size_t> column_of;
    for (std::size_t i = 0; i < columns.size(); ++i) column_of.emplace(columns[i], i);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::vector<const OutValue*> cells(columns.size(), nullptr);
        for (const StoredProperty& p : rows[r].list) {
            const std::size_t c = column_of.at(Tag(p.id, p.type));
            if (cells[c] == nullptr) cells[c] = p.value;
        }
        table.AddRow(static_cast<std::uint32_t>(r), cells);
    }
    const std::uint64_t data = table.Finish();
    subnodes.Add(kNidRecipientTable, data, table_subnodes.Write());
}

// The attachment data value of an object kept in a subnode: its NID and
// its size.
OutValue SubnodeObjectValue(std::uint32_t nid, std::uint64_t size) {
    OutValue object;
    object.bytes.resize(8);
    WriteLe32(object.bytes.data(), nid);
    WriteLe32(object.bytes.data() + 4, static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFF)));
    return object;
}

// The data of an attachment that is no attached message: an object (an OLE
// storage) goes to a subnode of its own, named by NID and size. Returns the
// data's size.
std::uint64_t StoreAttachmentData(NdbWriter& file, ResolvedProperties& attachment, SubnodeList& own) {
    const StoredProperty* data = attachment.Find(kPropAttachData);
    if (data == nullptr) return 0;
    const std::uint64_t data_size = StoredSize(data->type, *data->value);
    if (data->type == 0x000D) {
        DataTreeWriter tree(file);
        StreamStoredBytes(0x0102, *data->value, tree);
        const std::uint32_t nid = own.NewNid(kNidTypeLtp);
        own.Add(nid, tree.Finish(), 0);
        attachment.Set(kPropAttachData, 0x000D, SubnodeObjectValue(nid, data_size));
    }
    attachment.AddIfMissing(kPropAttachMethod, 0x0003, Int32Value(kAttachByValue));
    return data_size;
}

// The display lists of the recipients that readers show as To, Cc and Bcc.
void AddRecipientDisplayLists(const OutMessage& message, NameIdMapWriter& names, const std::string& charset,
                              ResolvedProperties& props) {
    std::string lists[3];
    for (const auto& recipient : message.recipients) {
        ResolvedProperties row(recipient, names);
        row.WidenStrings(charset);
        const std::uint32_t type = row.Int32(kPropRecipientType, 1) & 0xF;
        const StoredProperty* name = row.Find(kPropDisplayName);
        if (type < 1 || type > 3 || name == nullptr || name->type != 0x001F) continue;
        std::string& list = lists[type - 1];
        if (!list.empty()) list += "; ";
        list += Utf16LeToUtf8(StoredBytes(name->type, *name->value));
    }
    // To, then Cc (0x0E03) and Bcc (0x0E02) below it.
    for (int i = 0; i < 3; ++i) {
        if (!lists[i].empty()) props.AddIfMissing(static_cast<std::uint16_t>(kPropDisplayTo - i), 0x001F, TextValue(lists[i]));
    }
}

// The properties every message has, when it lacks them; size comes in as
// the size of its attachments and goes out as the message's.
void AddMessageDefaults(const OutMessage& message, ResolvedProperties& props, std::uint64_t& size) {
    const std::uint64_t now = CurrentFileTime();
    props.AddIfMissing(kPropMessageClass, 0x001F, TextValue("IPM.Note"));
    std::uint32_t flags = props.Int32(kPropMessageFlags, kMessageFlagRead);
    if (!message.attachments.empty()) flags |= kMessageFlagHasAttachments;
    props.Set(kPropMessageFlags, 0x0003, Int32Value(flags));
    props.AddIfMissing(kPropHasAttachments, 0x000B, BoolValue(!message.attachments.empty()));
    props.AddIfMissing(kPropMessageStatus, 0x0003, Int32Value(0));
    // Missing times come from the message's own dates when it has them.
    std::uint64_t when = now;
    for (std::uint16_t id : {kPropCreationTime, kPropMessageDeliveryTime}) {
        const StoredProperty* p = props.Find(id);
        if (p != nullptr && p->type == 0x0040 && p->value->bytes.size() == 8) {
            when = ReadLe64(p->value->bytes.data());
            break;
        }
    }
    props.AddIfMissing(kPropCreationTime, 0x0040, Int64Value(when));
    props.AddIfMissing(kPropLastModificationTime, 0x0040, Int64Value(when));
    {
        OutValue key;
        const Guid guid = NewGuid();
        key.bytes.assign(guid.bytes.begin(), guid.bytes.end());
        props.AddIfMissing(kPropSearchKey, 0x0102, std::move(key));
    }
    for (const StoredProperty& p : props.list) {
        if (!IsInlineType(p.type) && !IsFixed8Type(p.type)) size += StoredSize(p.type, *p.value);
    }
    props.AddIfMissing(kPropMessageSize, 0x0003, Int32Value(static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0x7FFFFFFF))));
}

}  // namespace

void PstWriter::WriteAttachments(const OutMessage& message, int depth, const std::string& charset,
                                 SubnodeList& subnodes, std::uint64_t& size) {
    NdbWriter& file = *file_;
    std::vector<std::uint32_t> columns(std::begin(kAttachmentColumns), std::end(kAttachmentColumns));
    SubnodeList table_subnodes(file);
    TableContextWriter table(file, columns, table_subnodes);
    for (const OutAttachment& attachment : message.attachments) {
        SubnodeList own(file);
        ResolvedProperties ap(attachment.properties, names_);
        ap.WidenStrings(charset);
        std::uint64_t data_size = 0;
        if (attachment.embedded) {
            std::uint64_t embedded_size = 0;
            const NodeRefs embedded = WriteMessageObject(*attachment.embedded, depth + 1, embedded_size);
            const std::uint32_t nid = own.NewNid(kNidTypeLtp);
            own.Add(nid, embedded.data, embedded.sub);
            ap.Set(kPropAttachData, 0x000D, SubnodeObjectValue(nid, embedded_size));
            ap.Set(kPropAttachMethod, 0x0003, Int32Value(kAttachEmbeddedMessage));
            data_size = embedded_size;
        } else {
            data_size = StoreAttachmentData(file, ap, own);
        }
        ap.AddIfMissing(kPropAttachSize, 0x0003, Int32Value(static_cast<std::uint32_t>(std::min<std::uint64_t>(data_size, 0x7FFFFFFF))));
        ap.AddIfMissing(kPropRenderingPosition, 0x0003, Int32Value(0xFFFFFFFF));
        const std::uint64_t object_data = WritePropertyContext(file, ap.list, own);
        const std::uint32_t nid = subnodes.NewNid(kNidTypeAttachment);
        subnodes.Add(nid, object_data, own.Write());
        size += data_size;

        std::vector<const OutValue*> cells(columns.size(), nullptr);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const StoredProperty* p = ap.Find(static_cast<std::uint16_t>(columns[c] >> 16));
            if (p != nullptr && p->type == (columns[c] & 0xFFFF) && p->value->file.empty()) cells[c] = p->value;
        }
        table.AddRow(nid, cells);
    }
    const std::uint64_t data = table.Finish();
    subnodes.Add(kNidAttachmentTable, data, table_subnodes.Write());
}

PstWriter::NodeRefs PstWriter::WriteMessageObject(const OutMessage& message, int depth, std::uint64_t& size) {
    if (depth > kMaxEmbeddingDepth) throw WriteError("Attached messages are nested too deeply");
    NdbWriter& file = *file_;
    SubnodeList subnodes(file);
    ResolvedProperties props(message.properties, names_);
    // 8-bit strings are in the message's code page (the system's unless it
    // names one).
    const std::string charset = CharsetOfCodePageOrSystem(props.Int32(kPropMessageCodePage, 0));
    props.WidenStrings(charset);
    StoreMarkedSubject(props);
    StoreCheckedRtfBody(props);

    WriteRecipientTable(file, message, names_, charset, subnodes);
    if (!message.attachments.empty()) WriteAttachments(message, depth, charset, subnodes, size);
    // The message's own properties, with those every message has.
    AddRecipientDisplayLists(message, names_, charset, props);
    AddMessageDefaults(message, props, size);

    NodeRefs refs;
    refs.data = WritePropertyContext(file, props.list, subnodes);
    refs.sub = subnodes.Write();
    return refs;
}

std::uint32_t PstWriter::AddMessage(std::uint32_t folder_nid, const OutMessage& message, bool associated) {
    if (!file_ || file_->IsClosed()) throw WriteError("internal error: the file is closed");
    if (failed_) throw WriteError("the PST file cannot take more after a failed write");
    Folder& folder = FolderOf(folder_nid);
    std::uint32_t& counter = associated ? next_assoc_index_ : next_message_index_;
    if (counter >= (1u << 27)) throw WriteError("Too many items for one file");
    const std::uint32_t nid = (counter++ << 5) | (associated ? kNidTypeAssocMessage : kNidTypeNormalMessage);
    const NdbMark before = file_->Mark();
    std::uint64_t size = 0;
    try {
        const NodeRefs refs = WriteMessageObject(message, 0, size);
        file_->AddNode(nid, refs.data, refs.sub, folder_nid);
    } catch (...) {
        if (!file_->Broken()) {
            // A message the writer refuses (nested too deeply) leaves no
            // trace: its blocks go again.
            file_->DropBlocks(before.next_bid, file_->NextBid());
            throw;
        }
        // After a failed write only a roll back or a cut back to the last
        // commit leaves the file whole.
        failed_ = true;
        KeepWhatFits(before, nid);
        throw;
    }
    UncommittedMessage added;
    added.end = before.end;
    added.next_bid = before.next_bid;
    added.interval = static_cast<std::uint32_t>(before.interval);
    added.spill_offset = spill_size_;
    added.nid = nid;
    added.folder = folder_nid;
    added.associated = associated;
    try {
        added.unread = SpillRow(folder, message, nid, associated);
    } catch (...) {
        failed_ = true;
        throw;
    }
    added.row_bytes = static_cast<std::uint16_t>(spill_size_ - added.spill_offset);
    uncommitted_.push_back(added);
    FolderChanged(folder, 1);
    ++message_count_;
    return nid;
}

std::uint64_t PstWriter::CommitBytesBound() const {
    // A contents table takes about its spilled rows again (its row matrix
    // and its heap), with room to spare; a folder's object and its tables
    // a few small blocks besides. The map's entries, names and GUIDs are
    // short. Room is counted by the file system in whole pages: a margin.
    constexpr std::uint64_t kFolderBlocks = 4u << 10;
    constexpr std::uint64_t kSlack = 64u << 10;
    std::uint64_t bytes = kSlack + names_.Size() * 64;
    for (const Folder& folder : folders_) {
        if (!folder.changed) continue;
        const std::uint64_t rows = folder.rows.bytes() + folder.assoc_rows.bytes();
        bytes += rows + rows / 2 + folder.children.size() * 64 + kFolderBlocks;
    }
    // The store's object, and every B-tree page the commit writes anew: one
    // block B-tree entry per table block, and the pages changed since the
    // last commit.
    bytes += kFolderBlocks + bytes / kMaxBlockData * 512 + 2 * (file_->PendingPages() + 8) * 512;
    return bytes;
}

bool PstWriter::KeepWhatFits(const NdbMark& failed_at, std::uint32_t failed_nid) {
    // The latest point the messages before it can be committed from: the
    // failed message's start, or an earlier message's when the room the
    // failed one gives back is too little for the commit.
    if (keeping_) return false;
    const std::uint64_t commit_bytes = CommitBytesBound();
    std::size_t keep = uncommitted_.size();
    while (keep > 0 && !file_->RoomAfterRollBack(keep == uncommitted_.size() ? failed_at : uncommitted_[keep].Before(),
                                                 commit_bytes)) {
        --keep;
    }
    if (keep == 0) return false;
    keeping_ = true;
    try {
        file_->RollBackTo(keep == uncommitted_.size() ? failed_at : uncommitted_[keep].Before());
        if (failed_nid != 0) file_->DropNode(failed_nid);
        while (uncommitted_.size() > keep) {
            const UncommittedMessage& dropped = uncommitted_.back();
            file_->DropNode(dropped.nid);
            Folder& folder = FolderOf(dropped.folder);
            (dropped.associated ? folder.assoc_rows : folder.rows).RemoveLast(dropped.row_bytes);
            if (dropped.unread) --folder.unread;
            spill_size_ = dropped.spill_offset;
            spill_at_end_ = false;
            --message_count_;
            uncommitted_.pop_back();
        }
        failed_ = false;
        Commit();
    } catch (...) {
        // The file stays as of its last commit.
        failed_ = true;
        keeping_ = false;
        return false;
    }
    // It takes no more: the disk is as full as before.
    failed_ = true;
    keeping_ = false;
    return true;
}

bool PstWriter::SpillRow(Folder& folder, const OutMessage& message, std::uint32_t nid, bool associated) {
    ResolvedProperties props(message.properties, names_);
    const std::uint64_t offset = spill_size_;
    // A seek empties the stream's buffer: rows are appended without one
    // until the tables are read back.
    if (!spill_at_end_) {
        if (::fseeko(spill_, static_cast<off_t>(offset), SEEK_SET) != 0) throw WriteError("Unable to write a temporary file");
        spill_at_end_ = true;
    }
    auto put32 = [&](std::uint32_t v) {
        std::uint8_t b[4];
        WriteLe32(b, v);
        WriteSpill(spill_, b, 4);
        spill_size_ += 4;
    };
    put32(nid);
    const std::uint32_t flags = props.Int32(kPropMessageFlags, kMessageFlagRead);
    const std::string charset = CharsetOfCodePageOrSystem(props.Int32(kPropMessageCodePage, 0));
    // The row's subject and topic as the message has them.
    props.WidenStrings(charset, {kPropSubject, kPropSubjectPrefix, kPropNormalizedSubject});
    StoreMarkedSubject(props);
    for (std::uint32_t tag : kContentsColumns) {
        const StoredProperty* p = props.Find(static_cast<std::uint16_t>(tag >> 16));
        bool present = false;
        std::vector<std::uint8_t> bytes;
        if (p != nullptr) bytes = ColumnBytes(tag, *p, charset, present);
        if (tag == Tag(kPropMessageFlags, 0x0003)) {
            bytes = Int32Value(flags | (message.attachments.empty() ? 0 : kMessageFlagHasAttachments)).bytes;
            present = true;
        }
        // Table cells hold short texts only; a longer one is cut (a whole
        // row then stays under 64 KiB).
        static_assert(4 + std::size(kContentsColumns) * (4 + 1024) <= 0xFFFF);
        if (bytes.size() > 1024) bytes.resize(1024);
        put32(present ? static_cast<std::uint32_t>(bytes.size()) : 0xFFFFFFFF);
        WriteSpill(spill_, bytes.data(), bytes.size());
        spill_size_ += bytes.size();
    }
    (associated ? folder.assoc_rows : folder.rows).Add(offset, spill_size_);
    const bool unread = !associated && !(flags & kMessageFlagRead);
    if (unread) ++folder.unread;
    return unread;
}

void PstWriter::SpilledRows::Add(std::uint64_t offset, std::uint64_t end) {
    if (offset >> (64 - kCountBits)) throw WriteError("The table rows of the PST file are too large");
    if (!runs_.empty() && offset == end_ && (runs_.back() & kCountMask) != kCountMask) {
        ++runs_.back();
    } else {
        runs_.push_back(offset << kCountBits);
    }
    end_ = end;
    ++count_;
    bytes_ += end - offset;
}

void PstWriter::SpilledRows::RemoveLast(std::uint64_t row_bytes) {
    if (runs_.empty()) return;
    if ((runs_.back() & kCountMask) == 0) runs_.pop_back();
    else --runs_.back();
    // The next row starts a run of its own.
    end_ = ~std::uint64_t{0};
    --count_;
    bytes_ -= row_bytes;
}

void PstWriter::WriteContentsTable(const SpilledRows& rows, std::uint32_t nid) {
    NdbWriter& file = *file_;
    const std::vector<std::uint32_t> columns(std::begin(kContentsColumns), std::end(kContentsColumns));
    SubnodeList subnodes(file);
    TableContextWriter table(file, columns, subnodes);
    std::vector<OutValue> values(columns.size());
    SpillPieceReader spill(spill_);
    std::vector<const OutValue*> cells;
    rows.ForEachRun([&](std::uint64_t offset, std::uint64_t count) {
        spill_at_end_ = false;
        spill.MoveTo(offset);
        for (std::uint64_t r = 0; r < count; ++r) {
            const std::uint32_t row_id = spill.Le32();
            cells.assign(columns.size(), nullptr);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const std::uint32_t length = spill.Le32();
                if (length == 0xFFFFFFFF) continue;
                values[c].bytes.resize(length);
                spill.Read(values[c].bytes.data(), length);
                cells[c] = &values[c];
            }
            table.AddRow(row_id, cells);
        }
    });
    const std::uint64_t data = table.Finish();
    file.AddNode(nid, data, subnodes.Write(), 0);
}

void PstWriter::WriteFolder(const Folder& folder) {
    NdbWriter& file = *file_;
    const std::uint32_t base = folder.nid & ~0x1Fu;
    {
        std::deque<OutValue> values;
        std::vector<StoredProperty> props;
        auto add = [&](std::uint16_t id, std::uint16_t type, OutValue value) {
            values.push_back(std::move(value));
            props.push_back({id, type, &values.back()});
        };
        add(0x3001, 0x001F, TextValue(folder.name));
        add(0x3602, 0x0003, Int32Value(static_cast<std::uint32_t>(folder.rows.size())));
        add(0x3603, 0x0003, Int32Value(folder.unread));
        add(0x360A, 0x000B, BoolValue(!folder.children.empty()));
        if (!folder.container_class.empty()) add(0x3613, 0x001F, TextValue(folder.container_class));
        add(0x3617, 0x0003, Int32Value(static_cast<std::uint32_t>(folder.assoc_rows.size())));
        SubnodeList subnodes(file);
        const std::uint64_t data = WritePropertyContext(file, props, subnodes);
        file.AddNode(folder.nid, data, subnodes.Write(), folder.parent);
    }
    {
        const std::vector<std::uint32_t> columns(std::begin(kHierarchyColumns), std::end(kHierarchyColumns));
        SubnodeList subnodes(file);
        TableContextWriter table(file, columns, subnodes);
        for (std::uint32_t child_nid : folder.children) {
            const Folder& child = FolderOf(child_nid);
            std::vector<OutValue> values = {
                TextValue(child.name), Int32Value(static_cast<std::uint32_t>(child.rows.size())),
                Int32Value(child.unread), BoolValue(!child.children.empty()), TextValue(child.container_class),
                Int32Value(static_cast<std::uint32_t>(child.assoc_rows.size()))};
            std::vector<const OutValue*> cells;
            for (const OutValue& v : values) cells.push_back(&v);
            if (child.container_class.empty()) cells[4] = nullptr;
            table.AddRow(child_nid, cells);
        }
        const std::uint64_t data = table.Finish();
        file.AddNode(base | kNidTypeHierarchyTable, data, subnodes.Write(), 0);
    }
    WriteContentsTable(folder.rows, base | kNidTypeContentsTable);
    WriteContentsTable(folder.assoc_rows, base | kNidTypeAssocContentsTable);
}

std::vector<std::uint8_t> PstWriter::EntryId(std::uint32_t nid) const {
    std::vector<std::uint8_t> id(24, 0);
    std::copy(store_id_.bytes.begin(), store_id_.bytes.end(), id.begin() + 4);
    WriteLe32(&id[20], nid);
    return id;
}

void PstWriter::WriteStore() {
    NdbWriter& file = *file_;
    std::deque<OutValue> values;
    std::vector<StoredProperty> props;
    auto add = [&](std::uint16_t id, std::uint16_t type, OutValue value) {
        values.push_back(std::move(value));
        props.push_back({id, type, &values.back()});
    };
    OutValue record_key;
    record_key.bytes.assign(store_id_.bytes.begin(), store_id_.bytes.end());
    add(0x0FF9, 0x0102, std::move(record_key));
    add(0x3001, 0x001F, TextValue(store_name_));
    OutValue entry;
    entry.bytes = EntryId(kNidTopFolder);
    add(0x35E0, 0x0102, entry);
    entry.bytes = EntryId(kNidDeletedItems);
    add(0x35E3, 0x0102, entry);
    entry.bytes = EntryId(kNidSearchRoot);
    add(0x35E7, 0x0102, entry);
    add(0x35DF, 0x0003, Int32Value(0x89));  // the top, deleted items and search root are valid
    SubnodeList subnodes(file);
    const std::uint64_t data = WritePropertyContext(file, props, subnodes);
    file.AddNode(kNidMessageStore, data, subnodes.Write(), 0);

    std::uint64_t map_sub = 0;
    const std::uint64_t map_data = names_.Write(file, map_sub);
    file.AddNode(kNidNameToIdMap, map_data, map_sub, 0);
}

void PstWriter::WriteTemplates() {
    // Empty tables with the columns new folders' and messages' tables have.
    NdbWriter& file = *file_;
    auto write = [&](std::uint32_t nid, std::vector<std::uint32_t> columns) {
        SubnodeList subnodes(file);
        TableContextWriter table(file, std::move(columns), subnodes);
        const std::uint64_t data = table.Finish();
        file.AddNode(nid, data, subnodes.Write(), 0);
    };
    write(kNidHierarchyTemplate, {std::begin(kHierarchyColumns), std::end(kHierarchyColumns)});
    write(kNidContentsTemplate, {std::begin(kContentsColumns), std::end(kContentsColumns)});
    write(kNidAssocContentsTemplate, {std::begin(kContentsColumns), std::end(kContentsColumns)});
    write(kNidRecipientTable, {std::begin(kRecipientColumns), std::end(kRecipientColumns)});
    write(kNidAttachmentTable, {std::begin(kAttachmentColumns), std::end(kAttachmentColumns)});
}

std::uint64_t PstWriter::Size() const {
    if (!file_) return 0;
    if (file_->IsClosed()) return file_->Size();
    // The tables still to write: about the spilled rows again, and a few
    // blocks per folder.
    return file_->Size() + spill_size_ + folders_.size() * 3 * 512;
}

void PstWriter::Close() {
    if (!file_ || file_->IsClosed() || closing_) return;
    closing_ = true;  // a failed close is not tried again
    try {
        const bool changed = std::any_of(folders_.begin(), folders_.end(), [](const Folder& f) { return f.changed; });
        if (message_count_ != committed_count_ || changed) Commit();
        file_->Close();
    } catch (...) {
        std::string ignored;
        file_->Abandon(ignored);
        throw;
    }
    std::fclose(spill_);
    spill_ = nullptr;
}

bool PstWriter::Abandon(std::string& error) {
    if (!file_ || file_->IsClosed()) return true;
    closing_ = true;
    return file_->Abandon(error);
}

}  // namespace pst::writer

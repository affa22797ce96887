#include "writer/page_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/positioned_io.h"
#include "platform/little_endian.h"
#include "writer/write_error.h"

namespace pst::writer {

struct PageTree::Page {
    static constexpr std::uint32_t kNotParked = 0xFFFFFFFFu;

    std::uint8_t level = 0;
    bool dirty = true;
    bool loaded = true;                         // false: in the file or parked, only stored.key known
    std::uint32_t parked_slot = kNotParked;     // a changed leaf waiting in the temporary file
    std::vector<PageTreeEntry> entries;         // a leaf's
    std::vector<std::unique_ptr<Page>> children;  // an intermediate page's
    PageTreeRef stored;                         // its copy in the file (bid 0: none)

    std::uint64_t Key() const {
        if (!loaded) return stored.key;
        if (level == 0) return entries.empty() ? 0 : entries.front().key;
        return children.empty() ? 0 : children.front()->Key();
    }
    std::size_t Count() const { return level == 0 ? entries.size() : children.size(); }
};

// Changed pages between two commits, in fixed slots of a temporary file:
// a slot is taken once and given back all together by Clear (a parked
// page is seldom wanted before the commit writes it). Slots are written
// and read in 64 KiB runs: parked in key order, they are taken back in
// that order by the commit.
class PageTree::ParkingFile {
public:
    // Null when no temporary file can be made (the pages then stay in memory).
    static std::unique_ptr<ParkingFile> Open(std::size_t slot_bytes) {
        std::FILE* file = std::tmpfile();
        if (file == nullptr) return nullptr;
        return std::unique_ptr<ParkingFile>(new ParkingFile(file, slot_bytes));
    }
    ~ParkingFile() { std::fclose(file_); }
    ParkingFile(const ParkingFile&) = delete;
    ParkingFile& operator=(const ParkingFile&) = delete;

    // A new slot's bytes (slot_bytes, zeroed) to fill before the next call.
    std::uint8_t* NewSlot() {
        tail_.resize(tail_.size() + slot_bytes_, 0);
        return &tail_[tail_.size() - slot_bytes_];
    }
    // Keeps the slot NewSlot gave; kNotParked, the slot dropped, when the
    // file takes no more.
    std::uint32_t KeepSlot() {
        if (failed_ || next_ == Page::kNotParked - 1) {
            tail_.resize(tail_.size() - slot_bytes_);
            return Page::kNotParked;
        }
        const std::uint32_t taken = next_++;
        if (tail_.size() >= kRunBytes && !WriteTail()) {
            // Only this slot was not handed out yet.
            --next_;
            tail_.resize(tail_.size() - slot_bytes_);
            failed_ = true;
            return Page::kNotParked;
        }
        return taken;
    }

    // A kept slot's bytes, valid until the next call. Throws WriteError.
    const std::uint8_t* Slot(std::uint32_t slot) {
        if (slot >= written_) return &tail_[(slot - written_) * slot_bytes_];
        if (slot < read_from_ || slot >= read_from_ + read_slots_) ReadRun(slot);
        return &run_[(slot - read_from_) * slot_bytes_];
    }

    // Every slot free again.
    void Clear() {
        failed_ = written_ > 0 && ::ftruncate(fd_, 0) != 0;
        next_ = written_ = read_from_ = read_slots_ = 0;
        tail_.clear();
    }

private:
    static constexpr std::size_t kRunBytes = std::size_t{1} << 16;

    ParkingFile(std::FILE* file, std::size_t slot_bytes) : file_(file), fd_(::fileno(file)), slot_bytes_(slot_bytes) {}

    bool WriteTail() {
        if (!WriteAllAt(fd_, tail_.data(), tail_.size(), std::uint64_t{written_} * slot_bytes_)) return false;
        written_ = next_;
        tail_.clear();
        return true;
    }

    void ReadRun(std::uint32_t slot) {
        read_slots_ = std::min<std::uint32_t>(written_ - slot, static_cast<std::uint32_t>(kRunBytes / slot_bytes_ + 1));
        run_.resize(std::size_t{read_slots_} * slot_bytes_);
        if (!ReadAllAt(fd_, run_.data(), run_.size(), std::uint64_t{slot} * slot_bytes_)) {
            read_slots_ = 0;
            throw WriteError(std::string("Unable to read a temporary file: ") +
                             (errno != 0 ? std::strerror(errno) : "it is shorter than written"));
        }
        read_from_ = slot;
    }

    std::FILE* file_;
    int fd_;
    std::size_t slot_bytes_;
    std::uint32_t next_ = 0;     // the next slot to hand out
    std::uint32_t written_ = 0;  // slots below this are in the file, the rest in tail_
    std::vector<std::uint8_t> tail_;
    // The run of slots read last.
    std::vector<std::uint8_t> run_;
    std::uint32_t read_from_ = 0, read_slots_ = 0;
    bool failed_ = false;  // a write failed: nothing more is parked until Clear
};

// A parked page's slot: its count, then its entries (a leaf) or its
// children (an intermediate page: each child's key, copy in the file, slot
// and whether it changed).
constexpr std::size_t kParkedEntryBytes = 28;
constexpr std::size_t kParkedChildBytes = 29;

namespace {

// The child of an intermediate page whose range holds key.
template <typename Children>
std::size_t PageTreeChildFor(const Children& children, std::uint64_t key) {
    std::size_t low = 0, high = children.size();
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        if (children[middle]->Key() <= key) low = middle;
        else high = middle;
    }
    return low;
}

// Where a full page is cut: after an insert at its right end only the last
// entry moves (identifiers grow, so the left page stays full); else half.
std::size_t PageTreeSplitAt(std::size_t count, std::size_t inserted_at) {
    return inserted_at + 1 == count ? count - 1 : count / 2;
}

}  // namespace

PageTree::PageTree(std::size_t leaf_max, std::size_t intermediate_max, PageReader reader)
    : root_(std::make_unique<Page>()), reader_(std::move(reader)), leaf_max_(leaf_max),
      intermediate_max_(intermediate_max) {
    changed_pages_ = 1;
}

PageTree::~PageTree() = default;

void PageTree::Load(Page& page) {
    if (page.loaded) return;
    // Room for the entry that splits a full page.
    if (page.level == 0) page.entries.reserve(leaf_max_ + 1);
    else page.children.reserve(intermediate_max_ + 1);
    if (page.parked_slot != Page::kNotParked) {
        const std::uint8_t* slot = parking_->Slot(page.parked_slot);
        const std::size_t count = ReadLe32(slot);
        if (count > (page.level == 0 ? leaf_max_ : intermediate_max_)) {
            throw WriteError("A temporary file changed while a PST file was written");
        }
        for (std::size_t k = 0; k < count; ++k) {
            if (page.level == 0) {
                const std::uint8_t* entry = slot + 4 + k * kParkedEntryBytes;
                page.entries.push_back({ReadLe64(entry), ReadLe64(entry + 8), ReadLe64(entry + 16), ReadLe32(entry + 24)});
                continue;
            }
            const std::uint8_t* entry = slot + 4 + k * kParkedChildBytes;
            auto child = std::make_unique<Page>();
            child->level = static_cast<std::uint8_t>(page.level - 1);
            child->stored = {ReadLe64(entry), ReadLe64(entry + 8), ReadLe64(entry + 16)};
            child->parked_slot = ReadLe32(entry + 24);
            child->dirty = entry[28] != 0;
            child->loaded = false;
            page.children.push_back(std::move(child));
        }
        page.parked_slot = Page::kNotParked;
        --parked_;
        page.loaded = true;
        return;
    }
    std::vector<PageTreeRef> refs;
    reader_(page.stored, page.level, page.entries, refs);
    for (const PageTreeRef& ref : refs) {
        auto child = std::make_unique<Page>();
        child->level = static_cast<std::uint8_t>(page.level - 1);
        child->stored = ref;
        child->dirty = false;
        child->loaded = false;
        page.children.push_back(std::move(child));
    }
    page.loaded = true;
}

void PageTree::Park(Page& page) {
    // An intermediate page goes only once none of its children is held.
    for (const auto& child : page.children) {
        if (child->loaded) return;
    }
    if (!parking_) {
        parking_ = ParkingFile::Open(4 + std::max(leaf_max_ * kParkedEntryBytes, intermediate_max_ * kParkedChildBytes));
    }
    if (!parking_) return;
    std::uint8_t* slot = parking_->NewSlot();
    WriteLe32(slot, static_cast<std::uint32_t>(page.Count()));
    for (std::size_t k = 0; k < page.entries.size(); ++k) {
        std::uint8_t* entry = slot + 4 + k * kParkedEntryBytes;
        WriteLe64(entry, page.entries[k].key);
        WriteLe64(entry + 8, page.entries[k].a);
        WriteLe64(entry + 16, page.entries[k].b);
        WriteLe32(entry + 24, page.entries[k].c);
    }
    for (std::size_t k = 0; k < page.children.size(); ++k) {
        const Page& child = *page.children[k];
        std::uint8_t* entry = slot + 4 + k * kParkedChildBytes;
        WriteLe64(entry, child.stored.key);
        WriteLe64(entry + 8, child.stored.bid);
        WriteLe64(entry + 16, child.stored.offset);
        WriteLe32(entry + 24, child.parked_slot);
        entry[28] = child.dirty ? 1 : 0;
    }
    const std::uint32_t kept = parking_->KeepSlot();
    if (kept == Page::kNotParked) return;
    page.stored.key = page.Key();
    Release(page);
    page.parked_slot = kept;
    ++parked_;
}

void PageTree::Release(Page& page) {
    std::vector<PageTreeEntry>().swap(page.entries);
    std::vector<std::unique_ptr<Page>>().swap(page.children);
    page.loaded = false;
}

void PageTree::Touch(Page& page) {
    if (page.dirty) return;
    page.dirty = true;
    ++changed_pages_;
    if (page.stored.bid != 0) dropped_.push_back(page.stored.offset);
    page.stored = {};
}

void PageTree::Forget(Page& page) {
    if (page.stored.bid != 0) dropped_.push_back(page.stored.offset);
    page.stored = {};
    for (auto& child : page.children) Forget(*child);
}

std::unique_ptr<PageTree::Page> PageTree::Insert(Page& page, const PageTreeEntry& entry) {
    Load(page);
    Touch(page);
    std::size_t at = 0;
    if (page.level == 0) {
        auto it = std::lower_bound(page.entries.begin(), page.entries.end(), entry.key,
                                   [](const PageTreeEntry& e, std::uint64_t key) { return e.key < key; });
        if (it != page.entries.end() && it->key == entry.key) {
            *it = entry;
            return nullptr;
        }
        at = static_cast<std::size_t>(it - page.entries.begin());
        page.entries.insert(it, entry);
        ++size_;
        if (page.entries.size() <= leaf_max_) return nullptr;
    } else {
        const std::size_t child = PageTreeChildFor(page.children, entry.key);
        std::unique_ptr<Page> sibling = Insert(*page.children[child], entry);
        if (!sibling) return nullptr;
        at = child + 1;
        page.children.insert(page.children.begin() + static_cast<std::ptrdiff_t>(at), std::move(sibling));
        if (page.children.size() <= intermediate_max_) return nullptr;
    }
    auto sibling = std::make_unique<Page>();
    ++changed_pages_;
    sibling->level = page.level;
    const std::size_t cut = PageTreeSplitAt(page.Count(), at);
    if (page.level == 0) {
        sibling->entries.reserve(leaf_max_ + 1);
        sibling->entries.assign(page.entries.begin() + static_cast<std::ptrdiff_t>(cut), page.entries.end());
        page.entries.resize(cut);
        // Left behind by keys added at the right: it waits for the commit
        // in the temporary file.
        if (reader_ && cut == leaf_max_) Park(page);
    } else {
        for (std::size_t i = cut; i < page.children.size(); ++i) sibling->children.push_back(std::move(page.children[i]));
        page.children.resize(cut);
        if (reader_ && cut == intermediate_max_) Park(page);
    }
    return sibling;
}

void PageTree::Put(const PageTreeEntry& entry) {
    std::unique_ptr<Page> sibling = Insert(*root_, entry);
    if (!sibling) return;
    auto root = std::make_unique<Page>();
    ++changed_pages_;
    root->level = static_cast<std::uint8_t>(root_->level + 1);
    root->children.push_back(std::move(root_));
    root->children.push_back(std::move(sibling));
    root_ = std::move(root);
}

const PageTreeEntry* PageTree::Find(std::uint64_t key) {
    Page* page = root_.get();
    Load(*page);
    while (page->level > 0) {
        if (page->children.empty()) return nullptr;
        page = page->children[PageTreeChildFor(page->children, key)].get();
        Load(*page);
    }
    auto it = std::lower_bound(page->entries.begin(), page->entries.end(), key,
                               [](const PageTreeEntry& e, std::uint64_t k) { return e.key < k; });
    return it != page->entries.end() && it->key == key ? &*it : nullptr;
}

bool PageTree::Remove(Page& page, std::uint64_t key) {
    Load(page);
    Touch(page);
    if (page.level == 0) {
        auto it = std::lower_bound(page.entries.begin(), page.entries.end(), key,
                                   [](const PageTreeEntry& e, std::uint64_t k) { return e.key < k; });
        if (it == page.entries.end() || it->key != key) return false;
        page.entries.erase(it);
        --size_;
        return true;
    }
    const std::size_t child = PageTreeChildFor(page.children, key);
    const bool removed = Remove(*page.children[child], key);
    // A page left empty goes: no page below the root may be empty.
    if (page.children[child]->Count() == 0) {
        Forget(*page.children[child]);
        page.children.erase(page.children.begin() + static_cast<std::ptrdiff_t>(child));
    }
    return removed;
}

bool PageTree::Erase(std::uint64_t key) {
    if (Find(key) == nullptr) return false;
    Remove(*root_, key);
    // A root left with one child gives way to it.
    // (The child that takes its place may be a page not read back yet.)
    for (Load(*root_); root_->level > 0 && root_->children.size() <= 1; Load(*root_)) {
        std::unique_ptr<Page> old = std::move(root_);
        if (old->children.empty()) {
            root_ = std::make_unique<Page>();
        } else {
            root_ = std::move(old->children.front());
            old->children.clear();
        }
        if (old->stored.bid != 0) dropped_.push_back(old->stored.offset);
    }
    return true;
}

PageTreeRef PageTree::WritePage(Page& page, const PageWriter& write) {
    if (!page.dirty) return page.stored;
    Load(page);
    std::vector<PageTreeRef> children;
    children.reserve(page.children.size());
    for (auto& child : page.children) children.push_back(WritePage(*child, write));
    PageTreeRef ref = write(page.level, page.entries, children);
    ref.key = page.Key();
    page.stored = ref;
    page.dirty = false;
    // In the file now: read back from there when next wanted.
    if (reader_) Release(page);
    return ref;
}

PageTreeRef PageTree::Commit(const PageWriter& write, std::vector<std::uint64_t>& superseded) {
    const PageTreeRef root = WritePage(*root_, write);
    // Pages read back since the last commit and left unchanged go too.
    if (reader_ && root_->loaded) Release(*root_);
    if (parking_) parking_->Clear();
    superseded.insert(superseded.end(), dropped_.begin(), dropped_.end());
    dropped_.clear();
    changed_pages_ = 0;
    return root;
}

std::size_t PageTree::LoadedPages() const {
    std::size_t count = 0;
    std::vector<const Page*> pending{root_.get()};
    while (!pending.empty()) {
        const Page* page = pending.back();
        pending.pop_back();
        if (!page->loaded) continue;
        ++count;
        for (const auto& child : page->children) pending.push_back(child.get());
    }
    return count;
}

}  // namespace pst::writer

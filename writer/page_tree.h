// The entries of one of a new file's B-trees (the block tree or the node
// tree) as pages, written copy-on-write: a commit writes only the pages that
// changed since the one before, each to a new place, so the pages the
// file's header still names are never touched until the new header
// replaces it. Keys are mostly added at the right end (identifiers grow),
// which leaves full pages behind.
//
// Given a way to read its pages back from the file, the tree keeps in
// memory only the pages in use: a page a commit wrote leaves memory and is
// read back the first time an entry below it is looked up, added or
// removed, and a full page left behind at the right end before the next
// commit waits in a temporary file. Adding at the right end then holds the
// few pages of the right edge, so the memory the tree takes does not grow
// with the entries it holds nor with the entries added between commits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pst::writer {

struct PageTreeEntry {
    std::uint64_t key = 0;
    std::uint64_t a = 0;  // block tree: offset;     node tree: data block
    std::uint64_t b = 0;  // block tree: size;       node tree: subnode block
    std::uint32_t c = 0;  // block tree: references; node tree: parent
};

// Where a page lies: its page identifier and offset.
struct PageTreeRef {
    std::uint64_t key = 0;
    std::uint64_t bid = 0;
    std::uint64_t offset = 0;
};

class PageTree {
public:
    // Writes one page (level 0: entries; above: children) and says where.
    using PageWriter = std::function<PageTreeRef(std::uint8_t level, const std::vector<PageTreeEntry>& entries,
                                                 const std::vector<PageTreeRef>& children)>;
    // Reads back a page a commit wrote (ref as its PageWriter gave it, level
    // as it wrote it), as soon as the writer returned: a leaf's entries or an
    // intermediate page's children. Throws WriteError when it cannot.
    using PageReader = std::function<void(const PageTreeRef& ref, std::uint8_t level,
                                          std::vector<PageTreeEntry>& entries, std::vector<PageTreeRef>& children)>;

    // Without a reader every page stays in memory.
    PageTree(std::size_t leaf_max, std::size_t intermediate_max, PageReader reader = {});
    ~PageTree();
    PageTree(const PageTree&) = delete;
    PageTree& operator=(const PageTree&) = delete;

    // Adds the entry, or replaces the one with its key. Throws WriteError
    // when a page cannot be read back.
    void Put(const PageTreeEntry& entry);
    // Removes the entry with the key; false when there is none.
    bool Erase(std::uint64_t key);
    // The entry with the key (valid until the tree next changes), or null.
    const PageTreeEntry* Find(std::uint64_t key);
    std::size_t Size() const { return size_; }
    // Pages that a commit now would write (an estimate from above).
    std::size_t ChangedPages() const { return changed_pages_; }
    // Pages held in memory now, and changed pages waiting in the temporary
    // file.
    std::size_t LoadedPages() const;
    std::size_t ParkedPages() const { return parked_; }

    // Writes every page changed since the last commit, children first, and
    // returns the root. The offsets of the page copies no longer named are
    // handed to superseded. With a reader, the pages then leave memory.
    PageTreeRef Commit(const PageWriter& write, std::vector<std::uint64_t>& superseded);

private:
    struct Page;
    class ParkingFile;
    std::unique_ptr<Page> root_;
    PageReader reader_;
    std::unique_ptr<ParkingFile> parking_;
    std::size_t leaf_max_;
    std::size_t intermediate_max_;
    std::size_t size_ = 0;
    std::size_t changed_pages_ = 0;
    std::size_t parked_ = 0;
    // Offsets of page copies that the next commit no longer names.
    std::vector<std::uint64_t> dropped_;

    // Brings a page's entries or children back into memory: a written page
    // from the file, a parked one from the temporary file.
    void Load(Page& page);
    // Moves a changed full leaf's entries into the temporary file.
    void Park(Page& page);
    // Drops what a page holds (it is in the file).
    static void Release(Page& page);
    void Touch(Page& page);
    std::unique_ptr<Page> Insert(Page& page, const PageTreeEntry& entry);
    bool Remove(Page& page, std::uint64_t key);
    void Forget(Page& page);
    PageTreeRef WritePage(Page& page, const PageWriter& write);
};

}  // namespace pst::writer

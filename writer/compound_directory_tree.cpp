/*
 * Reads a compound file's header, allocation table and directory sectors, from a descriptor or
 * from bytes in memory. It then rebuilds each storage's sibling tree as a balanced red-black tree
 * and writes the directory sectors back in place. Load must run first: it fills the allocation
 * table's sector list, the directory chain and the entries buffer that Balance edits and Store
 * writes. Balance gathers a storage's children by walking its current tree, sorts them with
 * CompareDirectoryNames and links them anew through Build. Only directory sectors are written; the
 * header and the allocation table stay as they were.
 */
#include "writer/compound_directory_tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <vector>

#include "platform/little_endian.h"

namespace pst::writer {
namespace {

constexpr std::uint8_t kCfbSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kCfbNoEntry = 0xFFFFFFFF;  // NOSTREAM
constexpr std::uint32_t kCfbMaxSector = 0xFFFFFFFA;  // MAXREGSECT
// With 512-byte sectors a directory sector holds 4 entries, with 4096-byte sectors 32.
constexpr std::size_t kCfbEntrySize = 128;
constexpr std::size_t kCfbHeaderDifatEntries = 109;
constexpr std::uint8_t kCfbStorage = 1;
constexpr std::uint8_t kCfbRoot = 5;
// Values of an entry's colour byte.
constexpr std::uint8_t kCfbRed = 0;
constexpr std::uint8_t kCfbBlack = 1;

// Directory entry fields.
constexpr std::size_t kEntryNameLength = 64;
// Byte offsets inside an entry; the left, right and child fields are 32-bit little-endian entry
// ids.
constexpr std::size_t kEntryType = 66;
constexpr std::size_t kEntryColour = 67;
constexpr std::size_t kEntryLeft = 68;
constexpr std::size_t kEntryRight = 72;
constexpr std::size_t kEntryChild = 76;

// Upper-cases one UTF-16 code unit for name ordering. ASCII letters are mapped directly, so the
// common case never touches the locale.
char16_t UpperUnit(char16_t unit) {
    if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 32) : unit;
    if (unit >= 0xD800 && unit <= 0xDFFF) return unit;  // surrogates compare as they are
    // Simple case mapping, whatever locale the program runs in.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    // Without that locale, non-ASCII units compare unchanged.
    if (utf8 == static_cast<locale_t>(0)) return unit;
    const wint_t upper = towupper_l(static_cast<wint_t>(unit), utf8);
    // An upper case that would not fit one code unit leaves the unit as it is.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

// The directory of a compound file open as a descriptor, or held whole in
// memory (bytes_ set).
class CompoundFileDirectory {
public:
    explicit CompoundFileDirectory(int fd) : fd_(fd) {}
    // Store writes into the span, so the bytes must outlive the directory.
    explicit CompoundFileDirectory(std::span<std::uint8_t> bytes) : fd_(-1), bytes_(bytes), in_memory_(true) {}

    bool Load(std::string& error) {
        std::uint8_t header[512];
        if (!ReadAt(0, header, sizeof header) || !std::equal(std::begin(kCfbSignature), std::end(kCfbSignature), header)) {
            error = "not a compound file";
            return false;
        }
        // The sector shift: 9 gives 512-byte sectors, 12 gives 4096-byte ones; any other value is
        // refused.
        const std::uint16_t shift = ReadLe16(&header[0x1E]);
        if (shift != 9 && shift != 12) {
            error = "unknown sector size";
            return false;
        }
        sector_size_ = std::size_t{1} << shift;
        const off_t end = in_memory_ ? static_cast<off_t>(bytes_.size()) : ::lseek(fd_, 0, SEEK_END);
        // Only whole sectors count. Sector s lies at (s + 1) * sector_size, past the header, and
        // every chain check below is bounded by this count.
        sector_count_ = end > 0 ? static_cast<std::uint64_t>(end) / sector_size_ : 0;

        // The sectors of the allocation table: 109 in the header, the rest
        // in a chain of DIFAT sectors whose last entry names the next one.
        const std::uint32_t fat_sectors = ReadLe32(&header[0x2C]);
        // The number of allocation table sectors sits at 0x2C, and the first of their numbers at
        // 0x4C onward in the header.
        for (std::size_t i = 0; i < kCfbHeaderDifatEntries && fat_.size() < fat_sectors; ++i) {
            fat_.push_back(ReadLe32(&header[0x4C + 4 * i]));
        }
        std::uint32_t difat = ReadLe32(&header[0x44]);
        const std::size_t per_sector = sector_size_ / 4;
        std::vector<std::uint8_t> sector(sector_size_);
        // The hop count bounded by the file's sectors stops a DIFAT chain that loops back on
        // itself.
        for (std::uint64_t hops = 0; fat_.size() < fat_sectors; ++hops) {
            if (difat > kCfbMaxSector || hops > sector_count_ || !ReadSector(difat, sector.data())) {
                error = "damaged allocation table list";
                return false;
            }
            // The last four bytes of a DIFAT sector are its link, not an entry, so a 512-byte
            // sector gives 127 entries.
            for (std::size_t i = 0; i + 1 < per_sector && fat_.size() < fat_sectors; ++i) fat_.push_back(ReadLe32(&sector[4 * i]));
            difat = ReadLe32(&sector[sector_size_ - 4]);
        }

        // The directory's sectors, in chain order.
        for (std::uint32_t s = ReadLe32(&header[0x30]); s <= kCfbMaxSector; s = Next(s)) {
            // A chain longer than the file's sector count must be looping.
            if (chain_.size() > sector_count_ || s >= sector_count_) {
                error = "damaged directory chain";
                return false;
            }
            chain_.push_back(s);
        }
        entries_.resize(chain_.size() * sector_size_);
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            if (!ReadSector(chain_[i], &entries_[i * sector_size_])) {
                error = "unreadable directory";
                return false;
            }
        }
        if (chain_.empty()) {
            error = "no directory";
            return false;
        }
        return true;
    }

    // Rebuilds the tree under every storage.
    void Balance() {
        const std::size_t count = entries_.size() / kCfbEntrySize;
        for (std::size_t id = 0; id < count; ++id) {
            const std::uint8_t type = Entry(id)[kEntryType];
            if (type != kCfbStorage && type != kCfbRoot) continue;
            // Siblings reaches every child, whether the old tree was balanced or one long chain of
            // right siblings.
            std::vector<std::uint32_t> children = Siblings(Field(id, kEntryChild), count);
            std::sort(children.begin(), children.end(), [&](std::uint32_t a, std::uint32_t b) {
                return CompareDirectoryNames(Name(a), Name(b)) < 0;
            });
            int height = 0;
            while ((std::size_t{1} << height) <= children.size()) ++height;
            // With no children Build returns NOSTREAM, so an empty storage gets no child.
            SetField(id, kEntryChild, Build(children, 0, children.size(), 1, height));
        }
        // Entry 0 is always stored black, whatever Build set.
        Entry(0)[kEntryColour] = kCfbBlack;
    }

    bool Store(std::string& error) {
        for (std::size_t i = 0; i < chain_.size(); ++i) {
            // The same position ReadSector read the sector from.
            const off_t at = static_cast<off_t>((std::uint64_t{chain_[i]} + 1) * sector_size_);
            if (in_memory_) {
                // Load read every sector of the chain, so each lies inside the bytes.
                std::copy_n(&entries_[i * sector_size_], sector_size_, bytes_.begin() + at);
                continue;
            }
            // A short write fails the store; sectors written before it stay rewritten.
            if (::pwrite(fd_, &entries_[i * sector_size_], sector_size_, at) != static_cast<ssize_t>(sector_size_)) {
                error = std::string("cannot write the directory: ") + std::strerror(errno);
                return false;
            }
        }
        return true;
    }

private:
    bool ReadAt(std::uint64_t at, std::uint8_t* out, std::size_t size) {
        if (in_memory_) {
            // Checking size against bytes_.size() - at, rather than adding, keeps a huge offset
            // from wrapping around.
            if (at > bytes_.size() || size > bytes_.size() - at) return false;
            std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), size, out);
            return true;
        }
        return ::pread(fd_, out, size, static_cast<off_t>(at)) == static_cast<ssize_t>(size);
    }
    bool ReadSector(std::uint32_t sector, std::uint8_t* out) {
        return ReadAt((std::uint64_t{sector} + 1) * sector_size_, out, sector_size_);
    }
    // The allocation table's entry for a sector; an unreadable one ends the chain.
    std::uint32_t Next(std::uint32_t sector) {
        const std::size_t per_sector = sector_size_ / 4;
        const std::size_t index = sector / per_sector;
        // Each allocation table sector lists per_sector next-sector numbers. With 512-byte
        // sectors, sector 300 is entry 44 of the third table sector (300 / 128 = 2, remainder 44).
        if (index >= fat_.size() || fat_[index] > kCfbMaxSector) return kCfbNoEntry;
        std::uint8_t next[4];
        const std::uint64_t at = (std::uint64_t{fat_[index]} + 1) * sector_size_ + (sector % per_sector) * 4;
        return ReadAt(at, next, 4) ? ReadLe32(next) : kCfbNoEntry;
    }

    std::uint8_t* Entry(std::size_t id) { return &entries_[id * kCfbEntrySize]; }
    std::uint32_t Field(std::size_t id, std::size_t at) { return ReadLe32(Entry(id) + at); }
    void SetField(std::size_t id, std::size_t at, std::uint32_t value) { WriteLe32(Entry(id) + at, value); }
    std::u16string Name(std::size_t id) {
        const std::uint8_t* entry = Entry(id);
        // The length is in bytes and counts the terminator.
        const std::size_t units = std::min<std::size_t>(ReadLe16(entry + kEntryNameLength), 64) / 2;
        std::u16string name;
        for (std::size_t i = 0; i + 1 < units; ++i) {
            const auto unit = static_cast<char16_t>(ReadLe16(entry + 2 * i));
            if (unit == 0) break;
            name.push_back(unit);
        }
        return name;
    }

    // Every entry of the tree rooted at root, each once.
    std::vector<std::uint32_t> Siblings(std::uint32_t root, std::size_t count) {
        std::vector<std::uint32_t> found;
        std::vector<bool> seen(count, false);
        std::vector<std::uint32_t> pending = {root};
        while (!pending.empty()) {
            const std::uint32_t id = pending.back();
            pending.pop_back();
            // Out-of-range ids, NOSTREAM among them, and ids seen before are skipped, so a looping
            // or cross-linked tree still ends.
            if (id >= count || seen[id]) continue;
            seen[id] = true;
            found.push_back(id);
            pending.push_back(Field(id, kEntryLeft));
            pending.push_back(Field(id, kEntryRight));
        }
        return found;
    }

    // The middle entry of a sorted run as the root of its half-runs, so
    // that every level but the last is full: the last level is red, every
    // other black, and each path from the root passes as many black entries.
    std::uint32_t Build(const std::vector<std::uint32_t>& sorted, std::size_t begin, std::size_t end, int depth,
                        int height) {
        if (begin >= end) return kCfbNoEntry;
        // The middle rounds down: a run of 4 puts its third entry at the root, two entries left
        // and one right.
        const std::size_t middle = begin + (end - begin) / 2;
        const std::uint32_t id = sorted[middle];
        SetField(id, kEntryLeft, Build(sorted, begin, middle, depth + 1, height));
        SetField(id, kEntryRight, Build(sorted, middle + 1, end, depth + 1, height));
        // Depth is 1 at the root, so a lone child, at depth 1 of height 1, stays black.
        Entry(id)[kEntryColour] = (depth == height && depth > 1) ? kCfbRed : kCfbBlack;
        return id;
    }

    int fd_;
    std::span<std::uint8_t> bytes_;
    bool in_memory_ = false;
    std::size_t sector_size_ = 512;
    std::uint64_t sector_count_ = 0;
    std::vector<std::uint32_t> fat_;    // sectors of the allocation table
    std::vector<std::uint32_t> chain_;  // sectors of the directory
    std::vector<std::uint8_t> entries_;
};

}  // namespace

int CompareDirectoryNames(std::u16string_view a, std::u16string_view b) {
    // A shorter name sorts first, whatever its letters.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char16_t x = UpperUnit(a[i]);
        const char16_t y = UpperUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

namespace {

bool BalanceLoadedDirectory(CompoundFileDirectory& directory, std::string& error) {
    if (!directory.Load(error)) return false;
    directory.Balance();
    return directory.Store(error);
}

}  // namespace

bool BalanceCompoundDirectory(int fd, std::string& error) {
    CompoundFileDirectory directory(fd);
    return BalanceLoadedDirectory(directory, error);
}

bool BalanceCompoundDirectory(std::span<std::uint8_t> bytes, std::string& error) {
    CompoundFileDirectory directory(bytes);
    return BalanceLoadedDirectory(directory, error);
}

bool BalanceCompoundDirectory(const std::filesystem::path& path, std::string& error) {
    // O_NOFOLLOW refuses to open a symbolic link at the path.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    bool ok = BalanceCompoundDirectory(fd, error);
    // A failing close is reported as a write failure, but only when no earlier error was set.
    if (::close(fd) != 0 && ok) {
        error = "cannot write " + path.string() + ": " + std::strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace pst::writer

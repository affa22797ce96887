#include "fuzz/harness/fuzz_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "engine/ndb/btree_page.h"
#include "platform/little_endian.h"
#include "engine/ndb/source_header.h"
#include "platform/work_folder.h"
#include "support/pst_builder.h"

namespace pst::fuzz {
namespace {

std::filesystem::path* scratch = nullptr;

void RemoveScratch() {
    if (scratch != nullptr) RemoveTreeNoFollow(*scratch);
}

// The pages one bounded walk of a damaged tree reads at most.
constexpr std::size_t kMaxWalkPages = 256;

// Walks the pages of one B-tree breadth first, each page once, giving every
// page that passes its check to on_page (offset, bytes, info) until it
// answers false.
template <typename OnPage>
void WalkTreePages(CPstRecovery& session, std::uint64_t root, bool bbt, OnPage&& on_page) {
    PageSet visited;
    std::deque<std::uint64_t> pages{root};
    while (!pages.empty() && visited.size() < kMaxWalkPages) {
        const std::uint64_t at = pages.front();
        pages.pop_front();
        if (!visited.insert(at).second || at >= session.reader.source_file.Size()) continue;
        std::array<std::uint8_t, 4096> buffer;
        const auto page = ReadPage(session.reader, at, buffer);
        BTreePageInfo info;
        if (!AcceptBTreePage(page, session.reader.Rules(), bbt ? kPageTypeBbt : kPageTypeNbt, PageCheck::Linked, info)) {
            continue;
        }
        if (!on_page(at, page, info)) return;
        if (info.level == 0) continue;
        for (const BTreeChild& child : ReadIntermediatePage(page, session.reader.Rules(), info)) {
            pages.push_back(child.page_offset);
        }
    }
}

template <typename OnLeaf>
void WalkTree(CPstRecovery& session, std::uint64_t root, bool bbt, OnLeaf&& on_leaf) {
    WalkTreePages(session, root, bbt,
                  [&](std::uint64_t, std::span<const std::uint8_t> page, const BTreePageInfo& info) {
                      return info.level != 0 || on_leaf(page, info);
                  });
}

PageRules RulesFromBits(std::uint8_t bits) {
    switch (bits & 3) {
        case 0: return PageRules::Ansi;
        case 2: return PageRules::FourK;
        default: return PageRules::Unicode;
    }
}

std::uint8_t BitsFromRules(PageRules rules) {
    switch (rules) {
        case PageRules::Ansi: return 0;
        case PageRules::Unicode: return 1;
        case PageRules::FourK: break;
    }
    return 2;
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    PutLe16(out, static_cast<std::uint16_t>(value));
    PutLe16(out, static_cast<std::uint16_t>(value >> 16));
}

constexpr std::uint8_t kRawImageBit = 0x04;

}  // namespace

void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

const std::filesystem::path& ScratchFolder() {
    if (scratch == nullptr) {
        std::string pattern = (SystemTempFolder() / "pstr-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) Fail("mkdtemp of the scratch folder", __FILE__, __LINE__);
        scratch = new std::filesystem::path(pattern);
        ::setenv("TMPDIR", pattern.c_str(), 1);
        std::atexit(RemoveScratch);
    }
    return *scratch;
}

void ExpectScratchEmpty() {
    DIR* dir = ::opendir(ScratchFolder().c_str());
    if (dir == nullptr) Fail("the scratch folder can be opened", __FILE__, __LINE__);
    std::string left;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") left += " " + name;
    }
    ::closedir(dir);
    if (!left.empty()) {
        std::fprintf(stderr, "left in the scratch folder:%s\n", left.c_str());
        Fail("nothing is left in the scratch folder", __FILE__, __LINE__);
    }
}

ScratchFile::ScratchFile(std::span<const std::uint8_t> bytes) {
    std::string pattern = (ScratchFolder() / "input-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("mkstemp of a scratch file", __FILE__, __LINE__);
    path_ = pattern;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) Fail("writing a scratch file", __FILE__, __LINE__);
        done += static_cast<std::size_t>(wrote);
    }
    ::close(fd);
}

ScratchFile::~ScratchFile() { ::unlink(path_.c_str()); }

std::unique_ptr<CPstRecovery> OpenImage(std::vector<std::uint8_t> image) {
    auto session = std::make_unique<CPstRecovery>(ScratchFolder());
    session->AttachSource(std::make_unique<MemoryByteSource>(std::move(image)));
    return session;
}

FuzzImage ImageFromInput(FuzzInput& input) {
    FuzzImage image;
    const std::uint8_t kind = input.Byte();
    image.rules = RulesFromBits(kind);
    if (kind & kRawImageBit) {
        image.raw = true;
        image.bytes = input.RestCopy();
        return image;
    }
    const BTreePageLayout& layout = BTreePageLayoutFor(image.rules);
    const std::size_t node_count = std::min<std::size_t>(input.Byte(), layout.nbt_leaf_max);
    std::vector<std::uint8_t> entries;
    for (std::size_t i = 0; i < node_count; ++i) {
        NbtEntry node;
        node.nid = input.U32();
        node.bid_data = input.U32();
        node.bid_sub = input.U32();
        node.parent_nid = input.U32();
        image.nodes.push_back(node);
        const auto entry = testing::NbtLeafEntry(image.rules, node);
        entries.insert(entries.end(), entry.begin(), entry.end());
    }
    testing::SyntheticPst builder(image.rules);
    while (!input.Empty()) {
        const std::uint32_t bid = input.U32();
        const auto bytes = input.SizedBytes(0xFFFF);
        builder.AddBlock(bid, {bytes.begin(), bytes.end()});
        image.bids.push_back(bid);
    }
    std::uint64_t nbt_root = 0;
    if (node_count > 0) {
        nbt_root = builder.AddPage(testing::MakeBTreePage(image.rules, kPageTypeNbt, 0,
                                                          static_cast<std::uint16_t>(node_count), layout.nbt_leaf_max,
                                                          layout.nbt_leaf_entry_size, entries));
    }
    image.bytes = builder.Build(nbt_root);
    const std::uint32_t crypt = (kind >> 3) & 3;
    const std::size_t crypt_at = image.rules == PageRules::Ansi ? header_offsets::kAnsiCryptMethod
                                                                : header_offsets::kUnicodeCryptMethod;
    image.bytes[crypt_at] = static_cast<std::uint8_t>(crypt);
    return image;
}

std::vector<std::uint8_t> DescribeImage(PageRules rules, std::uint32_t crypt_method, const std::vector<NbtEntry>& nodes,
                                        const std::vector<ImageBlock>& blocks) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(BitsFromRules(rules) | ((crypt_method & 3) << 3)));
    const std::size_t node_count = std::min<std::size_t>(nodes.size(), BTreePageLayoutFor(rules).nbt_leaf_max);
    out.push_back(static_cast<std::uint8_t>(node_count));
    for (std::size_t i = 0; i < node_count; ++i) {
        PutLe32(out, static_cast<std::uint32_t>(nodes[i].nid));
        PutLe32(out, static_cast<std::uint32_t>(nodes[i].bid_data));
        PutLe32(out, static_cast<std::uint32_t>(nodes[i].bid_sub));
        PutLe32(out, static_cast<std::uint32_t>(nodes[i].parent_nid));
    }
    for (const ImageBlock& block : blocks) {
        const std::size_t length = std::min<std::size_t>(block.bytes.size(), 0xFFFF);
        PutLe32(out, block.bid);
        PutLe16(out, static_cast<std::uint16_t>(length));
        out.insert(out.end(), block.bytes.begin(), block.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    }
    return out;
}

std::vector<std::uint8_t> DescribeRawImage(std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> out(image.size() + 1);
    out[0] = kRawImageBit;
    std::copy(image.begin(), image.end(), out.begin() + 1);
    return out;
}

std::vector<NbtEntry> SomeNodes(CPstRecovery& session, std::size_t limit) {
    std::vector<NbtEntry> nodes;
    WalkTree(session, session.reader.nbt_root, false, [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count && nodes.size() < limit; ++i) {
            nodes.push_back(ReadNbtLeafEntry(page, session.reader.Rules(), info, i));
        }
        return nodes.size() < limit;
    });
    return nodes;
}

std::vector<std::uint64_t> SomeBlockIds(CPstRecovery& session, std::size_t limit) {
    std::vector<std::uint64_t> bids;
    WalkTree(session, session.reader.bbt_root, true, [&](std::span<const std::uint8_t> page, const BTreePageInfo& info) {
        for (std::size_t i = 0; i < info.count && bids.size() < limit; ++i) {
            bids.push_back(ReadBbtLeafEntry(page, session.reader.Rules(), info, i).bid);
        }
        return bids.size() < limit;
    });
    return bids;
}

std::vector<std::uint64_t> SomeTreePages(CPstRecovery& session, std::uint64_t root, bool bbt) {
    std::vector<std::uint64_t> pages;
    WalkTreePages(session, root, bbt, [&](std::uint64_t at, std::span<const std::uint8_t>, const BTreePageInfo&) {
        pages.push_back(at);
        return true;
    });
    return pages;
}

}  // namespace pst::fuzz

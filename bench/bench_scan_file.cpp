// The whole-file scan of one file against reading that file, back to back:
//
//     bench_scan_file FILE [ROUNDS]
//
// Each round reads the whole file once as cat does (128 KiB reads into one
// buffer), then opens a fresh session on it and runs the whole-file scan
// alone (no folder tree, no listing). Per round it prints the wall time and
// the process's user and system CPU time of both, and the scan's throughput
// as a fraction of the read's (the goal is at least 0.5); at the end the
// medians, the blocks found with a digest of all finds in order (equal digests:
// the same finds) and the peak resident memory. Warm the page cache
// first (cat FILE > /dev/null): the figures then compare the scan's own work
// with the kernel's copy of cached pages. The machine's other load moves both
// figures, which is why they are taken in turn and compared round by round.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"

namespace {

struct Times {
    double wall = 0;
    double user = 0;
    double system = 0;
};

double Seconds(const timeval& value) { return static_cast<double>(value.tv_sec) + value.tv_usec / 1e6; }

template <typename Work>
Times Measure(Work&& work) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    return {std::chrono::duration<double>(end - start).count(), Seconds(after.ru_utime) - Seconds(before.ru_utime),
            Seconds(after.ru_stime) - Seconds(before.ru_stime)};
}

// Reads the file from front to back as cat does; false when it cannot be opened.
bool ReadWholeFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static std::vector<char> buffer(128 * 1024);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
    return true;
}

// A digest of what the scan found, in order: equal digests from two builds
// mean the same blocks and nodes were found in the same order.
std::uint64_t DigestOfFinds(pst::CDeletedItemScanner& scanner) {
    std::uint64_t digest = 1469598103934665603ull;
    const auto mix = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i) {
            digest ^= (value >> (8 * i)) & 0xFF;
            digest *= 1099511628211ull;
        }
    };
    std::uint64_t bid = 0, offset = 0;
    std::uint16_t size = 0;
    scanner.found_blocks.BeginRead();
    while (scanner.found_blocks.GetNext(bid, offset, size)) {
        mix(bid);
        mix(offset);
        mix(size);
    }
    for (pst::FoundNodeLists* lists : {&scanner.folders, &scanner.messages}) {
        std::uint64_t nid = 0, data = 0, sub = 0, parent = 0;
        std::uint8_t flag = 0;
        lists->BeginRead();
        while (lists->GetNext(nid, data, sub, parent, flag)) {
            mix(nid);
            mix(data);
            mix(sub);
            mix(parent);
            mix(flag);
        }
    }
    return digest;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    std::vector<double> ratios, scan_walls, read_walls, scan_cpu;
    std::uint64_t blocks = 0, size = 0, digest = 0;
    std::printf("round  read_s  read_cpu  scan_s  scan_user  scan_sys  scan/read\n");
    for (int round = 0; round < rounds; ++round) {
        bool readable = true;
        const Times read = Measure([&] { readable = ReadWholeFile(path); });
        if (!readable) {
            std::fprintf(stderr, "cannot open %s\n", path);
            return 1;
        }
        auto session = std::make_unique<pst::CPstRecovery>(std::filesystem::path{});
        if (!session->OpenSourceFile(path)) {
            std::fprintf(stderr, "cannot open %s as a personal-folder file\n", path);
            return 1;
        }
        size = session->reader.source_file.Size();
        const Times scan = Measure([&] { session->scanner.ScanFile(); });
        blocks = session->scanner.found_blocks.GetCount();
        digest = DigestOfFinds(session->scanner);
        const double ratio = scan.wall > 0 ? read.wall / scan.wall : 0;
        std::printf("%5d  %6.3f  %8.3f  %6.3f  %9.3f  %8.3f  %9.2f\n", round + 1, read.wall, read.user + read.system,
                    scan.wall, scan.user, scan.system, ratio);
        ratios.push_back(ratio);
        scan_walls.push_back(scan.wall);
        read_walls.push_back(read.wall);
        scan_cpu.push_back(scan.user + scan.system);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("median: read %.3f s, scan %.3f s (%.0f MiB/s, CPU %.3f s), scan/read %.2f\n", Median(read_walls),
                Median(scan_walls), static_cast<double>(size) / 1048576.0 / Median(scan_walls), Median(scan_cpu),
                Median(ratios));
    std::printf("blocks found %llu (digest of the finds %016llx), peak resident %.1f MiB\n",
                static_cast<unsigned long long>(blocks), static_cast<unsigned long long>(digest),
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}

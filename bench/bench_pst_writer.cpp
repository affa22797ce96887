// Writing a large new personal-folder file: a synthetic store of many small
// items (100,000 by default) in a few folders (3 by default; 1 for one large
// folder), written as a save does, committed whenever a commit is due.
// Reports items per second, MB per second, the peak memory of the process,
// the speed of plainly writing the same number of bytes for comparison, and
// the commits: how many, their time, and the longest stretch between two
// (what a writer killed then would lose), in items and seconds.
//
//   bench_pst_writer [ITEMS] [FOLDER] [FOLDERS]
//                                   (FOLDER: where the files go; the system
//                                    temporary folder by default)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "writer/pst_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace w = pst::writer;

w::OutProperty Text(std::uint16_t id, const std::string& text) {
    w::OutProperty p;
    p.id = id;
    p.type = 0x001F;
    p.value.bytes = pst::Utf8ToUtf16Le(text);
    return p;
}

w::OutMessage SmallItem(int i) {
    w::OutMessage m;
    m.properties = {Text(0x001A, "IPM.Note"), Text(0x0037, "Synthetic item " + std::to_string(i)),
                    Text(0x0C1A, "Sender " + std::to_string(i % 97)), Text(0x0042, "Sender " + std::to_string(i % 97)),
                    Text(0x0065, "sender" + std::to_string(i % 97) + "@example.com"),
                    Text(0x1000, std::string(300 + i % 700, static_cast<char>('a' + i % 26)))};
    m.recipients.push_back({Text(0x3001, "Reader"), Text(0x3003, "reader@example.com"), Text(0x3002, "SMTP")});
    if (i % 10 == 0) {
        w::OutAttachment a;
        w::OutProperty data;
        data.id = 0x3701;
        data.type = 0x0102;
        data.value.bytes.assign(4000 + i % 5000, static_cast<std::uint8_t>(i));
        a.properties = {Text(0x3707, "file" + std::to_string(i) + ".bin"), data};
        m.attachments.push_back(std::move(a));
    }
    return m;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int items = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const int folder_count = argc > 3 ? std::max(1, std::min(3, std::atoi(argv[3]))) : 3;
    const std::filesystem::path file = folder / "bench_pst_writer.pst";
    const std::filesystem::path plain = folder / "bench_pst_writer.bin";

    const auto start = Clock::now();
    std::uint64_t size = 0;
    std::size_t commits = 0;
    double commit_seconds = 0;
    std::size_t longest_items = 0;
    double longest_seconds = 0;
    try {
        w::PstWriter writer(file, "Benchmark");
        const std::uint32_t folders[] = {writer.CreateFolder({"Inbox"}, w::FolderKind::Mail),
                                         writer.CreateFolder({"Inbox", "Archive"}, w::FolderKind::Mail),
                                         writer.CreateFolder({"Sent Items"}, w::FolderKind::Mail)};
        writer.Commit();
        auto committed_at = Clock::now();
        for (int i = 0; i < items; ++i) {
            writer.AddMessage(folders[i % folder_count], SmallItem(i));
            if (!writer.CommitDue()) continue;
            longest_items = std::max(longest_items, writer.MessageCount() - writer.CommittedMessageCount());
            writer.Commit();
            longest_seconds = std::max(longest_seconds, Seconds(committed_at));
            committed_at = Clock::now();
        }
        longest_items = std::max(longest_items, writer.MessageCount() - writer.CommittedMessageCount());
        longest_seconds = std::max(longest_seconds, Seconds(committed_at));
        writer.Close();
        size = writer.Size();
        commits = writer.CommitCount();
        commit_seconds = std::chrono::duration<double>(writer.CommitTime()).count();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    const double write_seconds = Seconds(start);

    // The same number of bytes written plainly, in 1 MiB pieces.
    const auto copy_start = Clock::now();
    {
        std::ofstream out(plain, std::ios::binary | std::ios::trunc);
        const std::vector<char> chunk(1 << 20, 'x');
        for (std::uint64_t done = 0; done < size; done += chunk.size()) {
            out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - done)));
        }
        out.flush();
    }
    const double copy_seconds = Seconds(copy_start);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double mb = static_cast<double>(size) / (1 << 20);
    std::printf("items %d, file %.1f MB, %.2f s\n", items, mb, write_seconds);
    std::printf("items/s %.0f, MB/s %.1f (plain writing of the same bytes: %.1f MB/s)\n", items / write_seconds,
                mb / write_seconds, mb / copy_seconds);
    std::printf("commits %zu taking %.2f s; longest between two: %zu items, %.2f s\n", commits, commit_seconds,
                longest_items, longest_seconds);
    std::printf("peak memory %.1f MB\n", usage.ru_maxrss / 1024.0);
    std::printf("file: %s\n", file.c_str());
    std::filesystem::remove(plain);
    return 0;
}

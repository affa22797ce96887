// Writing an Outlook Express store as a save does: a few thousand messages
// (3000 by default, about 4 KB each) into ten folders, each streamed in
// 512-byte pieces, committed and marked unread. Reports messages per second,
// MB per second and the peak memory of the process.
//
//   bench_dbx_writer [MESSAGES] [FOLDER]   (FOLDER: where the store goes; the
//                                            system temporary folder by default)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/saving/oe_store_writer.h"
#include "writer/dbx_store.h"

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::atol(argv[1]) : 3000;
    const std::filesystem::path base = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    const auto folder = base / ("bench_dbx_" + std::to_string(::getpid()));
    constexpr int kFolders = 10;

    std::string body;
    while (body.size() < 4000) body += "A line of a recovered message body, as plain text.\r\n";
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t bytes = 0;
    {
        pst::DbxStore store(folder);
        pst::OeStoreWriter target(store);
        if (!target.CreateOeStore()) {
            std::fprintf(stderr, "%s\n", target.Report().message.c_str());
            return 1;
        }
        for (int f = 0; f < kFolders; ++f) {
            target.CreateOeFolderPath("Mailbox\\Folder " + std::to_string(f) + "\\", pst::kOeRootFolder);
            for (long i = f; i < messages; i += kFolders) {
                const std::string m = "From: sender" + std::to_string(i) + "@example.com\r\nTo: you@example.com\r\n"
                                      "Subject: message " + std::to_string(i) +
                                      "\r\nDate: Tue, 1 Jul 2003 10:52:37 +0200\r\n\r\n" + body;
                pst::MemoryByteSource source(std::vector<std::uint8_t>(m.begin(), m.end()));
                target.OePutMessage(source);
                bytes += m.size();
            }
        }
        target.Close();
        if (target.Report().messages_failed) std::fprintf(stderr, "%d messages failed\n", target.Report().messages_failed);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("messages: %ld in %.3f s: %.0f messages/s, %.1f MB/s, peak memory %.1f MB\n", messages, seconds,
                messages / seconds, bytes / seconds / 1e6, usage.ru_maxrss / 1024.0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}

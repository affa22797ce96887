// Writing item files (.msg) as the engine program does for a save: a few
// thousand small messages (5000 by default: a subject, a 1 KB body, two
// recipients and a 2 KB attachment) into one folder, each file unnamed until
// it is whole. "held" builds each file in memory and writes it in one piece
// (the writer's choice for a message whose values are in memory);
// "streamed" keeps the attachment in a file, which makes the writer stream
// the compound file through libgsf's file output as a large message is.
// Reports files per second and the processor time per file.
//
//   bench_msg_writer [MESSAGES] [held|streamed] [FOLDER]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/destination_folder.h"
#include "platform/utf16.h"
#include "writer/msg_writer.h"

namespace {

pst::writer::OutProperty BenchText(std::uint16_t id, const std::string& text) {
    pst::writer::OutProperty p;
    p.id = id;
    p.type = 0x001F;
    p.value.bytes = pst::Utf8ToUtf16Le(text);
    return p;
}

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const long messages = argc > 1 ? std::atol(argv[1]) : 5000;
    const bool streamed = argc > 2 && std::string(argv[2]) == "streamed";
    const fs::path base = argc > 3 ? argv[3] : fs::temp_directory_path();
    const fs::path folder_path = base / ("bench_msg_" + std::to_string(::getpid()));
    std::error_code error;
    const auto folder = pst::DestinationFolder::Open(folder_path, error);
    if (!folder) {
        std::fprintf(stderr, "%s: %s\n", folder_path.c_str(), error.message().c_str());
        return 1;
    }
    std::string body;
    while (body.size() < 1000) body += "A line of a recovered message body, as plain text.\r\n";
    const std::vector<std::uint8_t> data(2048, 0x5A);
    const fs::path value_file = folder_path / ".value";
    std::ofstream(value_file, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());

    const double cpu_start = ProcessorSeconds();
    const auto start = std::chrono::steady_clock::now();
    long failed = 0;
    for (long i = 0; i < messages; ++i) {
        pst::writer::OutMessage message;
        message.properties = {BenchText(0x001A, "IPM.Note"), BenchText(0x0037, "message " + std::to_string(i)),
                              BenchText(0x1000, body), BenchText(0x0C1F, "sender@example.com")};
        for (const char* address : {"you@example.com", "them@example.com"}) {
            message.recipients.push_back({BenchText(0x3001, address), BenchText(0x3003, address)});
        }
        pst::writer::OutAttachment attachment;
        attachment.properties = {BenchText(0x3707, "data.bin")};
        pst::writer::OutProperty value;
        value.id = 0x3701;
        value.type = 0x0102;
        if (streamed) {
            value.value.file = value_file;
        } else {
            value.value.bytes = data;
        }
        attachment.properties.push_back(std::move(value));
        message.attachments.push_back(std::move(attachment));
        if (!pst::writer::WriteMsgFile(message, *folder, std::to_string(i) + ".msg").ok) ++failed;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessorSeconds() - cpu_start;
    std::printf("%s: %ld files in %.3f s: %.0f files/s, %.1f us of processor time per file%s\n",
                streamed ? "streamed" : "held in memory", messages, seconds, messages / seconds,
                cpu / messages * 1e6, failed ? ", some failed" : "");
    fs::remove_all(folder_path, error);
    return failed ? 1 : 0;
}

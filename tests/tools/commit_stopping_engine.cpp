// The engine program with a stop inside: started as the engine is (a title
// argument, the channel on descriptor 3), it serves the program as the real
// engine does and kills itself with SIGKILL at one step of one commit
// (writer::SetCommitStepHook), as an engine killed there ends:
//   STOPPING_ENGINE_STEP     begun, pages, maps or header (writer::CommitStep)
//   STOPPING_ENGINE_COMMIT   which commit of the engine's file, 1 for the
//                            first (the one its open makes); 1 when unset
//   STOPPING_ENGINE_START    which start of the engine stops (a split
//                            starts one per file), counted in the file
//                            STOPPING_ENGINE_COUNTER; 1 when unset
// With STOPPING_ENGINE_SIZE set, every store size it tells is that many
// bytes, so that the program splits its output after every item.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "export/engine_client/engine_channel.h"
#include "export/engine_client/engine_protocol.h"
#include "export/engine_client/pst_engine_client.h"
#include "support/write_all.h"
#include "tools/pst_engine/engine_server.h"
#include "writer/ndb_writer.h"

namespace {

using pst::testing::WriteAll;

pst::writer::CommitStep stop_step = pst::writer::CommitStep::kBegun;
long stop_commit = 1;
long commits_begun = 0;

void StopAtStep(pst::writer::CommitStep step) {
    if (step == pst::writer::CommitStep::kBegun) ++commits_begun;
    if (step == stop_step && commits_begun == stop_commit) ::kill(::getpid(), SIGKILL);
}

long NumberFromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

// This start's number: the counter file grows by a byte per start.
long ThisStart() {
    const char* counter = std::getenv("STOPPING_ENGINE_COUNTER");
    if (counter == nullptr || *counter == '\0') return 1;
    const int fd = ::open(counter, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    struct stat status {};
    const bool counted = ::write(fd, "s", 1) == 1 && ::fstat(fd, &status) == 0;
    ::close(fd);
    return counted ? static_cast<long>(status.st_size) : 1;
}

// Passes frames between the program (descriptor 3) and the server's end,
// each store size the server tells changed to size.
void PassFramesTelling(std::uint64_t size, int server_end) {
    const int program = pst::kEngineChannelFd;
    pst::EngineFrameReader replies;
    std::vector<std::uint8_t> buffer(65536);
    pollfd fds[2] = {{program, POLLIN, 0}, {server_end, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(program, buffer.data(), buffer.size());
            if (n <= 0 || !WriteAll(server_end, {buffer.data(), static_cast<std::size_t>(n)})) return;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(server_end, buffer.data(), buffer.size());
            if (n <= 0) return;
            replies.Feed({buffer.data(), static_cast<std::size_t>(n)});
            while (auto frame = replies.Next()) {
                if (frame->code == pst::kEngineReplyStoreSize) frame->payload = pst::EncodeEngineStoreSizeReply(size);
                if (!WriteAll(program, pst::EncodeEngineFrame(frame->code, frame->payload))) return;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], "<GUID>", 6) != 0) {
        std::fprintf(stderr, "commit_stopping_engine is started as the engine is\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    const char* step = std::getenv("STOPPING_ENGINE_STEP");
    const std::string_view step_name = step != nullptr ? step : "";
    if (step_name == "begun") stop_step = pst::writer::CommitStep::kBegun;
    else if (step_name == "pages") stop_step = pst::writer::CommitStep::kPagesWritten;
    else if (step_name == "maps") stop_step = pst::writer::CommitStep::kMapsWritten;
    else if (step_name == "header") stop_step = pst::writer::CommitStep::kHeaderWritten;
    else {
        std::fprintf(stderr, "commit_stopping_engine: STOPPING_ENGINE_STEP is begun, pages, maps or header\n");
        return 2;
    }
    stop_commit = NumberFromEnvironment("STOPPING_ENGINE_COMMIT", 1);
    if (ThisStart() == NumberFromEnvironment("STOPPING_ENGINE_START", 1)) pst::writer::SetCommitStepHook(StopAtStep);

    const char* size = std::getenv("STOPPING_ENGINE_SIZE");
    if (size == nullptr || *size == '\0') {
        pst::EngineChannel channel(pst::kEngineChannelFd);
        pst::engine_process::EngineServer server(channel);
        server.Run();
        return 0;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 2;
    std::thread serving([server_end = ends[1]] {
        pst::EngineChannel channel(server_end);
        pst::engine_process::EngineServer server(channel);
        server.Run();
    });
    PassFramesTelling(std::strtoull(size, nullptr, 10), ends[0]);
    ::close(ends[0]);
    serving.join();
    return 0;
}

// Stands between the program and the real engine program to kill the engine
// in the middle of a save: started as the engine is (a title argument, the
// channel on descriptor 3), it starts $KILLING_ENGINE_REAL the same way and
// passes every frame both ways. When the program sends its item command
// number $KILLING_ENGINE_AFTER + 1, the command is passed on and the engine
// is killed with SIGKILL two milliseconds later (while it writes that
// item), and the channel to the program is closed, as when the engine dies
// by itself.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "export/engine_client/engine_protocol.h"
#include "export/engine_client/pst_engine_client.h"
#include "support/write_all.h"

using pst::testing::WriteAll;

int main(int argc, char** argv) {
    const char* real = std::getenv("KILLING_ENGINE_REAL");
    const char* after_text = std::getenv("KILLING_ENGINE_AFTER");
    if (argc != 2 || real == nullptr || after_text == nullptr) {
        std::fprintf(stderr, "killing_engine: KILLING_ENGINE_REAL and KILLING_ENGINE_AFTER are needed\n");
        return 2;
    }
    const unsigned long after = std::strtoul(after_text, nullptr, 10);
    ::signal(SIGPIPE, SIG_IGN);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 2;
    const pid_t engine = ::fork();
    if (engine < 0) return 2;
    if (engine == 0) {
        ::dup2(ends[1], pst::kEngineChannelFd);
        ::close(ends[0]);
        ::close(ends[1]);
        char* args[] = {const_cast<char*>(real), argv[1], nullptr};
        ::execv(real, args);
        _exit(127);
    }
    ::close(ends[1]);
    const int program = pst::kEngineChannelFd;
    const int to_engine = ends[0];

    pst::EngineFrameReader commands;
    unsigned long items = 0;
    std::vector<std::uint8_t> buffer(65536);
    pollfd fds[2] = {{program, POLLIN, 0}, {to_engine, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(program, buffer.data(), buffer.size());
            if (n <= 0) break;
            const std::span<const std::uint8_t> bytes(buffer.data(), static_cast<std::size_t>(n));
            if (!WriteAll(to_engine, bytes)) break;
            commands.Feed(bytes);
            bool kill_now = false;
            while (auto frame = commands.Next()) {
                if (frame->code == pst::kEngineCmdPutItem && ++items > after) kill_now = true;
            }
            if (kill_now) {
                // A moment for the engine to be inside the item.
                ::usleep(2000);
                ::kill(engine, SIGKILL);
                ::waitpid(engine, nullptr, 0);
                return 0;
            }
        }
        if (fds[1].revents != 0) {
            const ssize_t n = ::read(to_engine, buffer.data(), buffer.size());
            if (n <= 0) break;
            if (!WriteAll(program, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)))) break;
        }
    }
    ::close(to_engine);
    ::waitpid(engine, nullptr, 0);
    return 0;
}

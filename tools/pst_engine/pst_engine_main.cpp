// The engine process: started by the program with one argument, its title
// "<GUID>{...}", and its end of the channel as descriptor 3. It serves the
// program's commands until the channel closes or it is asked to end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "export/engine_client/pst_engine_client.h"
#include "tools/pst_engine/engine_server.h"

int main(int argc, char** argv) {
    if (argc != 2 || std::strncmp(argv[1], "<GUID>", 6) != 0) {
        std::fprintf(stderr, "pst-engine is started by the recovery program, not by hand\n");
        return 2;
    }
    struct stat channel_status {};
    if (::fstat(pst::kEngineChannelFd, &channel_status) != 0 || !S_ISSOCK(channel_status.st_mode)) {
        std::fprintf(stderr, "pst-engine: no channel to the recovery program\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // A file-size limit fails the write (the PST is then cut back to its last
    // commit) instead of killing the engine mid-write.
    ::signal(SIGXFSZ, SIG_IGN);
    pst::EngineChannel channel(pst::kEngineChannelFd);
    pst::engine_process::EngineServer server(channel);
    const bool closed = server.Run();
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker looks at the memory left at a normal end.
    (void)closed;
#else
    if (closed) {
        // The close is answered: the PST file is closed and every item's
        // file named and closed. What the destructors would do (join the idle
        // writing threads, free the memory piece by piece) the system does
        // faster as the process ends.
        std::fflush(nullptr);
        ::_exit(0);
    }
#endif
    return 0;
}

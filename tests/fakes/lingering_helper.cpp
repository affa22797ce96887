// Stands in for a helper program that is slow to end (the engine, the print
// helper, the PDF converter): started through a link named after the helper,
// it runs the program of that name in $LINGERING_HELPER_FOLDER with the same
// arguments, standard descriptors and engine channel, and once that program
// has ended it stays until the test lets it go: until a file named after
// its process id appears in $LINGERING_HELPER_RELEASE. It then makes
// "<pid>.ended" there and ends with the program's exit status, so that a
// test can tell a wrapper that ended by itself from one that was killed. It
// keeps no descriptor of the program's: the caller sees the program's
// channel close when the program ends. While it lingers its name
// (/proc/PID/comm) is "lingering", so a test can tell that phase from the
// one where the program still runs.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const char* folder = std::getenv("LINGERING_HELPER_FOLDER");
    const char* release_text = std::getenv("LINGERING_HELPER_RELEASE");
    if (argc < 1 || folder == nullptr || release_text == nullptr) {
        std::fprintf(stderr, "lingering_helper: LINGERING_HELPER_FOLDER and LINGERING_HELPER_RELEASE are needed\n");
        return 2;
    }
    std::string program = (std::filesystem::path(folder) / std::filesystem::path(argv[0]).filename()).string();
    std::vector<char*> args{program.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return 2;
    if (child == 0) {
        ::execv(program.c_str(), args.data());
        _exit(127);
    }
    // Only the standard error stays: the channels are the program's alone.
    for (int fd = 0; fd < 1024; ++fd) {
        if (fd != 2) ::close(fd);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::prctl(PR_SET_NAME, "lingering", 0, 0, 0);
    const std::filesystem::path release = std::filesystem::path(release_text) / std::to_string(::getpid());
    while (!std::filesystem::exists(release)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::FILE* ended = std::fopen((release.string() + ".ended").c_str(), "w");
    if (ended != nullptr) std::fclose(ended);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

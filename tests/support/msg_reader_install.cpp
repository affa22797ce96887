/*
 * Installs the npm MSG reader under a prefix, making test processes that run at once wait on an
 * exclusive flock of a lock file, and takes the package's package.json as the sign that an install
 * is done.
 */
#include "support/msg_reader_install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/run_program.h"

namespace pst::testing {

bool EnsureMsgReader(const std::filesystem::path& npm_prefix, std::string& why) {
    const auto package = npm_prefix / "node_modules" / "@kenjiuno" / "msgreader" / "package.json";
    std::filesystem::create_directories(npm_prefix);
    const int lock = open((npm_prefix / ".install-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        why = "cannot lock " + npm_prefix.string();
        if (lock >= 0) close(lock);
        return false;
    }
    // Checked only once the lock is held, so a process that waited sees an install another one has
    // just finished.
    bool ok = std::filesystem::exists(package);
    if (!ok) {
        const auto run = RunProgram({"npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix",
                                     npm_prefix.string(), kMsgReaderPackage});
        ok = run.exit_code == 0 && std::filesystem::exists(package);
        if (!ok) why = "npm install " + std::string(kMsgReaderPackage) + " failed: " + run.out + run.err;
    }
    close(lock);
    return ok;
}

}  // namespace pst::testing

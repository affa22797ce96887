/*
 * Starts the engine program as a child process, passes it the child end of a socket pair on
 * descriptor kEngineChannelFd, and exchanges framed records with it through channel_. Each command
 * waits in AwaitResult for the result carrying its own command code. Failure replies set
 * last_failure_ along the way, and any other reply goes to the reply handler. Two pieces of state
 * stand between calls: start_pending_, for an unanswered open-store command, and posted_items_,
 * for unanswered item posts. Both are drained before anything else is sent. Any channel failure
 * goes through EngineVanished, which resets that state and reaps the child.
 */
#include "export/engine_client/pst_engine_client.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/guid.h"

extern char** environ;

namespace pst {
namespace {

constexpr char kTitlePrefix[] = "<GUID>";

}  // namespace

std::filesystem::path DefaultEngineProgramPath() {
    std::error_code error;
    // If the link cannot be read, the bare program name is returned and is resolved against the
    // current directory by access and posix_spawn.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return kEngineProgramName;
    return self.parent_path() / kEngineProgramName;
}

CPstEngineClient::CPstEngineClient(std::filesystem::path program) : program_(std::move(program)) {}

CPstEngineClient::~CPstEngineClient() { Close(); }

bool CPstEngineClient::Start(const std::string& output_folder, const std::string& pst_file_name) {
    return Launch(output_folder, pst_file_name) && AwaitStart();
}

bool CPstEngineClient::Launch(const std::string& output_folder, const std::string& pst_file_name) {
    // Ends and reaps any engine of this client before child_, channel_ and title_ are replaced.
    Close();
    title_ = kTitlePrefix + GuidToText(NewGuid());
    last_failure_.clear();
    // Encoded before any process exists, so a text too long for its field fails without spawning
    // anything.
    const auto record = EncodeEngineOpenRecord(EngineOpenRecord{output_folder, pst_file_name, {}, {}, 0});
    if (!record) {
        last_failure_ = "the output path is too long for the engine: " + output_folder + pst_file_name;
        return false;
    }
    if (::access(program_.c_str(), X_OK) != 0) {
        last_failure_ = "the engine program " + program_.string() + " cannot be run: " + std::strerror(errno);
        return false;
    }

    int ends[2];
    // Close-on-exec keeps both ends out of the child; only the dup2 below gives the engine its
    // end, because dup2 clears that flag on the target descriptor.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        last_failure_ = std::string("no channel to the engine: ") + std::strerror(errno);
        return false;
    }
    int child_end = ends[1];
    if (child_end == kEngineChannelFd) {
        // dup2 onto itself would keep close-on-exec set.
        child_end = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kEngineChannelFd + 1);
        ::close(ends[1]);
        if (child_end < 0) {
            last_failure_ = std::string("no channel to the engine: ") + std::strerror(errno);
            ::close(ends[0]);
            return false;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, child_end, kEngineChannelFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // The engine starts with no signals blocked, whatever this process blocks.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    std::string program = program_.string();
    std::string argument = title_;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(child_end);
    // child_end is already closed here in both outcomes, so the engine holds the only copy of its
    // end and its exit ends the channel for Receive.
    if (spawned != 0) {
        last_failure_ = "the engine program " + program + " cannot be started: " + std::strerror(spawned);
        ::close(ends[0]);
        return false;
    }
    child_ = pid;
    channel_.Adopt(ends[0]);
    // A failed send counts as a vanished engine: it is reaped and last_failure_ names how it
    // ended.
    if (!channel_.Send(kEngineCmdOpenStore, *record)) {
        EngineVanished();
        return false;
    }
    start_pending_ = true;
    return true;
}

bool CPstEngineClient::AwaitStart() {
    // The flag is cleared before waiting. A second call after Launch therefore reports only
    // IsRunning, not the open-store result again.
    if (!std::exchange(start_pending_, false)) return IsRunning();
    return AwaitResult(kEngineCmdOpenStore);
}

bool CPstEngineClient::SendCommand(std::uint32_t command, std::span<const std::uint8_t> record) {
    if (start_pending_ && !AwaitStart()) return false;
    // The results of items posted before go unheard here: whoever posts
    // items awaits them before anything else is sent.
    while (ItemPosted()) AwaitItem();
    if (!IsRunning()) return false;
    last_failure_.clear();
    if (!channel_.Send(command, record)) {
        EngineVanished();
        return false;
    }
    return AwaitResult(command);
}

bool CPstEngineClient::AwaitResult(std::uint32_t command) {
    while (true) {
        // An empty frame means the channel broke or the engine closed it.
        auto frame = channel_.Receive(while_waiting_);
        if (!frame) {
            EngineVanished();
            return false;
        }
        if (frame->code == kEngineReplyResult) {
            const auto result = DecodeEngineResultReply(frame->payload);
            // A result that does not decode, or that belongs to another command, is dropped and
            // the wait goes on.
            if (!result || result->command != command) continue;
            // A nonzero result means the engine took the command. A zero result keeps the reason
            // from a failure reply that came before it, or else gets a generic text.
            if (result->result != 0) {
                last_failure_.clear();
                return true;
            }
            if (last_failure_.empty()) last_failure_ = "the engine refused the command";
            return false;
        }
        if (frame->code == kEngineReplyFailure) {
            // A failure reply does not end the wait; it only supplies the reason for the result
            // that follows.
            if (const auto reason = DecodeEngineFailureReply(frame->payload)) last_failure_ = *reason;
            continue;
        }
        if (reply_handler_) reply_handler_(frame->code, frame->payload);
    }
}

bool CPstEngineClient::PostItem(const std::string& work_folder, const std::string& target, std::int32_t type) {
    const auto record = EncodeEngineItemRecord(EngineItemRecord{work_folder, target, type});
    // The record is checked first, so a text that does not fit fails even while the engine is
    // down.
    if (!record || (start_pending_ && !AwaitStart()) || !IsRunning()) return false;
    last_failure_.clear();
    if (!channel_.Send(kEngineCmdPutItem, *record)) {
        // The answers to the items posted before may still be waiting in the
        // channel: they are read first, and the engine counts as gone after.
        if (posted_items_ == 0) {
            EngineVanished();
        } else {
            vanish_after_posted_ = true;
        }
        return false;
    }
    ++posted_items_;
    return true;
}

bool CPstEngineClient::AwaitItem() {
    // The engine is gone, so no posted result can come; the count is dropped and false is
    // returned.
    if (!IsRunning()) posted_items_ = 0;
    if (posted_items_ == 0) return false;
    --posted_items_;
    const bool taken = AwaitResult(kEngineCmdPutItem);
    // The deferred vanish applies only after the last posted result has been read. IsRunning
    // guards the case where AwaitResult already found the engine gone.
    if (posted_items_ == 0 && std::exchange(vanish_after_posted_, false) && IsRunning()) EngineVanished();
    return taken;
}

bool CPstEngineClient::SendFolder(const std::string& folder_path, std::int32_t folder_kind) {
    std::string path = folder_path;
    // For example, "All AddressBook Contacts\Friends" is sent as "All AddressBook Contacts\".
    if (path.starts_with(kAddressBookContactsFolder)) path = std::string(kAddressBookContactsFolder) + "\\";
    const auto record = EncodeEngineFolderRecord(EngineFolderRecord{path, folder_kind});
    return record && SendCommand(kEngineCmdSelectFolder, *record);
}

bool CPstEngineClient::SendItem(const std::string& work_folder, const std::string& target, std::int32_t type) {
    const auto record = EncodeEngineItemRecord(EngineItemRecord{work_folder, target, type});
    return record && SendCommand(kEngineCmdPutItem, *record);
}

bool CPstEngineClient::Close() {
    // Pending results are read first so that the close result is the next result on the channel.
    if (start_pending_) AwaitStart();
    while (ItemPosted()) AwaitItem();
    // Reaps an engine left ending by an earlier Close before this client's own is checked.
    AwaitEnded();
    if (!IsRunning()) return true;
    bool answered = false;
    bool closed = false;
    if (channel_.Send(kEngineCmdClose, {})) {
        // Replies still on their way are delivered; the result (or the end
        // of the channel) says the engine is done.
        while (auto frame = channel_.Receive(while_waiting_)) {
            if (frame->code == kEngineReplyResult) {
                const auto result = DecodeEngineResultReply(frame->payload);
                answered = result && result->command == kEngineCmdClose;
                // An engine that answers with result 0 counts as answered but not closed: it is
                // still left to end by itself.
                closed = answered && result->result != 0;
                break;
            }
            if (reply_handler_) reply_handler_(frame->code, frame->payload);
        }
    }
    channel_.Close();
    // An answered engine is parked in ending_child_ and reaped later by AwaitEnded, the next
    // Launch or the destructor. Any other engine is waited for now.
    if (answered) {
        ending_child_ = std::exchange(child_, -1);
    } else {
        ReapChild(std::exchange(child_, -1));
    }
    return closed;
}

void CPstEngineClient::AwaitEnded() { ReapChild(std::exchange(ending_child_, -1)); }

void CPstEngineClient::EngineVanished() {
    start_pending_ = false;
    posted_items_ = 0;
    vanish_after_posted_ = false;
    channel_.Close();
    // child_ is reset before the handler runs, so IsRunning is already false inside it.
    const std::string how = ReapChild(std::exchange(child_, -1));
    last_failure_ = "the engine process ended" + (how.empty() ? std::string() : " (" + how + ")");
    if (vanished_handler_) vanished_handler_();
}

std::string CPstEngineClient::ReapChild(pid_t pid) {
    // -1 marks no child, so there is nothing to wait for and no text.
    if (pid <= 0) return {};
    int status = 0;
    const auto how = [&status] {
        if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
        return std::string();
    };
    // Its channel is gone: it answered its close, or it is ending. It is
    // waited for until it has ended by itself, the window's events running
    // meanwhile: a loaded machine may take seconds to let an engine's memory
    // go, and a kill would hide the status that tells why it ended. Only a
    // caller that gives up the wait ends it.
    const auto slice = std::chrono::milliseconds(give_up_ ? 100 : 60000);
    while (!AwaitChildEnd(pid, std::chrono::steady_clock::now() + slice, while_waiting_)) {
        if (give_up_ && give_up_()) {
            ::kill(pid, SIGKILL);
            break;
        }
    }
    // After the SIGKILL above, the collected status reads "killed by signal 9".
    return CollectChild(pid, status, while_waiting_) ? how() : std::string();
}

}  // namespace pst

// The sending side of the engine process (tools/pst_engine): starts the program
// with an argument vector, hands it one end of a socket pair as descriptor 3,
// and sends it the command records of export/engine_client/engine_protocol.h. Every command
// waits for the engine's result; the replies the engine sends meanwhile (the
// PST size, a new PST file's name) go to the reply handler before the
// command returns. An item may also be posted without waiting (PostItem):
// its result is then awaited with AwaitItem, so the program can prepare the
// next item while the engine writes this one. Every other command, and
// Close, waits for a posted item first.
//
// An engine that exits or closes its channel is noticed once: the vanished
// handler runs, the child is reaped, and every later command fails at once
// until the next Start.
//
// An engine that answered its close has closed and named every file it
// wrote and ends by itself; what is left of its end (the system freeing its
// memory) overlaps what the caller does next, and it is reaped at the next
// launch, by AwaitEnded or when the client goes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "export/engine_client/engine_channel.h"

namespace pst {

// The engine program's file name, in the folder of our own executable.
inline constexpr char kEngineProgramName[] = "pst-engine";
// The descriptor on which the engine process finds its end of the channel.
inline constexpr int kEngineChannelFd = 3;
// The folder every sub-folder of which is sent as the folder itself.
inline constexpr char kAddressBookContactsFolder[] = "All AddressBook Contacts";

// The folder of the running program followed by kEngineProgramName.
std::filesystem::path DefaultEngineProgramPath();

class CPstEngineClient {
public:
    using ReplyHandler = std::function<void(std::uint32_t code, std::span<const std::uint8_t> record)>;

    explicit CPstEngineClient(std::filesystem::path program = DefaultEngineProgramPath());
    // Closes a running engine process.
    virtual ~CPstEngineClient();
    CPstEngineClient(const CPstEngineClient&) = delete;
    CPstEngineClient& operator=(const CPstEngineClient&) = delete;

    void SetReplyHandler(ReplyHandler handler) { reply_handler_ = std::move(handler); }
    // Called every few milliseconds while a command's result is awaited (the
    // window runs its pending events there); may be empty.
    void SetWhileWaiting(std::function<void()> while_waiting) { while_waiting_ = std::move(while_waiting); }
    void SetVanishedHandler(std::function<void()> handler) { vanished_handler_ = std::move(handler); }
    // Asked every tenth of a second while an engine whose channel is gone
    // (it answered its close, or it is ending) is waited for: true kills it
    // (the user stopped the wait). Empty: the wait lasts until it has ended,
    // however long a busy machine takes; no clock ends it.
    void SetGiveUpWaiting(std::function<bool()> give_up) { give_up_ = std::move(give_up); }

    // Closes any engine of this client, launches a new one with a new title
    // and sends command 1124 with the two texts (empty when the save writes
    // no PST file). False when the program is missing, cannot be started, a
    // text does not fit its field or the engine refuses the command.
    bool Start(const std::string& output_folder, const std::string& pst_file_name);
    // The same without waiting for the result of command 1124: the engine
    // starts while the caller goes on. AwaitStart, or any later command,
    // waits for it. False when the program is missing, cannot be started
    // or a text does not fit its field.
    bool Launch(const std::string& output_folder, const std::string& pst_file_name);
    // The result of the launch's command 1124 (true when the engine took
    // it); after that, whether the engine runs.
    bool AwaitStart();
    // Sends one record and waits for its result; true when the engine took it.
    bool SendCommand(std::uint32_t command, std::span<const std::uint8_t> record);
    // Command 1125: a path below "All AddressBook Contacts" is sent as that
    // folder itself.
    bool SendFolder(const std::string& folder_path, std::int32_t folder_kind);
    // Command 1126.
    bool SendItem(const std::string& work_folder, const std::string& target, std::int32_t type);
    // Command 1126 without waiting for its result, behind the items posted
    // before it (the caller bounds how many); false when it could not be
    // sent (nothing is posted then).
    bool PostItem(const std::string& work_folder, const std::string& target, std::int32_t type);
    // The result of the earliest posted item (true when the engine took
    // it); false when none is posted or the engine went away meanwhile.
    bool AwaitItem();
    bool ItemPosted() const { return posted_items_ != 0; }
    // Asks the engine to end; the title stays. True when the engine
    // answered that it closed its PST file cleanly (or none was running).
    // An engine that answered is left to end (see above); one that did not
    // (its channel broke) is waited for until it has ended.
    bool Close();
    // Waits for an engine that answered its close to end, and reaps it.
    void AwaitEnded();

    // Why the last command (or Start) failed, as the engine told it (what
    // failed, the path, the system's words) or as this side saw it (the
    // program missing, the engine ended); empty after a command that worked.
    const std::string& LastFailure() const { return last_failure_; }

    // "<GUID>" and the braced GUID of the latest start; empty before it.
    const std::string& Title() const { return title_; }
    bool IsRunning() const { return child_ > 0; }

private:
    void EngineVanished();
    // Waits for the result of command; the replies before it go to the handler.
    bool AwaitResult(std::uint32_t command);
    // Waits for the child pid to end and reaps it; how it ended ("exit
    // status 1", "killed by signal 9").
    std::string ReapChild(pid_t pid);

    std::filesystem::path program_;
    std::string title_;
    EngineChannel channel_;
    pid_t child_ = -1;
    // An engine that answered its close and has not been reaped yet.
    pid_t ending_child_ = -1;
    // The launch's command 1124 has not been answered yet.
    bool start_pending_ = false;
    // Items posted and not yet answered (the engine answers in order).
    std::size_t posted_items_ = 0;
    // A post failed behind items still awaited: the engine is gone once they are.
    bool vanish_after_posted_ = false;
    std::string last_failure_;
    ReplyHandler reply_handler_;
    std::function<void()> while_waiting_;
    std::function<void()> vanished_handler_;
    std::function<bool()> give_up_;
};

}  // namespace pst

// A stand-in for the engine process, driven by the client tests: it takes
// the channel on descriptor 3 as the real one does, appends every frame it
// receives (header and payload as they came) to $FAKE_ENGINE_LOG, writes its
// arguments to $FAKE_ENGINE_LOG.args, and answers by the script in
// $FAKE_ENGINE_MODE:
//   "normal"   results 1; a 1124 naming a PST file gets a reply 4
//              ("part<N>.pst", "Store <N>" for the N-th such open) and a
//              reply 6 (no items); before the result of each 1126 a reply 3
//              (4096 times the items seen so far) and a reply 6 (the items
//              so far committed)
//   "refuse"   results 0
//   "die-item" ends without a word on the first 1126
//   "die-second-item" ends without a word on the second 1126
//   "refuse-second-item" as "normal", but the second 1126 gets result 0
//   "die-at-close" as "normal", but ends without a word on the close
//   "refuse-folder" as "normal", but every 1125 gets result 0
//   "killed-writing-second-item" as "normal", but on the second 1126 it
//              leaves a partly written file under the hidden name the real
//              engine writes through (".<target name>.{GUID}") beside the
//              target and is killed (SIGKILL)
// With $FAKE_ENGINE_REASON set, every result 0 is preceded by a reply 5
// carrying that text, as the real engine tells why a command failed.
// With $FAKE_ENGINE_READ_LOG set, each 1126 appends a line to that file, as
// the real engine reads the item's files from the work folder: the subject
// of its "EmlFile.Eml", then "prop" or "no-prop" (whether the property file
// holds that subject in UTF-16), then "job" or "no-job" (the same for the
// job file). With $FAKE_ENGINE_READ_DELAY_MS as well, it waits that long
// before reading them, as a busy engine would while the next item is opened.
// With $FAKE_ENGINE_SIZES (sizes separated by commas, decimal or 0x hex) the
// reply 3 before the result of the n-th 1126 of this process carries the
// n-th size instead (the last one again when the list runs out). With
// $FAKE_ENGINE_WRITE_TARGETS set, a 1126 with a target writes a small file
// there, as the real engine writes its output.
// $FAKE_ENGINE_COMMIT_EVERY=n sends the reply 6 only after every n-th 1126
// (and before the result of a close); $FAKE_ENGINE_DIE_AT=n ends without a
// word on the n-th 1126.
// With $FAKE_ENGINE_ONE_OPEN naming a file, the first 1124 of all the
// processes makes that file and every later one is refused (a restart after
// a split that fails).
// With $FAKE_ENGINE_MESSAGE_COPIES naming a folder, each 1126 copies the
// "EmlFile.Eml" it was given there as "<n>.eml" (n counting the 1126 from 1).
// With $FAKE_ENGINE_QUEUE_LOG set, each 1126 appends a line to that file
// before it is answered: "queued" when the program's next command has come
// with the ones read before or reaches the channel within half a second,
// else "alone".
// With $FAKE_ENGINE_HOLD_FIRST=n, the first 1126 is answered only once n
// more 1126 have come from the program (or two seconds have passed), as an
// engine busy with a large item; the number that came is written to
// $FAKE_ENGINE_HOLD_LOG. The commands held are then answered in turn.
// A close (16) is answered and ends the program.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "export/engine_client/engine_channel.h"
#include "export/engine_client/pst_engine_client.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Utf16(const std::string& ascii) {
    std::string text;
    for (char c : ascii) text += std::string{c, '\0'};
    return text;
}

// One line of $FAKE_ENGINE_READ_LOG for the item files in work.
std::string DescribeItemFiles(const std::string& work) {
    const std::string eml = ReadFile(work + "/EmlFile.Eml");
    std::string subject = "(none)";
    if (const std::size_t at = eml.find("Subject: "); at != std::string::npos) {
        subject = eml.substr(at + 9, eml.find_first_of("\r\n", at) - at - 9);
    }
    const bool prop = ReadFile(work + "/11comtextjj.tProp").find(Utf16(subject)) != std::string::npos;
    const bool job = ReadFile(work + "/11comtextjj.t").find(Utf16(subject)) != std::string::npos;
    return subject + (prop ? "\tprop" : "\tno-prop") + (job ? "\tjob" : "\tno-job") + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace pst;
    const char* log_path = std::getenv("FAKE_ENGINE_LOG");
    const char* mode_text = std::getenv("FAKE_ENGINE_MODE");
    const std::string mode = mode_text ? mode_text : "normal";
    if (log_path) {
        std::ofstream args(std::string(log_path) + ".args", std::ios::binary | std::ios::app);
        for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
    }
    std::vector<std::uint64_t> sizes;
    if (const char* list = std::getenv("FAKE_ENGINE_SIZES")) {
        for (const char* at = list; *at != '\0';) {
            char* end = nullptr;
            sizes.push_back(std::strtoull(at, &end, 0));
            at = (*end == ',') ? end + 1 : end;
            if (end == at && *at != '\0') break;
        }
    }
    const bool write_targets = std::getenv("FAKE_ENGINE_WRITE_TARGETS") != nullptr;
    const char* commit_every_text = std::getenv("FAKE_ENGINE_COMMIT_EVERY");
    const std::uint64_t commit_every = commit_every_text ? std::strtoull(commit_every_text, nullptr, 10) : 1;
    const char* die_at_text = std::getenv("FAKE_ENGINE_DIE_AT");
    const std::uint64_t die_at = die_at_text ? std::strtoull(die_at_text, nullptr, 10) : 0;
    const bool replies =
        mode == "normal" || mode == "die-second-item" || mode == "refuse-second-item" || mode == "die-at-close" ||
        mode == "refuse-folder" || mode == "killed-writing-second-item";
    std::uint64_t opens = 0, store_items = 0;
    const char* read_log = std::getenv("FAKE_ENGINE_READ_LOG");
    EngineChannel channel(kEngineChannelFd);
    auto send_commit = [&channel, &store_items] {
        EngineStoreCommitReply commit;
        commit.items = store_items;
        channel.Send(kEngineReplyStoreCommit, EncodeEngineStoreCommitReply(commit));
    };
    std::uint64_t items = 0;
    const char* hold_text = std::getenv("FAKE_ENGINE_HOLD_FIRST");
    const std::uint64_t hold_first = hold_text ? std::strtoull(hold_text, nullptr, 10) : 0;
    std::deque<EngineFrame> held;
    auto next_frame = [&channel, &held]() -> std::optional<EngineFrame> {
        if (held.empty()) return channel.Receive();
        EngineFrame frame = std::move(held.front());
        held.pop_front();
        return frame;
    };
    // Takes up to hold_first more item commands off the channel, within a
    // minute, and says how many came.
    auto hold_items = [&channel, &held, hold_first] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::uint64_t came = 0;
        while (came < hold_first) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd next{kEngineChannelFd, POLLIN, 0};
            if (!channel.HasFrameWaiting() && ::poll(&next, 1, static_cast<int>(left.count())) <= 0) break;
            auto frame = channel.Receive();
            if (!frame) break;
            if (frame->code == kEngineCmdPutItem) ++came;
            held.push_back(std::move(*frame));
        }
        return came;
    };
    while (auto frame = next_frame()) {
        if (log_path) {
            std::ofstream log(log_path, std::ios::binary | std::ios::app);
            const auto bytes = EncodeEngineFrame(frame->code, frame->payload);
            log.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        std::int32_t result = mode == "refuse" ? 0 : 1;
        if (const char* marker = std::getenv("FAKE_ENGINE_ONE_OPEN"); marker != nullptr && frame->code == kEngineCmdOpenStore) {
            if (std::filesystem::exists(marker)) {
                result = 0;
            } else {
                std::ofstream(marker) << "opened";
            }
        }
        if (frame->code == kEngineCmdOpenStore && replies && result != 0) {
            const auto open = DecodeEngineOpenRecord(frame->payload);
            if (open && !open->pst_file_name.empty()) {
                ++opens;
                store_items = 0;
                const auto name = EncodeEngineStoreNameReply(
                    {"part" + std::to_string(opens) + ".pst", "Store " + std::to_string(opens)});
                channel.Send(kEngineReplyStoreName, *name);
                send_commit();
            }
        }
        if (frame->code == kEngineCmdClose && mode == "die-at-close") return 1;
        if (frame->code == kEngineCmdSelectFolder && mode == "refuse-folder") result = 0;
        if (frame->code == kEngineCmdClose && replies && opens != 0) send_commit();
        if (frame->code == kEngineCmdPutItem) {
            if (mode == "die-item") return 1;
            if (die_at != 0 && items + 1 == die_at) return 1;
            if (mode == "die-second-item" && items == 1) return 1;
            if (mode == "refuse-second-item" && items == 1) result = 0;
            if (mode == "killed-writing-second-item" && items == 1) {
                if (const auto record = DecodeEngineItemRecord(frame->payload); record && !record->target.empty()) {
                    const std::filesystem::path target(record->target);
                    std::ofstream(target.parent_path() /
                                  ("." + target.filename().string() + ".{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}"))
                        << "half an item";
                }
                ::raise(SIGKILL);
            }
            ++items;
            if (hold_first != 0 && items == 1) {
                const std::uint64_t came = hold_items();
                if (const char* hold_log = std::getenv("FAKE_ENGINE_HOLD_LOG")) std::ofstream(hold_log) << came << '\n';
            }
            if (const auto record = DecodeEngineItemRecord(frame->payload); record && read_log) {
                if (const char* delay = std::getenv("FAKE_ENGINE_READ_DELAY_MS")) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
                }
                std::ofstream(read_log, std::ios::binary | std::ios::app) << DescribeItemFiles(record->work_folder);
            }
            if (const char* copies = std::getenv("FAKE_ENGINE_MESSAGE_COPIES")) {
                if (const auto record = DecodeEngineItemRecord(frame->payload)) {
                    std::ofstream(std::filesystem::path(copies) / (std::to_string(items) + ".eml"), std::ios::binary)
                        << ReadFile(record->work_folder + "/EmlFile.Eml");
                }
            }
            if (const char* queue_log = std::getenv("FAKE_ENGINE_QUEUE_LOG")) {
                pollfd next{kEngineChannelFd, POLLIN, 0};
                const bool queued = channel.HasFrameWaiting() || ::poll(&next, 1, 500) > 0;
                std::ofstream(queue_log, std::ios::app) << (queued ? "queued\n" : "alone\n");
            }
            if (write_targets) {
                if (const auto record = DecodeEngineItemRecord(frame->payload); record && !record->target.empty()) {
                    std::ofstream(record->target, std::ios::binary) << "item " << items << '\n';
                }
            }
            if (replies) {
                if (result != 0) ++store_items;
                const std::uint64_t size =
                    sizes.empty() ? items * 4096 : sizes[std::min<std::size_t>(items, sizes.size()) - 1];
                channel.Send(kEngineReplyStoreSize, EncodeEngineStoreSizeReply(size));
                if (commit_every != 0 && items % commit_every == 0) send_commit();
            }
        }
        if (const char* reason = std::getenv("FAKE_ENGINE_REASON"); reason != nullptr && result == 0) {
            channel.Send(kEngineReplyFailure, EncodeEngineFailureReply(reason));
        }
        channel.Send(kEngineReplyResult, EncodeEngineResultReply({frame->code, result}));
        if (frame->code == kEngineCmdClose) return 0;
    }
    return 0;
}

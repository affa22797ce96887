// The engine client driven against the fake engine (tests/fakes/fake_engine.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "export/engine_client/engine_protocol.h"
#include "export/engine_client/pst_engine_client.h"
#include "fakes/lingering_release.h"
#include "support/fixtures.h"

namespace pst {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

class EngineClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_ = scratch_.Path() / "frames.bin";
        ::setenv("FAKE_ENGINE_LOG", log_.c_str(), 1);
        ::setenv("FAKE_ENGINE_MODE", "normal", 1);
    }
    void TearDown() override {
        ::unsetenv("FAKE_ENGINE_LOG");
        ::unsetenv("FAKE_ENGINE_MODE");
    }
    Bytes Logged() const {
        return std::filesystem::exists(log_) ? testing::ReadAllBytes(log_) : Bytes{};
    }
    std::vector<std::string> Arguments() const {
        std::ifstream in(log_.string() + ".args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testing::ScratchFolder scratch_;
    std::filesystem::path log_;
};

void AppendField(Bytes& stream, std::uint32_t code, const Bytes& record) {
    const Bytes frame = EncodeEngineFrame(code, record);
    stream.insert(stream.end(), frame.begin(), frame.end());
}

TEST_F(EngineClientTest, SendsEveryCommandByteForByteAndNamesTheEngineByItsTitle) {
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    ASSERT_TRUE(client.Start("/out/", "Recovered.pst"));
    EXPECT_TRUE(client.SendFolder("Inbox\\Projects\\", 1));
    EXPECT_TRUE(client.SendFolder("All AddressBook Contacts\\Friends\\", 3));
    EXPECT_TRUE(client.SendItem("/work/item", "", engine_item_type::kMsgOrStore));
    client.Close();
    EXPECT_FALSE(client.IsRunning());

    Bytes expected;
    AppendField(expected, 1124, *EncodeEngineOpenRecord({"/out/", "Recovered.pst", "", "", 0}));
    AppendField(expected, 1125, *EncodeEngineFolderRecord({"Inbox\\Projects\\", 1}));
    AppendField(expected, 1125, *EncodeEngineFolderRecord({"All AddressBook Contacts\\", 3}));
    AppendField(expected, 1126, *EncodeEngineItemRecord({"/work/item", "", 3}));
    AppendField(expected, 16, {});
    EXPECT_EQ(Logged(), expected);

    const std::string title = client.Title();
    EXPECT_EQ(Arguments(), std::vector<std::string>{title});
    ASSERT_EQ(title.size(), 6u + 38u);
    EXPECT_TRUE(title.starts_with("<GUID>{")) << title;
    EXPECT_EQ(title.back(), '}');
}

TEST_F(EngineClientTest, RepliesReachTheHandlerBeforeTheCommandReturns) {
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    std::uint64_t store_size = 0, committed = 0;
    std::vector<std::string> names;
    client.SetReplyHandler([&](std::uint32_t code, std::span<const std::uint8_t> record) {
        if (code == kEngineReplyStoreSize) {
            if (const auto size = DecodeEngineStoreSizeReply(record)) store_size = *size;
        } else if (code == kEngineReplyStoreName) {
            if (const auto name = DecodeEngineStoreNameReply(record)) names.push_back(name->pst_file_name);
        } else if (code == kEngineReplyStoreCommit) {
            if (const auto commit = DecodeEngineStoreCommitReply(record)) committed = commit->items;
        }
    });
    ASSERT_TRUE(client.Start("/out/", "Recovered.pst"));
    EXPECT_EQ(store_size, 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"part1.pst"}));
    ASSERT_TRUE(client.SendItem("/work/item", "", engine_item_type::kMsgOrStore));
    EXPECT_EQ(store_size, 4096u);
    EXPECT_EQ(committed, 1u);
    ASSERT_TRUE(client.SendItem("/work/item", "", engine_item_type::kMsgOrStore));
    EXPECT_EQ(store_size, 8192u);
    EXPECT_EQ(committed, 2u);
}

TEST_F(EngineClientTest, EachStartHasItsOwnTitleAndTheOldEngineIsClosed) {
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    ASSERT_TRUE(client.Start("", ""));
    const std::string first = client.Title();
    ASSERT_TRUE(client.Start("", ""));
    EXPECT_NE(client.Title(), first);
    client.Close();
    EXPECT_EQ(client.Title().size(), 44u);  // the title stays after a close
    EXPECT_EQ(Arguments().size(), 2u);
    // Each engine got its 1124 and its close.
    Bytes expected;
    const Bytes open = *EncodeEngineOpenRecord({"", "", "", "", 0});
    AppendField(expected, 1124, open);
    AppendField(expected, 16, {});
    AppendField(expected, 1124, open);
    AppendField(expected, 16, {});
    EXPECT_EQ(Logged(), expected);
}

TEST_F(EngineClientTest, AnEngineThatDiesMidSaveIsNoticedOnce) {
    ::setenv("FAKE_ENGINE_MODE", "die-item", 1);
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    int vanished = 0;
    client.SetVanishedHandler([&] { ++vanished; });
    ASSERT_TRUE(client.Start("/out/", "Recovered.pst"));
    EXPECT_FALSE(client.SendItem("/work/item", "", engine_item_type::kMsgOrStore));
    EXPECT_EQ(vanished, 1);
    EXPECT_FALSE(client.IsRunning());

    // Later commands fail without a second notice, and start no engine.
    EXPECT_FALSE(client.SendItem("/work/item", "", engine_item_type::kMsgOrStore));
    EXPECT_FALSE(client.SendFolder("Inbox\\", 1));
    client.Close();
    EXPECT_EQ(vanished, 1);
    EXPECT_EQ(Arguments().size(), 1u);
}

// An engine slow to end after its last answer (through a wrapper that
// outlives it until the caller's work lets it go, and not before six seconds
// have passed, as on a starved machine): the close returns once the engine
// has answered, and the client waits for its end when asked to (or as it
// goes), however long it takes, calling the caller's work meanwhile; an
// engine that dies mid-save is still told with its exit status, once it has
// ended, not killed for being slow.
TEST_F(EngineClientTest, TheCallerWorksWhileAnEngineSlowToEndIsWaitedFor) {
    struct Case {
        const char* what;
        bool dies;
    };
    const Case cases[] = {{"the engine is closed", false}, {"the engine dies at the first item", true}};
    const std::filesystem::path engine = scratch_.Path() / std::filesystem::path(PSTR_FAKE_ENGINE).filename();
    std::filesystem::create_symlink(PSTR_LINGERING_HELPER, engine);
    const auto open_descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
    };
    const auto descriptors_before = open_descriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("FAKE_ENGINE_MODE", c.dies ? "die-item" : "normal", 1);
        testing::LingeringRelease lingering(std::filesystem::path(PSTR_FAKE_ENGINE).parent_path());
        CPstEngineClient client(engine);
        int calls = 0;
        ASSERT_TRUE(client.Start("/out/", "Recovered.pst"));
        auto slow_until = std::chrono::steady_clock::now() + 6s;
        bool held = false;
        client.SetWhileWaiting([&] {
            ++calls;
            lingering.Hold(held || std::chrono::steady_clock::now() < slow_until);
            lingering.Watch();
        });
        if (c.dies) {
            EXPECT_FALSE(client.SendItem("/work/item", "", engine_item_type::kMsgOrStore));
            EXPECT_EQ(client.LastFailure(), "the engine process ended (exit status 1)");
        } else {
            // Not let go during the close: a close that waited for the end
            // would never return, or would end the wrapper itself.
            held = true;
            EXPECT_TRUE(client.Close());
            EXPECT_EQ(lingering.EndedByThemselves(), 0u);
            held = false;
            slow_until = std::chrono::steady_clock::now() + 6s;
            client.AwaitEnded();
        }
        EXPECT_FALSE(client.IsRunning());
        EXPECT_EQ(lingering.SeenLingering(), 1u) << "the wait for the engine's end did not call the caller's work";
        EXPECT_EQ(lingering.EndedByThemselves(), 1u) << "the engine was not waited for until it ended";
        EXPECT_GE(calls, lingering.calls_before_release);
    }
    EXPECT_EQ(open_descriptors(), descriptors_before) << "a descriptor of the engine or its wait is left open";
}

// An engine that does not end after its close (its wrapper held for good):
// a caller that gives up the wait has it killed, and the wait returns.
TEST_F(EngineClientTest, AGivenUpWaitEndsAnEngineThatDoesNotEnd) {
    const std::filesystem::path engine = scratch_.Path() / std::filesystem::path(PSTR_FAKE_ENGINE).filename();
    std::filesystem::create_symlink(PSTR_LINGERING_HELPER, engine);
    ::setenv("FAKE_ENGINE_MODE", "normal", 1);
    testing::LingeringRelease lingering(std::filesystem::path(PSTR_FAKE_ENGINE).parent_path());
    lingering.Hold(true);
    CPstEngineClient client(engine);
    ASSERT_TRUE(client.Start("/out/", "Recovered.pst"));
    int asked = 0;
    client.SetGiveUpWaiting([&] { return ++asked == 3; });
    EXPECT_TRUE(client.Close());
    client.AwaitEnded();
    EXPECT_EQ(asked, 3) << "the wait was not given up when asked";
    EXPECT_FALSE(client.IsRunning());
    EXPECT_EQ(lingering.EndedByThemselves(), 0u);
}

TEST_F(EngineClientTest, StartFailsWhenTheProgramIsMissingOrRefuses) {
    CPstEngineClient missing(scratch_.Path() / "no-such-engine");
    EXPECT_FALSE(missing.Start("/out/", "Recovered.pst"));
    EXPECT_FALSE(missing.IsRunning());
    EXPECT_TRUE(Arguments().empty());  // nothing was launched

    // A path too long for its field is not sent cut.
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    EXPECT_FALSE(client.Start(std::string(300, 'o'), "Recovered.pst"));
    EXPECT_TRUE(Arguments().empty());

    ::setenv("FAKE_ENGINE_MODE", "refuse", 1);
    EXPECT_FALSE(client.Start("/out/", "Recovered.pst"));
    client.Close();
}

// A launched engine starts while the caller goes on: its start's result is
// awaited by AwaitStart or by the first command after it, in order; a
// refused start fails that command and every later one.
TEST_F(EngineClientTest, ALaunchedEnginesStartIsAwaitedBeforeItsFirstCommand) {
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    ASSERT_TRUE(client.Launch("/out/", ""));
    ASSERT_TRUE(client.PostItem("/work/item", "/out/1.msg", engine_item_type::kUnicodeMsg));
    EXPECT_TRUE(client.AwaitItem());
    EXPECT_TRUE(client.AwaitStart());  // answered already: the engine runs
    client.Close();
    Bytes expected;
    AppendField(expected, 1124, *EncodeEngineOpenRecord({"/out/", "", "", "", 0}));
    AppendField(expected, 1126, *EncodeEngineItemRecord({"/work/item", "/out/1.msg", engine_item_type::kUnicodeMsg}));
    AppendField(expected, 16, {});
    EXPECT_EQ(Logged(), expected);

    ::setenv("FAKE_ENGINE_MODE", "refuse", 1);
    ::setenv("FAKE_ENGINE_REASON", "The output folder /out/ is not a folder", 1);
    for (const bool command_first : {false, true}) {
        ASSERT_TRUE(client.Launch("/out/", "")) << command_first;
        if (command_first) {
            EXPECT_FALSE(client.SendItem("/work/item", "/out/1.msg", engine_item_type::kText));
        } else {
            EXPECT_FALSE(client.AwaitStart());
        }
        EXPECT_EQ(client.LastFailure(), "The output folder /out/ is not a folder") << command_first;
        client.Close();
    }
    ::unsetenv("FAKE_ENGINE_REASON");
}

TEST_F(EngineClientTest, OverlongItemPathsAreRefusedWithoutSending) {
    CPstEngineClient client(PSTR_FAKE_ENGINE);
    ASSERT_TRUE(client.Start("", ""));
    EXPECT_FALSE(client.SendItem("/work", std::string(300, 't'), engine_item_type::kEml));
    EXPECT_TRUE(client.IsRunning());
    client.Close();
    Bytes expected;
    AppendField(expected, 1124, *EncodeEngineOpenRecord({"", "", "", "", 0}));
    AppendField(expected, 16, {});
    EXPECT_EQ(Logged(), expected);
}

}  // namespace
}  // namespace pst

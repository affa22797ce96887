// The MBOX entry: mboxrd quoting, one line ending, the fixed separator.
#include "export/saving/mbox_file.h"
#include "platform/destination_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/fixtures.h"

namespace pst {
namespace {

TEST(MboxFile, MboxrdQuotingAndLineEnds) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"A: b\r\n\r\nFrom me\r\n", "A: b\n\n>From me\n"},
        {">From x\n>>From y\nFrom\n", ">>From x\n>>>From y\nFrom\n"},  // "From" without a blank is no separator
        {"no end", "no end\n"},
        {"lone\rcr\r\n", "lone\rcr\n"},   // a CR inside a line is content
        {"no end\r", "no end\r\n"},
        {" From indented\r\n", " From indented\n"},
        {"", ""},
        // Lines quoted before any CR was dropped, and after: converted in
        // place the first needs new bytes.
        {"From a\nFrom b\r\nx\r\nFrom c\r\n>From d", ">From a\n>From b\nx\n>From c\n>>From d\n"},
        {"x\r\nFrom a\nFrom b\n", "x\n>From a\n>From b\n"},
    };
    for (const auto& [message, expected] : cases) {
        std::string out;
        AppendMboxrdMessage(message, out);
        EXPECT_EQ(out, expected) << message;
        // The same form made in the message's own bytes.
        std::string converted = message;
        ConvertToMboxrd(converted);
        EXPECT_EQ(converted, expected) << message;
    }
    EXPECT_EQ(kMboxSeparatorLine.size(), 44u);
}

// Converting in place, 64 bytes at a time where the processor can or a line
// at a time, gives what appending the mboxrd form gives, for messages made of
// the characters that matter (CR, LF, "From ", '>') at every place around
// the blocks' edges.
TEST(MboxFile, ConvertingInPlaceGivesTheMboxrdForm) {
    struct VectorRestored {
        bool before = AllowVectorMboxrd(true);
        ~VectorRestored() { AllowVectorMboxrd(before); }
    } restored;
    static constexpr std::string_view kPieces[] = {"\r\n", "\n", "\r", "From ", ">", ">From ", "F", "x", "Fro",
                                                   "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ+/"};
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string message;
        const std::size_t target = next() % (round < 2000 ? 300 : 5000);
        // Mostly base64-like lines, with the awkward pieces among them.
        while (message.size() < target) {
            const std::uint32_t pick = next() % 40;
            message += pick < 30 ? kPieces[9].substr(0, 1 + next() % 63) : kPieces[pick % 9];
            if (next() % 3 == 0) message += "\r\n";
        }
        std::string expected;
        AppendMboxrdMessage(message, expected);
        for (const bool vector : {true, false}) {
            AllowVectorMboxrd(vector);
            std::string converted = message;
            ConvertToMboxrd(converted);
            ASSERT_TRUE(converted == expected) << "round " << round << (vector ? ", vector" : ", a line at a time");
        }
    }
}

TEST(MboxFile, EntriesFollowEachOtherAndAReopenedNameMakesAFileOfItsOwn) {
    testing::ScratchFolder scratch;
    const std::filesystem::path path = scratch.Path() / "Inbox.MBOX";
    MboxFile mbox;
    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path(), error);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(mbox.Open(*folder, "Inbox.MBOX", error));
    ASSERT_TRUE(mbox.AppendMessage("S: 1\r\n", error));
    ASSERT_TRUE(mbox.AppendMessage("S: 2", error));
    EXPECT_EQ(mbox.EntriesGathered(), 2u);
    ASSERT_TRUE(mbox.Flush(error));
    EXPECT_EQ(mbox.EntriesGathered(), 0u);
    ASSERT_TRUE(mbox.AppendMessage("S: 3", error));
    mbox.Close();  // writes what is gathered
    const std::string separator(kMboxSeparatorLine);
    const auto bytes = testing::ReadAllBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              separator + "S: 1\n\n" + separator + "S: 2\n\n" + separator + "S: 3\n\n");

    // The earlier file is kept whole; the new one takes the next name.
    ASSERT_TRUE(mbox.Open(*folder, "Inbox.MBOX", error));
    EXPECT_EQ(mbox.Path(), scratch.Path() / "Inbox (2).MBOX");
    mbox.Close();
    EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
    EXPECT_EQ(std::filesystem::file_size(scratch.Path() / "Inbox (2).MBOX"), 0u);
}

// How the entries go into the file: from the messages, or from their mboxrd
// form made ahead (ConvertToMboxrd, as an opening worker converts a large
// message).
enum class EntryWay { kMessage, kMadeAhead };

bool AppendBy(EntryWay way, MboxFile& mbox, std::string_view message, std::error_code& error) {
    if (way == EntryWay::kMessage) return mbox.AppendMessage(message, error);
    std::string converted(message);
    ConvertToMboxrd(converted);
    return mbox.AppendConverted(converted, error);
}

// Appends the messages to Inbox.MBOX in a child process whose files may not
// grow past limit_bytes (a full disk), then flushes; gives what the child
// said of each append ("kept" or "lost", the earlier entries the append lost)
// and of the flush.
std::string AppendUnderFileSizeLimit(const std::filesystem::path& folder_path,
                                     const std::vector<std::string_view>& messages, rlim_t limit_bytes,
                                     EntryWay way = EntryWay::kMessage) {
    int answer[2];
    if (::pipe(answer) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no child";
    if (child == 0) {
        ::close(answer[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{limit_bytes, limit_bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::string said;
        std::error_code error;
        const auto folder = DestinationFolder::Open(folder_path, error);
        MboxFile mbox;
        if (!folder || !mbox.Open(*folder, "Inbox.MBOX", error)) ::_exit(2);
        for (const std::string_view message : messages) {
            said += AppendBy(way, mbox, message, error) ? "kept" : "lost";
            for (const std::size_t place : mbox.EntriesLost()) said += " earlier " + std::to_string(place);
            said += ";";
        }
        said += mbox.Flush(error) ? "flushed" : "flush failed";
        if (::write(answer[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(3);
        ::_exit(0);
    }
    ::close(answer[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = ::read(answer[0], chunk, sizeof chunk)) > 0;) said.append(chunk, static_cast<std::size_t>(got));
    ::close(answer[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return "child failed: " + std::to_string(status);
    }
    return said;
}

// A write of the gathered entries that meets a full disk (a file-size limit
// in a child process) leaves the file as writing each entry on its own
// would: the entries before the failure whole, the one broken off cut away,
// and a later one that still fits written. The lost ones are named.
TEST(MboxFile, AFailedWriteOfTheGatheredEntriesKeepsWhatEachEntryAloneWouldHave) {
    for (const EntryWay way : {EntryWay::kMessage, EntryWay::kMadeAhead}) {
        testing::ScratchFolder scratch;
        const std::string small_a = "S: a\r\n\r\nsmall", small_c = "S: c\r\n\r\nsmall";
        const std::string large_b = "S: b\r\n\r\n" + std::string(400 * 1024, 'b');
        const std::string large_d = "S: d\r\n\r\n" + std::string(700 * 1024, 'd');
        const std::string said =
            AppendUnderFileSizeLimit(scratch.Path(), {small_a, large_b, small_c, large_d}, 300 * 1024, way);
        // b and c were gathered; d filled the buffer, and its write lost b
        // (two places back from c) and d itself.
        EXPECT_EQ(said, "kept;kept;kept;lost earlier 2;flushed");
        const std::string separator(kMboxSeparatorLine);
        const auto bytes = testing::ReadAllBytes(scratch.Path() / "Inbox.MBOX");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                  separator + "S: a\n\nsmall\n\n" + separator + "S: c\n\nsmall\n\n");
    }
}

// A message larger than the write buffer is written a piece at a time: the
// file holds exactly the entry the whole message would make, in its place
// after the entries gathered before it, whatever lines meet the pieces'
// ends ("From " lines, CR LF pairs, a line longer than a piece).
TEST(MboxFile, ALargeMessageIsTheSameEntryWrittenInPieces) {
    testing::ScratchFolder scratch;
    std::string large = "S: big\r\n\r\n";
    for (int i = 0; large.size() < 2 * kMboxWriteBufferBytes + 12345; ++i) {
        large += (i % 3 == 0 ? ">From line " : "From line ") + std::string(997 + i % 7, 'x') + "\r\n";
    }
    large += std::string(kMboxWriteBufferBytes + 99, 'y') + "\r";
    MboxFile mbox;
    std::error_code error;
    const auto folder = DestinationFolder::Open(scratch.Path(), error);
    ASSERT_TRUE(folder);
    ASSERT_TRUE(mbox.Open(*folder, "Inbox.MBOX", error));
    ASSERT_TRUE(mbox.AppendMessage("S: 1\r\n", error));
    ASSERT_TRUE(mbox.AppendMessage(large, error));
    EXPECT_TRUE(mbox.EntriesLost().empty());
    EXPECT_EQ(mbox.EntriesGathered(), 0u);
    ASSERT_TRUE(mbox.AppendMessage("S: 3", error));
    mbox.Close();
    const std::string separator(kMboxSeparatorLine);
    std::string expected = separator + "S: 1\n\n" + separator;
    AppendMboxrdMessage(large, expected);
    expected += "\n" + separator + "S: 3\n\n";
    const auto bytes = testing::ReadAllBytes(scratch.Path() / "Inbox.MBOX");
    EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == expected) << bytes.size() << " bytes, " << expected.size() << " expected";
}

// A large message that does not fit is cut away whole; the entries before
// it stay, and a small one after it is written.
TEST(MboxFile, ALargeMessageThatDoesNotFitLeavesNoPartBehind) {
    for (const EntryWay way : {EntryWay::kMessage, EntryWay::kMadeAhead}) {
        testing::ScratchFolder scratch;
        const std::string large = "S: big\r\n\r\n" + std::string(3 * kMboxWriteBufferBytes, 'b');
        const std::string said =
            AppendUnderFileSizeLimit(scratch.Path(), {"S: a", large, "S: c"}, 2 * kMboxWriteBufferBytes, way);
        EXPECT_EQ(said, "kept;lost;kept;flushed");
        const std::string separator(kMboxSeparatorLine);
        const auto bytes = testing::ReadAllBytes(scratch.Path() / "Inbox.MBOX");
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), separator + "S: a\n\n" + separator + "S: c\n\n");
    }
}

// Entries made ahead (small ones gathered, large ones written by
// themselves) leave the file byte for byte as their messages would.
TEST(MboxFile, EntriesMadeAheadLeaveTheFileAsTheirMessagesWould) {
    std::string large = "S: big\r\n\r\n";
    for (int i = 0; large.size() < kMboxWriteBufferBytes + 4321; ++i) {
        large += (i % 5 == 0 ? "From here " : ">>From there ") + std::string(70 + i % 9, 'z') + "\r\n";
    }
    const std::vector<std::string> messages{"S: 1\r\n\r\nFrom a\r\n", large, "S: 3", large + "\r", "S: 5\r\n"};
    std::string files[2];
    for (const EntryWay way : {EntryWay::kMessage, EntryWay::kMadeAhead}) {
        testing::ScratchFolder scratch;
        std::error_code error;
        const auto folder = DestinationFolder::Open(scratch.Path(), error);
        ASSERT_TRUE(folder);
        MboxFile mbox;
        ASSERT_TRUE(mbox.Open(*folder, "Inbox.MBOX", error));
        for (const std::string& message : messages) {
            ASSERT_TRUE(AppendBy(way, mbox, message, error));
            EXPECT_TRUE(mbox.EntriesLost().empty());
        }
        ASSERT_TRUE(mbox.Flush(error));
        mbox.Close();
        const auto bytes = testing::ReadAllBytes(scratch.Path() / "Inbox.MBOX");
        files[way == EntryWay::kMessage ? 0 : 1].assign(bytes.begin(), bytes.end());
    }
    EXPECT_GT(files[0].size(), 2 * kMboxWriteBufferBytes);
    EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
}  // namespace pst

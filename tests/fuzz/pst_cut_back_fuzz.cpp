// Cutting a written personal-folder file back to its last commit, over any
// file: it must say what it found and, when it cut, leave the file at the
// end its header names; never crash, never grow the file.
//
// Input: a flag byte, then the file's bytes.
//   bit 0  the header's checksums are made right (so the cut goes on)
//   bit 1  the file is padded with zeros to 1-4 allocation-map stretches
//          (the next byte says how many) and the header names their end
//          and the last map, as a real commit leaves them
//   bit 2  instead: a file the writer made, whose last commit stopped after
//          its maps and before its header, with the rest of the input
//          written over it at the next two bytes' offset (in 64-byte units)
//
// A repair that succeeds leaves a file a second repair finds whole and does
// not change.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/little_endian.h"
#include "engine/ndb/pst_crc.h"
#include "fuzz/harness/fuzz_support.h"
#include "platform/positioned_io.h"
#include "writer/ndb_writer.h"

using namespace pst;

namespace {

struct Stopped {};

void StopAfterMaps(writer::CommitStep step) {
    if (step == writer::CommitStep::kMapsWritten) throw Stopped{};
}

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(ReadAllAt(fd, bytes.data(), bytes.size(), 0));
    ::close(fd);
    return bytes;
}

// A file of messages in three commits, the last stopped half way: its maps
// call the pages of the kept trees free.
std::vector<std::uint8_t> StoppedCommitFile() {
    static const std::vector<std::uint8_t> made = [] {
        std::vector<std::uint8_t> bytes;
        const fuzz::ScratchFile file(bytes);
        {
            writer::NdbWriter ndb(file.Path());
            const std::vector<std::uint8_t> data(300, 0x5A);
            std::uint32_t next = 1;
            for (int commit = 0; commit < 3; ++commit) {
                for (int k = 0; k < 40; ++k) {
                    const std::uint64_t bid = ndb.WriteBlock(data, false);
                    ndb.AddNode((next++ << 5) | 0x04, bid, 0, 0x122);
                }
                if (commit == 2) writer::SetCommitStepHook(StopAfterMaps);
                try {
                    ndb.Commit();
                } catch (const Stopped&) {
                }
                writer::SetCommitStepHook(nullptr);
            }
        }
        return ReadWhole(file.Path());
    }();
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
    if (flags & 4) {
        std::vector<std::uint8_t> bytes = StoppedCommitFile();
        const std::size_t at = std::size_t{input.U16()} * 64 % bytes.size();
        const auto rest = input.Rest();
        for (std::size_t k = 0; k < rest.size() && at + k < bytes.size(); ++k) bytes[at + k] = rest[k];
        {
            fuzz::ScratchFile file(bytes);
            std::string why;
            std::uint64_t messages = 0;
            const writer::CommitState state = writer::TruncateToLastCommit(file.Path(), why, &messages);
            if (state == writer::CommitState::kWhole || state == writer::CommitState::kCutBack) {
                // Untouched, the file keeps the second commit's 80 messages.
                if (rest.empty()) FUZZ_CHECK(messages == 80);
                const std::vector<std::uint8_t> repaired = ReadWhole(file.Path());
                std::uint64_t again = 0;
                FUZZ_CHECK(writer::TruncateToLastCommit(file.Path(), why, &again) == writer::CommitState::kWhole);
                FUZZ_CHECK(again == messages);
                FUZZ_CHECK(ReadWhole(file.Path()) == repaired);
            } else {
                FUZZ_CHECK(!why.empty());
                FUZZ_CHECK(ReadWhole(file.Path()) == bytes);
            }
        }
        fuzz::ExpectScratchEmpty();
        return 0;
    }
    std::uint64_t stretches = 0;
    if (flags & 2) stretches = 1 + input.Byte() % 4;
    const auto rest = input.Rest();
    std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
    if (flags & 2) {
        const std::uint64_t eof = writer::kFirstAMapOffset + stretches * writer::kAMapInterval;
        const std::size_t extra = bytes.size() % 4096;
        if (bytes.size() < eof + extra) bytes.resize(eof + extra, 0);
        if (bytes.size() >= 564) {
            WriteLe64(&bytes[184], eof);
            WriteLe64(&bytes[192], eof - writer::kAMapInterval);
        }
    }
    if ((flags & 1) && bytes.size() >= 564) {
        WriteLe32(&bytes[4], PstCrc32(0, &bytes[8], 471));
        WriteLe32(&bytes[524], PstCrc32(0, &bytes[8], 516));
    }
    const std::uint64_t before = bytes.size();
    {
        fuzz::ScratchFile file(bytes);
        std::string why;
        const writer::CommitState state = writer::TruncateToLastCommit(file.Path(), why);
        std::error_code error;
        const std::uint64_t after = std::filesystem::file_size(file.Path(), error);
        FUZZ_CHECK(!error);
        FUZZ_CHECK(after <= before);
        if (state == writer::CommitState::kWhole || state == writer::CommitState::kCutBack) {
            FUZZ_CHECK(after == ReadLe64(&bytes[184]));
        } else {
            FUZZ_CHECK(after == before);
            FUZZ_CHECK(!why.empty());
        }
    }
    fuzz::ExpectScratchEmpty();
    return 0;
}

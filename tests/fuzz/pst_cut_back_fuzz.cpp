// Cutting a written personal-folder file back to its last commit, over any
// file: it must say what it found and, when it cut, leave the file at the
// end its header names; never crash, never grow the file.
//
// Input: a flag byte, then the file's bytes.
//   bit 0  the header's checksums are made right (so the cut goes on)
//   bit 1  the file is padded with zeros to 1-4 allocation-map stretches
//          (the next byte says how many) and the header names their end
//          and the last map, as a real commit leaves them
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/little_endian.h"
#include "engine/pst_crc.h"
#include "fuzz/harness/fuzz_support.h"
#include "writer/ndb_writer.h"

using namespace pst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t flags = input.Byte();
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

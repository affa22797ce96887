// The files the engine process reads beside an item: the engine property
// file (records, their conversion to the message model), the job file, and
// the whole item built from a MIME message with both.
//
// The whole item is then written into a new PST as the engine's PST route
// does: a hostile item is refused or written, and the file closes cleanly.
//
// Input: a selector byte (0 property file, 1 job file, 2 the whole item),
// then for 0 and 1 the file; for 2 a 16-bit length and that many bytes of
// property file, then the MIME message.
#include <cstdint>
#include <functional>
#include <string>

#include "fuzz/harness/fuzz_support.h"
#include "tools/pst_engine/engine_property_reader.h"
#include "tools/pst_engine/item_job_reader.h"
#include "tools/pst_engine/out_message_from_files.h"
#include "tools/pst_engine/pst_output.h"

using namespace pst;
using namespace pst::engine_process;

namespace {

// Attached messages nest no deeper than the builder allows.
int Depth(const writer::OutMessage& message) {
    int deepest = 0;
    for (const auto& attachment : message.attachments) {
        if (attachment.embedded) deepest = std::max(deepest, 1 + Depth(*attachment.embedded));
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::uint8_t selector = input.Byte() % 3;
    if (selector == 0) {
        const auto file = input.Rest();
        const EnginePropertyFileContents contents = ParseEnginePropertyFile(file);
        std::size_t used = 0;
        for (const auto& record : contents.records) used += 10 + record.name.size() + record.value.size();
        FUZZ_CHECK(used <= file.size());
        FUZZ_CHECK(contents.complete == (used == file.size()));
        std::size_t skipped = 0;
        const auto properties = ToOutProperties(contents.records, &skipped);
        FUZZ_CHECK(properties.size() + skipped == contents.records.size());
        for (const auto& property : properties) FUZZ_CHECK(property.name || property.id < 0x8000);
    } else if (selector == 1) {
        const ItemJobFacts facts = ParseItemJobText(input.Rest());
        FUZZ_CHECK(facts.subject.size() <= size * 2);
    } else {
        const auto property_bytes = input.SizedBytes(input.Remaining());
        const auto mime = input.Rest();
        const EnginePropertyFileContents contents = ParseEnginePropertyFile(property_bytes);
        const ItemJobFacts job = ParseItemJobText(property_bytes);
        const writer::OutMessage message =
            BuildItemMessage(std::string(mime.begin(), mime.end()), &contents, &job);
        FUZZ_CHECK(Depth(message) <= kMaxAttachedMessageDepth);

        PstOutput store;
        std::string why;
        FUZZ_CHECK(store.Open(fuzz::ScratchFolder(), "fuzz.pst", why));
        FUZZ_CHECK(store.SelectFolder(FolderLevelsOf("Inbox\\Fuzz\\"), FolderKindOfCode(job.importance.value_or(1)), why));
        store.AddMessage(message, why);
        const std::filesystem::path written = store.Path();
        store.Close(why);
        std::filesystem::remove(written);
    }
    return 0;
}

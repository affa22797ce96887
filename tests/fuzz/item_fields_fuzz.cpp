// The fields of an item's job file put into its HTML and MHTML documents:
// the job file's item text read into field lines, and the item's MIME
// message rewritten with the fields' table at the top of its body and with
// the saved pages' content policy in its HTML parts.
//
// Input: a 16-bit length and that many bytes of job file (UTF-16LE), then
// the MIME message.
#include <cstdint>
#include <string>

#include "fuzz/harness/fuzz_support.h"
#include "tools/pst_engine/item_field_html.h"
#include "tools/pst_engine/item_job_reader.h"

using namespace pst;
using namespace pst::engine_process;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const auto job_bytes = input.SizedBytes(input.Remaining());
    const auto mime_bytes = input.Rest();
    const std::string mime(mime_bytes.begin(), mime_bytes.end());
    const std::vector<ItemFieldLine> fields = ItemFieldLines(ParseItemJobText(job_bytes));
    for (const ItemFieldLine& field : fields) FUZZ_CHECK(!field.label.empty() || !field.value.empty());

    const std::string table = ItemFieldTable(fields);
    FUZZ_CHECK(table.empty() == fields.empty());
    for (const char c : table) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
    const std::string page = InsertAtBodyStart(mime, table);
    FUZZ_CHECK(page.size() == mime.size() + table.size());

    const std::string rewritten = AddItemFieldsToMessage(mime, fields);
    if (fields.empty()) FUZZ_CHECK(rewritten == mime);
    const std::string with_policy = AddContentPolicyToMessage(rewritten);
    FUZZ_CHECK(!with_policy.empty() || rewritten.empty());
    return 0;
}

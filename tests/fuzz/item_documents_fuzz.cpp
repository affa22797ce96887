// The engine's TXT, RTF and HTML documents of an item: the start of an RTF
// document found and paragraphs put there, and the three documents written
// from an item built out of its job file, property file and MIME message.
//
// The HTML page the engine builds from the leaner message (attachment bytes
// only where the page may show them) equals the one from every byte.
//
// Input: a selector byte; 0: the rest is an RTF document; 1: a 16-bit
// length and that many bytes of job file (UTF-16LE), a 16-bit length and
// that many bytes of engine property file, then the MIME message.
#include <cstdint>
#include <string>

#include "fuzz/harness/fuzz_support.h"
#include "tools/pst_engine/engine_property_reader.h"
#include "tools/pst_engine/item_documents.h"
#include "tools/pst_engine/item_field_html.h"
#include "tools/pst_engine/item_job_reader.h"
#include "tools/pst_engine/out_message_from_files.h"
#include "tools/pst_engine/rtf_document_start.h"

using namespace pst;
using namespace pst::engine_process;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    if (input.Byte() % 2 == 0) {
        const auto bytes = input.Rest();
        const std::string_view rtf(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const auto start = FindRtfDocumentStart(rtf);
        const auto inserted = InsertAtRtfDocumentStart(rtf, "{\\b L:}\\tab v\\par ");
        FUZZ_CHECK(start.has_value() == inserted.has_value());
        if (start) {
            FUZZ_CHECK(start->offset > 0 && start->offset < rtf.size());
            FUZZ_CHECK(inserted->size() > rtf.size());
            FUZZ_CHECK(inserted->starts_with(rtf.substr(0, start->offset)));
            FUZZ_CHECK(inserted->ends_with(rtf.substr(start->offset)));
        }
        return 0;
    }
    const auto job_bytes = input.SizedBytes(input.Remaining());
    const auto property_bytes = input.SizedBytes(input.Remaining());
    const auto mime = input.Rest();
    const ItemJobFacts job = ParseItemJobText(job_bytes);
    const EnginePropertyFileContents properties = ParseEnginePropertyFile(property_bytes);
    const std::string mime_text(mime.begin(), mime.end());
    const writer::OutMessage message = BuildItemMessage(mime_text, &properties, &job);
    const std::vector<ItemFieldLine> fields = ItemFieldLines(job);

    const std::string text = FormatItemText(message, fields);
    FUZZ_CHECK(text.starts_with("\xEF\xBB\xBF"));
    const std::string rtf = FormatItemRtf(message, fields);
    FUZZ_CHECK(!rtf.empty());
    const std::string html = FormatItemHtml(message, fields);
    // The engine's HTML page: the message built without attachment bytes,
    // and again with the pictures' bytes when the page links by "cid:",
    // gives the page built from every attachment's bytes.
    writer::OutMessage lean = BuildItemMessage(mime_text, &properties, &job, AttachmentContents::kNone);
    if (ItemHtmlLinksContentIds(lean)) {
        lean = BuildItemMessage(mime_text, &properties, &job, AttachmentContents::kPicturesWithContentId);
    }
    FUZZ_CHECK(FormatItemHtml(lean, fields) == html);
    return 0;
}

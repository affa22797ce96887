// The RTF reader over any bytes: the decoded RTF of a message body.
//
// Input: the RTF bytes as they are.
#include <cstdint>
#include <string>
#include <string_view>

#include "export/opening/rtf_reader.h"
#include "fuzz/harness/fuzz_support.h"

using namespace pst;

namespace {

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF): every output is made of converted characters.
bool IsUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view rtf(reinterpret_cast<const char*>(data), size);
    const RtfDocument doc = ReadRtf(rtf);

    // Output stays within a small multiple of the input.
    FUZZ_CHECK(doc.html.size() + doc.text.size() <= size * 24 + 64 * 1024);
    FUZZ_CHECK(IsUtf8(doc.text));
    if (doc.complete) {
        // A whole document starts with its group and \rtf (line breaks and
        // NUL bytes are no content anywhere).
        std::string start;
        for (std::size_t i = 0; i < size && start.size() < 5; ++i) {
            if (rtf[i] != '\r' && rtf[i] != '\n' && rtf[i] != '\0') start.push_back(rtf[i]);
        }
        FUZZ_CHECK(start == "{\\rtf");
    }
    switch (doc.origin) {
        case RtfOrigin::kText:
            FUZZ_CHECK(doc.html == PlainTextToHtml(doc.text));
            break;
        case RtfOrigin::kRtf:
            FUZZ_CHECK(IsUtf8(doc.html));
            FUZZ_CHECK(doc.html.find("<html>") == 0);
            break;
        case RtfOrigin::kHtml:
            FUZZ_CHECK(IsUtf8(doc.html));
            break;
    }
    // The same bytes read the same way again.
    const RtfDocument again = ReadRtf(rtf);
    FUZZ_CHECK(again.html == doc.html && again.text == doc.text && again.complete == doc.complete);
    return 0;
}

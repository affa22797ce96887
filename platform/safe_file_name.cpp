#include "platform/safe_file_name.h"

#include <algorithm>

namespace pst {
namespace {

// The longest extension kept when a name is cut.
constexpr std::size_t kMaxKeptExtension = 32;
// Names tried after the first before CreateUniqueFile gives up.
constexpr int kMaxUniqueTries = 64;

// The length of the UTF-8 sequence starting at text[at] and its code point;
// 0 when the bytes there are not well-formed UTF-8.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, char32_t& code_point) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        code_point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > text.size() - at) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    code_point = value;
    return length;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The longest prefix of text (which is well-formed UTF-8) of at most max bytes
// that ends at a character boundary.
std::string_view CutAtBoundary(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Splits a name into stem and extension at its last dot; a leading dot is
// part of the stem.
std::size_t ExtensionStart(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

std::string SafeFileName(std::string_view name, std::size_t max_bytes) {
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string_view::npos) name.remove_prefix(separator + 1);

    std::string clean;
    for (std::size_t at = 0; at < name.size();) {
        char32_t c = 0;
        const std::size_t length = DecodeUtf8(name, at, c);
        if (length == 0) {
            clean += '_';
            ++at;
            continue;
        }
        if (IsControl(c)) {
            clean += '_';
        } else {
            clean.append(name.substr(at, length));
        }
        at += length;
    }
    if (clean == "." || clean == "..") return {};

    if (clean.size() > max_bytes) {
        // A long extension is cut with the rest of the name.
        std::size_t ext_at = ExtensionStart(clean);
        if (clean.size() - ext_at > std::min(kMaxKeptExtension, max_bytes / 2)) ext_at = clean.size();
        const std::string_view extension = std::string_view(clean).substr(ext_at);
        const std::string_view stem = CutAtBoundary(std::string_view(clean).substr(0, ext_at),
                                                    max_bytes - extension.size());
        clean = std::string(stem) + std::string(extension);
    }
    if (clean == "." || clean == "..") return {};
    // Never a hidden file: the leading dots become '_'.
    for (char& c : clean) {
        if (c != '.') break;
        c = '_';
    }
    return clean;
}

std::unique_ptr<FileSink> CreateUniqueFile(const std::filesystem::path& folder, const std::string& name,
                                           std::error_code& error) {
    error.clear();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        error = std::make_error_code(std::errc::invalid_argument);
        return nullptr;
    }
    const std::size_t ext_at = ExtensionStart(name);
    const std::string stem = name.substr(0, ext_at);
    const std::string extension = name.substr(ext_at);
    for (int n = 1; n <= kMaxUniqueTries + 1; ++n) {
        const std::string candidate = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + extension;
        auto file = FileSink::Create(folder / candidate, error);
        if (file) return file;
        if (error != std::errc::file_exists) return nullptr;
    }
    return nullptr;
}

}  // namespace pst

/*
 * Turns print requests and answers into single protocol lines and back. Formatting percent-escapes
 * both paths and blanks the control characters of a failure reason, so every line stays one line
 * with exactly one blank between the request's fields. Parsing undoes the escapes and refuses any
 * line the formatter could not have written, so a request whose two paths are non-empty and hold
 * no NUL comes back unchanged.
 */
#include "export/pdf/print_helper_protocol.h"

namespace pst {

namespace {

constexpr std::string_view kPrintVerb = "print ";
constexpr std::string_view kPrintedWord = "printed";
constexpr std::string_view kFailedWord = "failed";

// Space, every control byte and DEL are escaped so that a path can neither end the line nor split
// the fields, and '%' itself so that a literal percent is never read as an escape; bytes from 0x80
// up pass through as they are.
bool NeedsPercentEscape(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '%'; }

std::string PercentEscapedPath(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsPercentEscape(byte)) {
            // For example a blank becomes %20 and a percent %25, so "/tmp/a b%" is written
            // "/tmp/a%20b%25".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

int PrintLineHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// nullopt for a bad escape, a raw byte that should have been escaped, or an
// empty field.
std::optional<std::filesystem::path> UnescapedPath(std::string_view field) {
    if (field.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c != '%') {
            // A raw byte the writer would have escaped means the line was not written by
            // FormatPrintJobRequest; this is also where a third field, split off by a second
            // blank, is refused.
            if (NeedsPercentEscape(static_cast<unsigned char>(c))) return std::nullopt;
            out += c;
            continue;
        }
        // An escape needs two digits after it, so "ab%4" fails here; both cases of hex digit are
        // accepted on reading.
        if (field.size() - i < 3) return std::nullopt;
        const int high = PrintLineHexValue(field[i + 1]), low = PrintLineHexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // A NUL cannot be part of a path.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(out);
}

}  // namespace

std::string FormatPrintJobRequest(const PrintJobRequest& request) {
    return std::string(kPrintVerb) + PercentEscapedPath(request.message_file) + " " +
           PercentEscapedPath(request.print_file);
}

std::optional<PrintJobRequest> ParsePrintJobRequest(std::string_view line) {
    if (line.substr(0, kPrintVerb.size()) != kPrintVerb) return std::nullopt;
    line.remove_prefix(kPrintVerb.size());
    // Escaped paths hold no blank, so the first blank is the one between the two fields.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::optional<std::filesystem::path> message = UnescapedPath(line.substr(0, blank));
    std::optional<std::filesystem::path> print = UnescapedPath(line.substr(blank + 1));
    if (!message || !print) return std::nullopt;
    return PrintJobRequest{std::move(*message), std::move(*print)};
}

namespace {

// A failure's reason with its control characters as blanks: written so that
// it stays on one line, and read so that a stray byte from the helper never
// reaches the text the user is shown.
std::string PrintAnswerReasonBlanked(std::string_view reason) {
    std::string blanked;
    blanked.reserve(reason.size());
    for (const char c : reason) blanked += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    return blanked;
}

}  // namespace

std::string FormatPrintJobAnswer(const PrintJobAnswer& answer) {
    if (answer.printed) return std::string(kPrintedWord);
    return std::string(kFailedWord) + ' ' + PrintAnswerReasonBlanked(answer.reason);
}

std::optional<PrintJobAnswer> ParsePrintJobAnswer(std::string_view line) {
    if (line == kPrintedWord) return PrintJobAnswer{true, {}};
    if (line.substr(0, kFailedWord.size()) != kFailedWord) return std::nullopt;
    line.remove_prefix(kFailedWord.size());
    // "failedX" is refused, while "failed" alone or "failed " with nothing after it becomes a
    // failure with a stock reason, which is how an empty reason written by FormatPrintJobAnswer
    // comes back.
    if (!line.empty() && line.front() != ' ') return std::nullopt;
    if (!line.empty()) line.remove_prefix(1);
    return PrintJobAnswer{false, line.empty() ? std::string("no reason given") : PrintAnswerReasonBlanked(line)};
}

}  // namespace pst

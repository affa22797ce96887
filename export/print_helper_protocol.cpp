/*
 * Turns the helpers' request and answer lines into text and back. A request is a verb followed by
 * two percent-escaped paths, split at the first blank. Parsing rejects any line the formatter
 * could not have written: a wrong verb, no blank, a bad escape, a raw byte that needed one, an
 * empty field or a NUL. An answer is the done word alone, or "failed" and a reason whose control
 * bytes become blanks both when written and when read. Print and convert share these helpers and
 * differ only in their words.
 */
#include "export/print_helper_protocol.h"

#include <utility>

namespace pst {

namespace {

constexpr std::string_view kPrintVerb = "print ";
constexpr std::string_view kPrintedWord = "printed";
constexpr std::string_view kConvertVerb = "convert ";
constexpr std::string_view kConvertedWord = "converted";
constexpr std::string_view kFailedWord = "failed";

// Bytes up to 0x20 include the blank and the line ends, so an escaped path can never split the
// fields or end the line.
bool NeedsPercentEscape(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '%'; }

std::string PercentEscapedPath(const std::filesystem::path& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path.native()) {
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsPercentEscape(byte)) {
            out += '%';
            // For example, a blank (0x20) becomes "%20" and '%' (0x25) becomes "%25".
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// Lower-case digits are accepted, though the formatter writes only upper-case ones; -1 marks any
// other character.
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
            if (NeedsPercentEscape(static_cast<unsigned char>(c))) return std::nullopt;
            out += c;
            continue;
        }
        // A '%' needs two more characters: in "a%2" the '%' sits at i=1, size-i is 2, so the field
        // is rejected.
        if (field.size() - i < 3) return std::nullopt;
        const int high = PrintLineHexValue(field[i + 1]), low = PrintLineHexValue(field[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        // This skips the two hex digits, and the loop's ++i then moves past the second one.
        i += 2;
    }
    // A NUL cannot be part of a path.
    if (out.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(out);
}

// "VERB FIRST SECOND" with both paths escaped.
std::string FormatHelperRequestLine(std::string_view verb, const std::filesystem::path& first,
                              const std::filesystem::path& second) {
    return std::string(verb) + PercentEscapedPath(first) + " " + PercentEscapedPath(second);
}

std::optional<std::pair<std::filesystem::path, std::filesystem::path>> ParseHelperRequestLine(std::string_view verb,
                                                                                          std::string_view line) {
    // On a line shorter than the verb, substr returns the whole line, which compares unequal, so
    // the call never throws.
    if (line.substr(0, verb.size()) != verb) return std::nullopt;
    line.remove_prefix(verb.size());
    // An escaped path holds no raw blank, so any later blank ends up in the second field, where
    // UnescapedPath rejects it.
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    std::optional<std::filesystem::path> first = UnescapedPath(line.substr(0, blank));
    std::optional<std::filesystem::path> second = UnescapedPath(line.substr(blank + 1));
    if (!first || !second) return std::nullopt;
    return std::make_pair(std::move(*first), std::move(*second));
}

}  // namespace

std::string FormatPrintJobRequest(const PrintJobRequest& request) {
    return FormatHelperRequestLine(kPrintVerb, request.message_file, request.print_file);
}

std::optional<PrintJobRequest> ParsePrintJobRequest(std::string_view line) {
    auto paths = ParseHelperRequestLine(kPrintVerb, line);
    if (!paths) return std::nullopt;
    return PrintJobRequest{std::move(paths->first), std::move(paths->second)};
}

std::string FormatConvertJobRequest(const ConvertJobRequest& request) {
    return FormatHelperRequestLine(kConvertVerb, request.argument_file, request.print_file);
}

std::optional<ConvertJobRequest> ParseConvertJobRequest(std::string_view line) {
    auto paths = ParseHelperRequestLine(kConvertVerb, line);
    if (!paths) return std::nullopt;
    return ConvertJobRequest{std::move(paths->first), std::move(paths->second)};
}

namespace {

// A failure's reason with its control characters as blanks: written so that
// it stays on one line, and read so that a stray byte from the helper never
// reaches the text the user is shown.
std::string PrintAnswerReasonBlanked(std::string_view reason) {
    std::string blanked;
    blanked.reserve(reason.size());
    // The cast keeps bytes from 0x80 up, such as UTF-8 text, and turns only 0x00–0x1F and 0x7F
    // into blanks.
    for (const char c : reason) blanked += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    return blanked;
}

std::string FormatHelperJobAnswer(std::string_view done_word, const PrintJobAnswer& answer) {
    if (answer.printed) return std::string(done_word);
    return std::string(kFailedWord) + ' ' + PrintAnswerReasonBlanked(answer.reason);
}

std::optional<PrintJobAnswer> ParseHelperJobAnswer(std::string_view done_word, std::string_view line) {
    // The done word must be the whole line: "printed " with a trailing blank is not an answer.
    if (line == done_word) return PrintJobAnswer{true, {}};
    if (line.substr(0, kFailedWord.size()) != kFailedWord) return std::nullopt;
    line.remove_prefix(kFailedWord.size());
    // This rejects words such as "failedX". A bare "failed" is accepted and gets the reason "no
    // reason given".
    if (!line.empty() && line.front() != ' ') return std::nullopt;
    if (!line.empty()) line.remove_prefix(1);
    return PrintJobAnswer{false, line.empty() ? std::string("no reason given") : PrintAnswerReasonBlanked(line)};
}

}  // namespace

std::string FormatPrintJobAnswer(const PrintJobAnswer& answer) { return FormatHelperJobAnswer(kPrintedWord, answer); }

std::optional<PrintJobAnswer> ParsePrintJobAnswer(std::string_view line) { return ParseHelperJobAnswer(kPrintedWord, line); }

std::string FormatConvertJobAnswer(const PrintJobAnswer& answer) { return FormatHelperJobAnswer(kConvertedWord, answer); }

std::optional<PrintJobAnswer> ParseConvertJobAnswer(std::string_view line) {
    return ParseHelperJobAnswer(kConvertedWord, line);
}

}  // namespace pst

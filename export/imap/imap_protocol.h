// The text of the IMAP protocol (RFC 3501) as far as the program speaks it:
// framing the server's responses (lines with literals), reading their
// tokens, and writing the arguments of commands. Pure functions over bytes;
// the server's answers are outside input and are checked before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

// Framing of one response in the bytes received so far: a line, and after
// every line that ends in a literal announcement "{n}" the n bytes of the
// literal and the rest of the response.
enum class ImapFrameStatus { Complete, NeedMore, Invalid };
struct ImapFrame {
    ImapFrameStatus status = ImapFrameStatus::NeedMore;
    std::size_t length = 0;  // bytes of the complete response, line ends included
};
// Invalid when a literal is longer than max_literal or a line longer than
// max_line.
ImapFrame FindImapResponse(std::string_view buffer, std::size_t max_literal, std::size_t max_line);

// One token of a response.
enum class ImapTokenKind { Atom, Quoted, Literal, Nil, ListBegin, ListEnd, End, Invalid };
struct ImapToken {
    ImapTokenKind kind = ImapTokenKind::End;
    std::string text;  // the atom, or the string's value
};

// Reads the tokens of one framed response, separated by spaces. An atom
// runs to the next space, parenthesis or line end; "NIL" is Nil. Brackets
// belong to atoms.
class ImapTokenizer {
public:
    explicit ImapTokenizer(std::string_view response) : text_(response) {}
    ImapToken Next();
    // The rest of the current line, without its line end (the text of a
    // status response).
    std::string RestOfLine();

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// A tagged or untagged status response: "tag OK text", "* NO text", ...
enum class ImapStatus { Ok, No, Bad, Bye, Preauth, Other };
struct ImapStatusLine {
    std::string tag;  // "*" for an untagged response, "+" for a continuation
    ImapStatus status = ImapStatus::Other;
    std::string text;  // after the status word, with any [code] included
};
ImapStatusLine ParseImapStatusLine(std::string_view response);

// One mailbox of a LIST response: "* LIST (flags) delimiter name".
struct ImapListEntry {
    std::vector<std::string> flags;
    char delimiter = '\0';  // '\0' for NIL
    std::string name;       // as on the wire (modified UTF-7)
};
std::optional<ImapListEntry> ParseImapListResponse(std::string_view response);

// The capabilities named by a "* CAPABILITY ..." response or by a
// "[CAPABILITY ...]" code in a status text, upper-cased; nothing when the
// response holds neither.
std::optional<std::vector<std::string>> ParseImapCapabilities(std::string_view response);

// An argument as a quoted string when it can be one (7-bit text without
// NUL, CR or LF); nothing when it must travel as a literal.
std::optional<std::string> QuoteImapString(std::string_view text);

// A date-time argument, "dd-Mon-yyyy hh:mm:ss +0000" in UTC, with its
// quotes; nothing for a time outside the years 1 to 9999.
std::optional<std::string> FormatImapDateTime(std::int64_t unix_seconds);

// The answer of a server as a one-line text: control characters become
// spaces and the text is cut at max_length bytes.
std::string PrintableServerText(std::string_view text, std::size_t max_length = 300);

}  // namespace pst

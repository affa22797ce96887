// Quoted-printable text of a MIME body part, written the same way by every
// composer of the program (the direct one and those through the MIME
// library, which take it as already encoded).
#pragma once

#include <string>
#include <string_view>

namespace pst {

// Appends data as quoted-printable lines of at most 76 characters: a CR LF
// stays a line break and is never split; a lone LF becomes a line break
// (CR LF), a lone CR is written "=0D", so the text holds no bare CR or LF.
// A blank before a line break or at the end, a dot that starts a line,
// "=", "?", control and 8-bit bytes are encoded, and a soft break follows
// the character that reaches the 73rd column.
void AppendQuotedPrintable(std::string& out, std::string_view data);

inline std::string QuotedPrintable(std::string_view data) {
    std::string out;
    AppendQuotedPrintable(out, data);
    return out;
}

}  // namespace pst

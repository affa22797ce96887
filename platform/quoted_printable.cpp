#include "platform/quoted_printable.h"

#include <cstddef>

namespace pst {
namespace {

// Lines of a quoted-printable body end with a soft break once they reach
// this many characters (an encoded byte may take a line to 75, the soft
// break's "=" to 76).
constexpr std::size_t kQuotedLineLimit = 73;

}  // namespace

void AppendQuotedPrintable(std::string& out, std::string_view data) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t column = 0;
    const auto encoded = [&](unsigned char c) {
        out += '=';
        out += kHex[c >> 4];
        out += kHex[c & 15];
        column += 3;
    };
    const auto line_break_at = [&](std::size_t at) { return at == data.size() || data[at] == '\n' || data[at] == '\r'; };
    // Characters that go as they are: printable ones other than "=" and
    // "?", and a blank that no line break follows.
    const auto literal = [&](std::size_t at) {
        const auto c = static_cast<unsigned char>(data[at]);
        if (c == ' ') return !line_break_at(at + 1);
        return c > 32 && c < 127 && c != '=' && c != '?';
    };
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (literal(i) && !(c == '.' && column == 0)) {
            // A run of them at once, up to the soft break.
            std::size_t end = i + 1;
            while (end < data.size() && end - i < kQuotedLineLimit - column && literal(end)) ++end;
            out.append(data.data() + i, end - i);
            column += end - i;
            i = end - 1;
        } else if (c == '\n' || (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')) {
            // A line break, CR LF or a lone LF, is written whole as CR LF.
            if (c == '\r') ++i;
            out += "\r\n";
            column = 0;
            continue;
        } else {
            // A lone CR among them: written encoded, never a bare CR.
            encoded(c);
        }
        if (column >= kQuotedLineLimit) {
            out += "=\r\n";
            column = 0;
        }
    }
}

}  // namespace pst

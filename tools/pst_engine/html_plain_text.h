// The plain text of an HTML body, for the text documents of an item that
// has no text body of its own (many servers store only HTML).
//
// Markup is dropped, with the content of the head, of scripts, styles and
// comments; a line break, a paragraph, a list item, a table row or a block
// ends a line, and table cells are separated by tabs. Runs of white space
// become one blank as a browser shows them, except inside <pre>. Character
// references (numeric, and the common named ones) become their characters;
// an unknown name stays as it was written.
//
// The input is untrusted: one pass, no recursion, and the text is never
// longer than the input plus one line break per tag.
#pragma once

#include <string>
#include <string_view>

namespace pst::engine_process {

// html: UTF-8. The result is UTF-8 with LF line ends, without leading or
// trailing blank lines.
std::string HtmlPlainText(std::string_view html);

}  // namespace pst::engine_process

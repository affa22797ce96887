#include "app/logic/title_tip_rules.h"

#include <algorithm>

namespace pst {

TitleTipLayout LayoutTitleTip(std::string_view text, int title_left, int title_right, int x_offset,
                              const std::function<std::pair<int, int>(std::string_view)>& measure) {
    TitleTipLayout layout;
    layout.text.push_back(' ');  // (assigning " " trips a false -Wrestrict of GCC 12 when compiled alone)
    for (char c : text) {
        // A text's own line breaks count as the semicolons do (the contact
        // cards' lines each end in one).
        if (c == '\r') continue;
        if (c == ';' || c == '\n') {
            layout.text += '\n';
            ++layout.line_breaks;
        } else {
            layout.text += c;
        }
    }
    layout.text += ' ';
    if (layout.line_breaks > 0) {
        // Only lines that end in a break count (code points, not bytes).
        std::size_t longest = 0, current = 0;
        for (unsigned char c : layout.text) {
            if (c == '\n') {
                longest = std::max(longest, current);
                current = 0;
            } else if ((c & 0xC0) != 0x80) {
                ++current;
            }
        }
        layout.width = static_cast<int>(longest) * 5;
        layout.height = layout.line_breaks * 15;
        layout.show = true;
        return layout;
    }
    const auto [width, height] = measure(layout.text);
    layout.width = width;
    layout.height = height;
    layout.show = title_right - x_offset < title_left + 20 + width + x_offset;
    return layout;
}

}  // namespace pst

// The layout of a title tip, the popup that shows a cell's whole text when
// it does not fit: the text's form, its size and whether it shows at all.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pst {

struct TitleTipLayout {
    std::string text;        // " " + text + " ", each ';' or line break a line break
    int line_breaks = 0;
    int width = 0;           // of the text, before the x offset is added
    int height = 0;
    bool show = false;
};

// measure: the pixel size of a one-line text in the tip's font. With line
// breaks the size is 15 pixels per break high and 5 pixels per character of
// the longest line that ends in a break wide; the tip then always shows.
// Otherwise it shows only when the text does not fit its title rectangle:
// title_right - x_offset < title_left + 20 + width + x_offset.
TitleTipLayout LayoutTitleTip(std::string_view text, int title_left, int title_right, int x_offset,
                              const std::function<std::pair<int, int>(std::string_view)>& measure);

}  // namespace pst

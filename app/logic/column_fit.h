// How a list's columns share its width: columns sized to their content keep
// that width, the others share what is left in proportion to their weights
// (never below their content), so the columns fill the list without an
// empty band and the last column stays on screen as long as the contents
// fit. Display-free.
#pragma once

#include <vector>

namespace pst {

struct ColumnNeed {
    int content = 0;  // the width its content needs (header and texts)
    int weight = 0;   // 0: exactly the content's width; else its share of the rest
};

// The widths of the columns for a list available pixels wide. When even
// the contents do not fit, every column gets its content width (the list
// scrolls sideways).
std::vector<int> FitColumns(int available, const std::vector<ColumnNeed>& needs);

}  // namespace pst

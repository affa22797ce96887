/*
 * Checks FitColumns, which gives each column at least its content width and shares any spare width
 * among the weighted columns in proportion to their weights. Columns with weight 0 keep their
 * content width. When the room is short, every column keeps its content width and the list
 * scrolls.
 */
#include "app/logic/column_fit.h"

#include <numeric>

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(ColumnFit, TheColumnsFillTheListAndContentColumnsKeepTheirWidth) {
    struct Case {
        const char* name;
        int available;
        std::vector<ColumnNeed> needs;
        std::vector<int> widths;
    };
    // In the first case, 1000 minus the contents' 516 leaves 484 spare. Shared 3:4, that gives 207
    // and 277 extra, so the widths are 307 and 377. In the remainder case, 10 split 1:1:1 gives 3
    // and 3, and the last weighted column takes the leftover to reach 4.
    const Case cases[] = {
        {"spare room shared 3:4", 1000, {{26, 0}, {100, 3}, {100, 4}, {180, 0}, {110, 0}}, {26, 307, 377, 180, 110}},
        {"exactly the contents", 516, {{26, 0}, {100, 3}, {100, 4}, {180, 0}, {110, 0}}, {26, 100, 100, 180, 110}},
        {"too narrow: contents, the list scrolls", 300, {{26, 0}, {100, 3}, {180, 0}}, {26, 100, 180}},
        {"nothing weighted", 900, {{26, 0}, {180, 0}}, {26, 180}},
        {"the remainder goes to the last weighted", 10, {{0, 1}, {0, 1}, {0, 1}}, {3, 3, 4}},
        {"no columns", 500, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<int> widths = FitColumns(c.available, c.needs);
        EXPECT_EQ(widths, c.widths) << c.name;
        // The sum must equal the available width only when the contents fit and some column has a
        // weight. Otherwise it is the content total.
        const int sum = std::accumulate(widths.begin(), widths.end(), 0);
        int content = 0, weights = 0;
        for (const ColumnNeed& need : c.needs) {
            content += need.content;
            weights += need.weight;
        }
        // With a column to take the room, no empty band is left.
        if (c.available >= content && weights > 0) { EXPECT_EQ(sum, c.available) << c.name; }
    }
}

}  // namespace
}  // namespace pst

#include "app/logic/column_fit.h"

#include <algorithm>

namespace pst {

std::vector<int> FitColumns(int available, const std::vector<ColumnNeed>& needs) {
    std::vector<int> widths;
    int used = 0, weights = 0;
    for (const ColumnNeed& need : needs) {
        widths.push_back(std::max(0, need.content));
        used += widths.back();
        weights += std::max(0, need.weight);
    }
    int spare = available - used;
    if (spare <= 0 || weights == 0) return widths;
    // The spare room in proportion to the weights; what integer division
    // leaves goes to the last weighted column.
    int given = 0;
    std::size_t last_weighted = needs.size();
    for (std::size_t i = 0; i < needs.size(); ++i) {
        if (needs[i].weight <= 0) continue;
        const int share = static_cast<int>(static_cast<long long>(spare) * needs[i].weight / weights);
        widths[i] += share;
        given += share;
        last_weighted = i;
    }
    if (last_weighted < needs.size()) widths[last_weighted] += spare - given;
    return widths;
}

}  // namespace pst

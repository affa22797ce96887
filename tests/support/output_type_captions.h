// The save wizard's output-type rows found by their captions, as tests name
// them. The program itself goes by row index and task-pane preset only.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/logic/save_output_types.h"

namespace pst::testing {

// The index in OutputTypeRows() of the target row whose caption is caption
// exactly; OutputTypeRows().size() (no row) for a group's caption and for any
// other text.
inline std::size_t TargetRowOf(std::string_view caption) {
    const auto& rows = OutputTypeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].group && caption == rows[i].caption) return i;
    }
    return rows.size();
}

// What Next makes of the target row with this caption; type kNone when
// there is none.
inline OutputTypeChoice TargetChoiceOf(std::string_view caption) { return OutputTypeOfRow(TargetRowOf(caption)); }

}  // namespace pst::testing

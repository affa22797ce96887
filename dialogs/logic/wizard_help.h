// The help topic a wizard's help link asks the frame for: by the active
// page, and from the third page on by the two flags the save wizard's first
// pages set (both: a PST file, only the first: MSG files, only the second:
// an Outlook Express store, neither: the other targets).
#pragma once

#include <cstddef>

namespace pst {

int WizardHelpTopic(std::size_t page_index, bool help_variant1, bool help_variant2);

}  // namespace pst

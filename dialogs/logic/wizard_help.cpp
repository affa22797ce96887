/*
 * Maps the active wizard page and the save wizard's two help flags to the help topic number.
 */
#include "dialogs/logic/wizard_help.h"

namespace pst {

int WizardHelpTopic(std::size_t page_index, bool help_variant1, bool help_variant2) {
    if (page_index == 0) return 1520;
    if (page_index == 1) return 1505;
    if (help_variant1) return help_variant2 ? 1503 : 1504;
    return help_variant2 ? 1506 : 1507;
}

}  // namespace pst

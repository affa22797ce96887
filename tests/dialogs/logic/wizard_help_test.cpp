/*
 * Checks WizardHelpTopic against a table of page index and two flags; the same page can give
 * different topics depending on the flags.
 */
#include "dialogs/logic/wizard_help.h"

#include <gtest/gtest.h>

namespace pst {
namespace {

TEST(WizardHelp, TopicsByPageAndTheSaveWizardsFlags) {
    struct Case {
        std::size_t page;
        bool first, second;
        int topic;
    };
    const Case cases[] = {
        {0, true, true, 1520}, {1, true, false, 1505}, {2, true, true, 1503}, {3, true, false, 1504},
        {4, false, true, 1506}, {5, false, false, 1507}, {2, false, false, 1507},
    };
    for (const Case& c : cases) {
        // Streaming the case's inputs names the failing row in the failure message.
        EXPECT_EQ(WizardHelpTopic(c.page, c.first, c.second), c.topic) << c.page << c.first << c.second;
    }
}

}  // namespace
}  // namespace pst

/*
 * These functions map a help topic to its HTML page in the help folder, falling back to the first
 * page, and build the messages shown when no browser opens a page.
 */
#include "app/logic/frame_command_rules.h"

#include <string>
#include <system_error>

namespace pst {

int MapHelpTopic(int topic) {
    switch (topic) {
    // Any topic not listed here is shown on its own page.
    case 1508: return 1510;
    case 1505: return 1521;
    case 1507: return 1522;
    default: return topic;
    }
}

std::filesystem::path HelpPagePath(const std::filesystem::path& help_folder, int topic) {
    if (topic > 0) {
        const std::filesystem::path page = help_folder / ("topic-" + std::to_string(MapHelpTopic(topic)) + ".html");
        std::error_code error;
        // The error_code overload keeps a missing or unreadable page from throwing. Such a
        // failure, like a topic of 0 or below, falls back to the first page.
        if (std::filesystem::is_regular_file(page, error)) return page;
    }
    return help_folder / kHelpFirstPage;
}

std::string NoBrowserForHelpText(const std::string& page) {
    return "No web browser on this computer opens the help. Its first page is:\n" + page;
}

std::string NoBrowserForReportText(const std::string& report) {
    return "The list was saved as " + report + ", but no web browser on this computer opens it.";
}

}  // namespace pst

// Small rules of the frame's commands, apart from the window: the help
// topic a wizard asks for and the help page that shows it, and what the user
// is told when no browser opens a page.
#pragma once

#include <filesystem>
#include <string>

namespace pst {

// The help topic shown for a topic asked for (a few topics share a page
// with another topic).
int MapHelpTopic(int topic);

// The page of a topic in the help folder: "topic-<n>.html" when there is
// one, else the help's first page "index.html". Topic 0 is the first page.
std::filesystem::path HelpPagePath(const std::filesystem::path& help_folder, int topic);

// The help's first page; the frame says it is missing with kHelpMissing.
inline constexpr const char* kHelpFirstPage = "index.html";
inline constexpr const char* kHelpMissing = "index.html file not exist, please reinstall software ";

// What the user is told when no browser on the computer opens a page the
// program hands the desktop: the help (page: its first page) or the item
// list's report (saved all the same).
std::string NoBrowserForHelpText(const std::string& page);
std::string NoBrowserForReportText(const std::string& report);

}  // namespace pst

/*
 * Rules for the attachment strip and its prompts, with no display code: the names the strip shows,
 * whether a name ends in a program or script extension, and the texts asked before opening. The
 * extension check looks at the last extension only.
 */
#include "app/logic/attachment_rules.h"

#include <algorithm>
#include <array>

namespace pst {

std::vector<std::string> AttachmentStripNames(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    shown.reserve(names.size());
    // Walking from the back reverses the order: {"a.txt", "Note"} becomes {"Note.msg", "a.txt"}.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        shown.push_back(it->find('.') == std::string::npos ? *it + ".msg" : *it);
    }
    return shown;
}

bool IsExecutableAttachment(std::string_view name) {
    static constexpr std::array<std::string_view, 38> kExtensions = {
        "exe", "com", "bat", "cmd", "scr", "pif", "msi", "msp", "cpl", "dll", "lnk", "hta", "jar",
        "js",  "jse", "vbs", "vbe", "wsf", "wsh", "ps1", "psm1", "reg", "inf", "sh",  "bash", "csh",
        "ksh", "zsh", "run", "bin", "py",  "pl",  "rb",  "php", "desktop", "appimage", "deb", "rpm"};
    // Trailing dots and spaces do not hide the extension.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
    // Only the last dot counts: "report.pdf.exe" gives "exe" and is executable, and "Setup. " is
    // first trimmed to "Setup", which has no dot and gives false.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension(name.substr(dot + 1));
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; "RUN.EXE" becomes
    // "exe" and matches.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

std::string ExecutableAttachmentQuestion(std::string_view name) {
    return "\"" + std::string(name) +
           "\" is a program or a script. Opening it can run code on this computer.\n\nOpen it anyway?";
}

std::string NoProgramForAttachmentQuestion(std::string_view name) {
    // The message opens with kNoAssociatedApplication, so it can be recognised by that prefix.
    return std::string(kNoAssociatedApplication) + ": no program on this computer opens \"" + std::string(name) +
           "\".\n\nDo you want to save it to a file instead?";
}

}  // namespace pst

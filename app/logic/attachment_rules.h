// The attachment strip's rules: the names it lists and which attachments are
// programs or scripts, which the preview asks about before opening them.
// Display-free.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pst {

// The strip's entries: each name with ".msg" appended when it has no "."
// (an attached message), listed in reverse order.
std::vector<std::string> AttachmentStripNames(const std::vector<std::string>& names);

// True when the name's extension (in any case) is one of a program, a script
// or a launcher that runs code when opened.
bool IsExecutableAttachment(std::string_view name);

// The question asked before such an attachment is opened.
std::string ExecutableAttachmentQuestion(std::string_view name);

inline constexpr const char* kNoAssociatedApplication = "No application is associated by this file";

// The question when nothing opens an attachment: the message above, then
// the offer to save the attachment instead.
std::string NoProgramForAttachmentQuestion(std::string_view name);
inline constexpr const char* kAttachmentFileMissing = "The attachment file is not available any more.";

}  // namespace pst

// The save wizard's output types: the rows of the output-type page, each
// target with its output type, mail-service defaults and task-pane preset.
// What a type's save does (its route) is export/saving/save_route.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/saving/save_route.h"

namespace pst {

// The task pane's saving presets by name: each value (1..21) selects one row
// of the output-type list, a target with its output type. (What a save
// writes to is export's SaveTarget, save_target.h.)
enum class SavePreset : int {
    kPst = 1, kDbx, kMbox, kMsg, kEml, kTxt, kRtf, kHtml, kMhtml, kPdf,
    kOffice365, kGroupWise, kDomino, kExchange,
    kGmail, kYahoo, kAol, kOutlookCom, kICloud, kCompanyImap, kGoogleApps,
};
constexpr int PresetOf(SavePreset preset) { return static_cast<int>(preset); }

// One row of the output-type list: a group caption or a target.
struct OutputTypeRow {
    bool group = false;
    const char* caption = "";
    const char* icon = "";  // res/icons/<icon>.png; empty for a group
    SaveOutputType type = SaveOutputType::kNone;
    // A mail service's account label and default IMAP server.
    const char* account_label = "";
    const char* imap_host = "";
    int imap_port = 0;
    int preset = 0;  // the task pane's preset (1..21) that selects the row
};

// The rows in their order: four groups, twenty-one targets.
const std::vector<OutputTypeRow>& OutputTypeRows();

// The caption of the Microsoft consumer web-mail row (also its account label).
inline constexpr const char* kConsumerWebMailCaption = "Hotmail.com/Live.com/Outlook.com";

// What Next makes of a target row: the output type and, for a mail
// service, the account label and the default IMAP server.
struct OutputTypeChoice {
    SaveOutputType type = SaveOutputType::kNone;
    std::string account_label;
    std::string imap_host;
    int imap_port = 0;
};
// Type kNone for a group's row and a row out of range.
OutputTypeChoice OutputTypeOfRow(std::size_t row);

// The row a task-pane preset (1..21) selects; none for 0 and any other
// number.
std::optional<std::size_t> PresetRow(int preset);
// That row's caption; empty when there is none.
std::string PresetCaption(int preset);

// Types this build cannot save yet: the page answers NotReadyMessage on Next.
bool IsOutputTypeReady(SaveOutputType type);
std::string NotReadyMessage(std::string_view caption);

}  // namespace pst

// The save wizard's output types: the rows of the output-type page with
// their mail-service defaults, the task pane's preset targets, and what the
// save of one source does with each type (its route, the per-item file
// format and whether the items go through the engine program).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pst {

// The output type codes (the wizard's SaveOutputType as plain numbers).
enum SaveTypeCode : int {
    kSaveNone = 0,
    kSavePst = 1,
    kSaveMsg = 2,
    kSaveDbx = 3,
    kSaveEml = 4,
    kSaveMbox = 5,
    kSaveImap = 6,
    kSaveTxt = 7,
    kSaveRtf = 8,
    kSaveDoc = 9,
    kSaveHtml = 10,
    kSaveMhtml = 11,
    kSavePdf = 12,
    kSavePrint = 13,
};

// One row of the output-type list: a group caption or a target.
struct OutputTypeRow {
    bool group = false;
    const char* caption = "";
    const char* icon = "";  // res/icons/<icon>.png; empty for a group
};

// The rows in their order: four groups, twenty-one targets.
const std::vector<OutputTypeRow>& OutputTypeRows();

// The caption of the Microsoft consumer web-mail row (also its account label).
inline constexpr const char* kConsumerWebMailCaption = "Hotmail.com/Live.com/Outlook.com";

// What Next makes of a target row: the output type and, for a mail
// service, the account label and the default IMAP server.
struct OutputTypeChoice {
    int type = kSaveNone;
    std::string account_label;
    std::string imap_host;
    int imap_port = 0;
};
// Type kSaveNone for a caption no row carries (a group's, or any other).
OutputTypeChoice OutputTypeFromCaption(std::string_view caption);

// The caption of the row a task-pane preset (1..21) selects; empty for 0
// and any other number.
std::string PresetCaption(int preset);

// PST and DBX write one store; every other type writes files or mailboxes.
bool IsSingleStoreType(int type);

// How SaveSource saves one source for an output type (the save pipeline's
// own rules, export/saving/save_request.h, read as one table).
struct SaveRoute {
    bool saves = false;     // false: nothing is saved (Print and unknown types)
    bool imap = false;      // to a mail server instead of files
    int item_format = 3;    // the per-item file format code (ItemOutputFormat)
    bool engine = false;    // the items go through the engine program
};
SaveRoute SaveRouteOf(int type);

// Types this build cannot save yet: the page answers NotReadyMessage on Next.
bool IsOutputTypeReady(int type);
std::string NotReadyMessage(std::string_view caption);

}  // namespace pst

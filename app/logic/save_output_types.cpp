/*
 * Holds the output-type page's fixed row table and the lookups over it: from a row index to an
 * OutputTypeChoice, and from a task-pane preset to a row and its caption. Three helpers build the
 * rows: group captions, file targets and IMAP-based mail services. The rows are built once and
 * kept in a function-local static that every lookup shares. Whether a type is ready is decided
 * apart from the table.
 */
#include "app/logic/save_output_types.h"

namespace pst {
namespace {

using OutputRowType = SaveOutputType;

// A group row has no type and preset 0, so no preset ever selects it.
OutputTypeRow GroupRow(const char* caption) { return {true, caption, "", OutputRowType::kNone, "", "", 0, 0}; }

OutputTypeRow FileRow(const char* caption, const char* icon, OutputRowType type, SavePreset preset) {
    return {false, caption, icon, type, "", "", 0, PresetOf(preset)};
}

// Every service row saves through kImap. Rows given an empty host and port 0 carry those values
// into the choice.
OutputTypeRow ServiceRow(const char* caption, const char* icon, const char* label, const char* host, int port,
                         SavePreset preset) {
    return {false, caption, icon, OutputRowType::kImap, label, host, port, PresetOf(preset)};
}

// A group row gives a default choice, whose type is kNone.
OutputTypeChoice OutputChoiceOfRow(const OutputTypeRow& row) {
    if (row.group) return {};
    return {row.type, row.account_label, row.imap_host, row.imap_port};
}

}  // namespace

const std::vector<OutputTypeRow>& OutputTypeRows() {
    // Preset numbers do not follow row order: kGoogleApps (21) sits at row 19, before Yahoo (16)
    // at row 20.
    static const std::vector<OutputTypeRow> rows = {
        GroupRow("Single File"),
        FileRow("PST file ( MS Outlook )", "task-pst", OutputRowType::kPst, SavePreset::kPst),
        FileRow("DBX file ( Outlook Express )", "task-dbx", OutputRowType::kDbx, SavePreset::kDbx),
        FileRow("MBOX file", "task-mbox", OutputRowType::kMbox, SavePreset::kMbox),
        GroupRow("Multiple Files"),
        FileRow("MSG file", "task-msg", OutputRowType::kMsg, SavePreset::kMsg),
        FileRow("EML file", "task-eml", OutputRowType::kEml, SavePreset::kEml),
        FileRow("TXT file", "task-txt", OutputRowType::kTxt, SavePreset::kTxt),
        FileRow("RTF file", "task-rtf", OutputRowType::kRtf, SavePreset::kRtf),
        FileRow("HTML file", "task-html", OutputRowType::kHtml, SavePreset::kHtml),
        FileRow("MHTML file", "task-mhtml", OutputRowType::kMhtml, SavePreset::kMhtml),
        FileRow("PDF file", "task-pdf", OutputRowType::kPdf, SavePreset::kPdf),
        GroupRow("Email Servers"),
        ServiceRow("Office 365", "task-server", "Office 365", "outlook.office365.com", 993, SavePreset::kOffice365),
        ServiceRow("GroupWise", "task-server", "GroupWise", "", 0, SavePreset::kGroupWise),
        ServiceRow("IBM Domino ( Lotus Domino )", "task-server", "IBM Domino ( Lotus Domino )", "", 0,
                   SavePreset::kDomino),
        ServiceRow("Microsoft Exchange Server", "task-server", "Microsoft Exchange Server", "", 0,
                   SavePreset::kExchange),
        GroupRow("Web Based Email Clients"),
        ServiceRow("Gmail", "task-webmail", "Gmail", "imap.gmail.com", 993, SavePreset::kGmail),
        ServiceRow("Google Apps", "task-webmail", "Google Apps - Gmail", "imap.gmail.com", 993,
                   SavePreset::kGoogleApps),
        ServiceRow("Yahoo", "task-webmail", "Yahoo", "imap.mail.yahoo.com", 993, SavePreset::kYahoo),
        ServiceRow("AOL", "task-webmail", "AOL", "imap.aol.com", 143, SavePreset::kAol),
        ServiceRow(kConsumerWebMailCaption, "task-webmail", kConsumerWebMailCaption, "outlook.office365.com", 993,
                   SavePreset::kOutlookCom),
        ServiceRow("iCloud", "task-webmail", "iCloud", "imap.mail.me.com", 993, SavePreset::kICloud),
        ServiceRow("Company IMAP Account", "task-imap", "Company IMAP Account", "", 0, SavePreset::kCompanyImap),
    };
    return rows;
}

OutputTypeChoice OutputTypeOfRow(std::size_t row) {
    const auto& rows = OutputTypeRows();
    // An index past the last of the 25 rows gives the default choice rather than reading out of
    // bounds.
    return row < rows.size() ? OutputChoiceOfRow(rows[row]) : OutputTypeChoice{};
}

std::optional<std::size_t> PresetRow(int preset) {
    // A preset of 0 or below is answered without a search.
    if (preset <= 0) return std::nullopt;
    const auto& rows = OutputTypeRows();
    // The first target row carrying the preset wins; PresetRow(11), for example, gives 13, the
    // Office 365 row.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].group && rows[i].preset == preset) return i;
    }
    return std::nullopt;
}

std::string PresetCaption(int preset) {
    const std::optional<std::size_t> row = PresetRow(preset);
    // The caption is copied into a std::string; a preset that matches no row gives an empty one.
    return row ? OutputTypeRows()[*row].caption : std::string();
}

// Only kPrint and kNone are refused; every other type counts as ready.
bool IsOutputTypeReady(SaveOutputType type) {
    // Nothing prints.
    return type != SaveOutputType::kPrint && type != SaveOutputType::kNone;
}

std::string NotReadyMessage(std::string_view caption) {
    return "Saving to " + std::string(caption) + " is not available in this version.";
}

}  // namespace pst

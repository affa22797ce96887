#include "app/logic/save_output_types.h"

namespace pst {
namespace {

using OutputRowType = SaveOutputType;

OutputTypeRow GroupRow(const char* caption) { return {true, caption, "", OutputRowType::kNone, "", "", 0, 0}; }

OutputTypeRow FileRow(const char* caption, const char* icon, OutputRowType type, int preset) {
    return {false, caption, icon, type, "", "", 0, preset};
}

OutputTypeRow ServiceRow(const char* caption, const char* icon, const char* label, const char* host, int port,
                         int preset) {
    return {false, caption, icon, OutputRowType::kImap, label, host, port, preset};
}

OutputTypeChoice OutputChoiceOfRow(const OutputTypeRow& row) {
    if (row.group) return {};
    return {row.type, row.account_label, row.imap_host, row.imap_port};
}

}  // namespace

const std::vector<OutputTypeRow>& OutputTypeRows() {
    static const std::vector<OutputTypeRow> rows = {
        GroupRow("Single File"),
        FileRow("PST file ( MS Outlook )", "task-pst", OutputRowType::kPst, 1),
        FileRow("DBX file ( Outlook Express )", "task-dbx", OutputRowType::kDbx, 2),
        FileRow("MBOX file", "task-mbox", OutputRowType::kMbox, 3),
        GroupRow("Multiple Files"),
        FileRow("MSG file", "task-msg", OutputRowType::kMsg, 4),
        FileRow("EML file", "task-eml", OutputRowType::kEml, 5),
        FileRow("TXT file", "task-txt", OutputRowType::kTxt, 6),
        FileRow("RTF file", "task-rtf", OutputRowType::kRtf, 7),
        FileRow("HTML file", "task-html", OutputRowType::kHtml, 8),
        FileRow("MHTML file", "task-mhtml", OutputRowType::kMhtml, 9),
        FileRow("PDF file", "task-pdf", OutputRowType::kPdf, 10),
        GroupRow("Email Servers"),
        ServiceRow("Office 365", "task-server", "Office 365", "outlook.office365.com", 993, 11),
        ServiceRow("GroupWise", "task-server", "GroupWise", "", 0, 12),
        ServiceRow("IBM Domino ( Lotus Domino )", "task-server", "IBM Domino ( Lotus Domino )", "", 0, 13),
        ServiceRow("Microsoft Exchange Server", "task-server", "Microsoft Exchange Server", "", 0, 14),
        GroupRow("Web Based Email Clients"),
        ServiceRow("Gmail", "task-webmail", "Gmail", "imap.gmail.com", 993, 15),
        ServiceRow("Google Apps", "task-webmail", "Google Apps - Gmail", "imap.gmail.com", 993, 21),
        ServiceRow("Yahoo", "task-webmail", "Yahoo", "imap.mail.yahoo.com", 993, 16),
        ServiceRow("AOL", "task-webmail", "AOL", "imap.aol.com", 143, 17),
        ServiceRow(kConsumerWebMailCaption, "task-webmail", kConsumerWebMailCaption, "outlook.office365.com", 993, 18),
        ServiceRow("iCloud", "task-webmail", "iCloud", "imap.mail.me.com", 993, 19),
        ServiceRow("Company IMAP Account", "task-imap", "Company IMAP Account", "", 0, 20),
    };
    return rows;
}

OutputTypeChoice OutputTypeOfRow(std::size_t row) {
    const auto& rows = OutputTypeRows();
    return row < rows.size() ? OutputChoiceOfRow(rows[row]) : OutputTypeChoice{};
}

std::optional<std::size_t> PresetRow(int preset) {
    if (preset <= 0) return std::nullopt;
    const auto& rows = OutputTypeRows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].group && rows[i].preset == preset) return i;
    }
    return std::nullopt;
}

std::string PresetCaption(int preset) {
    const std::optional<std::size_t> row = PresetRow(preset);
    return row ? OutputTypeRows()[*row].caption : std::string();
}

bool IsOutputTypeReady(SaveOutputType type) {
    // Nothing prints.
    return type != SaveOutputType::kPrint && type != SaveOutputType::kNone;
}

std::string NotReadyMessage(std::string_view caption) {
    return "Saving to " + std::string(caption) + " is not available in this version.";
}

}  // namespace pst

#include "app/logic/save_output_types.h"

#include <array>

#include "export/saving/save_request.h"

namespace pst {
namespace {

struct TargetDefaults {
    const char* caption;
    int type;
    const char* account_label;
    const char* imap_host;
    int imap_port;
};

// The captions Next knows, file types first (three of them no row carries).
constexpr std::array<TargetDefaults, 13> kFileTypes = {{
    {"PST file ( MS Outlook )", kSavePst, "", "", 0},
    {"MSG file", kSaveMsg, "", "", 0},
    {"DBX file ( Outlook Express )", kSaveDbx, "", "", 0},
    {"EML file", kSaveEml, "", "", 0},
    {"MBOX file", kSaveMbox, "", "", 0},
    {"Gmail or IMAP Account", kSaveImap, "", "", 0},
    {"TXT file", kSaveTxt, "", "", 0},
    {"RTF file", kSaveRtf, "", "", 0},
    {"DOC file", kSaveDoc, "", "", 0},
    {"HTML file", kSaveHtml, "", "", 0},
    {"MHTML file", kSaveMhtml, "", "", 0},
    {"PDF file", kSavePdf, "", "", 0},
    {"Print", kSavePrint, "", "", 0},
}};

constexpr std::array<TargetDefaults, 11> kMailServices = {{
    {"Office 365", kSaveImap, "Office 365", "outlook.office365.com", 993},
    {"GroupWise", kSaveImap, "GroupWise", "", 0},
    {"IBM Domino ( Lotus Domino )", kSaveImap, "IBM Domino ( Lotus Domino )", "", 0},
    {"Microsoft Exchange Server", kSaveImap, "Microsoft Exchange Server", "", 0},
    {"Gmail", kSaveImap, "Gmail", "imap.gmail.com", 993},
    {"Google Apps", kSaveImap, "Google Apps - Gmail", "imap.gmail.com", 993},
    {"Yahoo", kSaveImap, "Yahoo", "imap.mail.yahoo.com", 993},
    {"AOL", kSaveImap, "AOL", "imap.aol.com", 143},
    {kConsumerWebMailCaption, kSaveImap, kConsumerWebMailCaption, "outlook.office365.com", 993},
    {"iCloud", kSaveImap, "iCloud", "imap.mail.me.com", 993},
    {"Company IMAP Account", kSaveImap, "Company IMAP Account", "", 0},
}};

}  // namespace

const std::vector<OutputTypeRow>& OutputTypeRows() {
    static const std::vector<OutputTypeRow> rows = {
        {true, "Single File", ""},
        {false, "PST file ( MS Outlook )", "task-pst"},
        {false, "DBX file ( Outlook Express )", "task-dbx"},
        {false, "MBOX file", "task-mbox"},
        {true, "Multiple Files", ""},
        {false, "MSG file", "task-msg"},
        {false, "EML file", "task-eml"},
        {false, "TXT file", "task-txt"},
        {false, "RTF file", "task-rtf"},
        {false, "HTML file", "task-html"},
        {false, "MHTML file", "task-mhtml"},
        {false, "PDF file", "task-pdf"},
        {true, "Email Servers", ""},
        {false, "Office 365", "task-server"},
        {false, "GroupWise", "task-server"},
        {false, "IBM Domino ( Lotus Domino )", "task-server"},
        {false, "Microsoft Exchange Server", "task-server"},
        {true, "Web Based Email Clients", ""},
        {false, "Gmail", "task-webmail"},
        {false, "Google Apps", "task-webmail"},
        {false, "Yahoo", "task-webmail"},
        {false, "AOL", "task-webmail"},
        {false, kConsumerWebMailCaption, "task-webmail"},
        {false, "iCloud", "task-webmail"},
        {false, "Company IMAP Account", "task-imap"},
    };
    return rows;
}

OutputTypeChoice OutputTypeFromCaption(std::string_view caption) {
    OutputTypeChoice choice;
    for (const TargetDefaults& entry : kFileTypes) {
        if (caption == entry.caption) choice.type = entry.type;
    }
    for (const TargetDefaults& entry : kMailServices) {
        if (caption == entry.caption) {
            choice.type = entry.type;
            choice.account_label = entry.account_label;
            choice.imap_host = entry.imap_host;
            choice.imap_port = entry.imap_port;
        }
    }
    return choice;
}

std::string PresetCaption(int preset) {
    static const char* const kCaptions[] = {
        "",
        "PST file ( MS Outlook )",
        "DBX file ( Outlook Express )",
        "MBOX file",
        "MSG file",
        "EML file",
        "TXT file",
        "RTF file",
        "HTML file",
        "MHTML file",
        "PDF file",
        "Office 365",
        "GroupWise",
        "IBM Domino ( Lotus Domino )",
        "Microsoft Exchange Server",
        "Gmail",
        "Yahoo",
        "AOL",
        kConsumerWebMailCaption,
        "iCloud",
        "Company IMAP Account",
        "Google Apps",
    };
    if (preset <= 0 || preset >= static_cast<int>(std::size(kCaptions))) return {};
    return kCaptions[preset];
}

bool IsSingleStoreType(int type) { return type == kSavePst || type == kSaveDbx; }

SaveRoute SaveRouteOf(int type) {
    if (type < kSavePst || type > kSavePdf) return {};
    const auto output_type = static_cast<SaveOutputType>(type);
    return {true, type == kSaveImap, ItemOutputFormatFor(output_type), SavesThroughEngine(output_type)};
}

bool IsOutputTypeReady(int type) {
    // Nothing prints.
    return type != kSavePrint && type != kSaveNone;
}

std::string NotReadyMessage(std::string_view caption) {
    return "Saving to " + std::string(caption) + " is not available in this version.";
}

}  // namespace pst

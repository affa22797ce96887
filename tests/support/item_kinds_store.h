// Stores written by the PST writer for the tests that save every item kind:
// mail, contacts, distribution lists, tasks, journal entries and calendar
// items, each with and without attachments and with a blank or a real body;
// and a mail whose attachments are a delivery status, a read report and a
// clear-signed message.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/report_attachments.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst::testing {

struct ItemKindCase {
    const char* message_class;
    const char* folder;
    writer::FolderKind folder_kind;
    const char* type_prefix;  // the subject's prefix once saved; empty for mail
    // One field of the item (a tagged property, or a named one of a property
    // set), and the label and value its saved HTML shows.
    std::uint16_t field_id;
    std::array<std::uint8_t, 16> field_set;  // all zero: field_id is a tag
    const char* label;
    const char* value;
};

inline constexpr std::array<std::uint8_t, 16> kNoPropertySet{};
// {0006200x-0000-0000-C000-000000000046}: the task, appointment and journal sets.
inline constexpr std::array<std::uint8_t, 16> OutlookPropertySet(std::uint8_t x) {
    return {x, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
}

inline const std::vector<ItemKindCase>& ItemKindCases() {
    static const std::vector<ItemKindCase> cases = {
        {"IPM.Note", "Mail", writer::FolderKind::Mail, "", 0, kNoPropertySet, "", ""},
        {"IPM.Contact", "Contacts", writer::FolderKind::Contacts, "CONTACT", 0x3A06, kNoPropertySet, "GIVEN NAME", "Gwendolyn"},
        {"IPM.DistList", "Lists", writer::FolderKind::Contacts, "CONTACT", 0x3A06, kNoPropertySet, "GIVEN NAME", "Listwen"},
        {"IPM.Task", "Tasks", writer::FolderKind::Tasks, "TASK", 0x811F, OutlookPropertySet(0x03), "TASK OWNER", "Ann Owner"},
        {"IPM.Activity", "Journal", writer::FolderKind::Journal, "JOURNAL", 0x8712, OutlookPropertySet(0x0A),
         "TYPE DESCRIPTION", "Phone call"},
        {"IPM.Appointment", "Calendar", writer::FolderKind::Calendar, "CALENDER", 0x8208, OutlookPropertySet(0x02),
         "Location", "Room 4 & the <annex>"},
    };
    return cases;
}

// The subject of one item of a kind: "<folder> <attachments> <body>".
inline std::string ItemKindSubject(const ItemKindCase& kind, bool attachments, bool real_body) {
    return std::string(kind.folder) + (attachments ? " attached" : " bare") + (real_body ? " body" : " blank");
}

inline std::string ItemKindBody(const ItemKindCase& kind) { return std::string("Real body of the ") + kind.folder + " item"; }

// Writes one folder per kind holding its four items.
inline void WriteItemKindsStore(const std::filesystem::path& file) {
    writer::PstWriter out(file, "Item kinds");
    for (const ItemKindCase& kind : ItemKindCases()) {
        const std::uint32_t folder = out.CreateFolder({kind.folder}, kind.folder_kind);
        for (const bool attachments : {false, true}) {
            for (const bool real_body : {false, true}) {
                std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
                if (attachments) files = {{"notes.txt", {'h', 'i', '\r', '\n'}}, {"data.bin", {0, 1, 2, 0xFF}}};
                writer::OutMessage m =
                    MailMessage(ItemKindSubject(kind, attachments, real_body), real_body ? ItemKindBody(kind) : "", files);
                m.properties[0] = TextProperty(0x001A, kind.message_class);
                if (!real_body) {
                    std::erase_if(m.properties, [](const writer::OutProperty& p) { return p.id == 0x1000; });
                }
                if (kind.field_id != 0) {
                    writer::OutProperty field = TextProperty(kind.field_id, kind.value);
                    if (kind.field_set != kNoPropertySet) {
                        field.id = 0;
                        field.name = writer::PropertyName{GuidFromBytes(kind.field_set), kind.field_id, ""};
                    }
                    m.properties.push_back(std::move(field));
                }
                out.AddMessage(folder, m);
            }
        }
    }
    out.Close();
}

inline constexpr const char* kReportSubject = "Reports and a signed message";

// Writes an Inbox holding one mail with the report attachments (each with
// its MIME tag, 0x370E).
inline void WriteReportStore(const std::filesystem::path& file) {
    writer::PstWriter out(file, "Reports");
    const std::uint32_t inbox = out.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    for (const ReportAttachment& a : ReportAttachments()) files.push_back({a.file_name, {a.data.begin(), a.data.end()}});
    writer::OutMessage m = MailMessage(kReportSubject, "Three reports are attached.", files);
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        m.attachments[i].properties.push_back(TextProperty(0x370E, ReportAttachments()[i].mime_tag));
    }
    out.AddMessage(inbox, m);
    out.Close();
}

}  // namespace pst::testing

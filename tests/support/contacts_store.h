// A store written by the PST writer with one contacts folder ("Contacts")
// whose contacts name themselves in every way a card can show: a FILE UNDER
// name, only a display name, and two with nothing but a name (no field a
// contact's text shows), placed among the others.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst::testing {

struct StoredContact {
    const char* subject;
    const char* display_name;  // "" for none
    const char* file_under;    // "" for none
    const char* given_name;    // "" for none: then the contact has no field at all
    const char* company;
};

inline const std::vector<StoredContact>& StoredContacts() {
    static const std::vector<StoredContact> contacts = {
        {"Ann Lee", "Ann Lee", "Lee, Ann", "Ann", "Lee Farms"},
        {"Bob Stone", "Bob Stone (work)", "", "Bob", "Stone & Sons"},
        {"Cleo Only", "Cleo Only", "", "", ""},
        {"Dan Field", "Dan Field", "Field, Dan", "Dan", "Field Trips"},
        {"Eve Full", "Eve Full", "Full, Eve", "Eve", "Full Stop Ltd"},
        {"Finn Bare", "", "", "", ""},
        {"Gus Grey", "Gus Grey", "Grey, Gus", "Gus", "Grey Matter"},
        {"Hal Hart", "Hal Hart", "", "Hal", "Hart Beat"},
    };
    return contacts;
}

// {00062004-0000-0000-C000-000000000046}: the contact properties' set.
inline Guid ContactPropertySet() {
    const std::array<std::uint8_t, 16> bytes = {0x04, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
    return GuidFromBytes(bytes);
}

// Writes the store; returns each contact's node id, in StoredContacts()'s
// order. Throws writer::WriteError.
inline std::vector<std::uint32_t> WriteContactsStore(const std::filesystem::path& file) {
    writer::PstWriter out(file, "Contacts store");
    const std::uint32_t folder = out.CreateFolder({"Contacts"}, writer::FolderKind::Contacts);
    std::vector<std::uint32_t> nids;
    for (const StoredContact& contact : StoredContacts()) {
        writer::OutMessage m;
        m.properties = {TextProperty(0x001A, "IPM.Contact"), TextProperty(0x0037, contact.subject)};
        if (contact.display_name[0] != '\0') m.properties.push_back(TextProperty(0x3001, contact.display_name));
        if (contact.file_under[0] != '\0') {
            writer::OutProperty file_under = TextProperty(0, contact.file_under);
            file_under.name = writer::PropertyName{ContactPropertySet(), 0x8005, ""};
            m.properties.push_back(std::move(file_under));
        }
        if (contact.given_name[0] != '\0') m.properties.push_back(TextProperty(0x3A06, contact.given_name));
        if (contact.company[0] != '\0') m.properties.push_back(TextProperty(0x3A16, contact.company));
        nids.push_back(out.AddMessage(folder, m));
    }
    out.Close();
    return nids;
}

}  // namespace pst::testing

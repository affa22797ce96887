/*
 * Keeps the profile's settings in an INI file through wxFileConfig. ProfilePath picks the file
 * under the XDG config folder and makes that folder, and FileSettingsStore reads and writes
 * section/key entries as config paths built by EntryPath. Each setter writes the file at once
 * through Flush, and the destructor flushes once more.
 */
#include "app/profile_settings.h"

#include <cstdlib>
#include <system_error>

#include <wx/fileconf.h>

#include "platform/work_folder.h"

namespace pst {
namespace {

// Section and key joined as a config path. A '/' inside a name would open
// a sub-group, so it is kept out.
wxString EntryPath(std::string_view section, std::string_view key) {
    // Each '/' becomes '_', so a section named "a/b" and one named "a_b" share the same entries.
    auto clean = [](std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c == '/') c = '_';
        }
        return wxString::FromUTF8(out);
    };
    return "/" + clean(section) + "/" + clean(key);
}

}  // namespace

std::filesystem::path ProfilePath() {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is passed over for HOME's .config; with no HOME either,
    // the folder goes under /tmp.
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
    }
    const std::filesystem::path folder = base / "pst-recovery";
    CreateDirectoryPath(folder);
    return folder / "profile.ini";
}

FileSettingsStore::FileSettingsStore(const std::filesystem::path& file) : path_(file) {
    // wxCONFIG_USE_LOCAL_FILE makes the third argument the local file that is read and written.
    config_ = std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, wxString::FromUTF8(file.string()),
                                             wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
}

FileSettingsStore::~FileSettingsStore() { Flush(); }

int FileSettingsStore::GetInt(std::string_view section, std::string_view key, int default_value) const {
    // wxConfig reads integers as long, so the value is narrowed back to int; a missing entry
    // yields default_value.
    long value = default_value;
    config_->Read(EntryPath(section, key), &value, default_value);
    return static_cast<int>(value);
}

void FileSettingsStore::SetInt(std::string_view section, std::string_view key, int value) {
    config_->Write(EntryPath(section, key), static_cast<long>(value));
    Flush();
}

std::string FileSettingsStore::GetString(std::string_view section, std::string_view key,
                                         std::string_view default_value) const {
    wxString value;
    // A failed Read means no entry, so the default comes back; an entry that holds empty text
    // returns empty text, not the default.
    if (!config_->Read(EntryPath(section, key), &value)) return std::string(default_value);
    return value.utf8_string();
}

void FileSettingsStore::SetString(std::string_view section, std::string_view key, std::string_view value) {
    if (value.empty()) {
        // false keeps the section in the file even when its last key is deleted.
        config_->DeleteEntry(EntryPath(section, key), false);
    } else {
        config_->Write(EntryPath(section, key), wxString::FromUTF8(std::string(value)));
    }
    Flush();
}

void FileSettingsStore::Flush() {
    if (config_) config_->Flush();
}

}  // namespace pst

// The profile: the settings store on an INI file in the user's XDG config
// folder ($XDG_CONFIG_HOME, else ~/.config), "pst-recovery/profile.ini".
// Sections and keys are the profile's own names ("Pelgrav Info 4",
// "ApplicationLook", ...). Storing an empty text removes the entry. Every
// change is written at once (the file is small), so a killed program
// loses nothing.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/settings_store.h"

class wxFileConfig;

namespace pst {

// The profile file's path; its folder is made when missing.
std::filesystem::path ProfilePath();

class FileSettingsStore final : public SettingsStore {
public:
    explicit FileSettingsStore(const std::filesystem::path& file);
    ~FileSettingsStore() override;

    int GetInt(std::string_view section, std::string_view key, int default_value) const override;
    void SetInt(std::string_view section, std::string_view key, int value) override;
    std::string GetString(std::string_view section, std::string_view key,
                          std::string_view default_value) const override;
    void SetString(std::string_view section, std::string_view key, std::string_view value) override;

    // Writes the file now (it is also written when the store goes).
    void Flush();
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<wxFileConfig> config_;
};

}  // namespace pst

// A combo box that remembers what was entered in earlier runs (its list
// lives in the profile) and completes the text while the user types.
#pragma once

#include <wx/combobox.h>

#include "dialogs/logic/history_list.h"
#include "platform/settings_store.h"

namespace pst {

class CHistoryCombo final : public wxComboBox {
public:
    CHistoryCombo(wxWindow* parent, wxWindowID id, SettingsStore& profile);

    // Fills the list from the profile and restores the last current text.
    void LoadHistory(const std::string& section, const std::string& prefix, bool restore = true);
    // Writes the list (with the current text added) to the profile.
    void SaveHistory(bool add_current = true);

private:
    void Refill();
    void OnText(wxCommandEvent& event);

    SettingsStore& profile_;
    HistoryList history_;
    bool do_complete_ = false;
    bool completing_ = false;
};

}  // namespace pst

/*
 * A drop-down combo whose choices and text come from a HistoryList kept in the profile. Loading
 * and saving go through the list and then refill the choices. Typing completes the text from the
 * list and selects the added tail.
 */
#include "dialogs/history_combo.h"

namespace pst {

CHistoryCombo::CHistoryCombo(wxWindow* parent, wxWindowID id, SettingsStore& profile)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxCB_DROPDOWN),
      profile_(profile) {
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        // Backspace and Delete turn completion off for the next text change, so removed characters
        // are not completed back again.
        do_complete_ = e.GetKeyCode() != WXK_BACK && e.GetKeyCode() != WXK_DELETE;
        e.Skip();
    });
    Bind(wxEVT_TEXT, &CHistoryCombo::OnText, this);
}

void CHistoryCombo::Refill() {
    // Clear also empties the text, so the text is read first and put back; ChangeValue sends no
    // text event, so no completion runs.
    const wxString text = GetValue();
    Clear();
    for (const std::string& item : history_.Items()) Append(wxString::FromUTF8(item));
    ChangeValue(text);
}

void CHistoryCombo::LoadHistory(const std::string& section, const std::string& prefix, bool restore) {
    const std::string current = history_.Load(profile_, section, prefix, restore);
    Refill();
    if (!current.empty()) ChangeValue(wxString::FromUTF8(current));
}

void CHistoryCombo::SaveHistory(bool add_current) {
    history_.Save(profile_, GetValue().utf8_string(), add_current);
    Refill();
}

void CHistoryCombo::OnText(wxCommandEvent& event) {
    event.Skip();
    // completing_ stops the handler from acting on its own text change. do_complete_ is reset so
    // each key press allows at most one completion.
    if (completing_ || !do_complete_) return;
    do_complete_ = false;
    const wxString typed = GetValue();
    const auto completion = history_.Complete(typed.utf8_string());
    if (!completion) return;
    const wxString full = wxString::FromUTF8(*completion);
    // A completion no longer than the typed text adds nothing, so the text is left as typed.
    if (full.length() <= typed.length()) return;
    completing_ = true;
    ChangeValue(full);
    // The completed tail is selected, so typing on replaces it.
    wxTextEntry::SetSelection(static_cast<long>(typed.length()), static_cast<long>(full.length()));
    completing_ = false;
}

}  // namespace pst

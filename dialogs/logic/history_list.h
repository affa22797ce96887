// The remembered texts of a history combo: the most recent first, at most
// ten, kept in the profile under a section and a key prefix ("prefix0",
// "prefix1", ...) beside the text that was current when the list was saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/settings_store.h"

namespace pst {

class HistoryList {
public:
    static constexpr std::size_t kMaxItems = 10;

    const std::vector<std::string>& Items() const { return items_; }

    // Puts text (trimmed of blanks) at the top; an equal text further down
    // goes, so a repeated text moves up instead of standing twice. Texts
    // that differ in letter case are different paths and both stay. The
    // list keeps at most kMaxItems texts.
    void AddToHistory(std::string_view text);

    // Fills the list from the profile (entries up to the first empty one,
    // at most kMaxItems) and answers the stored current text (empty when none
    // or when restore is off). An empty section loads nothing.
    std::string Load(const SettingsStore& profile, std::string_view section, std::string_view prefix,
                     bool restore = true);

    // Writes the list (after adding current_text when add_current is set and
    // it is not empty), clears stale entries after it up to the first empty
    // one, and stores current_text as the current text. Nothing before Load.
    void Save(SettingsStore& profile, std::string_view current_text, bool add_current = true);

    // The first entry that begins with typed, letter case ignored.
    std::optional<std::string> Complete(std::string_view typed) const;

    // The key of the current text: the key prefix itself, or "Last" when the
    // prefix is empty.
    std::string CurrentTextKey() const { return prefix_.empty() ? std::string("Last") : prefix_; }

private:
    std::vector<std::string> items_;
    std::string section_;
    std::string prefix_;
    bool restore_ = true;
};

}  // namespace pst

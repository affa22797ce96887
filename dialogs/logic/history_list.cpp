/*
 * Keeps a most-recent-first list of entered texts and reads and writes it as numbered keys under
 * one profile section. Load must run first: it records the section, prefix and restore flag that
 * Save uses, and Save writes nothing while the section is empty.
 */
#include "dialogs/logic/history_list.h"
#include "platform/ascii_text.h"

#include <algorithm>
#include <cctype>

namespace pst {
namespace {

// For prefix "Path" and index 2 the key is "Path2".
std::string EntryKey(const std::string& prefix, std::size_t index) { return prefix + std::to_string(index); }

}  // namespace

void HistoryList::AddToHistory(std::string_view text) {
    std::string entry = std::string(TrimAscii(text, " "));
    // Equality is exact and case-sensitive, so [b, a] with " a " added becomes [a, b].
    items_.erase(std::remove(items_.begin(), items_.end(), entry), items_.end());
    items_.insert(items_.begin(), std::move(entry));
    if (items_.size() > kMaxItems) items_.resize(kMaxItems);
}

std::string HistoryList::Load(const SettingsStore& profile, std::string_view section, std::string_view prefix,
                              bool restore) {
    // Returns before clearing, so an empty section keeps the present items and settings.
    if (section.empty()) return {};
    items_.clear();
    section_ = section;
    prefix_ = prefix;
    restore_ = restore;
    for (std::size_t i = 0; i < kMaxItems; ++i) {
        std::string value = profile.GetString(section_, EntryKey(prefix_, i), "");
        // The first empty value ends the reading; later keys are ignored.
        if (value.empty()) break;
        items_.push_back(std::move(value));
    }
    if (!restore_) return {};
    return profile.GetString(section_, CurrentTextKey(), "");
}

void HistoryList::Save(SettingsStore& profile, std::string_view current_text, bool add_current) {
    if (section_.empty()) return;
    if (add_current && !current_text.empty()) AddToHistory(current_text);
    for (std::size_t i = 0; i < items_.size(); ++i) profile.SetString(section_, EntryKey(prefix_, i), items_[i]);
    // Entries left from a longer list go, up to the first gap.
    for (std::size_t i = items_.size(); i < 1000; ++i) {
        const std::string key = EntryKey(prefix_, i);
        if (profile.GetString(section_, key, "").empty()) break;
        profile.SetString(section_, key, "");
    }
    // The current text is stored trimmed of blanks, and only when restore was on at Load.
    if (restore_) profile.SetString(section_, CurrentTextKey(), std::string(TrimAscii(current_text, " ")));
}

std::optional<std::string> HistoryList::Complete(std::string_view typed) const {
    if (typed.empty()) return std::nullopt;
    // Items run most recent first, so the latest matching entry is the one offered.
    for (const std::string& item : items_) {
        if (AsciiStartsWithNoCase(item, typed)) return item;
    }
    return std::nullopt;
}

}  // namespace pst

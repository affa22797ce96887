/*
 * Holds the save wizard's page checks and its wording. Each check returns the first failing
 * message, in a fixed order, or nothing. CollectFilters drives three private collectors. Each
 * collector resets its filter record and copies the tab's mode before testing, so a failing tab
 * leaves a reset record that carries only its mode. MakeDateRange widens picked days to whole
 * days, and DateRangeText formats the ends for the list.
 */
#include "dialogs/logic/save_page_checks.h"

#include <cctype>
#include <cstdio>

#include "dialogs/logic/source_selection.h"
#include "platform/ascii_text.h"

namespace pst {
namespace {

// The number of characters of UTF-8 text (continuation bytes not counted).
std::size_t CharacterCount(const std::string& text) {
    // Only lead bytes are counted: "é" takes two bytes but counts once, so the 10 limit counts
    // characters, not bytes.
    std::size_t count = 0;
    for (char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

bool CollectText(const TextTabState& tab, SaveTextFilter& filter) {
    // Resetting first stops values from an earlier Next from lingering when this tab fails.
    filter = SaveTextFilter{};
    filter.mode = tab.mode;
    // Mode 0 means the tab is unused, and its lines are ignored.
    if (tab.mode == 0) return true;
    if (tab.lines.empty()) return false;
    filter.words = tab.lines;
    return true;
}

bool CollectItemType(const ItemTypeTabState& tab, SaveItemTypeFilter& filter) {
    filter = SaveItemTypeFilter{};
    filter.mode = tab.mode;
    if (tab.mode == 0) return true;
    const std::vector<std::string>& names = ItemKindNames();
    // The loop stops at the shorter of the two lists: three flags against five names look at only
    // the first three.
    for (std::size_t i = 0; i < names.size() && i < tab.selected.size(); ++i) {
        if (tab.selected[i]) filter.kinds.push_back(names[i]);
    }
    // A used tab with nothing ticked fails.
    return !filter.kinds.empty();
}

bool CollectDates(const DateTabState& tab, SaveDateFilter& filter) {
    filter = SaveDateFilter{};
    filter.mode = tab.mode;
    if (tab.mode == 0) return true;
    if (tab.rows.empty()) return false;
    // first_dates and second_dates are parallel: the same index holds the two ends of one row.
    for (const DateRangeRow& row : tab.rows) {
        filter.first_dates.push_back(row.first);
        filter.second_dates.push_back(row.second);
    }
    return true;
}

OleDateTime AtTimeOfDay(const OleDateTime& day, int hour, int minute, int second) {
    // Keeps the day's date and replaces its time of day.
    const DateTimeParts parts = day.Parts();
    return OleDateTime::FromParts(parts.year, parts.month, parts.day, hour, minute, second);
}

}  // namespace

std::optional<std::string> CheckStorePrefix(bool attach_prefix, const std::string& prefix) {
    if (!attach_prefix) return std::nullopt;
    if (prefix.empty()) return kPleaseProvidePrefix;
    // The characters are tested before the length, so an over-long prefix holding '/' gets the
    // characters message.
    if (prefix.find_first_of("\\/:*?\"<>|") != std::string::npos) return kPrefixCharacters;
    if (CharacterCount(prefix) > 10) return kPrefixTooLong;
    return std::nullopt;
}

std::optional<std::string> CheckDestinationFolder(const std::string& folder) {
    // An empty or relative path gets the network message as well.
    if (folder.empty() || folder[0] != '/') return kNetworkPathNotAllowed;
    if (IsOnNetworkFileSystem(folder)) return kNetworkPathNotAllowed;
    return std::nullopt;
}

FilterCollection CollectFilters(const FilterPageState& page, SaveFilterSet& filters) {
    const TextTabState* texts[] = {&page.from, &page.to, &page.subject, &page.folder_name};
    SaveTextFilter* records[] = {&filters.from, &filters.to, &filters.subject, &filters.folder_name};
    // The two arrays share one order, so the index is the tab number 0..3; item type is tab 4 and
    // dates tab 5. Success returns failed_tab -1 and an empty message.
    for (int tab = 0; tab < 4; ++tab) {
        if (!CollectText(*texts[tab], *records[tab])) return {tab, kPleaseAddItem};
    }
    if (!CollectItemType(page.item_type, filters.item_type)) return {4, kPleaseSelectItem};
    if (!CollectDates(page.date_range, filters.date_range)) return {5, kPleaseAddItem};
    return {};
}

DateRangeChoice MakeDateRange(const OleDateTime& first_day, const OleDateTime& second_day) {
    DateRangeChoice choice;
    choice.first = AtTimeOfDay(first_day, 0, 0, 0);
    choice.second = AtTimeOfDay(second_day, 23, 59, 59);
    // A single day passes (00:00:00 is before 23:59:59); a second day earlier than the first
    // fails, and so does an invalid date.
    if (!choice.first.IsValid() || !choice.second.IsValid() || !(choice.first < choice.second)) {
        choice.message = kFirstDateBeforeSecond;
    }
    return choice;
}

std::string DateRangeText(const OleDateTime& date) {
    const DateTimeParts p = date.Parts();
    char text[32];
    // A midnight time prints the date alone, "2024-03-01"; any other time prints in full,
    // "2024-03-31 23:59:59".
    if (p.hour == 0 && p.minute == 0 && p.second == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                      p.second);
    }
    return text;
}

std::optional<std::string> CheckNewDateRange(const std::vector<DateRangeRow>& rows, const std::string& first_text,
                                             const std::string& second_text) {
    for (const DateRangeRow& row : rows) {
        // rfind at 0 tests "starts with"; an empty first_text matches the first row.
        if (row.first_text.rfind(first_text, 0) != 0) continue;
        // Only the first row found by the prefix search is compared.
        if (AsciiEqualNoCase(row.second_text, second_text)) return kRangeAlreadyPresent;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> CheckMboxFinish(const std::string& client, const std::string& folder) {
    if (client.empty()) return kPleaseSelectMailClient;
    if (folder.empty()) return kPleaseProvideDestination;
    return std::nullopt;
}

DestinationTexts DestinationPageTexts(bool engine_variant, bool store_variant, SaveOutputType output_type) {
    // The types the engine writes in a per-item format of their own (TXT,
    // RTF, DOC, HTML, MHTML, PDF) name it.
    const SaveRoute& route = SaveRouteOf(output_type);
    // The route's per-item format decides here; an engine route writing MSG falls through to the
    // flag cases below.
    if (route.engine && route.item_format != item_output_format::kMsg) {
        const std::string kind = AsciiUppered(route.name);
        return {"Click Browse and select a location to save " + kind + " file(s)",
                "Select the desired location to save " + kind + " file(s)."};
    }
    // Both flags give the PST wording, the first flag alone MSG, the second alone the folder
    // wording, and neither gives EML.
    if (engine_variant && store_variant) {
        return {"Click Browse and select a location to save PST file", "Select the desired location to save PST file."};
    }
    if (engine_variant) {
        return {"Click Browse and select a location to save MSG file(s)",
                "Select the desired location to save MSG file(s)."};
    }
    if (store_variant) {
        return {"Click Browse and select Outlook Express folder to save items",
                "Select the Outlook Express folder to save items."};
    }
    return {"Click Browse and select a location to save EML file(s)",
            "Select the desired location to save EML file(s)."};
}

const std::vector<MailClientRow>& MboxClients() {
    // Built once on the first call; the returned reference stays valid for the rest of the run,
    // and the order is the list's display order.
    static const std::vector<MailClientRow> rows = {
        {"AppleMail", "AppleMail 2, 3, 4, 5, 6 , 7 , 8 and 8.1 versions"},
        {"Entourage", "Entourage 2004 and 2008 versions"},
        {"Eudora", "Eudora 6.0.1, 6.2, 7.0 and Eudora OSE"},
        {"Postbox", "All versions"},
        {"Netscape", "Netscape series of suites between versions 4.5 to 9.0"},
        {"PocoMail", "PocoMail 4.8 and all latest versions"},
        {"Thunderbird", "Thunderbird to Thunderbird 31 and other latest versions"},
        {"Spicebird", "Spicebird 0.4, 0.8 and other latest versions"},
        {"Opera", "Opera M2, 9.5, 10, 11, 12.10, 12.11 to opera 15 and other latest versions"},
        {"PowerMail", "All versions"},
        {"Claws Mail", "All versions"},
        {"Evolution", "All versions"},
        {"SeaMonkey", "All versions"},
        {"Sylpheed", "All versions"},
        {"Mulberry", "All versions"},
        {"GyazMail", "All versions"},
        {"Gnu", "All versions"},
        {"Sparrow", "All versions"},
        {"The Bat!", "All versions"},
    };
    return rows;
}

}  // namespace pst

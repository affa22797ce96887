/*
 * Maps a "Save as" per-item format code to a save output type, builds the save choice used when
 * chosen items are saved, and gathers find results into one group per source path. GroupBySource
 * keeps the groups in the order their source path first appears, and each group's items in input
 * order.
 */
#include "app/logic/selected_items_save.h"

#include <unordered_map>

namespace pst {

std::optional<SaveOutputType> OutputTypeOfItemFormat(int item_format) {
    namespace format = item_output_format;
    switch (item_format) {
    case format::kMsg: return SaveOutputType::kMsg;
    case format::kEml: return SaveOutputType::kEml;
    case format::kTxt: return SaveOutputType::kTxt;
    case format::kRtf: return SaveOutputType::kRtf;
    case format::kDoc: return SaveOutputType::kDoc;
    case format::kHtml: return SaveOutputType::kHtml;
    case format::kMhtml: return SaveOutputType::kMhtml;
    case format::kPdf: return SaveOutputType::kPdf;
    // Any code not listed above gives no output type, so the caller can tell an unsupported format
    // apart.
    default: return std::nullopt;
    }
}

SaveJobChoice ChoiceForChosenItems(SaveOutputType type, const std::filesystem::path& destination) {
    SaveJobChoice choice;
    choice.output_type = type;
    choice.destination = destination.string();
    // Set so the save takes every chosen item as it stands, rather than what last time's filters
    // would pass.
    choice.all_items = true;
    return choice;
}

std::vector<ChosenItems> GroupBySource(std::span<const FindResultRef> results) {
    std::vector<ChosenItems> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const FindResultRef& result : results) {
        // emplace inserts only for a new path, mapping it to the index its group is about to take;
        // a repeated path returns the existing index. Example: paths A, B, A give groups A (items
        // 1 and 3) and B (item 2).
        const auto [place, added] = index.emplace(result.source_path, groups.size());
        if (added) groups.push_back({result.source_path, {}});
        groups[place->second].items.push_back({result.folder, result.item});
    }
    return groups;
}

}  // namespace pst

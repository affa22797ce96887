#include "export/saving/save_request.h"

#include <array>
#include <utility>

namespace pst {
namespace {

constexpr std::array<std::pair<SaveOutputType, const char*>, 13> kSaveOutputTypeNames{{
    {SaveOutputType::kPst, "pst"},   {SaveOutputType::kMsg, "msg"},   {SaveOutputType::kDbx, "dbx"},
    {SaveOutputType::kEml, "eml"},   {SaveOutputType::kMbox, "mbox"}, {SaveOutputType::kImap, "imap"},
    {SaveOutputType::kTxt, "txt"},   {SaveOutputType::kRtf, "rtf"},   {SaveOutputType::kDoc, "doc"},
    {SaveOutputType::kHtml, "html"}, {SaveOutputType::kMhtml, "mhtml"}, {SaveOutputType::kPdf, "pdf"},
    {SaveOutputType::kPrint, "print"},
}};

}  // namespace

std::int32_t ItemOutputFormatFor(SaveOutputType type) {
    switch (type) {
        case SaveOutputType::kTxt: return item_output_format::kTxt;
        case SaveOutputType::kRtf: return item_output_format::kRtf;
        case SaveOutputType::kDoc: return item_output_format::kDoc;
        case SaveOutputType::kHtml: return item_output_format::kHtml;
        case SaveOutputType::kMhtml: return item_output_format::kMhtml;
        case SaveOutputType::kPdf: return item_output_format::kPdf;
        default: return item_output_format::kMsg;
    }
}

const char* SaveOutputTypeName(SaveOutputType type) {
    for (const auto& [value, name] : kSaveOutputTypeNames) {
        if (value == type) return name;
    }
    return "";
}

std::optional<SaveOutputType> SaveOutputTypeFromName(std::string_view name) {
    for (const auto& [value, text] : kSaveOutputTypeNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

bool SavesThroughEngine(SaveOutputType type) {
    switch (type) {
        case SaveOutputType::kPst:
        case SaveOutputType::kMsg:
        case SaveOutputType::kTxt:
        case SaveOutputType::kRtf:
        case SaveOutputType::kDoc:
        case SaveOutputType::kHtml:
        case SaveOutputType::kMhtml:
        case SaveOutputType::kPdf: return true;
        default: return false;
    }
}

bool SavesToSingleStore(SaveOutputType type) { return type == SaveOutputType::kPst || type == SaveOutputType::kDbx; }

std::uint64_t SplitLimitBytes(std::int32_t split_index) {
    constexpr std::array<std::uint64_t, 8> kLimits{0x40000000,  0x60000000,  0x80000000,  0xA0000000,
                                                   0xC0000000,  0xE0000000,  0x100000000, 0x140000000};
    if (split_index < 1 || split_index > 8) return 0;
    return kLimits[static_cast<std::size_t>(split_index - 1)];
}

void ReadSaveProfile(const SettingsStore& profile, SaveRequest& request) {
    const int mode = profile.GetInt(kSaveDeletedItemsProfileKey, kSaveDeletedItemsProfileKey, delete_mode::kAllItems);
    request.delete_mode =
        (mode == delete_mode::kWithoutDeleted || mode == delete_mode::kDeletedOnly) ? mode : delete_mode::kAllItems;
    request.folder_root = profile.GetString(kFolderRootProfileKey, kFolderRootProfileKey, "");
}

}  // namespace pst

/*
 * Maps a PST split index to its byte limit, and reads a save's delete mode and stop folder from
 * the profile into a SaveRequest.
 */
#include "export/saving/save_request.h"

#include <array>

namespace pst {

std::uint64_t SplitLimitBytes(std::int32_t split_index) {
    constexpr std::array<std::uint64_t, 8> kLimits{0x40000000,  0x60000000,  0x80000000,  0xA0000000,
                                                   0xC0000000,  0xE0000000,  0x100000000, 0x140000000};
    // Any index outside 1..8 (0 for no split, a negative, 9) gives 0; index 3 reads kLimits[2].
    if (split_index < 1 || split_index > 8) return 0;
    return kLimits[static_cast<std::size_t>(split_index - 1)];
}

void ReadSaveProfile(const SettingsStore& profile, SaveRequest& request) {
    const int mode = profile.GetInt(kSaveDeletedItemsProfileKey, kSaveDeletedItemsProfileKey, delete_mode::kAllItems);
    // Only modes 2 and 3 are kept; any other stored value, such as 0 or 7, falls back to all
    // items.
    request.delete_mode =
        (mode == delete_mode::kWithoutDeleted || mode == delete_mode::kDeletedOnly) ? mode : delete_mode::kAllItems;
    request.folder_root = profile.GetString(kFolderRootProfileKey, kFolderRootProfileKey, "");
}

}  // namespace pst

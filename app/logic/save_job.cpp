/*
 * Builds one source's SaveRequest from the wizard's choice and the profile: the profile is read
 * first, and the choice's fields then overwrite it.
 */
#include "app/logic/save_job.h"

namespace pst {

SaveRequest MakeSaveRequest(const SaveJobChoice& choice, const SettingsStore& profile,
                            const std::filesystem::path& output_folder) {
    SaveRequest request;
    request.output_type = choice.output_type;
    request.destination = output_folder;
    // This is read before the choice's overrides, so all_items and the MBOX check box win over the
    // profile's delete mode. For MBOX, exclude_deleted is applied after all_items and wins over
    // it.
    ReadSaveProfile(profile, request);
    if (choice.all_items) request.delete_mode = delete_mode::kAllItems;
    // Splitting and the prefix apply only to PST; every other type gets 0 and an empty prefix.
    request.split_index = choice.output_type == SaveOutputType::kPst ? choice.split_index : 0;
    request.prefix = choice.output_type == SaveOutputType::kPst ? choice.prefix : std::string();
    request.keep_hierarchy = choice.keep_hierarchy;
    request.oe_folder_id = choice.oe_folder_id;
    if (choice.output_type == SaveOutputType::kMbox) {
        request.mbox_client = choice.mbox_client;
        if (choice.exclude_deleted) request.delete_mode = delete_mode::kWithoutDeleted;
    }
    if (SaveRouteOf(choice.output_type).ToMailServer()) {
        request.imap_login = choice.imap_login;
        request.imap_options = ReadImapSessionOptions(profile, choice.account_label);
    }
    return request;
}

}  // namespace pst

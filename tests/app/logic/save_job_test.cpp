/*
 * Checks that MakeSaveRequest merges a SaveJobChoice, profile values and a destination path into a
 * SaveRequest. Profile values are set on an in-memory MemorySettings under a section and key
 * before each call. The cases show which choice fields each output type keeps: the split index and
 * prefix only for PST, and the mail client and the exclude-deleted box only for MBOX. The IMAP
 * login and IMAP options are kept only for IMAP.
 */
#include "app/logic/save_job.h"

#include <gtest/gtest.h>

#include "app/logic/save_output_types.h"
#include "fakes/recording_fakes.h"

namespace pst {
namespace {

TEST(SaveJob, TheRequestTakesTheWizardsChoicesAndTheProfile) {
    testing::MemorySettings profile;
    // The profile's value 1 comes through as delete_mode in every case except an MBOX save with
    // exclude_deleted set, which yields 2.
    profile.SetInt("saveDeleteditems", "saveDeleteditems", 1);
    profile.SetString("strFolderRoot", "strFolderRoot", "Top of Personal Folders");
    struct Case {
        const char* name;
        SaveOutputType type;
        bool exclude_deleted;
        int delete_mode;
        int split;
        const char* prefix;
        const char* client;
    };
    const Case cases[] = {
        {"PST keeps split and prefix", SaveOutputType::kPst, false, 1, 3, "Box", ""},
        {"EML drops them", SaveOutputType::kEml, false, 1, 0, "", ""},
        {"MBOX names its client", SaveOutputType::kMbox, false, 1, 0, "", "The Bat!"},
        {"MBOX without deleted items", SaveOutputType::kMbox, true, 2, 0, "", "The Bat!"},
        {"the MBOX check box means nothing elsewhere", SaveOutputType::kEml, true, 1, 0, "", ""},
    };
    for (const Case& c : cases) {
        // Every case fills the choice the same way apart from type and exclude_deleted, so any
        // difference in the request comes from the type alone.
        SaveJobChoice choice;
        choice.output_type = c.type;
        choice.split_index = 3;
        choice.prefix = "Box";
        choice.mbox_client = "The Bat!";
        choice.exclude_deleted = c.exclude_deleted;
        const SaveRequest request = MakeSaveRequest(choice, profile, "/out/a.pst");
        EXPECT_EQ(request.output_type, c.type) << c.name;
        EXPECT_EQ(request.destination, "/out/a.pst") << c.name;
        EXPECT_EQ(request.delete_mode, c.delete_mode) << c.name;
        EXPECT_EQ(request.split_index, c.split) << c.name;
        EXPECT_EQ(request.prefix, c.prefix) << c.name;
        EXPECT_EQ(request.mbox_client, c.client) << c.name;
        EXPECT_EQ(request.folder_root, "Top of Personal Folders") << c.name;
    }
}

TEST(SaveJob, AnImapRequestTakesTheTestedLoginAndTheTopMailboxFromTheProfile) {
    testing::MemorySettings profile;
    profile.SetString("folderprefix", "folderprefix", "Recovered");
    SaveJobChoice choice;
    choice.output_type = SaveOutputType::kImap;
    choice.account_label = "AOL";
    choice.imap_login.server.host = "imap.aol.com";
    choice.imap_login.server.port = 143;
    choice.imap_login.user = "ann";
    choice.imap_login.password = "pw";
    // The destination is left empty here. The folder prefix is read from the profile's
    // folderprefix key, while the account label comes from the choice.
    const SaveRequest request = MakeSaveRequest(choice, profile, {});
    EXPECT_EQ(request.output_type, SaveOutputType::kImap);
    EXPECT_EQ(request.imap_login.server.host, "imap.aol.com");
    EXPECT_EQ(request.imap_login.server.port, 143);
    EXPECT_EQ(request.imap_login.user, "ann");
    EXPECT_EQ(request.imap_login.password, "pw");
    EXPECT_EQ(request.imap_options.folder_prefix, "Recovered");
    EXPECT_EQ(request.imap_options.account_label, "AOL");

    // Any other type carries no login.
    choice.output_type = SaveOutputType::kEml;
    EXPECT_TRUE(MakeSaveRequest(choice, profile, "/out").imap_login.password.empty());
}

}  // namespace
}  // namespace pst

// Stores for the save tests: a small file written by the PST writer (its
// folders named as the test says, hostile names included), opened and
// scanned as the program does, with helpers to check its folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/session/pst_recovery.h"
#include "engine/session/scan_passes.h"
#include "fakes/recording_fakes.h"
#include "support/wired_session.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst::testing {

struct StoreFolder {
    std::vector<std::string> levels;
    std::vector<std::string> bodies;  // one message per body, subjects "<last level> <n>"
};

inline void WriteStore(const std::filesystem::path& file, const std::vector<StoreFolder>& folders) {
    writer::PstWriter out(file, "Save test");
    for (const StoreFolder& folder : folders) {
        const std::uint32_t nid = out.CreateFolder(folder.levels, writer::FolderKind::Mail);
        int n = 0;
        for (const std::string& body : folder.bodies) {
            out.AddMessage(nid, MailMessage(folder.levels.back() + " " + std::to_string(++n), body));
        }
    }
    out.Close();
}

// A session over a file, scanned in the quick mode, its tree recorded.
class ScannedStore : public WiredSession {
public:
    explicit ScannedStore(const std::filesystem::path& file)
        : WiredSession(file, {.root_text = file.string(), .root_image = 9, .with_progress = false}) {}

    void CheckAll(TreeItem parent = kNoTreeItem) {
        if (parent == kNoTreeItem) parent = session.SourceRootItem();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            tree.SetCheck(item, true);
            CheckAll(item);
        }
    }

    // The first tree item with this text, anywhere below the root.
    TreeItem Find(const std::string& text, TreeItem parent = kNoTreeItem) const {
        if (parent == kNoTreeItem) parent = session.SourceRootItem();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            if (tree.GetText(item) == text) return item;
            if (const TreeItem below = Find(text, item); below != kNoTreeItem) return below;
        }
        return kNoTreeItem;
    }

};

}  // namespace pst::testing

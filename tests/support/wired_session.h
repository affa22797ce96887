// A recovery session wired as the window wires it (a recording folder tree
// with the source's root item, a recording progress and no stop request),
// its source opened (a file, or bytes attached) and, when asked, scanned.
// The tests that read a scanned session take it from here instead of
// setting the session's sinks by hand.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "engine/session/scan_passes.h"
#include "engine/session/pst_recovery.h"
#include "fakes/recording_fakes.h"
#include "platform/byte_source.h"

namespace pst::testing {

// Gives the session another abort poll through its wiring (the tree, the
// processing lines and the root item stay as wired): how a test stops a
// read partway, or watches the polls of the window's own session.
inline void WireAbortPoll(CPstRecovery& session, AbortPollFn poll) {
    ScanWiring wiring = session.Wiring();
    wiring.abort_poll = std::move(poll);
    session.Wire(std::move(wiring));
}

struct WiredSessionOptions {
    // The root item's text ("source", or the file's name, when empty) and image.
    std::string root_text{};
    int root_image = 0;
    // Wires the recording progress (some tests watch a scan without it).
    bool with_progress = true;
    // Runs the passes of the mode once the source is open.
    bool scan = true;
    RecoveryMode mode = RecoveryMode::Quick;
};

class WiredSession {
public:
    // Opens the file, as the scan command does.
    explicit WiredSession(const std::filesystem::path& file, WiredSessionOptions options = {}) : session({}) {
        opened = session.OpenSourceFile(file);
        if (options.root_text.empty()) options.root_text = file.filename().string();
        Wire(options);
    }
    // Reads an already open source (bytes in memory).
    explicit WiredSession(std::unique_ptr<ByteSource> source, WiredSessionOptions options = {}) : session({}) {
        session.AttachSource(std::move(source));
        opened = true;
        Wire(options);
    }
    // No source: the folder table and found lists are filled by hand.
    explicit WiredSession(WiredSessionOptions options) : session({}) {
        options.scan = false;
        Wire(options);
    }
    WiredSession(const WiredSession&) = delete;
    WiredSession& operator=(const WiredSession&) = delete;

    RecordingFolderTree tree;
    RecordingProgress progress;
    CPstRecovery session;
    bool opened = false;
    TreeItem root = kNoTreeItem;

private:
    void Wire(const WiredSessionOptions& options) {
        const std::string text = options.root_text.empty() ? "source" : options.root_text;
        root = tree.InsertItem(kTreeRoot, text, options.root_image, options.root_image, false);
        session.Wire({.folder_tree = &tree,
                      .progress = options.with_progress ? &progress : nullptr,
                      .source_root_item = root,
                      .abort_poll = {}});
        if (opened && options.scan) RunScanPasses(session, tree, options.mode);
    }
};

}  // namespace pst::testing

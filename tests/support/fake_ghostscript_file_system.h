// A file system for the Ghostscript search that holds only what a test adds.
#pragma once

#include <map>
#include <set>
#include <string>

#include "export/pdf/ghostscript_locator.h"

namespace pst::testing {

class FakeGhostscriptFileSystem final : public GhostscriptFileSystem {
public:
    // Adds the folder and every folder above it.
    void AddFolder(const std::filesystem::path& folder) {
        for (std::filesystem::path at = folder; at != at.parent_path(); at = at.parent_path()) {
            folders_.insert(at.string());
            children_[at.parent_path().string()].insert(at.filename().string());
        }
    }
    void AddTrustedProgram(const std::filesystem::path& program) {
        AddFolder(program.parent_path());
        children_[program.parent_path().string()].insert(program.filename().string());
        programs_.insert(program.string());
    }

    bool IsFolder(const std::filesystem::path& path) const override { return folders_.count(path.string()) > 0; }
    std::vector<std::string> ListFolder(const std::filesystem::path& folder) const override {
        const auto found = children_.find(folder.string());
        if (found == children_.end()) return {};
        // Reversed, so that no test depends on the order of a listing.
        return std::vector<std::string>(found->second.rbegin(), found->second.rend());
    }
    bool IsTrustedProgram(const std::filesystem::path& path) const override {
        return programs_.count(path.string()) > 0;
    }

private:
    std::set<std::string> folders_;
    std::map<std::string, std::set<std::string>> children_;
    std::set<std::string> programs_;
};

}  // namespace pst::testing

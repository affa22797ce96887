// Finding an installed Ghostscript: the `gs` program and its library folders,
// looked for only in system install prefixes whose files no other user than
// root can change, so that the converter never runs a program someone else
// placed.
//
// Below each prefix, in order, the program is <prefix>/bin/gs and its library
// folders are Resource/Init and lib of the newest version folder in
// <prefix>/share/ghostscript (a folder whose name begins with a digit). A
// program without version folders is taken with no library folders: it then
// uses the ones built into it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

// The file-system questions the search asks, so that tests can answer them.
class GhostscriptFileSystem {
public:
    virtual ~GhostscriptFileSystem() = default;
    virtual bool IsFolder(const std::filesystem::path& path) const = 0;
    // The names in a folder, in any order; empty when it cannot be read.
    virtual std::vector<std::string> ListFolder(const std::filesystem::path& folder) const = 0;
    // A regular executable file that, with every folder above it (links
    // resolved), is owned by root and writable by no group or other user.
    virtual bool IsTrustedProgram(const std::filesystem::path& path) const = 0;
};

// The real file system.
class SystemGhostscriptFileSystem final : public GhostscriptFileSystem {
public:
    bool IsFolder(const std::filesystem::path& path) const override;
    std::vector<std::string> ListFolder(const std::filesystem::path& folder) const override;
    bool IsTrustedProgram(const std::filesystem::path& path) const override;
};

// The prefixes searched, in order: a local build before the distribution's.
std::span<const std::filesystem::path> DefaultGhostscriptPrefixes();

struct GhostscriptInstall {
    std::filesystem::path program;
    std::vector<std::filesystem::path> library_folders;
};

std::optional<GhostscriptInstall> LocateGhostscript(const GhostscriptFileSystem& file_system,
                                                    std::span<const std::filesystem::path> prefixes);

// The library folders as the configuration stores them: "-I" followed by
// each folder in double quotes and a ";" after each; empty for none.
std::string FormatGsLib(const std::vector<std::filesystem::path>& folders);
// The folders of a stored value (the inverse of FormatGsLib); a value not of
// that form gives none.
std::vector<std::string> ParseGsLib(std::string_view value);

}  // namespace pst

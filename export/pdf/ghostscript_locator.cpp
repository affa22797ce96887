/*
 * LocateGhostscript walks the prefixes in order and takes the first whose bin/gs passes
 * IsTrustedProgram. Below that prefix it lists share/ghostscript, keeps the names that begin with
 * a digit and are folders, sorts them newest first by VersionParts, and adds the Resource/Init and
 * lib folders of the newest one where they exist. Every file-system question goes through the
 * GhostscriptFileSystem interface; SystemGhostscriptFileSystem answers them with std::filesystem
 * and POSIX stat and realpath. FormatGsLib and ParseGsLib turn the folder list into the stored
 * "-I" string and back.
 */
#include "export/pdf/ghostscript_locator.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <system_error>

namespace pst {

namespace {

// Version folder names ("10.00.0", "9.56.1") compared part by part as numbers.
std::vector<unsigned long> VersionParts(std::string_view name) {
    // Each run of digits becomes one number, and any other character ends it: "9.56.1" gives {9,
    // 56, 1} and "10.00.0rc" gives {10, 0, 0}. A number stops growing once it passes 100000000, so
    // a long run keeps only its first nine digits and cannot overflow.
    std::vector<unsigned long> parts;
    unsigned long value = 0;
    bool digits = false;
    for (const char c : name) {
        if (c >= '0' && c <= '9') {
            if (value < 100000000) value = value * 10 + static_cast<unsigned long>(c - '0');
            digits = true;
        } else {
            if (digits) parts.push_back(value);
            value = 0;
            digits = false;
        }
    }
    if (digits) parts.push_back(value);
    return parts;
}

bool OwnedByRootAndClosed(const struct stat& info) {
    // Root must own it and neither group nor others may write it; the owner's own bits are not
    // looked at.
    return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool SystemGhostscriptFileSystem::IsFolder(const std::filesystem::path& path) const {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::vector<std::string> SystemGhostscriptFileSystem::ListFolder(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
        // At most 4096 names are read, which bounds the work on a huge folder; an error ends the
        // listing with the names read so far.
        if (names.size() >= 4096) break;
    }
    return names;
}

bool SystemGhostscriptFileSystem::IsTrustedProgram(const std::filesystem::path& path) const {
    // Links are resolved first, so the checks below look at the real file and at every real folder
    // above it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    const std::filesystem::path real(resolved);
    std::free(resolved);
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IXUSR) == 0) return false;
    if (!OwnedByRootAndClosed(info)) return false;
    // The walk checks each parent up to and including the root: for /usr/bin/gs it checks
    // /usr/bin, /usr and /.
    for (std::filesystem::path folder = real.parent_path();; folder = folder.parent_path()) {
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !OwnedByRootAndClosed(info)) return false;
        if (folder == folder.root_path()) return true;
    }
}

std::span<const std::filesystem::path> DefaultGhostscriptPrefixes() {
    static const std::array<std::filesystem::path, 2> prefixes = {"/usr/local", "/usr"};
    return prefixes;
}

std::optional<GhostscriptInstall> LocateGhostscript(const GhostscriptFileSystem& file_system,
                                                    std::span<const std::filesystem::path> prefixes) {
    for (const std::filesystem::path& prefix : prefixes) {
        GhostscriptInstall install{prefix / "bin" / "gs", {}};
        // A prefix whose program fails the check is passed over; the first that passes is returned
        // even without any version folder.
        if (!file_system.IsTrustedProgram(install.program)) continue;
        const std::filesystem::path share = prefix / "share" / "ghostscript";
        std::vector<std::string> versions;
        if (file_system.IsFolder(share)) {
            for (std::string& name : file_system.ListFolder(share)) {
                if (!name.empty() && name.front() >= '0' && name.front() <= '9' && file_system.IsFolder(share / name)) {
                    versions.push_back(std::move(name));
                }
            }
        }
        // The newest version first; equal numbers fall back to the name.
        std::sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
            const auto pa = VersionParts(a), pb = VersionParts(b);
            // Vectors compare element by element, so {10, 0, 0} > {9, 56, 1} puts 10.00.0 before
            // 9.56.1; "9.56" and "9.056" give equal parts and are ordered by name.
            return pa != pb ? pa > pb : a < b;
        });
        if (!versions.empty()) {
            for (const char* sub : {"Resource/Init", "lib"}) {
                const std::filesystem::path folder = share / versions.front() / sub;
                if (file_system.IsFolder(folder)) install.library_folders.push_back(folder);
            }
        }
        return install;
    }
    return std::nullopt;
}

std::string FormatGsLib(const std::vector<std::filesystem::path>& folders) {
    if (folders.empty()) return {};
    std::string value = "-I";
    // For the one folder /usr/share/ghostscript/10.00.0/lib this gives
    // -I"/usr/share/ghostscript/10.00.0/lib"; with the semicolon after the closing quote.
    for (const auto& folder : folders) value += "\"" + folder.string() + "\";";
    return value;
}

std::vector<std::string> ParseGsLib(std::string_view value) {
    std::vector<std::string> folders;
    // Each folder must be a quoted name followed by ';'. Anything else, such as a missing final
    // ';' or a quote inside a name, yields an empty list, and "-I" alone also yields none.
    if (value.substr(0, 2) != "-I") return {};
    value.remove_prefix(2);
    while (!value.empty()) {
        if (value.front() != '"') return {};
        const std::size_t close = value.find('"', 1);
        if (close == std::string_view::npos || close + 1 >= value.size() || value[close + 1] != ';') return {};
        folders.emplace_back(value.substr(1, close - 1));
        value.remove_prefix(close + 2);
    }
    return folders;
}

}  // namespace pst

/*
 * CIniFile holds sections, each holding keys, in the order they were first seen. Both are owned
 * through unique_ptr, so pointers to them stay valid as more are added. Names are compared
 * ignoring ASCII case after trimming blanks, and GetSection and GetKey return an existing entry or
 * append a new one. Open and Create set the path and the open flag and then call Load, which reads
 * the whole file and has Parse rebuild the tree. Format writes the tree back as CR LF lines, and
 * Save replaces the file with that text. Close empties the tree, and Save refuses while the file
 * is closed or was opened read-only.
 */
#include "export/pdf/ini_file.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/ascii_text.h"
#include "platform/prompter.h"
#include "platform/replace_file.h"

namespace pst {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
constexpr std::string_view kMissingFileText = "Missing configuration setting file please re-install the software.";

// Case is folded per byte and only for ASCII, so names that differ only in non-ASCII letters count
// as different.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

template <typename Entry>
Entry* FindByName(const std::vector<std::unique_ptr<Entry>>& entries, std::string_view name) {
    // The name asked for is trimmed like the stored names, so " Path " finds the key Path.
    const std::string_view wanted = TrimAscii(name, kBlanks);
    for (const auto& entry : entries) {
        if (SameName(entry->Name(), wanted)) return entry.get();
    }
    return nullptr;
}

}  // namespace

bool CIniKey::SetName(std::string_view name) {
    // Renaming fails when another key of the section already has the name, ignoring case; renaming
    // a key to its own name in another case succeeds.
    const CIniKey* other = owner_->FindKey(name);
    if (other && other != this) return false;
    name_ = std::string(TrimAscii(name, kBlanks));
    return true;
}

bool CIniSection::SetName(std::string_view name) {
    const CIniSection* other = owner_->FindSection(name);
    if (other && other != this) return false;
    name_ = std::string(TrimAscii(name, kBlanks));
    return true;
}

CIniKey* CIniSection::FindKey(std::string_view name) { return FindByName(keys_, name); }
const CIniKey* CIniSection::FindKey(std::string_view name) const { return FindByName(keys_, name); }

CIniKey& CIniSection::GetKey(std::string_view name) {
    if (CIniKey* key = FindKey(name)) return *key;
    // The new key keeps the trimmed name, so a later FindKey with any case of that name returns
    // this key.
    keys_.push_back(std::unique_ptr<CIniKey>(new CIniKey(*this, std::string(TrimAscii(name, kBlanks)))));
    return *keys_.back();
}

std::string CIniSection::GetValue(std::string_view name) const {
    const CIniKey* key = FindKey(name);
    return key ? key->Value() : std::string();
}

CIniSection* CIniFile::FindSection(std::string_view name) { return FindByName(sections_, name); }
const CIniSection* CIniFile::FindSection(std::string_view name) const { return FindByName(sections_, name); }

CIniSection& CIniFile::GetSection(std::string_view name) {
    if (CIniSection* section = FindSection(name)) return *section;
    sections_.push_back(std::unique_ptr<CIniSection>(new CIniSection(*this, std::string(TrimAscii(name, kBlanks)))));
    return *sections_.back();
}

void CIniFile::Parse(std::string_view text) {
    // Parse replaces everything held. A section repeated in the text merges into the first one,
    // and a repeated key keeps its last value.
    sections_.clear();
    CIniSection* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = TrimAscii(text.substr(0, end), kBlanks);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty()) continue;
        // A line such as [Options] opens or reopens the section Options, and the key lines after
        // it go there.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = &GetSection(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines with no '=' or beginning with '=' are skipped; "a=b=c" splits at the first '='
        // into the key a and the text "b=c".
        if (equals == std::string_view::npos || equals == 0) continue;
        // A key line before any section line has nowhere to go.
        if (!current) continue;
        current->GetKey(line.substr(0, equals)).SetValue(line.substr(equals + 1));
    }
}

std::string CIniFile::Format() const {
    std::string text;
    for (const auto& section : sections_) {
        text += "[" + section->Name() + "]\r\n";
        for (const auto& key : section->Keys()) text += key->Name() + "=" + key->Value() + "\r\n";
    }
    return text;
}

bool CIniFile::Open(const std::filesystem::path& path, bool read_only) {
    // Load calls Close when it fails, so a failed Open leaves the object closed; the message is
    // shown only when a prompter was set.
    Close();
    path_ = path;
    read_only_ = read_only;
    open_ = true;
    if (Load()) return true;
    if (prompter_) prompter_->Ask(kMissingFileText, PromptButtons::Ok, PromptIcon::Error);
    return false;
}

bool CIniFile::OpenReadOnly(const std::filesystem::path& path) { return Open(path, true); }
bool CIniFile::OpenReadWrite(const std::filesystem::path& path) { return Open(path, false); }

bool CIniFile::Create(const std::filesystem::path& path) {
    Close();
    // Any existing file is replaced by an empty one first, so the Load that follows gives an empty
    // tree.
    if (!ReplaceFileContents(path, {})) {
        error_text_ = "Cannot create " + path.string();
        return false;
    }
    path_ = path;
    read_only_ = false;
    open_ = true;
    return Load();
}

bool CIniFile::Load() {
    sections_.clear();
    if (!open_) return false;
    std::error_code error;
    const auto status = std::filesystem::status(path_, error);
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    std::ifstream in;
    // Only a regular file no bigger than kMaxFileSize is opened; otherwise in stays closed and the
    // load fails with error_text_ set.
    if (!error && std::filesystem::is_regular_file(status) && size <= kMaxFileSize) {
        in.open(path_, std::ios::binary);
    }
    if (!in.is_open() || !in) {
        error_text_ = "Cannot read " + path_.string();
        Close();
        return false;
    }
    // The file is read as bytes in one piece; Parse splits it at LF and trims a trailing CR, so
    // both LF and CR LF line ends are read.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Parse(text);
    return true;
}

bool CIniFile::Save(const std::filesystem::path& path) {
    if (!open_ || read_only_) return false;
    // An empty path writes back to the path that was opened.
    const std::filesystem::path& target = path.empty() ? path_ : path;
    if (!ReplaceFileContents(target, Format())) {
        error_text_ = "Cannot write " + target.string();
        return false;
    }
    return true;
}

void CIniFile::Close() {
    sections_.clear();
    open_ = false;
}

}  // namespace pst

// Small configuration files of bracketed section lines and "name=value" key
// lines, read whole into memory when opened and written whole on request.
//
// Names of sections and of keys within a section are matched without case
// (ASCII) after trimming blanks; the first match in file order wins. Reading
// keeps only section and key lines: comments, blank lines and malformed lines
// are dropped, and a key line before the first section line is ignored.
// Lines are written with CR LF ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pst {

class Prompter;
class CIniSection;

class CIniKey {
public:
    const std::string& Name() const { return name_; }
    const std::string& Value() const { return value_; }
    // False when the section already holds another key of that name.
    bool SetName(std::string_view name);
    void SetValue(std::string_view value) { value_ = std::string(value); }

private:
    friend class CIniSection;
    CIniKey(CIniSection& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}

    CIniSection* owner_;
    std::string name_;
    std::string value_;
};

class CIniFile;

class CIniSection {
public:
    const std::string& Name() const { return name_; }
    // False when the file already holds another section of that name.
    bool SetName(std::string_view name);

    CIniKey* FindKey(std::string_view name);
    const CIniKey* FindKey(std::string_view name) const;
    // The key, added at the end when missing.
    CIniKey& GetKey(std::string_view name);
    // The key's value; empty when the key is missing.
    std::string GetValue(std::string_view name) const;
    const std::vector<std::unique_ptr<CIniKey>>& Keys() const { return keys_; }

private:
    friend class CIniFile;
    friend class CIniKey;
    CIniSection(CIniFile& owner, std::string name) : owner_(&owner), name_(std::move(name)) {}

    CIniFile* owner_;
    std::string name_;
    std::vector<std::unique_ptr<CIniKey>> keys_;
};

class CIniFile {
public:
    // The prompter shows the message of a failed open; it may be null.
    explicit CIniFile(Prompter* prompter = nullptr) : prompter_(prompter) {}
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    // Opens and parses a file that must exist. A missing or unreadable file
    // shows "Missing configuration setting file please re-install the
    // software." and leaves the object closed. Read-only files never save.
    bool OpenReadOnly(const std::filesystem::path& path);
    bool OpenReadWrite(const std::filesystem::path& path);
    // Creates the file anew (empty) and opens it read-write; false with
    // error_text when it cannot be created.
    bool Create(const std::filesystem::path& path);
    // Parses the open file again from disk; false (and closed) when it
    // cannot be read or is larger than kMaxFileSize.
    bool Load();
    // Writes every section and key to path (the open file when empty),
    // through a temporary file renamed over it. Does nothing and returns
    // false when the file was opened read-only or is closed.
    bool Save(const std::filesystem::path& path = {});
    void Close();

    bool IsOpen() const { return open_; }
    const std::string& ErrorText() const { return error_text_; }

    CIniSection* FindSection(std::string_view name);
    const CIniSection* FindSection(std::string_view name) const;
    // The section, added at the end when missing.
    CIniSection& GetSection(std::string_view name);
    const std::vector<std::unique_ptr<CIniSection>>& Sections() const { return sections_; }

    // The file's text as Save writes it.
    std::string Format() const;
    // Replaces the sections with those of text (the reading rules above).
    void Parse(std::string_view text);

    static constexpr std::uintmax_t kMaxFileSize = 1 << 20;

private:
    bool Open(const std::filesystem::path& path, bool read_only);

    Prompter* prompter_;
    std::filesystem::path path_;
    bool open_ = false;
    bool read_only_ = false;
    std::string error_text_;
    std::vector<std::unique_ptr<CIniSection>> sections_;
};

}  // namespace pst

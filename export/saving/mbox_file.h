// An MBOX file of one saved folder: each message after the fixed separator
// line, with mboxrd quoting (a line beginning "From ", ">From ", ">>From "
// ... gets one more '>'), so a body line that begins with "From " never
// starts a new message; and one line ending (LF) for the whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace pst {

class DestinationFolder;

// The separator line in front of every message: fixed text, 44 bytes with
// its LF (two blanks before the "8").
inline constexpr std::string_view kMboxSeparatorLine = "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n";
inline constexpr std::size_t kMboxCopyChunkBytes = 65536;

// Appends the mboxrd form of message to out: CR LF line ends become LF (a
// CR elsewhere is kept as part of its line), a line matching ">*From " gets
// one more '>' in front, and the message ends with LF. Pure, so it can be
// tested on bytes.
void AppendMboxrdMessage(std::string_view message, std::string& out);

class MboxFile {
public:
    MboxFile() = default;
    ~MboxFile();
    MboxFile(const MboxFile&) = delete;
    MboxFile& operator=(const MboxFile&) = delete;

    // Creates a new file named name in folder, or "<stem> (2).MBOX", ...
    // when that name is taken: an existing file (or link) of that name is
    // never opened, truncated or replaced. False with the error when no file
    // can be created.
    bool Open(const DestinationFolder& folder, const std::string& name, std::error_code& error);
    bool IsOpen() const { return fd_ >= 0; }
    const std::filesystem::path& Path() const { return path_; }
    // Appends one entry: the separator line, the message (mboxrd, LF) and an
    // empty line. The message file is read in chunks. False, with the error,
    // when the message cannot be read or the entry cannot be written whole
    // (a partly written entry is cut off again).
    bool AppendMessageFile(const std::filesystem::path& message_file, std::error_code& error);
    bool AppendMessage(std::string_view message, std::error_code& error);
    void Close();

private:
    bool WriteAll(std::string_view bytes, std::error_code& error);

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

}  // namespace pst

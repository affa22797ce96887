// An MBOX file of one saved folder: each message after the fixed separator
// line, with mboxrd quoting (a line beginning "From ", ">From ", ">>From "
// ... gets one more '>'), so a body line that begins with "From " never
// starts a new message; and one line ending (LF) for the whole file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace pst {

class DestinationFolder;

// The separator line in front of every message: fixed text, 44 bytes with
// its LF (two blanks before the "8").
inline constexpr std::string_view kMboxSeparatorLine = "From MAILER-DAEMON Fri Jul  8 12:08:34 2011\n";
// Entries are gathered and written together once this much has gathered;
// a message this large or larger is written by itself, this much at a time.
inline constexpr std::size_t kMboxWriteBufferBytes = 1u << 20;

// Appends the mboxrd form of message to out: CR LF line ends become LF (a
// CR elsewhere is kept as part of its line), a line matching ">*From " gets
// one more '>' in front, and the message ends with LF. Pure, so it can be
// tested on bytes.
void AppendMboxrdMessage(std::string_view message, std::string& out);

// Turns message into its mboxrd form (what AppendMboxrdMessage appends),
// in its own bytes where the form fits in them (a composed message's CR LF
// line ends leave room for the '>' of the lines quoted), else in new ones.
// A worker thread can convert a large message this way while the file is
// written.
// Where the processor has AVX-512 VBMI2, the lines that need no quoting are
// moved 64 bytes at a time.
void ConvertToMboxrd(std::string& message);
// Lets ConvertToMboxrd use the vector path, or not (for tests); the
// setting before.
bool AllowVectorMboxrd(bool allow);

// One descriptor per file, written through a buffer: a save appends entries
// without a system call per item. The file only ever holds whole entries,
// and the same ones as if each entry were written on its own: when a write
// of the gathered entries fails, the entries it wrote whole stay, the one it
// broke off is cut off again, and each entry after it is tried on its own.
// The entries lost that way were accepted earlier (their caller reported
// them saved): EntriesLost names them.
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
    // Adds one entry: the separator line, the message (mboxrd, LF) and an
    // empty line. False, with the error, when this entry is not in the file
    // and will not be; check EntriesLost after every call either way.
    bool AppendMessage(std::string_view message, std::error_code& error);
    // The same for a message already in its mboxrd form (ConvertToMboxrd):
    // the file ends as AppendMessage of the message would leave it.
    bool AppendConverted(std::string_view mboxrd, std::error_code& error);
    // Writes the gathered entries; false, with the error, when any was lost.
    bool Flush(std::error_code& error);
    // The entries accepted before the last AppendMessage or Flush that its
    // write lost, counted back from the newest of them (1: the newest entry
    // accepted before the call); empty when none was lost.
    const std::vector<std::size_t>& EntriesLost() const { return lost_; }
    // Entries accepted and not written yet.
    std::size_t EntriesGathered() const { return entry_ends_.size(); }
    // Writes what is gathered and closes the file; a caller that reports
    // its entries calls Flush first, to hear about a failure.
    void Close();

private:
    bool WriteAll(std::string_view bytes, std::error_code& error);
    // A message of a buffer's size or more: written at once, after the
    // entries gathered, converted a piece at a time through the buffer.
    bool AppendLargeMessage(std::string_view message, std::error_code& error);
    // Gathers an entry that add appends to the buffer, and writes the
    // buffer once it is full.
    template <typename Add>
    bool GatherEntry(std::size_t size_hint, const Add& add, std::error_code& error);
    // Writes the entries gathered; the lost ones are noted, counted back
    // from the newest.
    void WriteGatheredBefore(std::error_code& error);
    // Writes the entry of a message in mboxrd form by itself; on failure
    // none of it stays.
    bool WriteWholeEntry(std::string_view mboxrd, std::error_code& error);
    // Writes the buffer; the positions of entries lost, from the first (0).
    std::vector<std::size_t> WriteGathered(std::error_code& error);
    // Cuts the file back to size bytes.
    void CutBack(std::uint64_t size);

    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
    std::string buffer_;
    // Where each gathered entry ends in the buffer.
    std::vector<std::size_t> entry_ends_;
    std::vector<std::size_t> lost_;
};

}  // namespace pst

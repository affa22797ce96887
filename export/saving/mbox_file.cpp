#include "export/saving/mbox_file.h"

#include "platform/destination_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PSTR_HAVE_VBMI2_MBOXRD 1
#endif

#include "platform/processor_features.h"

namespace pst {
namespace {

// ">*From " at the start of a line.
bool NeedsQuoting(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] == '>') ++i;
    return line.substr(i).starts_with("From ");
}

}  // namespace

void AppendMboxrdMessage(std::string_view message, std::string& out) {
    std::size_t start = 0;
    while (start < message.size()) {
        const std::size_t end = message.find('\n', start);
        std::string_view line =
            message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // CR LF ends a line as LF does; a CR elsewhere is part of the line.
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (NeedsQuoting(line)) out += '>';
        out.append(line);
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

// Off in tests that compare the plain path.
VectorPathSwitch vector_mboxrd(ProcessorHasAvx512Vbmi2);

#ifdef PSTR_HAVE_VBMI2_MBOXRD

// Moves the bytes from read on down to written 64 at a time, leaving out
// each CR before an LF, up to the first line that may need quoting (one
// beginning with 'F' or '>'), where it stops with read at that line's
// start; or until fewer than 65 bytes are left (the byte after a block
// tells whether its last CR ends a line). at_line_start says whether read
// is at a line's start, and is kept up to date.
__attribute__((target("avx512f,avx512bw,avx512vbmi2"))) void CompactPlainLines(char* data, std::size_t size,
                                                                                std::size_t& read,
                                                                                std::size_t& written,
                                                                                bool& at_line_start) {
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i from_start = _mm512_set1_epi8('F');
    const __m512i quote = _mm512_set1_epi8('>');
    while (size - read >= 65) {
        const __m512i block = _mm512_loadu_si512(data + read);
        const __mmask64 crs = _mm512_cmpeq_epi8_mask(block, cr);
        const __mmask64 lfs = _mm512_cmpeq_epi8_mask(block, lf);
        const __mmask64 next_is_lf = (lfs >> 1) | (__mmask64{data[read + 64] == '\n'} << 63);
        const __mmask64 dropped = crs & next_is_lf;
        const __mmask64 starts = (lfs << 1) | __mmask64{at_line_start};
        const __mmask64 doubtful =
            starts & (_mm512_cmpeq_epi8_mask(block, from_start) | _mm512_cmpeq_epi8_mask(block, quote));
        const unsigned taken = doubtful != 0 ? static_cast<unsigned>(__builtin_ctzll(doubtful)) : 64;
        const __mmask64 kept = ~dropped & (taken == 64 ? ~__mmask64{0} : (__mmask64{1} << taken) - 1);
        const auto count = static_cast<unsigned>(__builtin_popcountll(kept));
        // The block is in the register: its bytes may be written over.
        _mm512_mask_storeu_epi8(data + written, count == 64 ? ~__mmask64{0} : (__mmask64{1} << count) - 1,
                                _mm512_maskz_compress_epi8(kept, block));
        written += count;
        if (taken < 64) {
            read += taken;
            at_line_start = true;
            return;
        }
        read += 64;
        at_line_start = (lfs >> 63) != 0;
    }
}
#endif

void ConvertToMboxrd(std::string& message) {
    char* const data = message.data();
    const std::size_t size = message.size();
    // Lines are moved down from `read` to `written`; the CRs dropped make
    // the room a quoted line's '>' takes.
    std::size_t read = 0, written = 0;
    bool at_line_start = true;
#ifdef PSTR_HAVE_VBMI2_MBOXRD
    const bool vector = vector_mboxrd.Usable();
#endif
    while (read < size) {
#ifdef PSTR_HAVE_VBMI2_MBOXRD
        // Whole blocks of lines that need no quoting; the line (or the end)
        // it stops at is converted below.
        if (vector) {
            CompactPlainLines(data, size, read, written, at_line_start);
            if (read == size) break;
        }
#endif
        const void* const found = std::memchr(data + read, '\n', size - read);
        const std::size_t end = found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
        std::size_t length = end - read;
        if (found != nullptr && length > 0 && data[end - 1] == '\r') --length;
        // A line the blocks stopped inside of is no line's start.
        const bool quoted = at_line_start && NeedsQuoting({data + read, length});
        if (quoted && written == read) {
            // No room for the '>': the rest is converted into new bytes.
            std::string converted;
            converted.reserve(written + (size - read) + (size - read) / 32 + 2);
            converted.append(data, written);
            AppendMboxrdMessage(std::string_view(data + read, size - read), converted);
            message = std::move(converted);
            return;
        }
        if (quoted) data[written++] = '>';
        if (written != read) std::memmove(data + written, data + read, length);
        written += length;
        if (found == nullptr) {
            message.resize(written);
            message += '\n';
            return;
        }
        data[written++] = '\n';
        read = end + 1;
        at_line_start = true;
    }
    message.resize(written);
}

bool AllowVectorMboxrd(bool allow) { return vector_mboxrd.Allow(allow); }

MboxFile::~MboxFile() { Close(); }

bool MboxFile::Open(const DestinationFolder& folder, const std::string& name, std::error_code& error) {
    Close();
    std::string used = name;
    const int fd = folder.CreateNewFile(used, error);
    if (fd < 0) return false;
    fd_ = fd;
    path_ = folder.Path() / used;
    size_ = 0;
    error.clear();
    return true;
}

bool MboxFile::WriteAll(std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error.assign(errno, std::generic_category());
            return false;
        }
        size_ += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool MboxFile::AppendMessage(std::string_view message, std::error_code& error) {
    lost_.clear();
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    if (message.size() >= kMboxWriteBufferBytes) return AppendLargeMessage(message, error);
    return GatherEntry(kMboxSeparatorLine.size() + message.size() + message.size() / 32 + 2,
                       [message](std::string& buffer) {
                           buffer.append(kMboxSeparatorLine);
                           AppendMboxrdMessage(message, buffer);
                           buffer += '\n';
                       },
                       error);
}

bool MboxFile::AppendConverted(std::string_view mboxrd, std::error_code& error) {
    lost_.clear();
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    // A large entry is written by itself, after the ones gathered.
    if (mboxrd.size() >= kMboxWriteBufferBytes) {
        WriteGatheredBefore(error);
        return WriteWholeEntry(mboxrd, error);
    }
    return GatherEntry(kMboxSeparatorLine.size() + mboxrd.size() + 1,
                       [mboxrd](std::string& buffer) {
                           buffer.append(kMboxSeparatorLine);
                           buffer.append(mboxrd);
                           buffer += '\n';
                       },
                       error);
}

template <typename Add>
bool MboxFile::GatherEntry(std::size_t size_hint, const Add& add, std::error_code& error) {
    const std::size_t entry_start = buffer_.size();
    try {
        // The buffer is made once as large as the gathered entries grow
        // (under a buffer's size, and one entry under it), so it is not
        // moved into fresh memory as they grow.
        if (buffer_.capacity() < entry_start + size_hint) {
            buffer_.reserve(std::max(entry_start + size_hint, 2 * kMboxWriteBufferBytes));
        }
        add(buffer_);
        entry_ends_.push_back(buffer_.size());
    } catch (...) {
        // No part of an entry stays gathered.
        buffer_.resize(entry_start);
        throw;
    }
    if (buffer_.size() < kMboxWriteBufferBytes) return true;
    const std::size_t earlier = entry_ends_.size() - 1;
    bool this_one_lost = false;
    for (const std::size_t position : WriteGathered(error)) {
        if (position == earlier) {
            this_one_lost = true;
        } else {
            lost_.push_back(earlier - position);
        }
    }
    return !this_one_lost;
}

void MboxFile::WriteGatheredBefore(std::error_code& error) {
    const std::size_t count = entry_ends_.size();
    for (const std::size_t position : WriteGathered(error)) lost_.push_back(count - position);
}

bool MboxFile::WriteWholeEntry(std::string_view mboxrd, std::error_code& error) {
    const std::uint64_t entry_start = size_;
    std::error_code entry_error;
    if (WriteAll(kMboxSeparatorLine, entry_error) && WriteAll(mboxrd, entry_error) && WriteAll("\n", entry_error)) {
        return true;
    }
    // No part of the entry stays.
    CutBack(entry_start);
    error = entry_error;
    return false;
}

bool MboxFile::AppendLargeMessage(std::string_view message, std::error_code& error) {
    // The entries gathered before it go first, so that this one is written
    // as it is converted.
    WriteGatheredBefore(error);
    const std::uint64_t entry_start = size_;
    std::error_code entry_error;
    bool written = true;
    try {
        buffer_.assign(kMboxSeparatorLine);
        std::size_t at = 0;
        while (written && at < message.size()) {
            // A piece of whole lines (a line's CR LF never split), converted
            // into the buffer and written, so the buffer stays small.
            std::size_t end = message.size();
            if (message.size() - at > kMboxWriteBufferBytes) {
                const std::size_t line_end = message.find('\n', at + kMboxWriteBufferBytes - 1);
                if (line_end != std::string_view::npos) end = line_end + 1;
            }
            AppendMboxrdMessage(message.substr(at, end - at), buffer_);
            at = end;
            if (at == message.size()) buffer_ += '\n';
            written = WriteAll(buffer_, entry_error);
            buffer_.clear();
        }
    } catch (...) {
        buffer_.clear();
        CutBack(entry_start);
        throw;
    }
    if (buffer_.capacity() > 2 * kMboxWriteBufferBytes) buffer_.shrink_to_fit();
    if (written) return true;
    // No part of the entry stays.
    CutBack(entry_start);
    error = entry_error;
    return false;
}

bool MboxFile::Flush(std::error_code& error) {
    lost_.clear();
    const std::size_t count = entry_ends_.size();
    for (const std::size_t position : WriteGathered(error)) lost_.push_back(count - position);
    return lost_.empty();
}

std::vector<std::size_t> MboxFile::WriteGathered(std::error_code& error) {
    std::vector<std::size_t> lost;
    if (entry_ends_.empty()) return lost;
    const std::uint64_t before = size_;
    if (fd_ < 0) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        for (std::size_t i = 0; i < entry_ends_.size(); ++i) lost.push_back(i);
    } else if (!WriteAll(buffer_, error)) {
        // The entries written whole stay; the one broken off is cut off
        // again, so that the next one does not join it; each one after it
        // is then tried on its own, as if nothing had been gathered.
        const std::uint64_t written = size_ - before;
        std::size_t next = 0;
        while (next < entry_ends_.size() && entry_ends_[next] <= written) ++next;
        const std::size_t kept = next == 0 ? 0 : entry_ends_[next - 1];
        CutBack(before + kept);
        for (std::size_t i = next; i < entry_ends_.size(); ++i) {
            const std::size_t start = i == 0 ? 0 : entry_ends_[i - 1];
            const std::uint64_t entry_before = size_;
            std::error_code entry_error;
            if (i > next && WriteAll(std::string_view(buffer_).substr(start, entry_ends_[i] - start), entry_error)) {
                continue;
            }
            if (i > next) {
                CutBack(entry_before);
                error = entry_error;
            }
            lost.push_back(i);
        }
    }
    buffer_.clear();
    entry_ends_.clear();
    // A large entry leaves no large buffer behind.
    if (buffer_.capacity() > 2 * kMboxWriteBufferBytes) buffer_.shrink_to_fit();
    return lost;
}

void MboxFile::CutBack(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) {
        ::lseek(fd_, static_cast<off_t>(size), SEEK_SET);
        size_ = size;
    }
}

void MboxFile::Close() {
    std::error_code ignored;
    Flush(ignored);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace pst

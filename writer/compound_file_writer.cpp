/*
 * Builds a compound file through libgsf's output objects and gives it its name only once the file
 * is complete. CompoundFileWriter creates the destination, which is either a fresh hidden
 * temporary beside a target path or a pending file from a DestinationFolder. It starts a sink over
 * it, a stdio file when streamed or a memory output when held, and wraps the root outfile in a
 * CompoundStorage. Storages add child storages and streams and report errors to the same writer,
 * which keeps only the first; after a failure every later call returns at once. Commit runs Finish
 * and then GiveName, and any failure on the way calls Abandon, which releases the libgsf objects
 * and descriptors and removes the unnamed file.
 */
#include "writer/compound_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/byte_source.h"
#include "platform/guid.h"
#include "writer/compound_directory_tree.h"
#include "writer/compound_file_library.h"

namespace pst::writer {

namespace {

// Sector sizes handed to outfile_msole_new_full for the root of every file this writer starts.
constexpr guint kSectorSize = 512;
constexpr guint kMiniSectorSize = 64;
// Upper bound on the buffer CopyStreamFromFile reads through, so copying a large value file costs
// at most 1 MiB of memory.
constexpr std::size_t kCopyPieceSize = 1u << 20;

// The library, once a writer was made (LoadCompoundFileLibrary succeeded:
// every CompoundFileWriter::Create asks for it first).
const CompoundFileLibrary& Gsf() {
    // Loaded once, on the first call, through C++'s thread-safe static initialisation. The error
    // text is dropped because Create has already loaded the library and reported any failure.
    static const CompoundFileLibrary& library = []() -> const CompoundFileLibrary& {
        std::string unused;
        return *LoadCompoundFileLibrary(unused);
    }();
    return library;
}

// The object casts of libgsf's headers check the type through GLib's type
// system; the objects here are the library's own of the cast type.
GsfOutput* AsOutput(GsfOutfile* outfile) { return reinterpret_cast<GsfOutput*>(outfile); }

// Loops until every byte is written. For example, 10,000 bytes with a first write of 4,096 leave
// 5,904 for the next pass. EINTR is retried, and a write of zero bytes is reported as no space so
// the loop cannot spin.
bool WriteAllCompoundBytes(int fd, std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? std::error_code(errno, std::generic_category())
                                : std::make_error_code(std::errc::no_space_on_device);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Falls back to a generic text when there is no output or the output holds no GError.
std::string GsfErrorText(GsfOutput* output) {
    const GError* error = output ? Gsf().output_error(output) : nullptr;
    return error && error->message ? error->message : "write error";
}

}  // namespace

// ---- CompoundStorage ----

CompoundStorage::~CompoundStorage() {
    // A null outfile holds no reference to drop.
    if (outfile_ == nullptr) return;
    // An unfinished storage is part of a file that is abandoned anyway.
    Gsf().object_unref(outfile_);
}

std::unique_ptr<CompoundStorage> CompoundStorage::AddStorage(const std::string& name) {
    if (file_.Failed()) return nullptr;
    // TRUE asks libgsf for a directory child, which becomes a storage; WriteStream and
    // CopyStreamFromFile pass FALSE for a stream.
    GsfOutput* child = Gsf().outfile_new_child(outfile_, name.c_str(), TRUE);
    if (child == nullptr) {
        file_.Fail("cannot add the storage " + name);
        return nullptr;
    }
    // The new storage owns this reference and drops it in its destructor.
    return std::unique_ptr<CompoundStorage>(new CompoundStorage(file_, reinterpret_cast<GsfOutfile*>(child)));
}

bool CompoundStorage::WriteStream(const std::string& name, std::span<const std::uint8_t> bytes) {
    if (file_.Failed()) return false;
    GsfOutput* stream = Gsf().outfile_new_child(outfile_, name.c_str(), FALSE);
    if (stream == nullptr) {
        file_.Fail("cannot add the stream " + name);
        return false;
    }
    // An empty span skips the write but still leaves an empty stream of that name in the file.
    bool ok = bytes.empty() || Gsf().output_write(stream, bytes.size(), bytes.data());
    if (!ok) file_.Fail("cannot write the stream " + name + ": " + GsfErrorText(stream));
    // The stream is closed even after a failed write so it is finished before the next child is
    // opened. The close error is recorded only when the write had succeeded.
    if (!Gsf().output_close(stream) && ok) {
        file_.Fail("cannot write the stream " + name + ": " + GsfErrorText(stream));
        ok = false;
    }
    Gsf().object_unref(stream);
    return ok;
}

bool CompoundStorage::CopyStreamFromFile(const std::string& name, const std::filesystem::path& path,
                                         std::uint64_t size) {
    if (file_.Failed()) return false;
    std::error_code open_error;
    auto source = FileByteSource::Open(path, open_error);
    if (!source) {
        file_.Fail("cannot open the value file " + path.string() + ": " + open_error.message());
        return false;
    }
    GsfOutput* stream = Gsf().outfile_new_child(outfile_, name.c_str(), FALSE);
    if (stream == nullptr) {
        file_.Fail("cannot add the stream " + name);
        return false;
    }
    // The buffer holds min(size, 1 MiB) bytes. For example, 3.5 MiB is copied as reads of 1, 1, 1
    // and 0.5 MiB, while size 0 skips the loop and leaves an empty stream.
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyPieceSize)));
    bool ok = true;
    for (std::uint64_t done = 0; ok && done < size;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, piece.size()));
        const std::size_t got = source->ReadAt(done, std::span<std::uint8_t>(piece.data(), want));
        // Only a read of zero bytes means the value file ended early. A shorter nonzero read just
        // advances done, and the next pass reads on from there.
        if (got == 0) {
            file_.Fail("the value file " + path.string() + " ended before its " + std::to_string(size) + " bytes");
            ok = false;
        } else if (!Gsf().output_write(stream, got, piece.data())) {
            file_.Fail("cannot write the stream " + name + ": " + GsfErrorText(stream));
            ok = false;
        }
        done += got;
    }
    if (!Gsf().output_close(stream) && ok) {
        file_.Fail("cannot write the stream " + name + ": " + GsfErrorText(stream));
        ok = false;
    }
    Gsf().object_unref(stream);
    return ok;
}

bool CompoundStorage::SetClassId(const Guid& class_id) {
    if (file_.Failed()) return false;
    // The GUID's 16 bytes are passed as the storage's class id.
    if (!Gsf().outfile_msole_set_class_id(reinterpret_cast<GsfOutfileMSOle*>(outfile_), class_id.bytes.data())) {
        file_.Fail("cannot set the class id of a storage");
        return false;
    }
    return true;
}

bool CompoundStorage::Close() {
    // A repeated Close does not close the outfile again; it only reports whether the file has
    // failed so far.
    if (closed_) return !file_.Failed();
    closed_ = true;
    if (!Gsf().output_close(AsOutput(outfile_)) && !file_.Failed()) {
        file_.Fail("cannot close a storage: " + GsfErrorText(AsOutput(outfile_)));
    }
    return !file_.Failed();
}

// ---- CompoundFileWriter ----

std::unique_ptr<CompoundFileWriter> CompoundFileWriter::Create(const std::filesystem::path& target,
                                                               std::string& error, CompoundFileBuffering buffering) {
    // Loading first ensures that every later Gsf() call finds the library.
    if (LoadCompoundFileLibrary(error) == nullptr) return nullptr;
    std::unique_ptr<CompoundFileWriter> writer(new CompoundFileWriter());
    writer->target_ = target;
    // A bare file name has no parent path, so the temporary goes in the current directory.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    // Created exclusively under a fresh random name (never a file or link
    // that is there already), with the permissions the umask gives a saved
    // file.
    int fd = -1;
    // Up to 8 fresh GUID names are tried. Only EEXIST, a name clash, leads to another try, and any
    // other error stops at once. O_EXCL with O_NOFOLLOW refuses an existing file or link, and 0666
    // is narrowed by the umask.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        writer->temp_path_ = folder / ("." + target.filename().string() + "." + NewGuidText());
        fd = open(writer->temp_path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        // errno here is still the one from the last failed open.
        error = "cannot create a file in " + folder.string() + ": " + std::strerror(errno);
        // Cleared so that Abandon, run from the destructor, does not remove a file that this
        // writer never created.
        writer->temp_path_.clear();
        return nullptr;
    }
    // From here StartSink owns fd. On failure it closes fd and Abandon removes the temporary.
    if (!writer->StartSink(buffering, fd, writer->temp_path_.string(), error)) return nullptr;
    return writer;
}

std::unique_ptr<CompoundFileWriter> CompoundFileWriter::Create(const DestinationFolder& folder, const std::string& name,
                                                               std::string& error, CompoundFileBuffering buffering) {
    if (LoadCompoundFileLibrary(error) == nullptr) return nullptr;
    std::unique_ptr<CompoundFileWriter> writer(new CompoundFileWriter());
    writer->target_ = folder.Path() / name;
    std::error_code failure;
    // The destination folder hands out a pending file that holds the bytes until it is given its
    // name.
    writer->pending_ = folder.BeginFile(name, failure);
    if (!writer->pending_) {
        error = "cannot create a file in " + folder.Path().string() + ": " + failure.message();
        return nullptr;
    }
    if (buffering == CompoundFileBuffering::kInMemory) {
        // The pending file takes the bytes through its own descriptor.
        if (!writer->StartSink(buffering, -1, writer->target_.string(), error)) return nullptr;
        return writer;
    }
    // The stream writes through a descriptor of its own; the pending file
    // keeps the one it gets its name by.
    const int fd = dup(writer->pending_->Fd());
    if (fd < 0) {
        error = "cannot open " + writer->target_.string() + ": " + std::strerror(errno);
        // Resetting pending_ removes the unpublished file.
        writer->Abandon();
        return nullptr;
    }
    if (!writer->StartSink(buffering, fd, writer->target_.string(), error)) return nullptr;
    return writer;
}

bool CompoundFileWriter::StartSink(CompoundFileBuffering buffering, int fd, const std::string& name,
                                   std::string& error) {
    if (buffering == CompoundFileBuffering::kInMemory) {
        held_ = true;
        // In memory the descriptor is only kept, and WriteHeldFile writes the whole file through
        // it at the end. It is -1 when a pending file takes the bytes instead.
        held_fd_ = fd;
        sink_ = Gsf().output_memory_new();
    } else {
        // The FILE now owns fd. Finish and Abandon close it with fclose themselves after the sink
        // is released.
        file_ = fdopen(fd, "wb");
        if (file_ == nullptr) {
            error = "cannot open " + name + ": " + std::strerror(errno);
            // fdopen failed, so no FILE owns the descriptor and it is closed here.
            close(fd);
            Abandon();
            return false;
        }
        sink_ = Gsf().output_stdio_new_file(name.c_str(), file_, TRUE);
    }
    // The root is made only when a sink exists, with 512-byte sectors and 64-byte mini sectors.
    GsfOutfile* root = sink_ ? Gsf().outfile_msole_new_full(sink_, kSectorSize, kMiniSectorSize) : nullptr;
    if (root == nullptr) {
        error = "cannot start a compound file at " + name;
        Abandon();
        return false;
    }
    // The root storage refers back to this writer to record and check failures.
    root_.reset(new CompoundStorage(*this, root));
    return true;
}

CompoundFileWriter::~CompoundFileWriter() {
    // An uncommitted writer removes its temporary or pending file.
    if (!committed_) Abandon();
}

void CompoundFileWriter::Fail(const std::string& what) {
    // Only the first failure is kept, because later ones are usually its consequences.
    if (error_.empty()) error_ = what;
}

void CompoundFileWriter::Abandon() {
    // The root's outfile reference is dropped before the sink it writes into.
    root_.reset();
    if (sink_ != nullptr) {
        // A sink that is still open is closed before its last reference is dropped. Each step then
        // clears the member it releases, so a second Abandon does nothing more.
        if (!Gsf().output_is_closed(sink_)) Gsf().output_close(sink_);
        Gsf().object_unref(sink_);
        sink_ = nullptr;
    }
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (held_fd_ >= 0) {
        close(held_fd_);
        held_fd_ = -1;
    }
    if (!temp_path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(temp_path_, ignored);
        temp_path_.clear();
    }
    // An unpublished file is removed with it.
    pending_.reset();
}

bool CompoundFileWriter::Commit() {
    if (committed_) return true;
    // Repeated calls after success return true without writing again.
    return Finish() && GiveName();
}

std::unique_ptr<DestinationFile> CompoundFileWriter::CommitUnnamed() {
    // This form of commit needs a pending file from a destination folder and a writer not yet
    // committed.
    if (committed_ || !pending_) {
        Fail("the file was not started in a destination folder");
        return nullptr;
    }
    if (!Finish()) return nullptr;
    // Setting committed_ keeps the destructor from abandoning the file now handed to the caller.
    committed_ = true;
    return std::move(pending_);
}

bool CompoundFileWriter::Finish() {
    // The root is closed only when nothing has failed; after a failure the file is abandoned
    // anyway.
    if (!Failed()) root_->Close();
    // Closing the root usually closes the sink as well.
    if (!Failed() && !Gsf().output_is_closed(sink_) && !Gsf().output_close(sink_)) {
        Fail("cannot write " + (pending_ ? target_ : temp_path_).string() + ": " + GsfErrorText(sink_));
    }
    if (Failed()) {
        Abandon();
        return false;
    }
    // The root's reference goes before the sink's, as in Abandon.
    root_.reset();
    if (held_) {
        std::string why;
        // A held file is balanced and written from memory, and only then is its memory sink
        // released.
        const bool written = WriteHeldFile(why);
        if (!written) {
            Fail("cannot write " + target_.string() + ": " + why);
            Abandon();
            return false;
        }
        Gsf().object_unref(sink_);
        sink_ = nullptr;
        return true;
    }
    // When streamed, the sink is released first, then the FILE is flushed and closed. errno comes
    // from whichever of the two failed.
    Gsf().object_unref(sink_);
    sink_ = nullptr;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !closed) {
        Fail("cannot write " + temp_path_.string() + ": " + std::strerror(errno));
        Abandon();
        return false;
    }
    std::string why;
    // The directory is balanced on the complete file on disk, through the pending descriptor or by
    // the temporary's path.
    const bool balanced = pending_ ? BalanceCompoundDirectory(pending_->Fd(), why) : BalanceCompoundDirectory(temp_path_, why);
    if (!balanced) {
        Fail("cannot order the directory of " + (pending_ ? target_ : temp_path_).string() + ": " + why);
        Abandon();
        return false;
    }
    return true;
}

bool CompoundFileWriter::GiveName() {
    std::error_code error;
    if (pending_) {
        if (!pending_->Publish(false, error)) {
            Fail("cannot write " + target_.string() + ": " + error.message());
            Abandon();
            return false;
        }
        pending_.reset();
        committed_ = true;
        return true;
    }
    // std::filesystem::rename replaces an existing target in one step, so the target is either the
    // old file or the whole new one.
    std::filesystem::rename(temp_path_, target_, error);
    if (error) {
        Fail("cannot rename " + temp_path_.string() + " to " + target_.string() + ": " + error.message());
        Abandon();
        return false;
    }
    // Cleared so that no later Abandon tries to remove the file that now has the target's name.
    temp_path_.clear();
    committed_ = true;
    return true;
}

bool CompoundFileWriter::WriteHeldFile(std::string& why) {
    // The sink is already closed, so its size is the whole file.
    const auto size = static_cast<std::size_t>(Gsf().output_size(sink_));
    // The closed memory sink is this writer's alone: its directory is
    // balanced in place before it is written out.
    auto* bytes = const_cast<guint8*>(Gsf().output_memory_get_bytes(reinterpret_cast<GsfOutputMemory*>(sink_)));
    // A null buffer is accepted only for an empty file.
    if (bytes == nullptr && size > 0) {
        why = "the file was not built";
        return false;
    }
    const std::span<std::uint8_t> file(bytes, size);
    if (!BalanceCompoundDirectory(file, why)) {
        why = "cannot order its directory: " + why;
        return false;
    }
    const std::string_view view(reinterpret_cast<const char*>(file.data()), file.size());
    std::error_code error;
    // A pending file takes the bytes through its own Write, and no descriptor is involved.
    if (pending_) {
        if (pending_->Write(view, error)) return true;
        why = error.message();
        return false;
    }
    // The descriptor is taken out of held_fd_ first, so Abandon after a failure does not close it
    // a second time.
    const int fd = held_fd_;
    held_fd_ = -1;
    bool ok = WriteAllCompoundBytes(fd, view, error);
    // A close error counts only when the write had succeeded and the error is not EINTR.
    if (close(fd) != 0 && ok && errno != EINTR) {
        error = {errno, std::generic_category()};
        ok = false;
    }
    if (!ok) why = error.message();
    return ok;
}

}  // namespace pst::writer

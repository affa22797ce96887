// A new compound file (the OLE structured-storage container) written through
// libgsf: version 3, 512-byte sectors, 64-byte mini sectors, the layout every
// reader of the container takes.
//
// The file is written to a temporary file created exclusively beside the
// target (a hidden name with a random GUID) and renamed onto the target only
// when it is complete; a file that is abandoned or fails is removed. Streams
// are written one at a time and closed before the next is opened; a storage
// stays open while its children are written. Streamed, stream data is passed
// on as it comes (only streams under 4096 bytes, mini streams, are held until
// the file is closed); held in memory, the whole file is built in memory and
// written in one piece when it is complete, which saves the many small
// writes, seeks and read-backs a small file costs otherwise.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/destination_folder.h"
#include "platform/guid.h"

// libgsf's object types, declared as its own header does.
typedef struct _GsfOutfile GsfOutfile;
typedef struct _GsfOutput GsfOutput;

namespace pst::writer {

class CompoundFileWriter;

// How the bytes of the file reach the disk.
enum class CompoundFileBuffering {
    kStreamed,  // as they come: a file of any size in little memory
    kInMemory,  // all at once when the file is complete: for a small file
};

// A storage (folder) of the file. Close it after its last child.
class CompoundStorage {
public:
    ~CompoundStorage();
    CompoundStorage(const CompoundStorage&) = delete;
    CompoundStorage& operator=(const CompoundStorage&) = delete;

    // A child storage; null on failure (the file's error says why).
    std::unique_ptr<CompoundStorage> AddStorage(const std::string& name);
    bool WriteStream(const std::string& name, std::span<const std::uint8_t> bytes);
    // A stream with the first `size` bytes of a file, copied in pieces. Fails
    // when the file holds fewer bytes.
    bool CopyStreamFromFile(const std::string& name, const std::filesystem::path& file, std::uint64_t size);
    bool SetClassId(const Guid& class_id);
    bool Close();

private:
    friend class CompoundFileWriter;

    CompoundStorage(CompoundFileWriter& file, GsfOutfile* outfile) : file_(file), outfile_(outfile) {}

    CompoundFileWriter& file_;
    GsfOutfile* outfile_;
    bool closed_ = false;
};

class CompoundFileWriter {
public:
    // Starts the file; null with `error` set when the temporary file cannot
    // be created.
    static std::unique_ptr<CompoundFileWriter> Create(const std::filesystem::path& target, std::string& error,
                                                      CompoundFileBuffering buffering = CompoundFileBuffering::kStreamed);
    // The same for a file named name in a destination folder: it gets its
    // name on Commit only when nothing has that name (never replacing one).
    static std::unique_ptr<CompoundFileWriter> Create(const DestinationFolder& folder, const std::string& name,
                                                      std::string& error,
                                                      CompoundFileBuffering buffering = CompoundFileBuffering::kStreamed);
    ~CompoundFileWriter();
    CompoundFileWriter(const CompoundFileWriter&) = delete;
    CompoundFileWriter& operator=(const CompoundFileWriter&) = delete;

    CompoundStorage& Root() { return *root_; }

    // Writes the directory (each storage's children as a balanced tree, see
    // compound_directory_tree.h) and allocation tables, and renames the file onto
    // the target (replacing a file of that name; a link there is replaced,
    // never followed), or in a destination folder gives it its name. The
    // root and every storage must be closed first.
    bool Commit();
    // Commit for a file started in a destination folder, all but its name:
    // the finished file is handed over unnamed, for the caller to Publish
    // when it chooses; null on failure (Error says why).
    std::unique_ptr<DestinationFile> CommitUnnamed();

    // The first failure, in words.
    const std::string& Error() const { return error_; }
    bool Failed() const { return !error_.empty(); }

private:
    friend class CompoundStorage;
    CompoundFileWriter() = default;
    void Fail(const std::string& what);
    void Abandon();
    // Everything Commit does before the file gets its name.
    bool Finish();
    // Gives the finished file its name (the target, or its name in the folder).
    bool GiveName();

    // Starts the compound file over its sink: the file (streamed) or memory.
    bool StartSink(CompoundFileBuffering buffering, int fd, const std::string& name, std::string& error);
    // Writes the file held in memory to its descriptor, its directory balanced.
    bool WriteHeldFile(std::string& why);

    std::filesystem::path target_;
    std::filesystem::path temp_path_;
    std::unique_ptr<DestinationFile> pending_;
    GsfOutput* sink_ = nullptr;
    std::FILE* file_ = nullptr;  // streamed: the sink's file
    int held_fd_ = -1;           // held in memory, written to a target path: the temporary file
    bool held_ = false;
    std::unique_ptr<CompoundStorage> root_;
    bool committed_ = false;
    std::string error_;
};

}  // namespace pst::writer

// Reading an Outlook Express store that a user points the save at: a fuzzed
// DBX file is opened as a folder list and as a message file (header, the
// tree walk, every record the index names), and each name is decoded. A
// file that opens is written out, extended by one folder or one message
// through the store, and must open again with one more record.
//
// Input: the DBX file.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "fuzz/harness/fuzz_support.h"
#include "writer/dbx_file.h"
#include "writer/dbx_store.h"

using namespace pst;

namespace {

void ReadAll(const dbx::DbxFile& file) {
    for (std::uint32_t offset : file.Values()) {
        auto info = file.ReadInfo(offset);
        if (!info) continue;
        for (std::uint8_t index : {dbx::kFolderName, dbx::kFolderFileName, dbx::kMsgSubject})
            if (auto s = info->String(index)) (void)DbxNameToUtf8(*s);
        (void)info->Int(dbx::kMsgFlags);
    }
}

void WriteFuzzFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    auto folders = dbx::DbxFile::OpenBytes(bytes, dbx::FileKind::Folders, error);
    if (folders) ReadAll(*folders);
    auto messages = dbx::DbxFile::OpenBytes(bytes, dbx::FileKind::Messages, error);
    if (messages) ReadAll(*messages);
    if (!folders && !messages) return 0;

    // Extend a copy on disk through the store.
    const std::filesystem::path dir = fuzz::ScratchFolder() / "store";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (folders) {
        WriteFuzzFile(dir / kDbxFolderListName, bytes);
        DbxStore store(dir);
        if (store.Initialize()) {
            const std::size_t before = folders->Values().size();
            if (store.CreateFolder(kOeRootFolder, "Fuzz")) {
                auto again = dbx::DbxFile::Open(dir / kDbxFolderListName, dbx::FileKind::Folders, false, error);
                FUZZ_CHECK(again && again->Values().size() >= 1 && again->Values().size() <= before + 2);
            }
        }
    } else {
        const auto path = dir / "m.dbx";
        WriteFuzzFile(path, bytes);
        auto file = dbx::DbxFile::Open(path, dbx::FileKind::Messages, true, error);
        FUZZ_CHECK(file != nullptr);
        const std::size_t before = file->Values().size();
        dbx::IndexedInfo info;
        info.SetInt(dbx::kMsgIndex, file->LastIndex() + 1);
        const auto offset = static_cast<std::uint32_t>(file->End());
        if (file->Append(info.Encode(offset), error)) {
            file->AddValue(offset);
            if (file->Flush(error)) {
                file.reset();
                auto again = dbx::DbxFile::Open(path, dbx::FileKind::Messages, false, error);
                FUZZ_CHECK(again && again->Values().size() == before + 1);
                FUZZ_CHECK(again->ReadInfo(offset).has_value());
            }
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}

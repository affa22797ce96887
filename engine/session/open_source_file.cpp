#include <vector>

#include "engine/session/pst_recovery.h"

namespace pst {

bool CPstRecovery::OpenSourceFile(const std::filesystem::path& path) {
    source_path = path;
    reader.source_file.Close();
    folder_children.Drop();

    std::error_code error;
    std::unique_ptr<FileByteSource> file = FileByteSource::Open(path, error);
    if (!file) {
        SetErrorText(std::string(kSourceOpenFailedText) + "\n\nThe file " + path.string() +
                     " cannot be read: " + error.message() +
                     ".\nCheck that the file is there and that you may read it, then scan it again.");
        return false;
    }
    // A file that cannot be a personal-folder file is named with the reason,
    // rather than scanned into an empty tree.
    std::vector<std::uint8_t> head(kHeaderCheckSize);
    head.resize(file->ReadAt(0, head));
    if (auto refusal = SourceHeaderRefusal(head, file->Size())) {
        SetErrorText("The file " + path.string() + " " + *refusal + ".\nChoose the PST, OST or NST file to recover.");
        return false;
    }
    AttachSource(std::move(file));
    return true;
}

void CPstRecovery::AttachSource(std::unique_ptr<ByteSource> source) {
    reader.source_file.Attach(std::move(source));
    folder_children.Drop();

    // One read of the file's start; a short file reads as zeros past its end.
    std::vector<std::uint8_t> head(kHeaderReadSize);
    reader.source_file.ReadZeroFilled(0, head);
    const SourceHeader header = ParseSourceHeader(head);

    Set4K(header.layout == FileLayout::FourK);
    SetAnsi(header.layout == FileLayout::Ansi ? 1 : 0);
    reader.crypt_method = header.crypt_method;
    reader.bbt_root = header.bbt_root;
    reader.nbt_root = header.nbt_root;
}

}  // namespace pst

/*
 * Opens the source file, or takes a byte source given directly, and sets the session from the
 * file's header: the page layout flags, the encryption method and the roots of both B-trees.
 */
#include <vector>

#include "engine/session/pst_recovery.h"

namespace pst {

bool CPstRecovery::OpenSourceFile(const std::filesystem::path& path) {
    source_path = path;
    // The previous source is closed before the new one is tried, so a failed open leaves no source
    // attached.
    reader.source_file.Close();

    std::error_code error;
    std::unique_ptr<FileByteSource> file = FileByteSource::Open(path, error);
    if (!file) {
        SetErrorText("Unable to open sorce file");
        return false;
    }
    AttachSource(std::move(file));
    return true;
}

void CPstRecovery::AttachSource(std::unique_ptr<ByteSource> source) {
    reader.source_file.Attach(std::move(source));
    // The scanner reads through the reader's own source object, so both see the source just
    // attached.
    scanner.source_file = &reader.source_file;

    // One read of the file's start; a short file reads as zeros past its end.
    std::vector<std::uint8_t> head(kHeaderReadSize);
    reader.source_file.ReadZeroFilled(0, head);
    const SourceHeader header = ParseSourceHeader(head);

    // A layout that is neither 4K nor ANSI clears both flags, which selects the Unicode rules.
    Set4K(header.layout == FileLayout::FourK);
    SetAnsi(header.layout == FileLayout::Ansi ? 1 : 0);
    SetCryptMethod(header.crypt_method);
    reader.bbt_root = header.bbt_root;
    reader.nbt_root = header.nbt_root;
}

}  // namespace pst

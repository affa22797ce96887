#include "support/synthetic_store.h"

#include <string>
#include <vector>

#include "platform/utf16.h"
#include "writer/pst_writer.h"

namespace pst::testing {
namespace {

writer::OutProperty Text(std::uint16_t id, const std::string& text) {
    writer::OutProperty p;
    p.id = id;
    p.type = 0x001F;
    p.value.bytes = Utf8ToUtf16Le(text);
    return p;
}

writer::OutProperty Time(std::uint16_t id, std::uint64_t filetime) {
    writer::OutProperty p;
    p.id = id;
    p.type = 0x0040;
    for (int i = 0; i < 8; ++i) p.value.bytes.push_back(static_cast<std::uint8_t>(filetime >> (8 * i)));
    return p;
}

}  // namespace

writer::OutMessage SyntheticItem(int index) {
    const std::string sender = "Sender " + std::to_string(index % 97);
    const std::string address = "sender" + std::to_string(index % 97) + "@example.com";
    // One item a minute from 2021-01-01.
    const std::uint64_t time = 132539328000000000ull + static_cast<std::uint64_t>(index) * 600000000ull;
    writer::OutMessage m;
    m.properties = {Text(0x001A, "IPM.Note"),
                    Text(0x0037, "Synthetic item " + std::to_string(index)),
                    Text(0x0C1A, sender),
                    Text(0x0C1E, "SMTP"),
                    Text(0x0C1F, address),
                    Text(0x0042, sender),
                    Text(0x0064, "SMTP"),
                    Text(0x0065, address),
                    Time(0x0039, time),
                    Time(0x0E06, time),
                    Text(0x1000, "Body of item " + std::to_string(index) + "\r\n" +
                                     std::string(300 + index % 700, static_cast<char>('a' + index % 26)))};
    m.recipients.push_back({Text(0x3001, "Reader"), Text(0x3003, "reader@example.com"), Text(0x3002, "SMTP")});
    if (index % 10 == 0) {
        writer::OutAttachment a;
        writer::OutProperty data;
        data.id = 0x3701;
        data.type = 0x0102;
        data.value.bytes.assign(4000 + index % 5000, static_cast<std::uint8_t>(index));
        const std::string name = "file" + std::to_string(index) + ".bin";
        a.properties = {Text(0x3707, name), Text(0x3704, name), data};
        m.attachments.push_back(std::move(a));
    }
    return m;
}

void WriteSyntheticStore(const std::filesystem::path& path, int items) {
    writer::PstWriter writer(path, "Synthetic");
    const std::uint32_t folders[] = {writer.CreateFolder({"Inbox"}, writer::FolderKind::Mail),
                                     writer.CreateFolder({"Inbox", "Archive"}, writer::FolderKind::Mail),
                                     writer.CreateFolder({"Sent Items"}, writer::FolderKind::Mail)};
    for (int i = 0; i < items; ++i) writer.AddMessage(folders[i % 3], SyntheticItem(i));
    writer.Close();
}

void WriteManyFolderStore(const std::filesystem::path& path, int folders, int items) {
    writer::PstWriter writer(path, "Many folders");
    std::vector<std::uint32_t> nids;
    for (int f = 0; f < folders; ++f) {
        nids.push_back(writer.CreateFolder({"Folder " + std::to_string(f)}, writer::FolderKind::Mail));
    }
    for (int i = 0; i < items; ++i) writer.AddMessage(nids[static_cast<std::size_t>(i) % nids.size()], SyntheticItem(i));
    writer.Close();
}

}  // namespace pst::testing

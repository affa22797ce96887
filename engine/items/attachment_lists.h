// The attachments of one message as the export code collects them: parallel
// lists, one index per attachment. An attachment's data is a file in the
// session's work folder, or, for a message composed in memory, held here or
// left in the source file to be read as the message is written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/items/attachment_data_stream.h"
#include "engine/ltp/property_bag.h"
#include "engine/ndb/subnode_map.h"

namespace pst {

struct AttachmentLists {
    std::vector<std::string> mime_tags;               // 0x370E, possibly empty
    std::vector<std::string> file_names;              // the attachment's own name, as the file gives it
    std::vector<std::filesystem::path> file_paths;    // the data file in the session's work folder; empty: held
    std::vector<std::string> content_ids;             // 0x3712, possibly empty
    std::vector<std::string> held_data;               // the data itself when file_paths[i] is empty
    // Held data not read yet: read from the source as the message is written.
    std::vector<std::optional<AttachmentDataStream>> streams;

    void Append(std::string mime_tag, std::string file_name, std::filesystem::path file_path,
                std::string content_id) {
        mime_tags.push_back(std::move(mime_tag));
        file_names.push_back(std::move(file_name));
        file_paths.push_back(std::move(file_path));
        content_ids.push_back(std::move(content_id));
        held_data.emplace_back();
        streams.emplace_back();
    }
    // An attachment whose data is kept in memory rather than in a file.
    void AppendHeld(std::string mime_tag, std::string file_name, std::string data, std::string content_id) {
        Append(std::move(mime_tag), std::move(file_name), {}, std::move(content_id));
        held_data.back() = std::move(data);
    }
    // An attachment whose data stays in the source file until it is written.
    void AppendStreamed(std::string mime_tag, std::string file_name, AttachmentDataStream data,
                        std::string content_id) {
        Append(std::move(mime_tag), std::move(file_name), {}, std::move(content_id));
        streams.back().emplace(std::move(data));
    }
    bool IsHeld(std::size_t i) const { return file_paths[i].empty(); }
    bool IsStreamed(std::size_t i) const { return streams[i].has_value(); }
    bool HasStreams() const {
        for (const auto& stream : streams) {
            if (stream) return true;
        }
        return false;
    }
    std::size_t Size() const { return file_paths.size(); }
};

// A message attached to a message: its properties and its subnodes, read so
// that the export code can save it as a message of its own. The bag owns its
// value files and deletes them when it is emptied or destroyed.
struct AttachedMessage {
    CPropertyBag properties;
    CSubnodeMap subnodes;
};

}  // namespace pst

/*
 * Lays out one MSG object's properties as a property stream and a list of value streams. Build
 * writes a header sized by the object kind, then a 16-byte entry for each property kept.
 * Fixed-size values go inline in the entry; strings, binaries, GUIDs and multi-valued data get a
 * size in the entry plus value streams named by id and type. Named properties take ids from the
 * MsgNamedProperties passed in, so that object is shared across everything laid out for one file.
 * Values that cannot be stored are counted in skipped. A file that cannot be opened or read sets
 * error and empties both outputs.
 */
#include "writer/msg_property_stream.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <system_error>

#include "platform/little_endian.h"
#include "engine/ltp/property_tags.h"
#include "platform/byte_source.h"
#include "platform/code_page.h"
#include "platform/utf16.h"

namespace pst::writer {

namespace {

// This is the size written in the entry for the attached message's data object.
constexpr std::uint32_t kEmbeddedObjectSize = 0xFFFFFFFF;
// A stream's size is a 32-bit field.
constexpr std::uint64_t kMaxStreamSize = 0xFFFFFFFE;
// Values read whole from their file (8-bit strings, fixed-size values).
constexpr std::uint64_t kMaxFileValueReadWhole = 256u << 20;

// The width of a fixed-size type kept in the entry itself; 0 for others.
std::size_t InlineWidth(std::uint16_t type) {
    // A boolean occupies one byte of the entry. A GUID gets 0 so that Add sends it to AddStreamed,
    // since its 16 bytes exceed the 8-byte value field.
    if (type == prop_type::kBoolean) return 1;
    return type == prop_type::kGuid ? 0 : PropertyElementWidth(type);
}

// The width of one value of a fixed-size multi-valued type; 0 for others.
std::size_t MultiValueWidth(std::uint16_t type) {
    if ((type & prop_type::kMultiValued) == 0) return 0;
    return PropertyElementWidth(type & ~prop_type::kMultiValued);
}

std::vector<std::uint8_t> StoredString(std::span<const std::uint8_t> bytes, std::uint16_t type,
                                       const std::string& charset) {
    if (type == prop_type::kString8) {
        // An empty charset is passed as null. The result has no terminator; callers count or add
        // one themselves.
        return Utf8ToUtf16Le(CodePageToUtf8(bytes, charset.empty() ? nullptr : charset.c_str()));
    }
    // An odd trailing byte cannot form a UTF-16 unit, so it is dropped.
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + (bytes.size() & ~std::size_t{1}));
}

MsgValueStream OwnedStream(std::string name, std::vector<std::uint8_t> bytes) {
    MsgValueStream stream;
    stream.name = std::move(name);
    stream.size = bytes.size();
    stream.owned = std::move(bytes);
    return stream;
}

// Only the span is kept, so the bytes must outlive the returned stream and the layout holding it.
MsgValueStream BorrowedStream(std::string name, std::span<const std::uint8_t> bytes) {
    MsgValueStream stream;
    stream.name = std::move(name);
    stream.size = bytes.size();
    stream.borrowed = bytes;
    return stream;
}

MsgValueStream FileStream(std::string name, std::filesystem::path file, std::uint64_t size) {
    MsgValueStream stream;
    stream.name = std::move(name);
    stream.file = std::move(file);
    stream.size = size;
    return stream;
}

class Layout {
public:
    Layout(const MsgObjectLayoutInput& input, MsgNamedProperties& names) : input_(input), names_(names) {}

    // Leading properties are added first, so they win any id they share with a later property. The
    // error check guards only the second loop.
    MsgPropertyLayout Build() {
        WriteHeader();
        for (const OutProperty& p : input_.leading) Add(p);
        for (const OutProperty& p : input_.properties) {
            if (!result_.error.empty()) break;
            Add(p);
        }
        // The data object of an attached message is always the last entry.
        if (input_.has_embedded_message) AppendEntry(kPropAttachData, prop_type::kObject, kEmbeddedObjectSize);
        if (!result_.error.empty()) {
            result_.property_stream.clear();
            result_.value_streams.clear();
        }
        return std::move(result_);
    }

private:
    void WriteHeader() {
        // The header is zero-filled. Only messages get fields: the recipient and attachment
        // counts, each written twice.
        result_.property_stream.assign(MsgPropertyHeaderSize(input_.kind), 0);
        if (input_.kind == MsgObjectKind::Message || input_.kind == MsgObjectKind::EmbeddedMessage) {
            std::uint8_t* header = result_.property_stream.data();
            WriteLe32(header + 8, input_.recipient_count);    // next recipient id
            WriteLe32(header + 12, input_.attachment_count);  // next attachment id
            WriteLe32(header + 16, input_.recipient_count);
            WriteLe32(header + 20, input_.attachment_count);
        }
    }

    void AppendEntry(std::uint16_t id, std::uint16_t type, std::uint32_t size) {
        std::uint8_t value[8] = {};
        WriteLe32(value, size);
        AppendEntry(id, type, std::span<const std::uint8_t>(value, 8));
    }

    // Each entry is the tag (id in the high half, type in the low), the flags and an 8-byte value
    // field, truncated or zero-padded to 8 bytes. Every entry marks its id as used.
    void AppendEntry(std::uint16_t id, std::uint16_t type, std::span<const std::uint8_t> value) {
        used_ids_.insert(id);
        std::vector<std::uint8_t>& out = result_.property_stream;
        AppendLe32(out, static_cast<std::uint32_t>(id) << 16 | type);
        AppendLe32(out, kMsgPropertyFlags);
        std::uint8_t field[8] = {};
        for (std::size_t i = 0; i < value.size() && i < 8; ++i) field[i] = value[i];
        out.insert(out.end(), field, field + 8);
    }

    // The value's bytes: its own, or its file's read into `buffer` when the
    // file holds at most `limit` bytes. Sets the error when the file cannot
    // be read.
    std::optional<std::span<const std::uint8_t>> ValueBytes(const OutValue& value, std::uint64_t limit,
                                                            std::vector<std::uint8_t>& buffer) {
        if (value.file.empty()) return std::span<const std::uint8_t>(value.bytes);
        std::error_code error;
        auto source = FileByteSource::Open(value.file, error);
        if (!source) {
            result_.error = "cannot open the value file " + value.file.string() + ": " + error.message();
            return std::nullopt;
        }
        const std::uint64_t size = source->Size();
        // A file over the limit gives nullopt without setting the error, so the caller just skips
        // the value.
        if (size > limit) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(size));
        if (source->ReadAt(0, buffer) != buffer.size()) {
            result_.error = "cannot read the value file " + value.file.string();
            return std::nullopt;
        }
        return std::span<const std::uint8_t>(buffer);
    }

    void Skip() { ++result_.skipped; }

    void Add(const OutProperty& p) {
        std::uint16_t id = p.id;
        if (p.name) {
            id = names_.IdFor(*p.name);
            // Id 0 means the name table is full.
            if (id == 0) return Skip();
        } else if (id >= kFirstNamedPropertyId) {
            // An id in the named range without its name cannot be mapped.
            return Skip();
        }
        const std::uint16_t type = p.type;
        // The attached message's storage takes the place of the data.
        if (input_.has_embedded_message && id == kPropAttachData) return;
        // Objects are stored only as attached messages, by the writer.
        if (type == prop_type::kObject) return Skip();
        // The first value of an id wins; a value left out does not take it.
        if (used_ids_.contains(id)) return Skip();

        // Inline types are handled first, so a boolean or fixed-size scalar never reaches the
        // switch.
        if (const std::size_t width = InlineWidth(type); width != 0) return AddInline(id, type, width, p.value);
        switch (type) {
            case prop_type::kString8:
            case prop_type::kUnicode: return AddString(id, type, p.value);
            case prop_type::kBinary:
            case prop_type::kGuid: return AddStreamed(id, type, p.value);
            case prop_type::kMultiValued | prop_type::kString8:
            case prop_type::kMultiValued | prop_type::kUnicode:
            case prop_type::kMultiValued | prop_type::kBinary: return AddVariableMultiValue(id, type, p.value);
            default: break;
        }
        if (const std::size_t width = MultiValueWidth(type); width != 0) {
            return AddFixedMultiValue(id, type, width, p.value);
        }
        Skip();
    }

    void AddInline(std::uint16_t id, std::uint16_t type, std::size_t width, const OutValue& value) {
        std::vector<std::uint8_t> buffer;
        // The 16-byte limit covers the widest inline value; a larger file is skipped.
        const auto bytes = ValueBytes(value, 16, buffer);
        if (!bytes || bytes->size() < width) return Skip();
        std::uint8_t field[8] = {};
        if (type == prop_type::kBoolean) {
            // Any nonzero first byte becomes 1.
            field[0] = (*bytes)[0] != 0 ? 1 : 0;
        } else {
            for (std::size_t i = 0; i < width; ++i) field[i] = (*bytes)[i];
        }
        AppendEntry(id, type, std::span<const std::uint8_t>(field, 8));
    }

    void AddString(std::uint16_t id, std::uint16_t type, const OutValue& value) {
        if (type == prop_type::kUnicode && !value.file.empty()) {
            // Copied from its file as it is, in pieces; whole UTF-16 units only.
            std::error_code error;
            // The size is rounded down to whole UTF-16 units. For example, a 7-byte file streams 6
            // bytes and its entry says 8, counting the terminator.
            const std::uint64_t size = std::filesystem::file_size(value.file, error) & ~std::uint64_t{1};
            if (error) {
                result_.error = "cannot read the value file " + value.file.string() + ": " + error.message();
                return;
            }
            // The check keeps size + 2 within the 32-bit field.
            if (size > kMaxStreamSize - 2) return Skip();
            AddStreamEntry(id, prop_type::kUnicode, size + 2,
                           FileStream(MsgValueStreamName(id, prop_type::kUnicode), value.file, size));
            return;
        }
        if (type == prop_type::kUnicode) {
            const std::size_t even = value.bytes.size() & ~std::size_t{1};
            if (even > kMaxStreamSize - 2) return Skip();
            const std::span<const std::uint8_t> units(value.bytes.data(), even);
            // The stream borrows the caller's bytes, truncated to even length.
            AddStreamEntry(id, prop_type::kUnicode, even + 2, BorrowedStream(MsgValueStreamName(id, prop_type::kUnicode), units));
            return;
        }
        std::vector<std::uint8_t> buffer;
        // Only 8-bit strings reach this point; they are read whole, up to 256 MiB, because they
        // must be converted to UTF-16.
        const auto bytes = ValueBytes(value, kMaxFileValueReadWhole, buffer);
        if (!bytes) return Skip();
        std::vector<std::uint8_t> text = StoredString(*bytes, type, input_.charset);
        if (text.size() > kMaxStreamSize - 2) return Skip();
        const std::uint64_t size = text.size();
        // The stored type is always Unicode, even for an 8-bit source.
        AddStreamEntry(id, prop_type::kUnicode, size + 2, OwnedStream(MsgValueStreamName(id, prop_type::kUnicode), std::move(text)));
    }

    void AddStreamed(std::uint16_t id, std::uint16_t type, const OutValue& value) {
        const std::string name = MsgValueStreamName(id, type);
        // A GUID is its first 16 bytes.
        const std::uint64_t limit = type == prop_type::kGuid ? 16 : kMaxStreamSize;
        MsgValueStream stream;
        if (!value.file.empty()) {
            std::error_code error;
            const std::uint64_t size = std::filesystem::file_size(value.file, error);
            if (error) {
                result_.error = "cannot read the value file " + value.file.string() + ": " + error.message();
                return;
            }
            // A GUID file is cut to 16 bytes; an oversized binary file is skipped just below.
            stream = FileStream(name, value.file, std::min(size, limit));
            if (size > limit && type != prop_type::kGuid) return Skip();
        } else {
            const std::span<const std::uint8_t> bytes(value.bytes);
            if (bytes.size() > limit && type != prop_type::kGuid) return Skip();
            const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), limit));
            stream = BorrowedStream(name, bytes.first(kept));
        }
        // A GUID shorter than 16 bytes, from memory or from a file, is skipped.
        if (type == prop_type::kGuid && stream.size < 16) return Skip();
        const std::uint64_t size = stream.size;
        AddStreamEntry(id, type, size, std::move(stream));
    }

    void AddFixedMultiValue(std::uint16_t id, std::uint16_t type, std::size_t width, const OutValue& value) {
        std::vector<std::uint8_t> all;
        for (const std::vector<std::uint8_t>& item : value.items) {
            // Each item contributes its first width bytes. One short item skips the whole
            // property, and an empty list yields an empty stream.
            if (item.size() < width) return Skip();
            all.insert(all.end(), item.begin(), item.begin() + static_cast<std::ptrdiff_t>(width));
        }
        if (all.size() > kMaxStreamSize) return Skip();
        const std::uint64_t size = all.size();
        AddStreamEntry(id, type, size, OwnedStream(MsgValueStreamName(id, type), std::move(all)));
    }

    void AddVariableMultiValue(std::uint16_t id, std::uint16_t type, const OutValue& value) {
        const bool is_binary = type == (prop_type::kMultiValued | prop_type::kBinary);
        // Multi-valued 8-bit strings are stored as multi-valued Unicode.
        const std::uint16_t stored_type = is_binary ? type : (prop_type::kMultiValued | prop_type::kUnicode);
        std::vector<std::uint8_t> lengths;
        std::vector<MsgValueStream> values;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            char suffix[16];
            std::snprintf(suffix, sizeof suffix, "-%08X", static_cast<unsigned>(i));
            // Each item gets its own stream, named after the lengths stream plus a dash and the
            // item's index in 8 hex digits.
            const std::string name = MsgValueStreamName(id, stored_type) + suffix;
            MsgValueStream stream;
            if (is_binary) {
                stream = BorrowedStream(name, value.items[i]);
            } else {
                // Each string with its terminator.
                const auto single = static_cast<std::uint16_t>(type & ~prop_type::kMultiValued);
                std::vector<std::uint8_t> text = StoredString(value.items[i], single, input_.charset);
                // The terminator is included in the length. For example, Unicode items of 4 and 0
                // bytes store 6 and 2, and the lengths stream holds 8 bytes.
                text.insert(text.end(), {0, 0});
                stream = OwnedStream(name, std::move(text));
            }
            total += stream.size;
            // Both the item alone and the running total must fit the 32-bit size.
            if (stream.size > kMaxStreamSize || total > kMaxStreamSize) return Skip();
            AppendLe32(lengths, static_cast<std::uint32_t>(stream.size));
            // Binary items take 8 bytes in the lengths stream (length, then zero); strings take 4.
            if (is_binary) AppendLe32(lengths, 0);
            values.push_back(std::move(stream));
        }
        const std::uint64_t size = lengths.size();
        // The entry's size is that of the lengths stream, which comes before the item streams in
        // value_streams.
        AddStreamEntry(id, stored_type, size, OwnedStream(MsgValueStreamName(id, stored_type), std::move(lengths)));
        for (MsgValueStream& v : values) result_.value_streams.push_back(std::move(v));
    }

    void AddStreamEntry(std::uint16_t id, std::uint16_t type, std::uint64_t size, MsgValueStream stream) {
        AppendEntry(id, type, static_cast<std::uint32_t>(size));
        result_.value_streams.push_back(std::move(stream));
    }

    const MsgObjectLayoutInput& input_;
    MsgNamedProperties& names_;
    MsgPropertyLayout result_;
    std::set<std::uint16_t> used_ids_;
};

}  // namespace

// Messages take 32 bytes, embedded messages 24, and attachments and recipients 8.
std::size_t MsgPropertyHeaderSize(MsgObjectKind kind) {
    switch (kind) {
        case MsgObjectKind::Message: return 32;
        case MsgObjectKind::EmbeddedMessage: return 24;
        case MsgObjectKind::Attachment:
        case MsgObjectKind::Recipient: return 8;
    }
    // Reached only for a value outside the enumerators, which falls back to 8.
    return 8;
}

std::string MsgValueStreamName(std::uint16_t id, std::uint16_t type) {
    char name[32];
    // For example, id 0x0037 with type 0x001F gives "__substg1.0_0037001F".
    std::snprintf(name, sizeof name, "__substg1.0_%04X%04X", static_cast<unsigned>(id), static_cast<unsigned>(type));
    return name;
}

MsgPropertyLayout LayOutMsgProperties(const MsgObjectLayoutInput& input, MsgNamedProperties& names) {
    // A fresh Layout is made for each object, while the named-property table carries over between
    // calls.
    return Layout(input, names).Build();
}

}  // namespace pst::writer

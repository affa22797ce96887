// Small helpers that build message-model values for the writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "writer/out_message.h"

namespace pst::testing {

// Stores the text as UTF-16LE bytes with no terminator added here, so the value's length is twice
// the UTF-16 code-unit count.
inline writer::OutProperty TextProperty(std::uint16_t id, const std::string& text) {
    writer::OutProperty p;
    p.id = id;
    p.type = 0x001F;
    p.value.bytes = Utf8ToUtf16Le(text);
    return p;
}

inline writer::OutProperty Int32Property(std::uint16_t id, std::uint32_t value) {
    writer::OutProperty p;
    p.id = id;
    p.type = 0x0003;
    // Little-endian, low byte first: 0x01020304 becomes the bytes 04 03 02 01.
    p.value.bytes = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                     static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return p;
}

inline writer::OutProperty TimeProperty(std::uint16_t id, std::uint64_t filetime) {
    writer::OutProperty p;
    p.id = id;
    p.type = 0x0040;
    // Eight bytes, low byte first, so the whole 64-bit value is kept.
    for (int i = 0; i < 8; ++i) p.value.bytes.push_back(static_cast<std::uint8_t>(filetime >> (8 * i)));
    return p;
}

inline writer::OutProperty BinaryProperty(std::uint16_t id, std::vector<std::uint8_t> bytes) {
    writer::OutProperty p;
    p.id = id;
    p.type = 0x0102;
    // The vector is taken by value and moved in, so a caller passing a temporary copies nothing
    // more.
    p.value.bytes = std::move(bytes);
    return p;
}

// Bytes that differ from block to block, so a misplaced block shows.
inline std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // Seeds are spread by a multiply before the xorshift steps, so nearby seeds such as 1 and 2
    // give unrelated streams; the same size and seed always give the same bytes.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is the low eight bits of the state after one full shift round.
        b = static_cast<std::uint8_t>(x);
    }
    return bytes;
}

// A mail message with subject, sender, body, two recipients and the given
// attachments (name, bytes).
inline writer::OutMessage MailMessage(const std::string& subject, const std::string& body,
                                      const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& attachments = {}) {
    writer::OutMessage m;
    // The subject and body come from the arguments; every other field, including both timestamps,
    // is the same in each message built here.
    m.properties = {TextProperty(0x001A, "IPM.Note"),          TextProperty(0x0037, subject),
                    TextProperty(0x0C1A, "Ann Sender"),        TextProperty(0x0C1F, "ann@example.com"),
                    TextProperty(0x0C1E, "SMTP"),              TextProperty(0x1000, body),
                    TextProperty(0x0042, "Ann Sender"),        TextProperty(0x0065, "ann@example.com"),
                    TextProperty(0x0064, "SMTP"),
                    TimeProperty(0x0039, 132000000000000000ull), TimeProperty(0x0E06, 132000000000000000ull)};
    // The two recipients differ in name, address and the last number.
    m.recipients.push_back({TextProperty(0x3001, "Bob Reader"), TextProperty(0x3003, "bob@example.com"),
                            TextProperty(0x3002, "SMTP"), Int32Property(0x0C15, 1)});
    m.recipients.push_back({TextProperty(0x3001, "Cid Copy"), TextProperty(0x3003, "cid@example.com"),
                            TextProperty(0x3002, "SMTP"), Int32Property(0x0C15, 2)});
    for (const auto& [name, bytes] : attachments) {
        writer::OutAttachment a;
        // The one name fills two properties, and BinaryProperty takes its own copy of the bytes,
        // since the argument is a const reference.
        a.properties = {TextProperty(0x3707, name), TextProperty(0x3704, name), BinaryProperty(0x3701, bytes)};
        m.attachments.push_back(std::move(a));
    }
    return m;
}

}  // namespace pst::testing

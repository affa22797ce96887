// Attachments carried unencoded to the engine ("binary" parts): the message
// a save composes for the engine reads back, through both of the engine's
// MIME readers, with every attachment's bytes, name and type as the base64
// form of the same message gives them, whatever the bytes are; a boundary
// the bytes hold is never used; a message cut short is read as far as it
// goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ltp/property_tags.h"
#include "export/opening/direct_mime_composer.h"
#include "export/opening/mime_message_builder.h"
#include "support/fixtures.h"
#include "support/test_time.h"
#include "tools/pst_engine/fast_mime_reader.h"
#include "tools/pst_engine/mime_facts.h"
#include "tools/pst_engine/out_message_from_files.h"

namespace pst::engine_process {
namespace {

constexpr char kBoundaryA[] = "=_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr char kBoundaryB[] = "=_BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";

MhtRequest MessageWith(const std::vector<std::string>& attachments, bool unencoded) {
    MhtRequest request;
    request.subject = "Files";
    request.sender = {"Ann Example", "ann@example.com"};
    request.delivery_time = testing::FileTimeOf(2012, 4, 6, 7, 8);
    request.body_kind = MhtBodyKind::kPlainUtf8;
    request.body_text = "Hello,\r\nthe files.\r\n";
    request.unencoded_attachments = unencoded;
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        request.attachments.AppendHeld("application/octet-stream", "f" + std::to_string(i) + ".bin", attachments[i], "");
    }
    return request;
}

std::optional<std::string> Compose(const MhtRequest& request, const MimeBoundarySource& boundaries = {}) {
    const MimeBodyText body{request.body_text, "text/plain", "utf-8"};
    return ComposeMimeDirectly(request, body, boundaries);
}

std::string AttachmentBytes(const writer::OutAttachment& attachment) {
    for (const writer::OutProperty& property : attachment.properties) {
        if (!property.name && property.id == kPropAttachData) {
            return std::string(property.value.bytes.begin(), property.value.bytes.end());
        }
    }
    return "(no data)";
}

// Every tagged property of every attachment, in order.
std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> AttachmentProperties(const writer::OutMessage& message) {
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> out;
    for (const writer::OutAttachment& attachment : message.attachments) {
        for (const writer::OutProperty& property : attachment.properties) out.emplace_back(property.id, property.value.bytes);
    }
    return out;
}

// Bytes a part written as it stands could be misread by: line breaks of
// every kind, NULs, text that looks like delimiters and headers.
std::vector<std::string> AwkwardData() {
    std::string every_byte;
    for (int i = 0; i < 256; ++i) every_byte += static_cast<char>(i);
    std::string large(300000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
    return {
        "",
        std::string(5, '\0'),
        "\r\n\r\n\r\n",
        "\n\n\r\r\n\r",
        "ends in a carriage return\r",
        "ends in a line feed\n",
        "\r\n",
        "--" + std::string(kBoundaryB) + "\r\n",
        "\r\n--=_ not the boundary\r\n--=_\r\n\r\nContent-Type: text/plain\r\n\r\n",
        "=?utf-8?B?w6k=?= looks like an encoded word",
        every_byte,
        large,
    };
}

// Each awkward attachment alone and all of them in one message: the
// unencoded message gives the engine the same attachments as the base64
// one, through the fast reader and through the library alike.
TEST(UnencodedAttachments, EveryAttachmentReadsBackAsItsBase64FormDoes) {
    std::vector<std::vector<std::string>> messages;
    for (const std::string& data : AwkwardData()) messages.push_back({data});
    messages.push_back(AwkwardData());
    for (std::size_t m = 0; m < messages.size(); ++m) {
        SCOPED_TRACE(::testing::Message() << "message " << m);
        const std::vector<std::string>& data = messages[m];
        const auto unencoded = Compose(MessageWith(data, true));
        const auto base64 = Compose(MessageWith(data, false));
        ASSERT_TRUE(unencoded && base64);
        std::size_t carried = 0;
        for (std::size_t at = unencoded->find("Content-Transfer-Encoding: binary\r\n"); at != std::string::npos;
             at = unencoded->find("Content-Transfer-Encoding: binary\r\n", at + 1)) {
            ++carried;
        }
        EXPECT_EQ(carried, data.size());
        EXPECT_EQ(unencoded->find("Content-Transfer-Encoding: base64"), std::string::npos);

        const auto fast = ReadMimeFactsFast(*unencoded);
        ASSERT_TRUE(fast.has_value());
        EXPECT_TRUE(*fast == ReadMimeFactsWithLibrary(*unencoded));
        ASSERT_EQ(fast->parts.size(), data.size() + 1);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const auto bytes = fast->parts[i + 1].ContentBytes();
            EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == data[i]) << "attachment " << i;
        }

        const writer::OutMessage read = BuildItemMessage(*unencoded, nullptr, nullptr);
        ASSERT_EQ(read.attachments.size(), data.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_TRUE(AttachmentBytes(read.attachments[i]) == data[i]) << "attachment " << i;
        }
        EXPECT_TRUE(AttachmentProperties(read) == AttachmentProperties(BuildItemMessage(*base64, nullptr, nullptr)));
        EXPECT_EQ(read.properties.size(), BuildItemMessage(*base64, nullptr, nullptr).properties.size());
    }
}

// A boundary that occurs in an unencoded attachment is given up for the
// next one: in data held in memory or read from a file, in a large
// attachment written on several threads across the pieces they take. When
// every boundary tried occurs, the direct composer leaves the message to
// the library (which writes base64).
TEST(UnencodedAttachments, ABoundaryTheBytesHoldIsGivenUpForAnother) {
    testing::ScratchFolder scratch;
    const std::string holds_a = std::string("a\0b", 3) + "\r\n--" + kBoundaryA + "\r\n\r\nmore";
    std::string large(1500000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 11);
    // Across the first two pieces of 128 KiB.
    large.replace((std::size_t{128} << 10) - 20, std::string(kBoundaryA).size(), kBoundaryA);
    for (const std::string& data : {holds_a, large}) {
        for (const bool in_file : {false, true}) {
            SCOPED_TRACE(::testing::Message() << data.size() << " bytes" << (in_file ? " in a file" : " held"));
            MhtRequest request = MessageWith({"plain"}, true);
            if (in_file) {
                const auto path = scratch.Write("data" + std::to_string(data.size()), {data.begin(), data.end()});
                request.attachments.Append("application/octet-stream", "data.bin", path, "");
            } else {
                request.attachments.AppendHeld("application/octet-stream", "data.bin", data, "");
            }
            std::vector<std::string> offered;
            const auto text = Compose(request, [&offered] {
                offered.push_back(offered.empty() ? kBoundaryA : kBoundaryB);
                return offered.back();
            });
            ASSERT_TRUE(text.has_value());
            EXPECT_EQ(offered.size(), 2u);
            EXPECT_NE(text->find(std::string("boundary=\"") + kBoundaryB + "\""), std::string::npos);
            const writer::OutMessage read = BuildItemMessage(*text, nullptr, nullptr);
            ASSERT_EQ(read.attachments.size(), 2u);
            EXPECT_EQ(AttachmentBytes(read.attachments[0]), "plain");
            EXPECT_TRUE(AttachmentBytes(read.attachments[1]) == data);

            EXPECT_FALSE(Compose(request, [] { return std::string(kBoundaryA); }).has_value());
            // A boundary the bytes do not hold is kept.
            int calls = 0;
            EXPECT_TRUE(Compose(request, [&calls] {
                            ++calls;
                            return std::string(kBoundaryB);
                        }).has_value());
            EXPECT_EQ(calls, 1);
        }
    }
    // The builder composes with random boundaries, unencoded.
    std::string error;
    const auto built = MimeMessageBuilder().ComposeMessage(MessageWith({holds_a + kBoundaryB}, true), error);
    ASSERT_TRUE(built.has_value()) << error;
    EXPECT_NE(built->find("Content-Transfer-Encoding: binary"), std::string::npos);
    const writer::OutMessage again = BuildItemMessage(*built, nullptr, nullptr);
    ASSERT_EQ(again.attachments.size(), 1u);
    EXPECT_TRUE(AttachmentBytes(again.attachments[0]) == holds_a + kBoundaryB);
}

// A message cut anywhere (in a part's bytes, its header or a delimiter) is
// read without failing: the readers agree where the fast one reads it, and
// every attachment whole before the cut keeps its bytes.
TEST(UnencodedAttachments, AMessageCutShortIsReadAsFarAsItGoes) {
    const std::vector<std::string> data = {std::string("one\0\r\n--", 8), "two\r\n\r\n", std::string(3000, '\r')};
    const auto text = Compose(MessageWith(data, true));
    ASSERT_TRUE(text.has_value());
    const std::size_t third = text->find(data[2]);
    ASSERT_NE(third, std::string::npos);
    for (std::size_t cut = 0; cut < text->size(); cut += cut < third + 100 ? 7 : 211) {
        SCOPED_TRACE(::testing::Message() << "cut at " << cut);
        const std::string_view part = std::string_view(*text).substr(0, cut);
        if (const auto fast = ReadMimeFactsFast(part)) {
            EXPECT_TRUE(*fast == ReadMimeFactsWithLibrary(part));
        }
        const writer::OutMessage read = BuildItemMessage(part, nullptr, nullptr);
        if (cut >= third) {
            ASSERT_GE(read.attachments.size(), 2u);
            EXPECT_TRUE(AttachmentBytes(read.attachments[0]) == data[0]);
            EXPECT_TRUE(AttachmentBytes(read.attachments[1]) == data[1]);
        }
    }
}

}  // namespace
}  // namespace pst::engine_process

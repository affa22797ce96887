// Property tags of the published property list: the types (the lower 16
// bits of a tag) and the identifiers (the upper 16 bits) that the readers and
// writers name. Identifiers are kept apart from types, so one identifier
// serves every type a property is stored with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pst {

// Property types.
namespace prop_type {
inline constexpr std::uint16_t kInt16 = 0x0002;
inline constexpr std::uint16_t kInt32 = 0x0003;
inline constexpr std::uint16_t kFloat = 0x0004;
inline constexpr std::uint16_t kDouble = 0x0005;
inline constexpr std::uint16_t kCurrency = 0x0006;
inline constexpr std::uint16_t kAppTime = 0x0007;
inline constexpr std::uint16_t kError = 0x000A;
inline constexpr std::uint16_t kBoolean = 0x000B;
inline constexpr std::uint16_t kObject = 0x000D;
inline constexpr std::uint16_t kInt64 = 0x0014;
inline constexpr std::uint16_t kString8 = 0x001E;
inline constexpr std::uint16_t kUnicode = 0x001F;
inline constexpr std::uint16_t kSysTime = 0x0040;
inline constexpr std::uint16_t kGuid = 0x0048;
inline constexpr std::uint16_t kBinary = 0x0102;
inline constexpr std::uint16_t kMultiString8 = 0x101E;
inline constexpr std::uint16_t kMultiUnicode = 0x101F;
inline constexpr std::uint16_t kMultiBinary = 0x1102;
// The bit that makes a type multi-valued.
inline constexpr std::uint16_t kMultiValued = 0x1000;
}  // namespace prop_type

// The width of one value of a fixed-size type that may also be multi-valued
// (2, 4, 8 or 16 bytes); 0 for variable-size types and for booleans, which
// have no multi-valued form.
constexpr std::size_t PropertyElementWidth(std::uint16_t base_type) {
    switch (base_type) {
        case prop_type::kInt16: return 2;
        case prop_type::kInt32: case prop_type::kFloat: case prop_type::kError: return 4;
        case prop_type::kDouble: case prop_type::kCurrency: case prop_type::kAppTime: case prop_type::kInt64:
        case prop_type::kSysTime: return 8;
        case prop_type::kGuid: return 16;
        default: return 0;
    }
}

// Messages: class, subject, sender and times.
inline constexpr std::uint16_t kPropImportance = 0x0017;
inline constexpr std::uint16_t kPropMessageClass = 0x001A;
inline constexpr std::uint16_t kPropSubject = 0x0037;
inline constexpr std::uint16_t kPropClientSubmitTime = 0x0039;
inline constexpr std::uint16_t kPropSubjectPrefix = 0x003D;
inline constexpr std::uint16_t kPropSentRepresentingName = 0x0042;
inline constexpr std::uint16_t kPropSentRepresentingEmailAddress = 0x0065;
inline constexpr std::uint16_t kPropConversationTopic = 0x0070;
inline constexpr std::uint16_t kPropTransportHeaders = 0x007D;
inline constexpr std::uint16_t kPropSenderName = 0x0C1A;
inline constexpr std::uint16_t kPropSenderAddressType = 0x0C1E;
inline constexpr std::uint16_t kPropSenderEmailAddress = 0x0C1F;
inline constexpr std::uint16_t kPropDisplayBcc = 0x0E02;
inline constexpr std::uint16_t kPropDisplayCc = 0x0E03;
inline constexpr std::uint16_t kPropDisplayTo = 0x0E04;
inline constexpr std::uint16_t kPropMessageDeliveryTime = 0x0E06;
inline constexpr std::uint16_t kPropMessageFlags = 0x0E07;
inline constexpr std::uint16_t kPropMessageSize = 0x0E08;
inline constexpr std::uint16_t kPropMessageStatus = 0x0E17;
inline constexpr std::uint16_t kPropHasAttachments = 0x0E1B;
inline constexpr std::uint16_t kPropNormalizedSubject = 0x0E1D;
inline constexpr std::uint16_t kPropObjectType = 0x0FFE;
inline constexpr std::uint16_t kPropBody = 0x1000;
inline constexpr std::uint16_t kPropRtfCompressed = 0x1009;
inline constexpr std::uint16_t kPropHtml = 0x1013;
inline constexpr std::uint16_t kPropIconIndex = 0x1080;
inline constexpr std::uint16_t kPropCreationTime = 0x3007;
inline constexpr std::uint16_t kPropLastModificationTime = 0x3008;
inline constexpr std::uint16_t kPropSearchKey = 0x300B;
inline constexpr std::uint16_t kPropStoreSupportMask = 0x340D;
inline constexpr std::uint16_t kPropInternetCodePage = 0x3FDE;
inline constexpr std::uint16_t kPropMessageCodePage = 0x3FFD;
inline constexpr std::uint16_t kPropSenderSmtpAddress = 0x5D01;
// The sender's SMTP address as the program has always read it: identifier
// 0x8235, which is a named property's identifier in the files it was made
// for, not a fixed tag.
inline constexpr std::uint16_t kPropSenderSmtpNamed = 0x8235;

// Recipients (rows of a message's recipient table).
inline constexpr std::uint16_t kPropRecipientType = 0x0C15;
inline constexpr std::uint16_t kPropRowId = 0x3000;
inline constexpr std::uint16_t kPropDisplayName = 0x3001;
inline constexpr std::uint16_t kPropAddressType = 0x3002;
inline constexpr std::uint16_t kPropEmailAddress = 0x3003;
inline constexpr std::uint16_t kPropDisplayType = 0x3900;
inline constexpr std::uint16_t kPropSmtpAddress = 0x39FE;

// Folders.
inline constexpr std::uint16_t kPropContentCount = 0x3602;
inline constexpr std::uint16_t kPropContainerClass = 0x3613;

// Attachments.
inline constexpr std::uint16_t kPropAttachSize = 0x0E20;
inline constexpr std::uint16_t kPropAttachData = 0x3701;
inline constexpr std::uint16_t kPropAttachExtension = 0x3703;
inline constexpr std::uint16_t kPropAttachFilename = 0x3704;
inline constexpr std::uint16_t kPropAttachMethod = 0x3705;
inline constexpr std::uint16_t kPropAttachLongFilename = 0x3707;
inline constexpr std::uint16_t kPropRenderingPosition = 0x370B;
inline constexpr std::uint16_t kPropAttachMimeTag = 0x370E;
inline constexpr std::uint16_t kPropAttachContentId = 0x3712;
inline constexpr std::uint16_t kPropAttachmentHidden = 0x7FFE;
// Values of the attach method.
inline constexpr std::uint32_t kAttachByValue = 1;
inline constexpr std::uint32_t kAttachEmbeddedMessage = 5;

// Table rows: the row id and row version every table context carries.
inline constexpr std::uint16_t kPropLtpRowId = 0x67F2;
inline constexpr std::uint16_t kPropLtpRowVersion = 0x67F3;

// The name-to-id map's properties: the bucket count, the GUID, entry and
// string streams, and the first hash bucket.
inline constexpr std::uint16_t kPropNameIdBucketCount = 0x0001;
inline constexpr std::uint16_t kPropNameIdGuidStream = 0x0002;
inline constexpr std::uint16_t kPropNameIdEntryStream = 0x0003;
inline constexpr std::uint16_t kPropNameIdStringStream = 0x0004;
inline constexpr std::uint16_t kPropNameIdFirstBucket = 0x1000;

}  // namespace pst

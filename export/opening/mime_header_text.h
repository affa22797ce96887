// The header text pieces both message composers share (the library-built
// one in mime_message_builder.cpp and the direct one in
// direct_mime_composer.cpp), so that both write an item's own fields,
// addresses, attachment types and content ids the same way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/opening/mail_message.h"

namespace pst {

// A header value from the file on one line: CR, LF and other control
// characters become blanks.
std::string OneLine(std::string_view text);

// Appends a header value folded at blanks so that no line grows past the
// line limit; column is where the value starts on its first line. Gives the
// column after the value.
std::size_t Fold(std::string& out, const std::string& raw, std::size_t column);

// Content-* fields and MIME-Version, which a composed message rebuilds.
bool IsContentField(const std::string& name);

// One field of a header block: its name, its value unfolded and cleaned
// (control characters as blanks, 8-bit text as UTF-8), and where its lines
// start and end in the block.
struct RawField {
    std::string name;
    std::string value;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The fields of a header block, up to its first empty line; body_start,
// when given, is set to where the body starts.
std::vector<RawField> SplitHeaderFields(std::string_view block, std::size_t* body_start = nullptr);

// The text of one address of an address field ("Name <a@b.c>", an
// addr-spec, or "Name: ;" for an address without a domain); empty when the
// address has neither name nor address.
std::string AddressText(const MailAddress& address);

// The type of an attachment: its MIME tag when that is a valid type, else
// one from the name's extension.
std::string AttachmentType(const std::string& mime_tag, const std::string& file_name);

// A content id kept to the characters a message id allows.
std::string CleanContentId(std::string_view text);

// The header fields that name an attachment part (its disposition with the
// file name, its content id when not empty), as the library writes them.
std::string AttachmentNameFields(const std::string& name, const std::string& content_id);

// A message/* (other than rfc822) or multipart/* attachment as the text of
// a part that carries its data as it stands (header fields written with
// CR LF, a multipart entity untouched), name_fields among its header;
// nothing when the data cannot be carried so.
std::optional<std::string> CompositeAttachmentPart(const std::string& type, std::string_view data,
                                                   const std::string& name_fields);

// Whether the lines up to the first empty one (or the end) are header
// fields; body_start, when given, is set to where the body starts.
bool StartsWithHeaderFields(std::string_view text, std::size_t* body_start = nullptr);

}  // namespace pst

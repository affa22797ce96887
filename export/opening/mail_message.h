// One e-mail message read with the MIME library: a whole message or only a
// block of header fields (an item's transport headers), loaded from text or
// from a file, with its addresses, header fields and charset as UTF-8 text.
//
// Header text is taken as it is stored: encoded words are decoded from their
// own charsets, and raw 8-bit text is read as UTF-8, or in the system's ANSI
// code page (platform/system_code_page.h) when it is not valid UTF-8, never
// through the process locale's conversions (which may be "C" and would turn
// every non-ASCII character into "?").
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vmime {
class headerField;
class message;
}

namespace pst {

struct MailAddress {
    std::string name;     // the display name, decoded; may be empty
    std::string address;  // the e-mail address; may be empty

    bool operator==(const MailAddress&) const = default;
};

// A mailbox in the form the item lists show: "name" <address>, the address
// alone when there is no name, the quoted name alone when there is no
// address, and empty when both are empty.
std::string FormatMailbox(const MailAddress& mailbox);

class MailMessage {
public:
    MailMessage();
    ~MailMessage();
    MailMessage(const MailMessage&) = delete;
    MailMessage& operator=(const MailMessage&) = delete;
    MailMessage(MailMessage&&) noexcept;
    MailMessage& operator=(MailMessage&&) noexcept;

    // Parses a message or a header block, replacing what was loaded before.
    // Lines before the first header field (such as the "Microsoft Mail
    // Internet Headers Version 2.0" line of Exchange headers) are passed
    // over. False, with an empty message, when the text is empty or cannot
    // be parsed.
    bool LoadFromText(std::string_view text);
    // The same for the bytes of a file; false when it cannot be read.
    bool LoadFromFile(const std::filesystem::path& path);

    // The From field in the item lists' form (FormatMailbox of its first
    // mailbox); empty when there is none.
    std::string GetFrom() const;
    MailAddress GetFromAddress() const;
    // Every mailbox of the field, groups flattened; empty when absent.
    std::vector<MailAddress> GetTo() const;
    std::vector<MailAddress> GetCc() const;
    std::vector<MailAddress> GetBcc() const;
    std::string GetSubject() const;
    // The value of the first field with this name (compared without case),
    // unstructured text decoded; empty when absent.
    std::string GetHeader(std::string_view name) const;
    // The charset parameter of the Content-Type field, as written; empty
    // when there is none.
    std::string GetCharset() const;

    // The message as the MIME library parsed it, for readers that walk its
    // parts themselves; null when nothing is loaded.
    std::shared_ptr<const vmime::message> Parsed() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One header field's value as MailMessage reads it, for readers that parse
// the fields they need one at a time: every mailbox of an address field
// (groups flattened), and a field's text (unstructured text decoded, other
// values as the library writes them). Empty when the value has another type
// or cannot be read.
std::vector<MailAddress> MailboxesOfField(const vmime::headerField& field);
std::string TextOfField(const vmime::headerField& field);

// A stored header block without the blank lines it may start with, which
// would otherwise end the header before its first field (loading a header
// block drops them first).
std::string_view SkipLeadingBlankLines(std::string_view text);

// Sets the MIME library's platform services once for the program: UTF-8 as
// the local charset (never the process locale, which may be "C"), and no
// host name, so an address read without a domain stays without one instead
// of getting the local host's name; and makes the library's lazily made
// tables. Every user of the library calls it first, and a program before
// it starts threads that use the library; later calls do nothing.
void UseMailLibraryDefaults();

// Held while the library builds or writes a whole message on a thread that
// may run beside others (the openings of a save): the library draws the
// boundaries of new multiparts from one generator of its own that has no
// lock. Recursive, so that a composition may hold it around a nested one.
std::recursive_mutex& MailLibraryCompositionLock();

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// The From field of an item's transport header text, in the item lists'
// form; empty when the text is empty, has no From field or cannot be parsed.
// The text is parsed in memory, so nothing is written to work_folder, the
// folder where callers keep an item's temporary files.
std::string GetMimeFromField(const std::filesystem::path& work_folder, std::string_view header_text);

}  // namespace pst

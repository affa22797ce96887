/*
 * Reads e-mail text with VMime and turns its header fields into UTF-8 strings and MailAddress
 * values. MailMessage keeps the parsed message behind Impl. Each getter finds a field by name
 * through Impl::Field and passes it to MailboxesOfField or TextOfField, which decode every word
 * with WordToUtf8. Constructing a MailMessage first runs UseMailLibraryDefaults, which installs
 * MailPlatform and makes the library's shared tables once. After a failed load no message is held,
 * and every getter then returns empty.
 */
#include "export/opening/mail_message.h"

#include <fstream>
#include <iterator>

#include <vmime/contentTypeField.hpp>
#include <vmime/platforms/posix/posixHandler.hpp>
#include <vmime/vmime.hpp>

#include "platform/code_page.h"
#include "platform/failure_reason.h"

namespace pst {
namespace {

// Made once on first use, and both compared with each word's charset and used as the target of
// conversions.
const vmime::charset& Utf8Charset() {
    static const vmime::charset utf8("utf-8");
    return utf8;
}

// One word as UTF-8. Raw 8-bit words come out of the parser labelled UTF-8;
// those whose bytes are no UTF-8 are read in the system's ANSI code page,
// as the program that wrote such headers would have written them.
std::string WordToUtf8(const vmime::word& word) {
    const std::string& buffer = word.getBuffer();
    if (word.getCharset() == Utf8Charset()) {
        if (IsValidUtf8(buffer)) return buffer;
        return CodePageToUtf8({reinterpret_cast<const std::uint8_t*>(buffer.data()), buffer.size()});
    }
    // Words in any other charset, such as an encoded word in ISO-8859-1, are converted by the
    // library itself.
    return word.getConvertedText(Utf8Charset());
}

std::string TextToUtf8(const vmime::text& text) {
    std::string out;
    // Words are joined as they come, with nothing added between them.
    for (std::size_t i = 0; i < text.getWordCount(); ++i) out += WordToUtf8(*text.getWordAt(i));
    return out;
}

MailAddress ToMailAddress(const vmime::mailbox& mailbox) {
    MailAddress result;
    result.name = TextToUtf8(mailbox.getName());
    // Built from its parts: the library's own text completes an address
    // without a domain with the local host's name.
    const vmime::emailAddress& email = mailbox.getEmail();
    if (!email.isEmpty()) {
        result.address = WordToUtf8(email.getLocalName());
        const std::string domain = WordToUtf8(email.getDomainName());
        // A local part without a domain stays bare: local part bob with no domain gives bob.
        if (!domain.empty()) result.address += "@" + domain;
    }
    return result;
}

// Installed once as the library's platform handler; only the local charset and the host name
// differ from posixHandler's.
class MailPlatform final : public vmime::platforms::posix::posixHandler {
public:
    const vmime::charset getLocalCharset() const override { return vmime::charset(vmime::charsets::UTF_8); }
    const vmime::string getHostName() const override { return {}; }
};

}  // namespace

std::recursive_mutex& MailLibraryCompositionLock() {
    // A function-local static, so it is made once even when it is first reached from several
    // threads.
    static std::recursive_mutex lock;
    return lock;
}

void UseMailLibraryDefaults() {
    // The lambda runs only on the first call, and C++ makes concurrent first calls wait for it to
    // finish, so later calls only read done.
    static const bool done = [] {
        vmime::platform::setHandler<MailPlatform>();
        // The library's own lazily made tables, made here once: a thread
        // that composes messages later (the save's opening workers) then
        // finds them made before it was started.
        (void)vmime::body::isValidBoundary("=_");
        (void)vmime::headerFieldFactory::getInstance();
        (void)vmime::utility::encoder::encoderFactory::getInstance();
        (void)vmime::generationContext::getDefaultContext();
        (void)vmime::parsingContext::getDefaultContext();
        return true;
    }();
    (void)done;
}

bool IsValidUtf8(std::string_view text) {
    // Checks one sequence at a time: the lead byte gives the length and its payload bits, each
    // continuation byte must be 10xxxxxx, and the decoded value must reach the minimum for its
    // length, stay at or below 0x10FFFF and avoid surrogates. C0 80 decodes to 0, below 0x80, so
    // it fails as overlong; ED A0 80 decodes to 0xD800, a surrogate; F4 90 80 80 decodes to
    // 0x110000, past the maximum.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            code = c & 0x07;
        } else {
            return false;
        }
        // Written as a subtraction so it cannot overflow; a sequence cut off at the end of the
        // text fails.
        if (length > text.size() - i) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const char32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string FormatMailbox(const MailAddress& mailbox) {
    if (mailbox.name.empty()) return mailbox.address;
    std::string text = "\"" + mailbox.name + "\"";
    if (!mailbox.address.empty()) text += " <" + mailbox.address + ">";
    return text;
}

struct MailMessage::Impl {
    vmime::shared_ptr<vmime::message> message;

    vmime::shared_ptr<vmime::headerField> Field(const std::string& name) const {
        // When no message is loaded there is no field, so every getter on an empty MailMessage
        // returns empty.
        if (!message) return nullptr;
        return message->getHeader()->findField(name);
    }

    std::vector<MailAddress> Addresses(const std::string& name) const {
        const auto field = Field(name);
        return field ? MailboxesOfField(*field) : std::vector<MailAddress>{};
    }
};

// Every MailMessage sets the library's defaults before it parses anything, so parsing never uses
// the process locale's charset.
MailMessage::MailMessage() : impl_(std::make_unique<Impl>()) { UseMailLibraryDefaults(); }
MailMessage::~MailMessage() = default;
MailMessage::MailMessage(MailMessage&&) noexcept = default;
MailMessage& MailMessage::operator=(MailMessage&&) noexcept = default;

bool MailMessage::LoadFromText(std::string_view text) {
    // Cleared first so that any failure below leaves the message empty.
    impl_->message.reset();
    text = SkipLeadingBlankLines(text);
    if (text.empty()) return false;
    try {
        vmime::parsingContext context;
        // Raw 8-bit header text is read as UTF-8 instead of the locale's
        // charset (see WordToUtf8 for text that is no UTF-8).
        context.setInternationalizedEmailSupport(true);
        // Parsed into a local object and stored only when parsing finishes without throwing.
        auto message = vmime::make_shared<vmime::message>();
        const vmime::string buffer(text);
        message->parse(context, buffer, 0, buffer.size());
        impl_->message = std::move(message);
        return true;
    } catch (const std::exception& failure) {
        // Other failures become false; RethrowOutOfMemory decides which ones are passed on up.
        RethrowOutOfMemory(failure);
        return false;
    }
}

bool MailMessage::LoadFromFile(const std::filesystem::path& path) {
    impl_->message.reset();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only a read error fails here; reaching the end of the file is the normal finish.
    if (in.bad()) return false;
    return LoadFromText(bytes);
}

std::shared_ptr<const vmime::message> MailMessage::Parsed() const { return impl_->message; }

MailAddress MailMessage::GetFromAddress() const {
    const std::vector<MailAddress> from = impl_->Addresses(vmime::fields::FROM);
    // When From lists several mailboxes, only the first is kept.
    return from.empty() ? MailAddress{} : from.front();
}

std::string MailMessage::GetFrom() const { return FormatMailbox(GetFromAddress()); }

std::vector<MailAddress> MailMessage::GetTo() const { return impl_->Addresses(vmime::fields::TO); }
std::vector<MailAddress> MailMessage::GetCc() const { return impl_->Addresses(vmime::fields::CC); }
std::vector<MailAddress> MailMessage::GetBcc() const { return impl_->Addresses(vmime::fields::BCC); }

std::string MailMessage::GetSubject() const { return GetHeader(vmime::fields::SUBJECT); }

std::string MailMessage::GetHeader(std::string_view name) const {
    const auto field = impl_->Field(std::string(name));
    return field ? TextOfField(*field) : std::string();
}

std::string MailMessage::GetCharset() const {
    try {
        // Null when the field is absent or not parsed as a content-type field, and the answer is
        // then empty.
        const auto field =
            vmime::dynamicCast<vmime::contentTypeField>(impl_->Field(vmime::fields::CONTENT_TYPE));
        if (!field || !field->hasCharset()) return {};
        return field->getCharset().getName();
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return {};
    }
}

std::vector<MailAddress> MailboxesOfField(const vmime::headerField& field) {
    std::vector<MailAddress> result;
    try {
        const auto value = field.getValue();
        // An address list may hold groups, and toMailboxList flattens them into a single list of
        // mailboxes.
        if (const auto list = vmime::dynamicCast<const vmime::addressList>(value)) {
            const auto mailboxes = list->toMailboxList();
            for (std::size_t i = 0; i < mailboxes->getMailboxCount(); ++i) {
                result.push_back(ToMailAddress(*mailboxes->getMailboxAt(i)));
            }
        } else if (const auto mailbox = vmime::dynamicCast<const vmime::mailbox>(value)) {
            result.push_back(ToMailAddress(*mailbox));
        } else if (const auto mailboxes = vmime::dynamicCast<const vmime::mailboxList>(value)) {
            for (std::size_t i = 0; i < mailboxes->getMailboxCount(); ++i) {
                result.push_back(ToMailAddress(*mailboxes->getMailboxAt(i)));
            }
        }
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        // A failure partway drops the mailboxes read so far, so callers get all of them or none.
        result.clear();
    }
    return result;
}

std::string TextOfField(const vmime::headerField& field) {
    try {
        const auto value = field.getValue();
        if (!value) return {};
        if (const auto text = vmime::dynamicCast<const vmime::text>(value)) return TextToUtf8(*text);
        // Values that are not plain text, such as a date, come back in the form the library writes
        // them.
        return value->generate();
    } catch (const std::exception& failure) {
        RethrowOutOfMemory(failure);
        return {};
    }
}

std::string GetMimeFromField(const std::filesystem::path& work_folder, std::string_view header_text) {
    (void)work_folder;
    if (header_text.empty()) return {};
    MailMessage message;
    if (!message.LoadFromText(header_text)) return {};
    return message.GetFrom();
}

std::string_view SkipLeadingBlankLines(std::string_view text) {
    // Blank lines would end a header block, so LF and CR LF are dropped until some other byte
    // comes: \r\n\nFrom: a becomes From: a. A lone CR stops the loop.
    while (!text.empty()) {
        if (text.starts_with("\r\n")) {
            text.remove_prefix(2);
        } else if (text.front() == '\n') {
            text.remove_prefix(1);
        } else {
            break;
        }
    }
    return text;
}

}  // namespace pst

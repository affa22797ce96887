#include "export/imap/imap_message_subject.h"
#include "platform/ascii_text.h"

#include <cctype>

#include <vmime/vmime.hpp>

namespace pst {
namespace {

bool StartsWithField(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (AsciiLower(line[i]) != name[i]) return false;
    }
    return true;
}

std::string SubjectField(std::string_view subject) {
    std::string text(subject);
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    auto field = vmime::headerFieldFactory::getInstance()->create(vmime::fields::SUBJECT);
    field->setValue(vmime::text(text, vmime::charset(vmime::charsets::UTF_8)));
    return field->generate() + "\r\n";
}

}  // namespace

std::string WithImapSubject(std::string_view message, std::string_view subject) {
    if (subject.empty()) return std::string(message);
    std::string out;
    out.reserve(message.size() + subject.size() + 16);
    bool replaced = false;
    bool skipping = false;  // inside the old field's continuation lines
    std::size_t at = 0;
    while (at < message.size()) {
        const std::size_t end = message.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? message.size() : end + 1;
        const std::string_view line = message.substr(at, next - at);
        if (line == "\r\n" || line == "\n") break;  // the end of the header
        const bool continuation = line.front() == ' ' || line.front() == '\t';
        if (skipping && continuation) {
            at = next;
            continue;
        }
        skipping = false;
        if (!continuation && !replaced && StartsWithField(line, "subject")) {
            out += SubjectField(subject);
            replaced = true;
            skipping = true;
        } else {
            out.append(line);
        }
        at = next;
    }
    if (!replaced) out.insert(0, SubjectField(subject));
    out.append(message.substr(at));
    return out;
}

}  // namespace pst

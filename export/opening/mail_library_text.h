// The mail library's settings every composer and reader here shares: UTF-8
// for every text it is given, internationalized addresses read but not
// written, and a component generated straight into a string.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <vmime/vmime.hpp>

namespace pst {

const vmime::charset& MailLibraryUtf8();
vmime::parsingContext MailLibraryParseContext();
std::string GenerateMailText(const vmime::component& component);

// A part written as the given text, header and body: the library writes
// the message around it and leaves these bytes alone (the first part of a
// signed message must stay as it was signed).
class VerbatimBodyPart final : public vmime::bodyPart {
public:
    explicit VerbatimBodyPart(std::string text) : text_(std::move(text)) {}
    vmime::shared_ptr<vmime::component> clone() const override { return vmime::make_shared<VerbatimBodyPart>(text_); }

protected:
    void generateImpl(const vmime::generationContext&, vmime::utility::outputStream& os, const std::size_t,
                      std::size_t* new_line_pos) const override {
        os << text_;
        if (new_line_pos != nullptr) {
            const std::size_t last_break = text_.rfind('\n');
            *new_line_pos = last_break == std::string::npos ? text_.size() : text_.size() - last_break - 1;
        }
    }

private:
    std::string text_;
};

}  // namespace pst

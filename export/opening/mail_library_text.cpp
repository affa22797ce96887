#include "export/opening/mail_library_text.h"

namespace pst {

const vmime::charset& MailLibraryUtf8() {
    static const vmime::charset utf8(vmime::charsets::UTF_8);
    return utf8;
}

vmime::parsingContext MailLibraryParseContext() {
    vmime::parsingContext context;
    context.setInternationalizedEmailSupport(true);
    return context;
}

std::string GenerateMailText(const vmime::component& component) {
    vmime::generationContext context;
    context.setInternationalizedEmailSupport(false);
    // Straight into the string: no stream buffer between, no copy at the end.
    std::string out;
    vmime::utility::outputStreamStringAdapter adapter(out);
    component.generate(context, adapter);
    adapter.flush();
    return out;
}

}  // namespace pst

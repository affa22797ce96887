#include "app/wx_prompter.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/app.h>
#include <wx/msgdlg.h>

#include "app/modal_windows.h"

namespace pst {

PromptAnswer WxPrompter::Ask(std::string_view text, PromptButtons buttons, PromptIcon icon) {
    // Unattended runs (the tests start the program as a second instance)
    // print the message and take the first answer instead of waiting.
    if (const char* unattended = std::getenv("PSTR_UNATTENDED"); unattended != nullptr && unattended[0] == '1') {
        std::fprintf(stderr, "%s\n", std::string(text).c_str());
        return buttons == PromptButtons::YesNo || buttons == PromptButtons::YesNoCancel ? PromptAnswer::Yes
                                                                                        : PromptAnswer::Ok;
    }
    long style = 0;
    switch (buttons) {
    case PromptButtons::Ok: style |= wxOK; break;
    case PromptButtons::YesNo: style |= wxYES_NO; break;
    case PromptButtons::YesNoCancel: style |= wxYES_NO | wxCANCEL; break;
    case PromptButtons::OkCancel: style |= wxOK | wxCANCEL; break;
    }
    switch (icon) {
    case PromptIcon::None: break;
    case PromptIcon::Information: style |= wxICON_INFORMATION; break;
    case PromptIcon::Warning: style |= wxICON_EXCLAMATION; break;
    case PromptIcon::Error: style |= wxICON_ERROR; break;
    case PromptIcon::Question: style |= wxICON_QUESTION; break;
    }
    const wxString caption = wxTheApp != nullptr ? wxTheApp->GetAppDisplayName() : wxString("PST Recovery");
    // Over the innermost modal window open (a wizard, a dialog), else the
    // main window.
    wxMessageDialog dialog(ModalWindows::InnermostOr(parent_), wxString::FromUTF8(std::string(text)), caption,
                           style);
    switch (dialog.ShowModal()) {
    case wxID_YES: return PromptAnswer::Yes;
    case wxID_NO: return PromptAnswer::No;
    case wxID_CANCEL: return PromptAnswer::Cancel;
    default: return PromptAnswer::Ok;
    }
}

}  // namespace pst

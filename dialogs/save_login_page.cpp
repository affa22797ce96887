/*
 * Builds and drives the login page of a save to a mail server. The constructor lays it out through
 * SavePageFrame, OnSetActive refills it from the wizard state on each showing, and OnWizardFinish
 * collects the fields with Form, checks them and tests a real connection before the wizard may
 * end. While the test runs, the page pumps events through PollDuringTest, and testing_ makes Back
 * and Finish refuse so the test is not entered again. Only a passing test stores the login and
 * writes the profile.
 */
#include "dialogs/save_login_page.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "app/bold_control.h"
#include "app/color_label.h"
#include "app/resources.h"
#include "dialogs/save_page_frame.h"
#include "dialogs/save_split_page.h"
#include "export/tls_imap_connector.h"

namespace pst {

CDlgImapSettings::CDlgImapSettings(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile,
                                   const ImapLoginServices& services)
    : CWizardPage(sheet), state_(state), profile_(profile), services_(services) {
    // The help text starts empty; OnSetActive sets it from the chosen account on every showing.
    SavePageFrame frame(this, wxEmptyString, "task-imap");
    help_line_ = frame.help_line;
    const wxFont bold = GetFont().Bold();

    auto* user_label = new wxStaticText(this, wxID_ANY, "Login ID:");
    user_ = new wxTextCtrl(this, 1042);
    auto* password_label = new wxStaticText(this, wxID_ANY, "Password:");
    password_ = new wxTextCtrl(this, 1043, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    host_label_ = new wxStaticText(this, wxID_ANY, "Server Address:");
    host_ = new wxTextCtrl(this, 1044);
    host_hint_ = new wxStaticText(this, wxID_ANY, "e.g. Server IP or Server Name");
    port_label_ = new wxStaticText(this, wxID_ANY, "Port:");
    port_ = new wxTextCtrl(this, 1045, wxEmptyString, wxDefaultPosition, wxSize(80, -1), 0,
                           wxTextValidator(wxFILTER_DIGITS));
    // Digits only, and at most five of them.
    port_->SetMaxLength(5);
    for (wxStaticText* label : {user_label, password_label, host_label_, port_label_}) MakeBold(label);
    frame.MakePreferences();
    frame.MakeTopFolder();
    top_folder_ = frame.top_folder;
    all_items_ = frame.all_items;
    without_deleted_ = frame.without_deleted;
    deleted_only_ = frame.deleted_only;
    use_folder_ = new wxCheckBox(
        this, 1084, "Save all data to following folder (folder name should not contain any special character(s))");
    MakeBold(use_folder_);
    folder_ = new wxTextCtrl(this, 1085);
    status_ = new wxStaticText(this, wxID_ANY, wxEmptyString);

    auto* fields = new wxFlexGridSizer(2, wxSize(10, 8));
    fields->AddGrowableCol(1);
    fields->Add(user_label, 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(user_, 1, wxEXPAND);
    fields->Add(password_label, 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(password_, 1, wxEXPAND);
    fields->Add(host_label_, 0, wxALIGN_CENTER_VERTICAL);
    auto* host_row = new wxBoxSizer(wxHORIZONTAL);
    host_row->Add(host_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 8);
    host_row->Add(host_hint_, 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(host_row, 1, wxEXPAND);
    fields->Add(port_label_, 0, wxALIGN_CENTER_VERTICAL);
    fields->Add(port_, 0);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(fields, 0, wxEXPAND | wxBOTTOM, 14);
    body->Add(frame.preferences, 0, wxEXPAND | wxBOTTOM, 14);
    body->Add(frame.top_label, 0, wxBOTTOM, 4);
    body->Add(top_folder_, 0, wxEXPAND | wxBOTTOM, 14);
    body->Add(use_folder_, 0, wxBOTTOM, 4);
    body->Add(folder_, 0, wxEXPAND | wxBOTTOM, 10);
    body->Add(status_, 0, wxEXPAND);
    frame.SetBody(body);

    // The folder field is usable only while the box is ticked.
    use_folder_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { folder_->Enable(use_folder_->GetValue()); });
}

wxString CDlgImapSettings::HelpLine() const { return help_line_->GetText(); }

void CDlgImapSettings::OnSetActive() {
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackFinish);
    Sheet()->SetTitle("Login details");
    help_line_->SetText(wxString::FromUTF8(ImapLoginHelpLine(state_.target.account_label)));
    // Login and password are cleared on every showing, while server and port are refilled from the
    // chosen account.
    user_->ChangeValue(wxEmptyString);
    password_->ChangeValue(wxEmptyString);
    host_->ChangeValue(wxString::FromUTF8(state_.target.imap_host));
    port_->ChangeValue(wxString::FromUTF8(DefaultPortText(state_.target.imap_port)));
    // A service with a server of its own asks only for the login.
    const bool ask_server = state_.target.imap_host.empty();
    // With an empty imap_host the server and port rows are shown and the server field starts
    // empty; otherwise all five controls are hidden and still carry the account's host and port
    // into Form.
    for (wxWindow* window : std::initializer_list<wxWindow*>{host_label_, host_, host_hint_, port_label_, port_}) {
        window->Show(ask_server);
    }
    status_->SetLabel(wxEmptyString);
    // Done only on the first showing, so later returns to the page keep what the user set.
    if (first_activation_) {
        // Only the first choice is offered.
        all_items_->SetValue(true);
        without_deleted_->SetValue(false);
        deleted_only_->SetValue(false);
        without_deleted_->Disable();
        deleted_only_->Disable();
        folder_->Disable();
        first_activation_ = false;
    }
    Layout();
    user_->SetFocus();
}

bool CDlgImapSettings::OnWizardBack() {
    // Refused mid-test, because the events pumped by PollDuringTest could deliver this press.
    if (testing_) return false;
    // Back to the filters: the sheet goes back one from the split page,
    // past the destination page.
    CWertoPropSheet& sheet = *Sheet();
    // Each CDlgSaving2_1 found is made active in turn, so the last one in page order is the page
    // shown.
    for (std::size_t i = 0; i < sheet.PageCount(); ++i) {
        if (dynamic_cast<CDlgSaving2_1*>(sheet.PageAt(i)) != nullptr) sheet.SetActivePage(i);
    }
    return true;
}

ImapLoginForm CDlgImapSettings::Form() const {
    ImapLoginForm form;
    form.user = user_->GetValue().utf8_string();
    form.password = password_->GetValue().utf8_string();
    form.host = host_->GetValue().utf8_string();
    form.port_text = port_->GetValue().utf8_string();
    form.use_folder = use_folder_->GetValue();
    form.folder = folder_->GetValue().utf8_string();
    form.top_folder = top_folder_->GetValue().utf8_string();
    form.all_items = all_items_->GetValue();
    form.without_deleted = without_deleted_->GetValue();
    form.deleted_only = deleted_only_->GetValue();
    return form;
}

bool CDlgImapSettings::PollDuringTest() {
    // A press of Finish or Back meanwhile is refused by the testing flag;
    // Cancel or closing the wizard ends its modal loop, which stops the test.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    if (loop != nullptr) loop->YieldFor(wxEVT_CATEGORY_ALL);
    // IsModal turns false once Cancel or closing has ended the modal loop, and that false is what
    // reports the cancel.
    return !Sheet()->IsModal();
}

bool CDlgImapSettings::OnWizardFinish() {
    if (testing_) return false;
    const ImapLoginForm form = Form();
    // A field problem only brings a warning and keeps the page, before any network use.
    if (auto message = CheckImapLoginFields(form)) {
        Sheet()->Prompts().Ask(*message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }

    // Read once: when the sheet was not modal at the start, the poll always returns false without
    // pumping events, so the test cannot be cancelled.
    const bool modal = Sheet()->IsModal();
    ImapLogin login = MakeImapLogin(form, services_, services_.test_timeout,
                                    [this, modal] { return modal && PollDuringTest(); });
    // A factory in the services takes precedence over the default TLS connector.
    std::unique_ptr<ImapConnector> connector =
        services_.make_connector ? services_.make_connector() : std::make_unique<TlsImapConnector>();
    ImapLoginTestResult result;
    {
        testing_ = true;
        status_->SetLabel("Connecting to the server and logging in...");
        for (wxWindow* field : std::initializer_list<wxWindow*>{user_, password_, host_, port_, top_folder_,
                                                                use_folder_, folder_}) {
            field->Disable();
        }
        wxBusyCursor busy;
        result = TestImapLoginForm(*connector, form, login);
        for (wxWindow* field : std::initializer_list<wxWindow*>{user_, password_, host_, port_, top_folder_,
                                                                use_folder_}) {
            field->Enable();
        }
        // The folder field follows the check box again instead of being enabled outright.
        folder_->Enable(use_folder_->GetValue());
        status_->SetLabel(wxEmptyString);
        testing_ = false;
    }
    // A cancelled test ends quietly; a failed one warns with the result's message; both keep the
    // page.
    if (result.cancelled) return false;
    if (!result.passed) {
        Sheet()->Prompts().Ask(result.message, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    // The save runs later without the page's poll, under its own time-out.
    login.server.abort_poll = nullptr;
    // The poll captures this page and the login was made with services_.test_timeout, so both are
    // replaced in the login kept for the save.
    login.server.timeout = kImapDefaultTimeout;
    login_ = std::move(login);
    // Written only after a passing test, from the very form that was tested.
    WriteImapLoginProfile(profile_, form);
    return true;
}

}  // namespace pst

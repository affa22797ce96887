#include "dialogs/wizard_sheet.h"

#include <wx/app.h>
#include <wx/sizer.h>
#include <wx/statline.h>

#include "ui/centred_on_parent.h"
#include "ui/command_ids.h"
#include "ui/link_button.h"
#include "dialogs/logic/wizard_help.h"

namespace pst {

CWizardPage::CWizardPage(CWertoPropSheet* sheet) : wxPanel(sheet->PageParent()), sheet_(sheet) {}

CWertoPropSheet::CWertoPropSheet(wxWindow* parent, const wxString& caption, Prompter& prompter)
    : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      prompter_(prompter) {
    book_ = new wxSimplebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "book");
    help_link_ = new CLinkButton(this, kIdWizardHelpLink, "To know more about this step, please click here.");
    back_ = new wxButton(this, kIdWizardBack, "< &Back");
    next_ = new wxButton(this, kIdWizardNext, "&Next >");
    finish_ = new wxButton(this, kIdWizardFinish, "&Finish");
    cancel_ = new wxButton(this, wxID_CANCEL, "Cancel");

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(help_link_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
    buttons->AddStretchSpacer();
    buttons->Add(back_, 0, wxRIGHT, 4);
    buttons->Add(next_, 0, wxRIGHT, 4);
    buttons->Add(finish_, 0, wxRIGHT, 12);
    buttons->Add(cancel_, 0);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(book_, 1, wxEXPAND);
    sizer->Add(new wxStaticLine(this), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetSizer(sizer);

    for (int id : {int{kIdWizardBack}, int{kIdWizardNext}, int{kIdWizardFinish}, int{wxID_CANCEL}}) {
        Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { Press(id); }, id);
    }
    help_link_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxCommandEvent help(UM_SHOW_HELP_TOPIC);
        help.SetInt(HelpTopic());
        if (wxTheApp->GetTopWindow() != nullptr) wxPostEvent(wxTheApp->GetTopWindow(), help);
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Press(wxID_CANCEL); });
}

void CWertoPropSheet::AddPage(CWizardPage* page) {
    book_->AddPage(page, wxEmptyString);
    pages_.push_back(page);
}

int CWertoPropSheet::Run() {
    Layout();
    GetSizer()->SetSizeHints(this);
    KeepCentredOnParent(*this);
    ShowPage(0);
    return ShowModal();
}

void CWertoPropSheet::ShowPage(std::size_t index) {
    if (index >= pages_.size()) return;
    active_ = index;
    book_->ChangeSelection(index);
    pages_[index]->OnSetActive();
}

void CWertoPropSheet::SetWizardButtons(int code) {
    buttons_ = code;
    const bool back = code == kBackNext || code == kBackFinish;
    const bool finish = code == kFinish || code == kBackFinish;
    wxButton* shown = finish ? finish_ : next_;
    wxButton* hidden = finish ? next_ : finish_;
    back_->Enable(back);
    hidden->Hide();
    shown->Show();
    shown->SetDefault();
    Layout();
    // A focus left on a hidden or disabled button would take the keys (F1,
    // Enter) nowhere, and GTK drops it only later: once the change has
    // taken effect, a focus that is nowhere or on such a button comes to
    // the button in its place.
    CallAfter([this] {
        wxWindow* focus = wxWindow::FindFocus();
        const bool lost = focus == nullptr || (focus == next_ && !next_->IsShown()) ||
                          (focus == finish_ && !finish_->IsShown()) || (focus == back_ && !back_->IsEnabled());
        if (lost && IsShown()) (finish_->IsShown() ? finish_ : next_)->SetFocus();
    });
}

void CWertoPropSheet::Press(int button_id) {
    CWizardPage* page = ActivePage();
    switch (button_id) {
    case kIdWizardBack:
        if (back_->IsEnabled() && page != nullptr && page->OnWizardBack() && active_ > 0) ShowPage(active_ - 1);
        break;
    case kIdWizardNext:
        if (next_->IsShown() && page != nullptr && page->OnWizardNext()) ShowPage(active_ + 1);
        break;
    case kIdWizardFinish:
        if (finish_->IsShown() && page != nullptr && page->OnWizardFinish()) EndModal(kIdWizardFinish);
        break;
    default:
        if (IsModal()) EndModal(wxID_CANCEL);
        break;
    }
}

int CWertoPropSheet::HelpTopic() const { return WizardHelpTopic(active_, help_variant1_, help_variant2_); }

}  // namespace pst

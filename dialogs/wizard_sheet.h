// A small wizard sheet: pages shown one at a time over Back, Next, Finish
// and Cancel, with the help link at the bottom left. Each page sets the
// buttons it offers (the codes: 2 Next, 3 Back and Next, 4 Finish, 5 Back and
// Finish), so a page may end the wizard itself.
#pragma once

#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/simplebook.h>

#include "platform/prompter.h"

namespace pst {

class CWertoPropSheet;
class CLinkButton;

class CWizardPage : public wxPanel {
public:
    explicit CWizardPage(CWertoPropSheet* sheet);
    CWertoPropSheet* Sheet() const { return sheet_; }

    // The page comes to the front.
    virtual void OnSetActive() {}
    // Next pressed: true to go on, false to stay (after telling the user why).
    virtual bool OnWizardNext() { return true; }
    // Finish pressed on this page: true to end the wizard.
    virtual bool OnWizardFinish() { return true; }
    // Back pressed: true to go back one page from the active page (the page
    // may make another page active first, so that Back passes over pages).
    virtual bool OnWizardBack() { return true; }

private:
    CWertoPropSheet* sheet_;
};

class CWertoPropSheet final : public wxDialog {
public:
    enum ButtonCode { kNext = 2, kBackNext = 3, kFinish = 4, kBackFinish = 5 };

    CWertoPropSheet(wxWindow* parent, const wxString& caption, Prompter& prompter);

    void AddPage(CWizardPage* page);
    // Shows the wizard modally; kIdWizardFinish when it ended with Finish.
    int Run();

    void SetWizardButtons(int code);
    int ButtonCode() const { return buttons_; }
    std::size_t ActivePageIndex() const { return active_; }
    CWizardPage* ActivePage() const { return pages_.empty() ? nullptr : pages_[active_]; }
    std::size_t PageCount() const { return pages_.size(); }
    CWizardPage* PageAt(std::size_t index) const { return index < pages_.size() ? pages_[index] : nullptr; }
    // Makes a page active (it is shown and activated). A page's Next or Back
    // uses it to pass over pages: the sheet then moves on from that page.
    void SetActivePage(std::size_t index) { ShowPage(index); }
    Prompter& Prompts() { return prompter_; }
    wxWindow* PageParent() const { return book_; }

    // What a press of Back, Next, Finish or Cancel does (the tests press too).
    void Press(int button_id);
    // The help topic of the active page (the link sends it to the frame).
    int HelpTopic() const;
    // The save wizard's two help flags: its output-type and filter pages set
    // them (see dialogs/logic/wizard_help.h); its destination page words
    // itself by them. The recovery wizard leaves both clear.
    void SetHelpVariant1(bool on) { help_variant1_ = on; }
    void SetHelpVariant2(bool on) { help_variant2_ = on; }
    bool HelpVariant1() const { return help_variant1_; }
    bool HelpVariant2() const { return help_variant2_; }

private:
    void ShowPage(std::size_t index);

    Prompter& prompter_;
    wxSimplebook* book_;
    wxButton* back_;
    wxButton* next_;
    wxButton* finish_;
    wxButton* cancel_;
    CLinkButton* help_link_;
    std::vector<CWizardPage*> pages_;
    std::size_t active_ = 0;
    int buttons_ = kNext;
    bool help_variant1_ = false;
    bool help_variant2_ = false;
};

}  // namespace pst

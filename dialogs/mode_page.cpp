/*
 * Builds the recovery wizard's information page: a heading with an icon and the five bulleted
 * paragraphs, rejoined so they wrap to the page width. It offers only Back and Finish, and Finish
 * records quick mode 0, which the wizard's owner reads through ChosenMode.
 */
#include "dialogs/mode_page.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/color_label.h"
#include "ui/resources.h"

namespace pst {

wxString RecoveryInformationText() {
    static const char* const kParagraphs[] = {
        " Once the required data is displayed in left pane, you can stop the scan process anytime. Here you can save "
        "up to that point or let\n   the scan process finish.\n\n",
        " After scanning the selected PST file thoroughly, software will display all recoverable data including Lost "
        "and Deleted items in red\n   color. All these Lost/ Deleted items in red color are also recoverable. \n\n",
        " You can also split the PST file on the basis of date range, file size or folder size.\n\n",
        " Software can save recovered email items to various formats i.e. PST, DBX, EML, MSG, MBOX, Gmail, Google "
        "Apps, GroupWise, \r\n   IBM Domino, MS Exchange, Yahoo, Hotmail, AOL, iCloud, Company IMAP, TXT, RTF, HTML, "
        "MHTML, PDF and Office 365.\n\n",
        " Individual email items can be saved to EML, MSG, TXT, RTF, PDF, HTML and MHTML format.",
    };
    wxString text;
    // Each paragraph gets a U+2022 bullet in front. The paragraphs end in "\n\n", so every bullet
    // except the first starts a new paragraph.
    for (const char* paragraph : kParagraphs) text << wxString(wxUniChar(0x2022)) << wxString::FromUTF8(paragraph);
    return text;
}

CDlgFirstPageSelection::CDlgFirstPageSelection(CWertoPropSheet* sheet) : CWizardPage(sheet) {
    SetBackgroundColour(*wxWHITE);
    auto* heading = new CColorLabel(this, 1067, kModePageHeading);
    heading->SetIcon(LoadIcon("tool-find"));
    // The text's own line breaks were laid for a narrower box: the paragraphs
    // are joined and wrapped to the page instead, keeping their bullets.
    wxString text = RecoveryInformationText();
    // The "\r\n   " form is replaced first. If "\n   " went first, it would turn "\r\n   " into
    // "\r " and leave a stray carriage return in the text. The paragraph-ending "\n\n" pairs do
    // not match either pattern, so paragraphs stay apart.
    text.Replace("\r\n   ", " ");
    text.Replace("\n   ", " ");
    auto* info = new wxStaticText(this, wxID_ANY, text);
    // The width is in pixels. The label gets its own breaks at this width, and the sizer then only
    // places it.
    info->Wrap(590);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(info, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
}

void CDlgFirstPageSelection::OnSetActive() {
    Sheet()->SetWizardButtons(CWertoPropSheet::kBackFinish);
    Sheet()->SetTitle("Information");
}

bool CDlgFirstPageSelection::OnWizardFinish() {
    // Finish always records mode 0 and returns true, so the wizard may end. No control on this
    // page can change the mode.
    recovery_mode_ = 0;
    return true;
}

}  // namespace pst

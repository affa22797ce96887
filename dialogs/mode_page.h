// The recovery wizard's second page: it ends the wizard with Finish and
// hands the scan its recovery mode. The page offers no choice; every scan
// from the wizard runs in the quick mode (0). It shows what to expect of
// the scan and the saving targets instead.
#pragma once

#include "dialogs/wizard_sheet.h"

namespace pst {

// The page's information text, five bulleted paragraphs.
wxString RecoveryInformationText();
// The page's heading: the files the scan reads (there is no mode to pick).
inline constexpr const char* kModePageHeading =
    "The scan recovers the user mailbox from a damaged PST, OST or NST file.";

class CDlgFirstPageSelection final : public CWizardPage {
public:
    explicit CDlgFirstPageSelection(CWertoPropSheet* sheet);

    void OnSetActive() override;
    bool OnWizardFinish() override;
    // 0 quick, 1 advanced, 2 raw; set by Finish.
    int ChosenMode() const { return recovery_mode_; }

private:
    int recovery_mode_ = 0;
};

}  // namespace pst

// The application object: the single-instance lock, the profile, the main
// frame, and the recovery wizard opened as soon as the window shows (or,
// with a file named on the command line, the scan of that file). F1 in any
// of the program's windows opens the help.
#pragma once

#include <memory>

#include <wx/app.h>

#include "app/instance_lock.h"
#include "app/profile_settings.h"
#include "ui/wx_prompter.h"

namespace pst {

class CMainFrame;

class CRecoveryApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    int FilterEvent(wxEvent& event) override;

    CMainFrame* Frame() const { return frame_; }
    FileSettingsStore* Profile() const { return profile_.get(); }
    const InstanceLock* Lock() const { return lock_.get(); }
    // Tests start the application without the wizard at start-up.
    void SetOpenWizardAtStart(bool open) { open_wizard_at_start_ = open; }

private:
    std::unique_ptr<InstanceLock> lock_;
    std::unique_ptr<FileSettingsStore> profile_;
    WxPrompter prompter_;
    CMainFrame* frame_ = nullptr;
    bool open_wizard_at_start_ = true;
};

}  // namespace pst

wxDECLARE_APP(pst::CRecoveryApp);

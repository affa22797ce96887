// The "Processing..." window of a long job: an endless activity bar, the
// three status lines the job writes, its progress bar and Cancel (which the
// scan turns into "Skip" while it offers to skip the lost/deleted search).
// The frame makes it once, hidden; a job holds it shown while it runs.
// Cancel, Esc and the close box ask "Do you really want to stop current
// process?" and on Yes send the owner UM_STOP_PROCESS; the window stays
// until the job ends.
#pragma once

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "platform/progress_sink.h"
#include "platform/prompter.h"
#include "ui/standard_dialog.h"

namespace pst {

inline constexpr const char* kReallyStopQuestion = "Do you really want to stop current process?";

class CProcessingDlg final : public CStandardDialog, public ProgressSink {
public:
    CProcessingDlg(wxWindow* owner, Prompter& prompter);

    // ProgressSink: the job's lines and bar.
    void SetStepLine(std::string_view text) override;
    void SetDetailLine(std::string_view text) override;
    void SetMessageLine(std::string_view text) override;
    void SetPercent(int percent) override;
    void StepIt() override;
    void OfferSkip(bool offered) override;

    // Empties the three lines and sets the bar to 0.
    void ClearStatus();
    // A job holds the window shown; let go, it hides at the next tick.
    void SetKeepShown(bool keep) {
        keep_shown_ = keep;
        if (keep) ++times_held_;
    }
    // How many times a job has held the window so far.
    int TimesHeld() const { return times_held_; }
    bool IsKeptShown() const { return keep_shown_; }

    wxString StepLine() const { return step_->GetLabel(); }
    wxString DetailLine() const { return detail_text_; }
    // The detail line as shown: its rows, wrapped or shortened to fit.
    wxString ShownDetailLine() const { return detail_->GetLabel(); }
    int DetailLineWidth() const { return detail_->GetClientSize().x; }
    int DetailLineHeight() const { return detail_->GetClientSize().y; }
    wxString CancelCaption() const { return cancel_->GetLabel(); }
    int Percent() const { return bar_->GetValue(); }
    wxColour MessageColour() const { return message_->GetForegroundColour(); }

    // The one-second tick: hides an unheld window, makes the message line
    // blink. Public so that the tests can tick without waiting.
    void Tick();
    // Cancel, Esc or the close box.
    void AskToStop();

private:
    void SetLine(wxStaticText* line, std::string_view text);
    void ShowMessageText();
    void ShowDetailText();

    wxWindow* owner_;
    Prompter& prompter_;
    wxGauge* activity_;
    wxStaticText* step_;
    wxStaticText* detail_;
    wxStaticText* message_;
    wxGauge* bar_;
    wxButton* cancel_;
    wxTimer timer_;
    wxTimer activity_timer_;
    wxFont regular_font_;
    wxString message_text_;  // unwrapped
    wxString detail_text_;   // as given
    bool keep_shown_ = false;
    int times_held_ = 0;
    bool blink_ = false;
    bool blink_phase_ = true;
};

}  // namespace pst

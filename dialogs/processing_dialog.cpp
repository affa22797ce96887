/*
 * Implements the processing window as a ProgressSink. The job's Set calls update the step, detail
 * and message lines and the bar, and a line is only relabelled when its text differs. Two timers
 * send to one handler: the one-second timer_ runs Tick, which hides the window once no job holds
 * it and makes the message blink while Skip is offered; the 100 ms activity_timer_ pulses the
 * endless bar while the window is shown. Cancel, Esc and the close box all lead to AskToStop,
 * which sends UM_STOP_PROCESS to the owner only after a Yes.
 */
#include "dialogs/processing_dialog.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/sizer.h>

#include "ui/command_ids.h"
#include "ui/color_label.h"

namespace pst {

CProcessingDlg::CProcessingDlg(wxWindow* owner, Prompter& prompter)
    : CStandardDialog(owner, wxID_ANY, "Processing...", wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      owner_(owner), prompter_(prompter), timer_(this), activity_timer_(this) {
    SetBackgroundColour(kCaptionBackground);
    activity_ = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 10));
    step_ = new wxStaticText(this, kIdProcessingStepLine, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
    detail_ = new wxStaticText(this, kIdProcessingDetailLine, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxST_NO_AUTORESIZE);
    message_ = new wxStaticText(this, kIdProcessingMessageLine, wxEmptyString, wxDefaultPosition, wxSize(-1, -1),
                                wxST_NO_AUTORESIZE);
    bar_ = new wxGauge(this, kIdProcessingProgress, 100, wxDefaultPosition, wxSize(-1, 16));
    cancel_ = MakeCancelButton();
    regular_font_ = message_->GetFont();
    step_->SetFont(step_->GetFont().Bold());

    const int line_height = GetCharHeight();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(activity_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(step_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    // Room is reserved for two rows of detail text and three of message text, so wrapped text does
    // not resize the window. For example, a character height of 15 gives a minimum height of 32
    // pixels for the detail line and 49 for the message line.
    detail_->SetMinSize(wxSize(-1, line_height * 2 + 2));
    sizer->Add(detail_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    message_->SetMinSize(wxSize(-1, line_height * 3 + 4));
    sizer->Add(message_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(bar_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);
    sizer->Add(cancel_, 0, wxALIGN_CENTER | wxALL, 12);
    SetSizer(sizer);
    SetMinClientSize(wxSize(460, -1));
    // The client width is fixed at 460. The height is taken from the sizer's minimum, which
    // already includes the reserved rows.
    SetClientSize(wxSize(460, sizer->GetMinSize().y));
    CentreOnParent();

    cancel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { AskToStop(); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // Closing is vetoed whenever it can be, so the close box only asks the question. The
        // window goes away only by hiding in Tick.
        if (e.CanVeto()) e.Veto();
        AskToStop();
    });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        // Esc is consumed without Skip, so the dialog's default Esc handling never closes it. All
        // other keys go on as usual.
        if (e.GetKeyCode() == WXK_ESCAPE) {
            AskToStop();
            return;
        }
        e.Skip();
    });
    Bind(wxEVT_TIMER, [this](wxTimerEvent& e) {
        // Both timers are bound to this handler; the timer id tells the one-second tick apart from
        // the activity pulse.
        if (e.GetTimer().GetId() == timer_.GetId()) {
            Tick();
        } else if (IsShown()) {
            activity_->Pulse();
        }
    });
    timer_.Start(1000);
    activity_timer_.Start(100);
}

namespace {

// Keeps text in kept; false when kept held it already (the line need not be
// laid out again).
bool KeepText(wxString& kept, std::string_view text) {
    // The text is compared after its UTF-8 conversion. Repeating the same status therefore costs
    // no relayout.
    const wxString label = wxString::FromUTF8(text.data(), text.size());
    if (label == kept) return false;
    kept = label;
    return true;
}

}  // namespace

void CProcessingDlg::SetLine(wxStaticText* line, std::string_view text) {
    const wxString label = wxString::FromUTF8(text.data(), text.size());
    if (line->GetLabel() != label) line->SetLabel(label);
}

void CProcessingDlg::SetStepLine(std::string_view text) { SetLine(step_, text); }

void CProcessingDlg::SetDetailLine(std::string_view text) {
    if (KeepText(detail_text_, text)) ShowDetailText();
}

void CProcessingDlg::ShowDetailText() {
    // A sentence (the hint that the search may be skipped) wraps onto the
    // line's second row; a long name without blanks (a folder's) is
    // shortened in its middle. Either way nothing is cut off unseen.
    const int width = GetClientSize().x - 24;
    if (detail_->GetTextExtent(detail_text_).x <= width) {
        detail_->SetLabel(detail_text_);
    } else if (detail_text_.Contains(' ')) {
        detail_->SetLabel(detail_text_);
        detail_->Wrap(width);
    } else {
        wxClientDC dc(detail_);
        // A measuring DC is needed for Ellipsize. The middle of the name is replaced, so both its
        // start and its end stay visible.
        detail_->SetLabel(wxControl::Ellipsize(detail_text_, dc, wxELLIPSIZE_MIDDLE, width));
    }
}

void CProcessingDlg::SetMessageLine(std::string_view text) {
    if (KeepText(message_text_, text)) ShowMessageText();
}

void CProcessingDlg::ShowMessageText() {
    // Wrapped to the line's width in its current font (bold while Skip is offered).
    message_->SetLabel(message_text_);
    // Wrap puts line breaks into the label itself. The text is therefore always set from the
    // unwrapped message_text_ before wrapping, so a font change re-wraps from the original words.
    message_->Wrap(GetClientSize().x - 24);
}

// Out-of-range values are pinned to the bar's range: 150 shows 100, and -5 shows 0.
void CProcessingDlg::SetPercent(int percent) { bar_->SetValue(std::clamp(percent, 0, 100)); }

// Each step adds 10 and wraps after 100: 90 becomes 100, then (100+10)%110 gives 0, so the bar
// cycles endlessly.
void CProcessingDlg::StepIt() { bar_->SetValue((bar_->GetValue() + 10) % 110); }

void CProcessingDlg::OfferSkip(bool offered) {
    cancel_->SetLabel(offered ? "Skip" : "Cancel");
    // The font is set before ShowMessageText so the wrap is measured in the bold or regular font
    // that will be shown. Layout follows because the button caption has changed.
    message_->SetFont(offered ? regular_font_.Bold() : regular_font_);
    ShowMessageText();
    blink_ = offered;
    // When Skip is withdrawn, black is restored at once instead of waiting up to a second for
    // Tick.
    if (!offered) message_->SetForegroundColour(*wxBLACK);
    Layout();
}

void CProcessingDlg::ClearStatus() {
    SetLine(step_, "");
    // The kept texts are cleared directly. This avoids KeepText, which would skip the redraw when
    // the kept text was already empty.
    detail_text_.clear();
    ShowDetailText();
    message_text_.clear();
    ShowMessageText();
    bar_->SetValue(0);
}

void CProcessingDlg::Tick() {
    // A job that released the window with SetKeepShown(false) leaves it visible until this tick.
    if (!keep_shown_ && IsShown()) Hide();
    if (blink_) {
        // The phase starts true, so blinking begins with black and then alternates with red at
        // each one-second tick.
        message_->SetForegroundColour(blink_phase_ ? *wxBLACK : *wxRED);
        blink_phase_ = !blink_phase_;
    } else {
        message_->SetForegroundColour(*wxBLACK);
    }
    message_->Refresh();
}

void CProcessingDlg::AskToStop() {
    if (prompter_.Ask(kReallyStopQuestion, PromptButtons::YesNo, PromptIcon::Question) != PromptAnswer::Yes) return;
    // The event is handled synchronously by the owner's handler. This window stays until the job
    // ends and releases it.
    wxCommandEvent stop(UM_STOP_PROCESS);
    owner_->GetEventHandler()->ProcessEvent(stop);
}

}  // namespace pst

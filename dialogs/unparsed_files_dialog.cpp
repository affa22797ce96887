#include "dialogs/unparsed_files_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "dialogs/logic/find_form.h"

namespace pst {
namespace {
constexpr int kUnparsedBoxBorder = 10;  // around the label, the list and the buttons
}  // namespace

CUnparsedFilesDlg::CUnparsedFilesDlg(wxWindow* parent, const std::vector<std::string>& files, Prompter& prompter)
    : CStandardDialog(parent, wxID_ANY, "Un parsed files", wxDefaultPosition, wxSize(560, 340),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      prompter_(prompter) {
    auto* label = new wxStaticText(this, wxID_ANY, kUnparsedFilesLabel);
    // The label wraps at the dialog's inner width, whole words to a line,
    // and again whenever the dialog's width changes.
    auto wrap = [this, label, wrapped_at = 0]() mutable {
        const int width = GetClientSize().x - 2 * kUnparsedBoxBorder;
        if (width <= 0 || width == wrapped_at) return;
        wrapped_at = width;
        label->SetLabel(kUnparsedFilesLabel);
        label->Wrap(width);
        Layout();
    };
    wrap();
    Bind(wxEVT_SIZE, [wrap](wxSizeEvent& event) mutable {
        event.Skip();
        wrap();
    });
    list_ = new wxListCtrl(this, kIdList, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_HRULES | wxLC_VRULES);
    list_->EnableCheckBoxes(true);
    list_->InsertColumn(0, "File Path", wxLIST_FORMAT_LEFT, 500);
    // Each path goes in at the top: the last path handed over is listed first.
    for (const std::string& file : files) list_->InsertItem(0, wxString::FromUTF8(file));

    auto* buttons = DesktopButtonRow(MakeOkButton([this] { Confirm(); }), MakeCancelButton());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(label, 0, wxEXPAND | wxALL, kUnparsedBoxBorder);
    sizer->Add(list_, 1, wxEXPAND | wxLEFT | wxRIGHT, kUnparsedBoxBorder);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, kUnparsedBoxBorder);
    KeepSizeAndCentre(sizer);
}

void CUnparsedFilesDlg::Confirm() {
    chosen_.clear();
    for (long row = 0; row < list_->GetItemCount(); ++row) {
        if (list_->IsItemChecked(row)) chosen_.push_back(list_->GetItemText(row).utf8_string());
    }
    if (chosen_.empty()) {
        prompter_.Ask(kSelectUnparsedFile, PromptButtons::Ok, PromptIcon::Warning);
        return;
    }
    EndModal(wxID_OK);
}

}  // namespace pst

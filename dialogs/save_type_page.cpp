/*
 * Builds the save wizard's first page: a one-column report list whose rows follow OutputTypeRows()
 * one to one, with group captions in bold on kCaptionBackground and targets shown with their
 * icons. The list and OutputTypeRows() share the row index, which is why SelectRow,
 * SelectedCaption and the selection handler check an index against both. OnWizardNext turns the
 * selected row into an output type, runs the Ghostscript check for PDF and then the readiness
 * check. Only after these does it write the target into the shared SaveWizardState. The state's
 * preset is selected after construction, through CallAfter.
 */
#include "dialogs/save_type_page.h"

#include <wx/imaglist.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/color_label.h"
#include "app/logic/save_output_types.h"
#include "ui/resources.h"
#include "dialogs/ghostscript_info_dialog.h"
#include "dialogs/logic/save_page_checks.h"
#include "export/pdf/pdf_printer.h"

namespace pst {

CDlgSaving1::CDlgSaving1(CWertoPropSheet* sheet, SaveWizardState& state, SettingsStore& profile)
    : CWizardPage(sheet), state_(state), ghostscript_check_([sheet] { return FindGhostscript(&sheet->Prompts()); }) {
    SetBackgroundColour(*wxWHITE);
    // Every opening of the wizard starts the later pages' profile values afresh.
    profile.SetInt(kProfileDeleteMode, kProfileDeleteMode, 1);
    profile.SetString(kProfileFolderPrefix, kProfileFolderPrefix, "");
    profile.SetString(kProfileFolderRoot, kProfileFolderRoot, "");

    auto* heading = new CColorLabel(this, wxID_ANY, "Select the output type to save the recovered data.");
    heading->SetIcon(LoadIcon("tool-save"));
    grid_ = new wxListCtrl(this, 400, wxDefaultPosition, wxSize(-1, 360),
                           wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_THEME);
    auto* images = new wxImageList(16, 16, true);
    // AssignImageList hands ownership of the image list to the control, so it is not deleted here.
    grid_->AssignImageList(images, wxIMAGE_LIST_SMALL);
    grid_->InsertColumn(0, "Save To", wxLIST_FORMAT_LEFT, 300);

    wxFont bold = grid_->GetFont().Bold();
    // index counts every row, captions included, so list item n is always OutputTypeRows()[n].
    long index = 0;
    for (const OutputTypeRow& row : OutputTypeRows()) {
        if (row.group) {
            // Captions get image -1, meaning no icon.
            grid_->InsertItem(index, wxString::FromUTF8(row.caption), -1);
            grid_->SetItemFont(index, bold);
            grid_->SetItemBackgroundColour(index, kCaptionBackground);
        } else {
            // Images are added only for targets, so an image number is not a row number.
            const int image = images->Add(LoadIcon(row.icon));
            grid_->InsertItem(index, wxString::FromUTF8(row.caption), image);
        }
        ++index;
    }

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(heading, 0, wxEXPAND);
    sizer->Add(grid_, 1, wxEXPAND | wxALL, 16);
    SetSizer(sizer);
    SetMinSize(wxSize(640, 430));
    // The one column spans the list, so no blank half is left beside the
    // captions.
    grid_->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        // The list's client width leaves out its scroll bar.
        CallAfter([this] {
            const int width = grid_->GetClientSize().GetWidth();
            // A zero width is skipped, since the control may not yet have a size; comparing with
            // the current width avoids setting an unchanged width on every size event.
            if (width > 0 && width != grid_->GetColumnWidth(0)) grid_->SetColumnWidth(0, width);
        });
    });
    // A group caption is not a target: it is never left selected.
    grid_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent& event) {
        const long row = event.GetIndex();
        // The bounds check keeps an index outside OutputTypeRows() from being read. Single
        // selection has already dropped any earlier target, so a click on a caption leaves nothing
        // selected and Next warns.
        if (row >= 0 && row < static_cast<long>(OutputTypeRows().size()) && OutputTypeRows()[row].group) {
            grid_->SetItemState(row, 0, wxLIST_STATE_SELECTED);
        }
    });
    // The preset is selected once the page has been laid out.
    CallAfter([this] { OnPreselectTarget(); });
}

void CDlgSaving1::OnPreselectTarget() {
    // PresetRow gives nothing when there is no preset; SelectRow may still refuse the row. In
    // either case the list gets the focus.
    if (const std::optional<std::size_t> row = PresetRow(state_.preset)) SelectRow(*row);
    grid_->SetFocus();
}

bool CDlgSaving1::SelectRow(std::size_t row) {
    const auto& rows = OutputTypeRows();
    const long index = static_cast<long>(row);
    // Refuses an index past the rows, a caption, or a row the control does not hold, returning
    // false without touching the selection.
    if (row >= rows.size() || rows[row].group || index >= grid_->GetItemCount()) return false;
    // Focused as well as selected, so keyboard moves start from the preset; EnsureVisible scrolls
    // it into view.
    grid_->SetItemState(index, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    grid_->EnsureVisible(index);
    return true;
}

wxString CDlgSaving1::SelectedCaption() const {
    // Searching from -1 finds the first selected item, or -1 when none is selected; with single
    // selection this is the only one.
    const long row = grid_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0 || row >= static_cast<long>(OutputTypeRows().size()) || OutputTypeRows()[row].group) return {};
    return grid_->GetItemText(row);
}

void CDlgSaving1::OnSetActive() {
    Sheet()->SetTitle("Select Output Type");
    // First page: Next only, no Back.
    Sheet()->SetWizardButtons(CWertoPropSheet::kNext);
}

bool CDlgSaving1::OnWizardNext() {
    const wxString caption = SelectedCaption();
    if (caption.empty()) {
        Sheet()->Prompts().Ask(kPleaseSelectSaveType, PromptButtons::Ok, PromptIcon::Warning);
        return false;
    }
    // A non-empty caption has already proved this is a non-negative index of a target row.
    const long row = grid_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    const OutputTypeChoice choice = OutputTypeOfRow(static_cast<std::size_t>(row));
    output_type_ = choice.type;
    // ConfirmGhostscript receives the check's answer (1, 0 or -1) and the page stays when it
    // returns false; the search runs again on every Next with PDF.
    if (output_type_ == SaveOutputType::kPdf && !ConfirmGhostscript(this, ghostscript_check_())) return false;
    if (!IsOutputTypeReady(output_type_)) {
        // A type that is not yet ready blocks Next with an information prompt that names the
        // chosen caption.
        Sheet()->Prompts().Ask(NotReadyMessage(caption.utf8_string()), PromptButtons::Ok, PromptIcon::Information);
        return false;
    }
    // The shared state changes only after every check has passed, so a refused Next keeps the
    // earlier target there, even though output_type_ was already updated.
    state_.target.output_type = output_type_;
    state_.target.account_label = choice.account_label;
    state_.target.imap_host = choice.imap_host;
    state_.target.imap_port = choice.imap_port;
    saves_pst_ = output_type_ == SaveOutputType::kPst;
    Sheet()->SetHelpVariant1(saves_pst_);
    return true;
}

}  // namespace pst

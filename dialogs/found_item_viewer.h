// The window a find result opens in: a resizable window of its own that
// hosts the mail preview view, captioned with the message's subject. The
// find dialog owns these windows and closes them when it closes.
#pragma once

#include <filesystem>

#include <wx/dialog.h>

#include "ui/wx_prompter.h"

#include "dialogs/logic/find_result_ref.h"

namespace pst {

class CPelgravMailPreviewView;

class CFoundItemViewerDlg final : public wxDialog {
public:
    enum : int { kIdView = 220 };

    CFoundItemViewerDlg(wxWindow* parent, const FindResultRef& result);

    CPelgravMailPreviewView* View() const { return view_; }
    const FindResultRef& Result() const { return result_; }
    // The message file the opening made for the preview (empty: none).
    void SetOpenedFile(std::filesystem::path file) { opened_file_ = std::move(file); }
    const std::filesystem::path& OpenedFile() const { return opened_file_; }

private:
    FindResultRef result_;
    // Questions from the preview (opening an attachment) come up over this window.
    WxPrompter prompter_;
    CPelgravMailPreviewView* view_;
    std::filesystem::path opened_file_;
};

}  // namespace pst

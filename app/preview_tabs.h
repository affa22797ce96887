// The preview pane under the item list: two tabs, "Simple View" (the mail
// preview) and "Advanced Properties View" (the property grid with the value
// previews).
#pragma once

#include <wx/notebook.h>
#include <wx/panel.h>

#include "platform/prompter.h"

namespace pst {

class CAdvancePropertyView;
class CPelgravMailPreviewView;

class CPelgravMailPreviewViewEX final : public wxPanel {
public:
    CPelgravMailPreviewViewEX(wxWindow* parent, Prompter& prompter);

    CPelgravMailPreviewView* SimpleView() const { return simple_; }
    CAdvancePropertyView* PropertyView() const { return properties_; }
    wxNotebook* Tabs() const { return tabs_; }
    // The least size the pane needs: the tab row over the larger of the two
    // pages' least sizes.
    wxSize LeastSize() const;

private:
    wxNotebook* tabs_ = nullptr;
    CPelgravMailPreviewView* simple_ = nullptr;
    CAdvancePropertyView* properties_ = nullptr;
};

}  // namespace pst

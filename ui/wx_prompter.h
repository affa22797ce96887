// Message boxes through wx, with the program's title as caption.
#pragma once

#include "platform/prompter.h"

class wxWindow;

namespace pst {

class WxPrompter final : public Prompter {
public:
    explicit WxPrompter(wxWindow* parent = nullptr) : parent_(parent) {}
    void SetParent(wxWindow* parent) { parent_ = parent; }
    PromptAnswer Ask(std::string_view text, PromptButtons buttons, PromptIcon icon) override;

private:
    wxWindow* parent_;
};

}  // namespace pst

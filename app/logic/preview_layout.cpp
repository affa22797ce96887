#include "app/logic/preview_layout.h"

#include <algorithm>

namespace pst {
namespace {

constexpr int kJournal = 8, kTask = 9, kCalendar = 10, kContact = 11, kStickyNote = 12, kDistList = 13;

// Rectangles never get a negative size, however small the view.
PreviewRect Box(int x, int y, int width, int height) {
    return {x, y, std::max(0, width), std::max(0, height)};
}

}  // namespace

PreviewRgb KindFrameColour(int kind) {
    switch (kind) {
        case kJournal: return {0, 128, 0};
        case kTask: return {255, 85, 85};
        case kCalendar: return {80, 80, 255};
        case kContact: return {255, 191, 128};
        case kStickyNote: return {255, 255, 128};
        default: return {133, 133, 133};
    }
}

bool KindHasTextPane(int kind) {
    return kind == kJournal || kind == kTask || kind == kCalendar || kind == kContact || kind == kDistList;
}

int ExtraRecipientHeight(const HeaderState& state) {
    return 15 * ((state.has_cc ? 1 : 0) + (state.has_bcc ? 1 : 0));
}

int ExtraHeaderHeight(const HeaderState& state) {
    return ExtraRecipientHeight(state) + 15 * std::max(0, state.note_lines);
}

HeaderLayout LayOutHeader(const HeaderState& state, int width, int height) {
    constexpr int m = kPreviewMargin;
    const int g = ExtraHeaderHeight(state);
    HeaderLayout layout;
    layout.subject = Box(21, 21, width - 42, height - 21);
    // The sender stops a margin short of the date, so a long one is cut
    // before it rather than run into it.
    layout.from = Box(21, 41, width - 221 - 21 - m, height - 41);
    layout.date = Box(width - 221, 41, 200, height - 41);
    layout.to_y = 60;
    if (state.has_cc) layout.cc_y = 74;
    if (state.has_bcc) layout.bcc_y = state.has_cc ? 88 : 74;
    if (state.note_lines > 0) layout.note_y = 75 + ExtraRecipientHeight(state);
    if (state.attachments) layout.attachments_label_y = 76 + g;
    // Below the last header line: the Cc and Bcc lines push it down even
    // without attachments, so that it never runs through a Bcc line.
    layout.separator_y = state.attachments ? 115 + g : 95 + g;
    layout.separator_left = 2 * m;
    layout.separator_right = width - 2 * m;
    return layout;
}

PaneLayout LayOutPanes(const HeaderState& state, int width, int height) {
    constexpr int m = kPreviewMargin;
    PaneLayout layout;
    if (state.page) {
        layout.body = Box(2 * m, 2 * m, width - 4 * m, height - 4 * m);
        return layout;
    }
    const int f = ExtraHeaderHeight(state);
    const int x0 = KindHasTextPane(state.kind) ? width / 2 + m : 2 * m;
    if (state.attachments) {
        const int top = f + 131;
        layout.body = Box(x0, top, width - 2 * m - x0, height - 2 * m - top);
        layout.strip = Box(114, f + 75, width - 128, 35);
        layout.text = Box(2 * m, top, x0 - 2 * m, height - 2 * m - top);
    } else {
        layout.body = Box(x0, f + 130, width - 2 * m - x0, height - 2 * m - (f + 130));
        layout.text = Box(2 * m, f + 110, x0 - 2 * m, height - 2 * m - (f + 110));
    }
    return layout;
}

}  // namespace pst

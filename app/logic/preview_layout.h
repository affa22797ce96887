// Where the mail preview draws its header and places its panes: the frame
// colour of an item kind, the header's text positions and separator, the
// rectangles of the body pane, the attachment strip and the text pane.
// Display-free; the view paints and moves its controls from these numbers.
#pragma once

namespace pst {

struct PreviewRgb {
    unsigned char red = 0, green = 0, blue = 0;
    bool operator==(const PreviewRgb&) const = default;
};

struct PreviewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PreviewRect&) const = default;
};

// The margin of the coloured frame around the preview.
inline constexpr int kPreviewMargin = 7;

// The frame colour of an item kind (journal green, task red, calendar blue,
// contact orange, sticky note yellow, every other kind gray).
PreviewRgb KindFrameColour(int kind);

// Journal entries, tasks, calendar items, contacts and distribution lists
// show their field text in a pane left of the body.
bool KindHasTextPane(int kind);

// What the header shows; the layout depends on nothing else.
struct HeaderState {
    bool has_cc = false;
    bool has_bcc = false;
    bool attachments = false;  // the attachment strip is shown
    int kind = -1;
    bool page = false;         // a status page fills the view without header
    int note_lines = 0;        // lines of what a damaged item lost, below the recipients
};

// 15 pixels for each of the Cc and Bcc lines that is shown.
int ExtraRecipientHeight(const HeaderState& state);
// That and 15 pixels for each line of the damage note: how far the lines
// below the recipients, the attachment strip and the panes move down.
int ExtraHeaderHeight(const HeaderState& state);

// The header's text positions, relative to the client area's top left.
struct HeaderLayout {
    PreviewRect subject, from, date;
    int to_y = -1, cc_y = -1, bcc_y = -1;   // -1: the line is not drawn
    int note_y = -1;        // the damage note's first line; -1 without one
    int attachments_label_y = -1;
    int separator_y = 0;
    int separator_left = 0, separator_right = 0;
    int label_x = 21;
    int value_x = 51;       // recipient values start 30 pixels right of their label
};

HeaderLayout LayOutHeader(const HeaderState& state, int width, int height);

struct PaneLayout {
    PreviewRect body, strip, text;
};

PaneLayout LayOutPanes(const HeaderState& state, int width, int height);

}  // namespace pst

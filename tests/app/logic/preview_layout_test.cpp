// The mail preview's header positions, pane rectangles, frame colours and
// attachment strip names.
#include "app/logic/preview_layout.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace pst {
namespace {

constexpr int kMailKind = 2, kContactKind = 11, kJournalKind = 8;

TEST(PreviewLayout, KindColoursFollowTheKind) {
    EXPECT_EQ(KindFrameColour(8), (PreviewRgb{0, 128, 0}));
    EXPECT_EQ(KindFrameColour(9), (PreviewRgb{255, 85, 85}));
    EXPECT_EQ(KindFrameColour(10), (PreviewRgb{80, 80, 255}));
    EXPECT_EQ(KindFrameColour(11), (PreviewRgb{255, 191, 128}));
    EXPECT_EQ(KindFrameColour(12), (PreviewRgb{255, 255, 128}));
    // Kinds 8 to 12 each have their own colour; every other kind, negative or large, falls back to
    // the same grey.
    for (int other : {-1, 0, 2, 13, 99}) EXPECT_EQ(KindFrameColour(other), (PreviewRgb{133, 133, 133})) << other;
}

// A long sender is cut short before the date's box: the two never touch.
TEST(PreviewLayout, TheSenderEndsAMarginBeforeTheDate) {
    // Checked at several widths, down to 300.
    for (const int width : {300, 640, 800, 1400}) {
        const HeaderLayout header = LayOutHeader({}, width, 600);
        EXPECT_EQ(header.from.y, header.date.y) << width;
        EXPECT_LE(header.from.x + header.from.width + kPreviewMargin, header.date.x) << width;
        EXPECT_GT(header.from.width, 0) << width;
    }
}

TEST(PreviewLayout, CcAndBccMoveTheHeaderAndPanesDown) {
    struct Case {
        bool cc, bcc;
        int shift;
    };
    // Cc and Bcc each add one 15-pixel line, which moves the attachment label, separator, strip
    // and body down together.
    for (const Case& c : {Case{false, false, 0}, Case{true, false, 15}, Case{false, true, 15}, Case{true, true, 30}}) {
        HeaderState state{.has_cc = c.cc, .has_bcc = c.bcc, .attachments = true, .kind = kMailKind};
        const HeaderLayout header = LayOutHeader(state, 800, 600);
        EXPECT_EQ(header.attachments_label_y, 76 + c.shift);
        EXPECT_EQ(header.separator_y, 115 + c.shift);
        const PaneLayout panes = LayOutPanes(state, 800, 600);
        // The strip starts at x 114 and is 800 - 128 wide, leaving 14 on the right. The body keeps
        // a 14-pixel margin on the left, right and bottom, so its height is 600 - 14 minus its
        // top.
        EXPECT_EQ(panes.strip, (PreviewRect{114, 75 + c.shift, 800 - 128, 35}));
        EXPECT_EQ(panes.body, (PreviewRect{14, 131 + c.shift, 800 - 28, 600 - 14 - 131 - c.shift}));
    }
}

TEST(PreviewLayout, TheDamageNoteHasLinesOfItsOwnBelowTheRecipients) {
    struct Case {
        bool cc, bcc, attachments;
        int note_lines;
    };
    // note_lines is the damage note's height in 15-pixel lines.
    for (const Case& c : {Case{false, false, false, 1}, Case{true, true, true, 3}, Case{false, true, true, 2}}) {
        const HeaderState state{.has_cc = c.cc, .has_bcc = c.bcc, .attachments = c.attachments, .kind = kMailKind,
                                .note_lines = c.note_lines};
        const HeaderLayout header = LayOutHeader(state, 800, 600);
        const int last_recipient_y = std::max({header.to_y, header.cc_y, header.bcc_y});
        const int note_end = header.note_y + 15 * c.note_lines;
        EXPECT_GE(header.note_y, last_recipient_y + 15);
        EXPECT_LE(note_end, header.separator_y);
        if (c.attachments) {
            EXPECT_GE(header.attachments_label_y, note_end);
        }
        const PaneLayout panes = LayOutPanes(state, 800, 600);
        EXPECT_GT(panes.body.y, header.separator_y);
        if (c.attachments) {
            // The strip may start up to one pixel above the note's end.
            EXPECT_GE(panes.strip.y, note_end - 1);
        }
        // Without a note the header is as before.
        HeaderState plain = state;
        plain.note_lines = 0;
        EXPECT_EQ(LayOutHeader(plain, 800, 600).note_y, -1);
        // Adding the note moves the body down by exactly the note's height.
        EXPECT_EQ(panes.body.y - LayOutPanes(plain, 800, 600).body.y, 15 * c.note_lines);
    }
}

TEST(PreviewLayout, BccTakesTheCcRowWhenThereIsNoCc) {
    // Without Cc, Bcc is drawn at 74, the line Cc would use. With both, Cc is at 74 and Bcc
    // follows at 88, 14 lower.
    const HeaderLayout only_bcc = LayOutHeader({.has_bcc = true}, 800, 600);
    EXPECT_EQ(only_bcc.cc_y, -1);
    EXPECT_EQ(only_bcc.bcc_y, 74);
    const HeaderLayout both = LayOutHeader({.has_cc = true, .has_bcc = true}, 800, 600);
    EXPECT_EQ(both.cc_y, 74);
    EXPECT_EQ(both.bcc_y, 88);
}

TEST(PreviewLayout, SeparatorStaysBelowTheLastRecipientLineWithoutAttachments) {
    const HeaderLayout header = LayOutHeader({.has_cc = true, .has_bcc = true}, 800, 600);
    EXPECT_GT(header.separator_y, header.bcc_y + 15);
    EXPECT_LT(header.separator_y, LayOutPanes({.has_cc = true, .has_bcc = true}, 800, 600).body.y);
}

TEST(PreviewLayout, ContactTextTakesTheLeftHalfAndMailTheFullWidth) {
    const PaneLayout contact = LayOutPanes({.kind = kContactKind}, 800, 600);
    // A contact's text pane runs from the left margin to half the width plus 7, and its body from
    // there to the right margin. Without attachments both start at 110.
    EXPECT_EQ(contact.text, (PreviewRect{14, 110, 800 / 2 + 7 - 14, 600 - 14 - 110}));
    EXPECT_EQ(contact.body.x, 800 / 2 + 7);
    EXPECT_EQ(contact.body.x + contact.body.width, 800 - 14);
    const PaneLayout journal = LayOutPanes({.attachments = true, .kind = kJournalKind}, 800, 600);
    // With attachments the journal's text starts at 131, as the mail body does with attachments.
    EXPECT_EQ(journal.text.y, 131);
    const PaneLayout mail = LayOutPanes({.kind = kMailKind}, 800, 600);
    // Mail has no text pane. Without attachments it has no strip, and its body starts at 130.
    EXPECT_EQ(mail.text.width, 0);
    EXPECT_EQ(mail.body, (PreviewRect{14, 130, 800 - 28, 600 - 14 - 130}));
    EXPECT_EQ(mail.strip.width, 0);
}

TEST(PreviewLayout, StatusPageFillsTheViewInsideTheMargin) {
    const PaneLayout page = LayOutPanes({.attachments = true, .kind = kContactKind, .page = true}, 640, 480);
    // A status page has no strip and no text pane. Its body is the view less 14 on every side.
    EXPECT_EQ(page.body, (PreviewRect{14, 14, 640 - 28, 480 - 28}));
    EXPECT_EQ(page.strip, PreviewRect{});
    EXPECT_EQ(page.text, PreviewRect{});
}

TEST(PreviewLayout, TinyViewGetsNoNegativeSizes) {
    for (const HeaderState& state : {HeaderState{.has_cc = true, .attachments = true, .kind = kContactKind},
                                     HeaderState{.page = true}}) {
        // A 10 by 10 view is smaller than the margins, so widths and heights must stop at zero.
        const PaneLayout panes = LayOutPanes(state, 10, 10);
        for (const PreviewRect& r : {panes.body, panes.strip, panes.text}) {
            EXPECT_GE(r.width, 0);
            EXPECT_GE(r.height, 0);
        }
    }
}

}  // namespace
}  // namespace pst

// The preview's attachment strip: an attached message is listed under its
// own subject, not under its attachment's name, and its body does not take
// the place of the mail's; a double-click on an
// attachment that nothing on this computer opens says so and offers to
// save it instead.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "ui/body_preview.h"
#include "app/folder_view.h"
#include "app/logic/attachment_rules.h"
#include "ui/mail_preview_view.h"
#include "engine/session/pst_recovery.h"
#include "gui/gui_harness.h"
#include "support/fixtures.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst {
namespace {

using gui::Frame;

// A mail with a file nothing opens, a text file and an attached message
// whose attachment name differs from its subject.
std::filesystem::path WriteStripStore(const std::filesystem::path& folder) {
    const std::filesystem::path file = folder / "strip-sample.pst";
    writer::PstWriter out(file, "Strip sample");
    const std::uint32_t inbox = out.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
    writer::OutMessage mail = testing::MailMessage(
        "Drawings attached", "see attached", {{"plan.eeerw", {'P', 'L', 'A', 'N'}}, {"notes.txt", {'h', 'i'}}});
    writer::OutAttachment attached;
    attached.properties = {testing::TextProperty(0x3001, "forwarded.eml"), testing::Int32Property(0x3705, 5)};
    attached.embedded = std::make_unique<writer::OutMessage>(testing::MailMessage("Budget for March", "numbers"));
    mail.attachments.push_back(std::move(attached));
    out.AddMessage(inbox, mail);
    out.Close();
    return file;
}

// Scans the store and lists its Inbox; the first (only) mail opens into
// the preview.
void OpenStripSample(const std::filesystem::path& store) {
    TreeItem inbox = kNoTreeItem;
    ASSERT_NO_FATAL_FAILURE(gui::ScanAndFindFolder(store, "Inbox", inbox));
    Frame().RequestFolderItems(inbox);
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    ASSERT_TRUE(gui::WaitFor([&] { return preview.AttachmentStrip()->GetItemCount() == 3; }));
}

long StripEntryNamed(const CPelgravMailPreviewView& preview, const std::string& name) {
    for (long i = 0; i < preview.AttachmentStrip()->GetItemCount(); ++i) {
        if (preview.AttachmentStrip()->GetItemText(i).utf8_string() == name) return i;
    }
    return -1;
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AttachmentStrip, AnAttachedMessageIsListedUnderItsSubject) {
    testing::ScratchFolder scratch;
    OpenStripSample(WriteStripStore(scratch.Path()));
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    EXPECT_GE(StripEntryNamed(preview, "Budget for March.msg"), 0) << "the attached message is not under its subject";
    EXPECT_LT(StripEntryNamed(preview, "forwarded.msg"), 0);
    EXPECT_LT(StripEntryNamed(preview, "forwarded"), 0);
    // Its entry still opens the file written for it.
    const long entry = StripEntryNamed(preview, "Budget for March.msg");
    ASSERT_GE(entry, 0);
    const PreviewAttachment& message = preview.StripEntries()[static_cast<std::size_t>(entry)];
    EXPECT_TRUE(std::filesystem::is_regular_file(message.file));
    EXPECT_NE(ReadAll(message.file).find("Budget for March"), std::string::npos);
    // The body shown is the mail's own, not its attached message's.
    ASSERT_EQ(preview.Body()->Showing(), CBodyPreviewDlg::Shown::kText);
    EXPECT_NE(preview.Body()->TextControl()->GetValue().Find("see attached"), wxNOT_FOUND)
        << preview.Body()->TextControl()->GetValue();
    gui::SaveScreenshot("preview-attached-message-subject");
}

TEST(AttachmentStrip, WhatNothingOpensIsOfferedForSaving) {
    testing::ScratchFolder scratch;
    OpenStripSample(WriteStripStore(scratch.Path()));
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    std::vector<std::filesystem::path> launched;
    std::vector<std::string> asked_names;
    const std::filesystem::path saved = scratch.Path() / "saved-copy";
    preview.SetSaveChooser([&](const std::string& name) {
        asked_names.push_back(name);
        return saved;
    });

    // A type the desktop knows no program for: no program is started, the
    // user is told and offered the save; No saves nothing.
    preview.SetFileLauncher([&](const std::filesystem::path& file) {
        launched.push_back(file);
        return true;
    });
    const long drawing = StripEntryNamed(preview, "plan.eeerw");
    ASSERT_GE(drawing, 0);
    gui::Prompts().questions.clear();
    gui::Prompts().answers = {PromptAnswer::No};
    preview.OpenAttachment(drawing);
    EXPECT_TRUE(launched.empty());
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], NoProgramForAttachmentQuestion("plan.eeerw"));
    EXPECT_FALSE(std::filesystem::exists(saved));
    // Yes saves the attachment where the user says.
    gui::Prompts().answers = {PromptAnswer::Yes};
    preview.OpenAttachment(drawing);
    EXPECT_EQ(asked_names, std::vector<std::string>{"plan.eeerw"});
    EXPECT_EQ(ReadAll(saved), "PLAN");

    // A known type whose opener fails (the desktop finds no program): the
    // same offer.
    std::filesystem::remove(saved);
    preview.SetFileLauncher([&](const std::filesystem::path& file) {
        launched.push_back(file);
        return false;
    });
    const long notes = StripEntryNamed(preview, "notes.txt");
    ASSERT_GE(notes, 0);
    gui::Prompts().questions.clear();
    gui::Prompts().answers = {PromptAnswer::Yes};
    preview.OpenAttachment(notes);
    EXPECT_EQ(launched.size(), 1u);
    ASSERT_EQ(gui::Prompts().questions.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions[0], NoProgramForAttachmentQuestion("notes.txt"));
    EXPECT_EQ(ReadAll(saved), "hi");
    preview.SetFileLauncher({});
    preview.SetSaveChooser({});
}

}  // namespace
}  // namespace pst

// The preview tabs with real items: sample files scanned by the frame, items
// opened into the mail preview and the property view as the item list will
// open them, a written file with an HTML mail whose remote picture must
// never load, a task and attachments; the folder-kind pane over the tree.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <sstream>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/webview.h>

#include "ui/body_preview.h"
#include "ui/command_ids.h"
#include "app/folder_view.h"
#include "app/hex_view.h"
#include "app/item_kind_pane.h"
#include "app/logic/attachment_rules.h"
#include "ui/mail_preview_view.h"
#include "app/other_item_view.h"
#include "app/preview_tabs.h"
#include "app/property_view.h"
#include "engine/session/pst_recovery.h"
#include "export/listing/folder_listing.h"
#include "export/opening/item_opening.h"
#include "export/listing/item_rows.h"
#include "export/opening/property_rows.h"
#include "gui/gui_harness.h"
#include "platform/guid.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "writer/out_message_builders.h"
#include "writer/pst_writer.h"

namespace pst {
namespace {

using gui::Frame;
namespace col = item_list_column;

// A small HTTP server on 127.0.0.1 that counts the connections it gets and
// answers each with a one-pixel PNG.
class CountingServer {
public:
    CountingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~CountingServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int Port() const { return port_; }
    int Requests() const { return requests_; }
    std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }

private:
    void Serve() {
        static const unsigned char kPng[] = {
            0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4,
            0x89, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0,
            0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
            0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        while (!stop_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) break;
            ++requests_;
            char buffer[4096];
            [[maybe_unused]] const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                     std::to_string(sizeof kPng) + "\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] ssize_t sent = ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            sent = ::send(client, kPng, sizeof kPng, MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> requests_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct ListedItem {
    std::string folder, subject, sender, date;
    ItemLocator locator;
};

// Every item of the frame's session for a source, folder by folder.
std::vector<ListedItem> ListSessionItems(CPstRecovery& session) {
    std::vector<ListedItem> items;
    CPelgravFolderView& tree = *Frame().FolderView();
    testing::RecordingItemList list;
    ListingViews views;
    views.item_list = &list;
    std::vector<std::pair<TreeItem, std::string>> stack{{session.SourceRootItem(), ""}};
    while (!stack.empty()) {
        const auto [parent, path] = stack.back();
        stack.pop_back();
        for (TreeItem item = tree.GetFirstChild(parent); item != kNoTreeItem; item = tree.GetNextSibling(item)) {
            stack.emplace_back(item, path.empty() ? tree.GetText(item) : path + "/" + tree.GetText(item));
        }
        if (parent == session.SourceRootItem()) continue;
        ProcessFolderItems(session, parent, views, 0, false, nullptr);
        for (const ItemRow& row : list.rows) {
            items.push_back({path, row.cells[col::kSubject].text, row.cells[col::kFrom].text,
                             row.cells[col::kDateTime].text, LocatorOfRow(row)});
        }
    }
    return items;
}

// Scans a file with the frame and returns its session.
CPstRecovery& ScanWithFrame(const std::filesystem::path& file) {
    Frame().ScanSingleFile(file, std::filesystem::temp_directory_path(), 0);
    EXPECT_FALSE(Frame().Sessions().empty());
    return Frame().Sessions().back()->Session();
}

// Opens an item into the frame's preview tabs as a click in the item list
// does: the header first, then the opening.
struct Opened {
    std::filesystem::path message_file;
    OpenedItem item;
};

Opened OpenIntoPreview(CPstRecovery& session, const ListedItem& listed) {
    static testing::ScratchFolder exchange;
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    preview.SetHeaderFields(wxString::FromUTF8(listed.sender), wxString::FromUTF8(listed.subject), -1);
    preview.SetDateText(wxString::FromUTF8(listed.date));
    ItemOpening opening(session);
    opening.property_grid = Frame().PropertyView();
    opening.preview = &preview;
    opening.exchange_folder = exchange.Path();
    opening.viewing = true;
    Opened opened;
    opened.message_file = OpenItem(opening, listed.locator);
    opened.item = opening.item;
    return opened;
}

// Waits for the web view to finish loading a page set after `before` loads.
std::string PageTextAfterLoad(CBodyPreviewDlg& body, int before) {
    EXPECT_TRUE(gui::WaitFor([&] { return body.PagesLoaded() > before; }));
    // The page's text as the page shows it (GetPageText needs wx's web
    // extension, which Debian does not ship).
    // Under load the document may still be empty right after the event.
    wxString text;
    gui::WaitFor(
        [&] {
            text.clear();
            return body.Browser()->RunScript("document.body ? document.body.innerText : ''", &text) &&
                   !text.Strip(wxString::both).empty();
        },
        gui::kPatienceMs);
    return text.utf8_string();
}

// The page the body shows, drawn on the screen: for a screenshot.
void ExpectPageDrawn(CBodyPreviewDlg& body, long min_inked = 200) {
    if (body.Showing() != CBodyPreviewDlg::Shown::kPage) return;
    EXPECT_TRUE(gui::WaitUntilDrawn(body, min_inked)) << "the page is not drawn";
}

std::string Squeeze(const std::string& text) {
    std::string out;
    bool space = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The first words of a message file's HTML body as text, by Python's email
// and html.parser.
std::string IndependentHtmlWords(const std::filesystem::path& message_file, int words) {
    const std::string script =
        "import email,sys,html.parser\n"
        "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
        "t=[]\n"
        "class P(html.parser.HTMLParser):\n"
        "  skip=0\n"
        "  def handle_starttag(s,tag,a):\n"
        "    if tag in('style','script','title'): s.skip+=1\n"
        "  def handle_endtag(s,tag):\n"
        "    if tag in('style','script','title'): s.skip-=1\n"
        "  def handle_data(s,d):\n"
        "    if not s.skip: t.append(d)\n"
        "for part in m.walk():\n"
        "  if part.get_content_type()=='text/html':\n"
        "    P().feed(part.get_payload(decode=True).decode(part.get_content_charset() or 'utf-8','replace'))\n"
        "    break\n"
        "print(' '.join(' '.join(t).split()[:" + std::to_string(words) + "]))\n";
    const testing::ProgramRun result = testing::RunProgram({"/usr/bin/python3", "-c", script, message_file.string()});
    std::string text = result.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Each word of expected appears in the page's text.
void ExpectWordsIn(const std::string& expected, const std::string& text) {
    std::istringstream words(expected);
    for (std::string word; words >> word;) {
        EXPECT_NE(text.find(word), std::string::npos) << "word: " << word << "\npage: " << text.substr(0, 400);
    }
}

// The start-up status page shows in the main window, its web view made once
// the window was up; a pane asked for a page before the main loop runs makes
// its web view only then, and shows the page it was given.
TEST(PreviewViews, TheWebViewIsMadeAfterTheWindowShowsAndShowsThePageAskedForBefore) {
    CBodyPreviewDlg& main_body = *Frame().PreviewView()->Body();
    ASSERT_TRUE(gui::WaitFor([&] { return main_body.PagesLoaded() > 0; }));
    ASSERT_NE(main_body.Browser(), nullptr);
    EXPECT_EQ(main_body.Showing(), CBodyPreviewDlg::Shown::kPage);
    EXPECT_NE(PageTextAfterLoad(main_body, 0).find_first_not_of(" \n"), std::string::npos);
    ExpectPageDrawn(main_body);
    gui::SaveScreenshot("start-up-status-page");

    auto* window = new wxFrame(nullptr, wxID_ANY, "body");
    auto* body = new CBodyPreviewDlg(window);
    window->SetClientSize(600, 400);
    window->Show();
    EXPECT_EQ(body->Browser(), nullptr);
    body->ShowHtml("<p>first page</p>");
    body->ShowHtml("<p>second page</p>");
    EXPECT_EQ(body->Browser(), nullptr);  // made when the loop runs
    EXPECT_EQ(body->Showing(), CBodyPreviewDlg::Shown::kPage);
    EXPECT_EQ(PageTextAfterLoad(*body, 0), "second page");
    body->ShowText("plain");
    EXPECT_FALSE(body->Browser()->IsShown());
    window->Destroy();
    gui::Settle();
}

TEST(PreviewViews, HtmlRtfAndPlainMailsShowHeaderAndBody) {
    CPstRecovery& session = ScanWithFrame(testing::FixturePath("unicode-exchange.ost"));
    const std::vector<ListedItem> items = ListSessionItems(session);
    ASSERT_FALSE(items.empty());
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    CBodyPreviewDlg& body = *preview.Body();
    bool html_seen = false, rtf_seen = false, text_seen = false;
    for (const ListedItem& listed : items) {
        if (html_seen && rtf_seen && text_seen) break;
        SCOPED_TRACE(listed.folder + " / " + listed.subject);
        const int loads = body.PagesLoaded();
        const Opened opened = OpenIntoPreview(session, listed);
        if (opened.message_file.empty() || opened.item.job.type != "EMAIL") continue;
        EXPECT_EQ(preview.Header().subject.utf8_string(), listed.subject);
        EXPECT_EQ(preview.Header().to.utf8_string(), opened.item.to);
        EXPECT_EQ(preview.Header().cc.utf8_string(), opened.item.cc);
        if (opened.item.body_kind == BodyKind::kHtml && !html_seen && opened.item.rtf_preview_path.empty()) {
            const std::string expected = IndependentHtmlWords(opened.message_file, 6);
            if (expected.size() < 12) continue;
            html_seen = true;
            ASSERT_EQ(body.Showing(), CBodyPreviewDlg::Shown::kPage);
            const std::string text = Squeeze(PageTextAfterLoad(body, loads));
            ExpectWordsIn(expected, text);
            ExpectPageDrawn(body);
            gui::SaveScreenshot("preview-html-mail");
        } else if (!opened.item.rtf_preview_path.empty() && !rtf_seen) {
            rtf_seen = true;
            ASSERT_EQ(body.Showing(), CBodyPreviewDlg::Shown::kPage);
            const std::string text = Squeeze(PageTextAfterLoad(body, loads));
            // unrtf reads the same RTF body independently.
            const testing::ProgramRun unrtf =
                testing::RunProgram({"unrtf", "--text", "--quiet", opened.item.rtf_preview_path.string()});
            std::string words;
            int count = 0;
            std::istringstream in(unrtf.out);
            for (std::string line; std::getline(in, line) && count < 5;) {
                if (line.starts_with("###") || line.starts_with("-----")) continue;
                std::istringstream line_words(line);
                for (std::string word; line_words >> word && count < 5; ++count) words += (words.empty() ? "" : " ") + word;
            }
            ASSERT_FALSE(words.empty());
            ExpectWordsIn(words, text);
            ExpectPageDrawn(body);
            gui::SaveScreenshot("preview-rtf-mail");
        } else if (body.Showing() == CBodyPreviewDlg::Shown::kText && !text_seen) {
            text_seen = true;
            const std::string shown = body.TextControl()->GetValue().utf8_string();
            EXPECT_EQ(Squeeze(shown), Squeeze(ReadTextFileLines(opened.item.plain_body_file)));
            EXPECT_FALSE(Squeeze(shown).empty());
        }
    }
    EXPECT_TRUE(html_seen);
    EXPECT_TRUE(rtf_seen);
    if (!text_seen) {
        // The exchange store has no UTF-16 text-only mail; the Enron one has.
        CPstRecovery& enron = ScanWithFrame(testing::FixturePath("unicode-enron.pst"));
        for (const ListedItem& listed : ListSessionItems(enron)) {
            OpenIntoPreview(enron, listed);
            if (body.Showing() != CBodyPreviewDlg::Shown::kText) continue;
            text_seen = true;
            EXPECT_FALSE(Squeeze(body.TextControl()->GetValue().utf8_string()).empty());
            break;
        }
    }
    EXPECT_TRUE(text_seen);
}

TEST(PreviewViews, ContactAndCalendarShowTheirTextBesideTheBody) {
    CPstRecovery& session = ScanWithFrame(testing::FixturePath("unicode-dist-list.pst"));
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    bool contact_seen = false, calendar_seen = false;
    for (const ListedItem& listed : ListSessionItems(session)) {
        SCOPED_TRACE(listed.folder + " / " + listed.subject);
        const Opened opened = OpenIntoPreview(session, listed);
        const std::string type = opened.item.job.type;
        if (type != "CONTACT" && type != "CALENDER") continue;
        // The frame sets the item's kind with its header.
        preview.SetHeaderFields(wxString::FromUTF8(listed.sender), wxString::FromUTF8(listed.subject),
                                type == "CONTACT" ? 11 : 10);
        preview.SetItemText(opened.item.job.item_text);
        gui::Settle();
        EXPECT_FALSE(opened.item.job.item_text.empty());
        EXPECT_EQ(preview.ItemText().utf8_string(), opened.item.job.item_text);
        // Viewed, the text reads "LABEL : value", without the tags of the saved text.
        EXPECT_EQ(opened.item.job.item_text.find("<ITEM>"), std::string::npos) << opened.item.job.item_text;
        EXPECT_NE(opened.item.job.item_text.find(" : "), std::string::npos) << opened.item.job.item_text;
        const wxRect text = preview.TextPane()->GetRect();
        const wxRect body = preview.Body()->GetRect();
        EXPECT_TRUE(preview.TextPane()->IsShown());
        EXPECT_GT(text.width, 0);
        EXPECT_GE(body.x, text.GetRight());
        if (type == "CONTACT" && !contact_seen) {
            contact_seen = true;
            ExpectPageDrawn(*preview.Body(), 0);
            gui::SaveScreenshot("preview-contact");
        }
        if (type == "CALENDER") calendar_seen = true;
    }
    EXPECT_TRUE(contact_seen);
    EXPECT_TRUE(calendar_seen);
}

// A written store: an HTML mail with a remote picture, an embedded one and
// two attachments, a text mail, and a task.
std::filesystem::path WriteSampleStore(const std::filesystem::path& folder, const std::string& remote_url) {
    const std::filesystem::path file = folder / "preview-sample.pst";
    writer::PstWriter out(file, "Preview sample");
    const std::uint32_t inbox = out.CreateFolder({"Inbox"}, writer::FolderKind::Mail);
    writer::OutMessage mail = testing::MailMessage("Remote picture inside", "plain version",
                                                    {{"setup.exe", {'M', 'Z', 0x90, 0}}, {"notes.txt", {'h', 'i'}}});
    const std::string html = "<html><body><p>Quarterly numbers attached.</p><img src=\"" + remote_url +
                             "\"><script>document.title='ran'</script></body></html>";
    mail.properties.push_back(testing::BinaryProperty(0x1013, {html.begin(), html.end()}));
    out.AddMessage(inbox, mail);
    const std::uint32_t tasks = out.CreateFolder({"Tasks"}, writer::FolderKind::Tasks);
    writer::OutMessage task;
    // The task's owner, a named property of the task property set
    // {00062003-0000-0000-C000-000000000046}.
    writer::OutProperty owner = testing::TextProperty(0, "Ann Owner");
    owner.name = writer::PropertyName{
        GuidFromBytes(std::array<std::uint8_t, 16>{0x03, 0x20, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00,
                                                   0x00, 0x00, 0x00, 0x00, 0x46}),
        0x811F, ""};
    task.properties = {testing::TextProperty(0x001A, "IPM.Task"), testing::TextProperty(0x0037, "Write the report"),
                       testing::TextProperty(0x1000, "Due on Friday"), owner,
                       testing::TimeProperty(0x0E06, 132000000000000000ull)};
    out.AddMessage(tasks, task);
    out.Close();
    return file;
}

TEST(PreviewViews, RemotePicturesNeverLoadAndScriptsNeverRun) {
    CountingServer server;
    testing::ScratchFolder scratch;
    const std::string url = server.Url("pixel.png");
    CPstRecovery& session = ScanWithFrame(WriteSampleStore(scratch.Path(), url));
    const std::vector<ListedItem> items = ListSessionItems(session);
    const auto mail = std::find_if(items.begin(), items.end(),
                                   [](const ListedItem& i) { return i.subject == "Remote picture inside"; });
    ASSERT_NE(mail, items.end());

    CBodyPreviewDlg& body = *Frame().PreviewView()->Body();
    const int loads = body.PagesLoaded();
    const Opened opened = OpenIntoPreview(session, *mail);
    ASSERT_EQ(opened.item.body_kind, BodyKind::kHtml);
    ASSERT_EQ(body.Showing(), CBodyPreviewDlg::Shown::kPage);
    const std::string text = PageTextAfterLoad(body, loads);
    EXPECT_NE(text.find("Quarterly numbers attached."), std::string::npos) << text;
    EXPECT_NE(body.PageHtml().find(url), std::string::npos);  // the address is there, the load is refused
    // Until every picture of the page is done with (drawn or given up): one
    // loaded would have been asked of the server by then.
    wxString pictures;
    EXPECT_TRUE(gui::WaitFor([&] {
        return body.Browser()->RunScript(
                   "Array.prototype.every.call(document.images, function(i) { return i.complete; }) ? 'done' : ''",
                   &pictures) &&
               pictures == "done";
    })) << "the page's pictures are never done with";
    EXPECT_EQ(server.Requests(), 0);
    EXPECT_NE(body.Browser()->GetCurrentTitle(), "ran");

    // The same page without the item page's rules does load the picture, so
    // the server is reachable and the count above means something.
    auto* plain = wxWebView::New(Frame().PreviewView(), wxID_ANY);
    int plain_loads = 0;
    plain->Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent&) { ++plain_loads; });
    plain->SetPage("<html><body><img src=\"" + url + "\"><script>document.title='ran'</script></body></html>",
                   "about:blank");
    EXPECT_TRUE(gui::WaitFor([&] { return server.Requests() > 0; }));
    EXPECT_TRUE(gui::WaitFor([&] { return plain->GetCurrentTitle() == "ran"; }));
    plain->Destroy();
}

TEST(PreviewViews, AttachmentsOpenOnlyTheirOwnFilesAndProgramsAskFirst) {
    testing::ScratchFolder scratch;
    CPstRecovery& session = ScanWithFrame(WriteSampleStore(scratch.Path(), "http://127.0.0.1:9/x.png"));
    const std::vector<ListedItem> items = ListSessionItems(session);
    const auto mail = std::find_if(items.begin(), items.end(),
                                   [](const ListedItem& i) { return i.subject == "Remote picture inside"; });
    ASSERT_NE(mail, items.end());
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    std::vector<std::filesystem::path> launched;
    preview.SetFileLauncher([&](const std::filesystem::path& file) {
        launched.push_back(file);
        return true;
    });
    const int loads = preview.Body()->PagesLoaded();
    OpenIntoPreview(session, *mail);
    EXPECT_TRUE(gui::WaitFor([&] { return preview.Body()->PagesLoaded() > loads; }));
    // Reversed: the last attachment first.
    ASSERT_EQ(preview.AttachmentStrip()->GetItemCount(), 2);
    EXPECT_EQ(preview.AttachmentStrip()->GetItemText(0), "notes.txt");
    EXPECT_EQ(preview.AttachmentStrip()->GetItemText(1), "setup.exe");
    EXPECT_TRUE(preview.AttachmentStrip()->IsShown());
    ExpectPageDrawn(*preview.Body());
    gui::SaveScreenshot("preview-attachments");

    const std::filesystem::path work = session.GetWorkFolder();
    for (const PreviewAttachment& entry : preview.StripEntries()) {
        EXPECT_EQ(entry.file.parent_path(), work) << entry.file;
    }
    // A program asks first; No leaves it closed, Yes opens the file written
    // for it.
    gui::Prompts().answers = {PromptAnswer::No};
    preview.OpenAttachment(1);
    EXPECT_TRUE(launched.empty());
    ASSERT_FALSE(gui::Prompts().questions.empty());
    EXPECT_EQ(gui::Prompts().questions.back(), ExecutableAttachmentQuestion("setup.exe"));
    gui::Prompts().answers = {PromptAnswer::Yes};
    preview.OpenAttachment(1);
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], preview.StripEntries()[1].file);
    std::ifstream in(launched[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("MZ\x90\0", 4));

    // A file that is gone is reported, never looked up by its name.
    std::filesystem::remove(preview.StripEntries()[0].file);
    preview.OpenAttachment(0);
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_EQ(gui::Prompts().questions.back(), kAttachmentFileMissing);
    preview.SetFileLauncher({});
}

TEST(PreviewViews, TaskShowsItsTextAndUnreadableBodiesAMessage) {
    testing::ScratchFolder scratch;
    CPstRecovery& session = ScanWithFrame(WriteSampleStore(scratch.Path(), "http://127.0.0.1:9/x.png"));
    const std::vector<ListedItem> items = ListSessionItems(session);
    const auto task = std::find_if(items.begin(), items.end(),
                                   [](const ListedItem& i) { return i.subject == "Write the report"; });
    ASSERT_NE(task, items.end());
    CPelgravMailPreviewView& preview = *Frame().PreviewView();
    const Opened opened = OpenIntoPreview(session, *task);
    EXPECT_EQ(opened.item.job.type, "TASK");
    preview.SetHeaderFields("", wxString::FromUTF8(task->subject), 9);
    gui::Settle();
    EXPECT_NE(opened.item.job.item_text.find("Ann Owner"), std::string::npos) << opened.item.job.item_text;
    EXPECT_EQ(preview.ItemText().utf8_string(), opened.item.job.item_text);
    EXPECT_GT(preview.TextPane()->GetSize().x, 0);
    ExpectPageDrawn(*preview.Body(), 0);
    gui::SaveScreenshot("preview-task");

    preview.ShowPage(scratch.Path() / "gone.mht");
    EXPECT_EQ(preview.Body()->Showing(), CBodyPreviewDlg::Shown::kMessage);
    EXPECT_EQ(preview.Body()->MessageControl()->GetValue(), kBodyUnreadable);
}

TEST(PreviewViews, PropertyTabListsTheRowsAndPreviewsTheSelectedValue) {
    CPstRecovery& session = ScanWithFrame(testing::FixturePath("unicode-enron.pst"));
    const std::vector<ListedItem> items = ListSessionItems(session);
    const auto chosen = std::find_if(items.begin(), items.end(), [](const ListedItem& i) {
        return i.subject.size() > 3 && static_cast<unsigned char>(i.subject[0]) < 0x80;
    });
    ASSERT_NE(chosen, items.end());
    const ListedItem& listed = *chosen;
    OpenIntoPreview(session, listed);
    CAdvancePropertyView& view = *Frame().PropertyView();
    Frame().PreviewTabs()->Tabs()->SetSelection(1);
    gui::Settle();

    // The same rows as the opening hands a recording grid.
    testing::RecordingPropertyGrid recorded;
    {
        ItemOpening opening(session);
        testing::RecordingPreview unused;
        testing::ScratchFolder exchange;
        opening.viewing = true;
        opening.property_grid = &recorded;
        opening.preview = &unused;
        opening.exchange_folder = exchange.Path();
        OpenItem(opening, listed.locator);
        // Reopen into the views so their value files exist again.
    }
    OpenIntoPreview(session, listed);
    ASSERT_EQ(view.Grid()->GetItemCount(), static_cast<int>(recorded.rows.size()));
    for (std::size_t i = 0; i < recorded.rows.size(); ++i) {
        EXPECT_EQ(view.Grid()->GetItemText(static_cast<long>(i), 1).utf8_string(), recorded.rows[i].tag);
        EXPECT_EQ(view.Grid()->GetItemText(static_cast<long>(i), 0).utf8_string(), recorded.rows[i].name);
    }
    // The subject's value: its bytes in hex, its text in the UTF-16 preview.
    long subject_row = -1;
    for (long i = 0; i < view.Grid()->GetItemCount(); ++i) {
        if (view.Grid()->GetItemText(i, 1) == "0x0037001F") subject_row = i;
    }
    ASSERT_GE(subject_row, 0);
    view.SelectRow(subject_row);
    gui::Settle();
    const std::filesystem::path file = view.Rows()[view.RowAt(subject_row)].file;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(std::string(view.HexView()->Data().begin(), view.HexView()->Data().end()), bytes);
    char first[8];
    std::snprintf(first, sizeof first, "%02X %02X", static_cast<unsigned char>(bytes[0]),
                  static_cast<unsigned char>(bytes[1]));
    EXPECT_EQ(view.HexView()->LineText(0).substr(0, 15), std::string("00000000  ") + first);
    // A subject may begin with its prefix marker (0x01 and the prefix length).
    EXPECT_TRUE(view.UnicodeText().utf8_string().ends_with(listed.subject)) << view.UnicodeText();
    EXPECT_EQ(view.EightBitText().utf8_string(), bytes.substr(0, 1));  // stops at the first zero byte
    gui::SaveScreenshot("property-view-hex");

    // A row without a file leaves the previews as they were.
    long empty_row = -1;
    for (long i = 0; i < view.Grid()->GetItemCount(); ++i) {
        if (view.Rows()[view.RowAt(i)].file.empty()) empty_row = i;
    }
    if (empty_row >= 0) {
        view.SelectRow(empty_row);
        gui::Settle();
        EXPECT_TRUE(view.UnicodeText().utf8_string().ends_with(listed.subject));
    }
    Frame().PreviewTabs()->Tabs()->SetSelection(0);
}

// Until a kind is chosen the pane is small; its "No item to display" must
// be seen whole there, not as a sliver of letters at the pane's bottom.
TEST(PreviewViews, TheKindPanesEmptyTextFitsTheSmallPane) {
    CItemKindPaneDlg& pane = *Frame().OtherItemView()->KindPane();
    if (pane.Expanded()) pane.Toggle();
    pane.ShowNoItems();
    gui::Settle();
    wxStaticText* text = pane.EmptyText();
    ASSERT_TRUE(text->IsShown());
    EXPECT_EQ(text->GetLabelText().Strip(wxString::both), "No item to display");
    wxClientDC dc(text);
    dc.SetFont(text->GetFont());
    wxCoord width = 0, height = 0;
    dc.GetMultiLineTextExtent(text->GetLabel(), &width, &height);
    EXPECT_LE(height, text->GetSize().y) << "the text is taller than its place";
    EXPECT_LE(text->GetRect().GetBottom(), pane.GetClientSize().y) << "the text's place runs out of the pane";
    gui::SaveScreenshot("kind-pane-empty");
}

TEST(PreviewViews, KindPaneListsFoldersOfAKindAndOpensThem) {
    CItemKindPaneDlg& pane = *Frame().OtherItemView()->KindPane();
    if (Frame().Sessions().empty()) {
        pane.ShowKind(1034);
        EXPECT_TRUE(pane.EmptyText()->IsShown());  // nothing opened yet
        EXPECT_FALSE(pane.List()->IsShown());
    }

    ScanWithFrame(testing::FixturePath("4k-outlookcom.ost"));
    pane.ShowKind(1034);
    ASSERT_GE(pane.Entries().size(), 2u);
    EXPECT_TRUE(pane.List()->IsShown());
    EXPECT_EQ(pane.List()->GetItemCount(), static_cast<int>(pane.Entries().size()));
    for (const KindFolder& folder : pane.Entries()) {
        EXPECT_EQ(Frame().FolderView()->GetImage(folder.item), 1);
        EXPECT_TRUE(folder.path.ends_with("\\")) << folder.path;
    }
    EXPECT_TRUE(Frame().LeftSplitter()->GetSashPosition() < Frame().LeftSplitter()->GetClientSize().y - 200);
    gui::SaveScreenshot("kind-pane-calendars");

    // A click opens the folder as a click in the tree does.
    pane.ClickEntry(0);
    EXPECT_TRUE(gui::WaitFor([&] { return Frame().LastFolderRequest() == pane.Entries()[0].item; }));

    // While a scan runs the pane does nothing.
    const std::size_t shown = pane.Entries().size();
    Frame().Busy().Begin(BusyJob::Process);
    pane.ShowKind(1035);
    EXPECT_EQ(pane.Entries().size(), shown);
    Frame().Busy().End(BusyJob::Process);
    pane.ShowKind(1035);
    for (const KindFolder& folder : pane.Entries()) EXPECT_EQ(Frame().FolderView()->GetImage(folder.item), 11);

    const bool before = pane.Expanded();
    pane.Toggle();
    EXPECT_NE(pane.Expanded(), before);
    EXPECT_EQ(pane.Button(kKindToggleButton)->GetToolTipText(), before ? "Up" : "Down");
}

}  // namespace
}  // namespace pst

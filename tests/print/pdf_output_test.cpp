// Items saved as PDF through the real chain: the print helper (WebKitGTK on
// a virtual display), the converter and Ghostscript. The PDFs are read back
// with poppler's pdftotext and pdftoppm, the messages with Python's email
// package; one page of each synthetic case is kept as a PNG under
// build/screenshots.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "support/pdf_save_driver.h"
#include "export/pdf/pdf_printer.h"
#include "support/fixtures.h"
#include "support/run_program.h"

namespace pst {
namespace {

using testing::RunProgram;

const std::filesystem::path kOutput = PSTR_PRINT_OUTPUT_DIR;
const std::filesystem::path kScreenshots = PSTR_SCREENSHOT_DIR;

PdfPrinter& Printer() {
    static std::unique_ptr<PdfPrinter> printer = [] {
        PdfPrinterSetup setup;
        setup.print_helper = PSTR_PRINT_HELPER;
        setup.converter = PSTR_PDF_CONVERTER;
        std::error_code error;
        auto made = PdfPrinter::Create(setup, error);
        if (!made) ADD_FAILURE() << error.message();
        return made;
    }();
    return *printer;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, separator);) fields.push_back(field);
    return fields;
}

std::filesystem::path FreshFolder(const std::string& name) {
    const std::filesystem::path folder = kOutput / name;
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Every mail item of a fixture is opened into its message file by scan_dump;
// the first few with a body and a subject are saved as PDF and checked, all
// through one print helper.
void SaveFixtureMessages(const char* fixture, std::size_t how_many) {
    const std::filesystem::path source = testing::FixturePath(fixture);
    const std::filesystem::path folder = FreshFolder(std::filesystem::path(fixture).stem().string());
    const testing::ProgramRun opened = RunProgram({PSTR_SCAN_DUMP, "--open", folder.string(), source.string()});
    ASSERT_NE(opened.exit_code, -1) << opened.err;
    std::size_t saved = 0;
    std::set<pid_t> helpers;
    std::stringstream lines(opened.out);
    for (std::string line; saved < how_many && std::getline(lines, line);) {
        const std::vector<std::string> fields = Split(line, '\t');
        // OPEN n folder type subject attachments body-kind
        if (fields.size() != 7 || fields[0] != "OPEN" || fields[4].empty() || fields[6] == "none") continue;
        if (fields[3] == "CONTACT" || fields[3] == "CALENDER" || fields[3] == "TASK" || fields[3] == "JOURNAL") continue;
        const std::filesystem::path message = folder / (fields[1] + ".eml");
        const std::filesystem::path pdf = folder / (fields[1] + ".pdf");
        const PdfItemResult result = SaveItemAsPdf(Printer(), message, pdf);
        ASSERT_TRUE(result.Saved()) << fixture << " item " << fields[1] << ": " << result.reason;
        helpers.insert(Printer().PrintHelper().HelperPid());
        const testing::ProgramRun check =
            RunProgram({"/usr/bin/python3", PSTR_PRINT_TESTS_DIR "/check_pdf_text.py", message.string(), pdf.string()});
        EXPECT_EQ(check.exit_code, 0) << fixture << " item " << fields[1] << ":\n" << check.out << check.err;
        ++saved;
    }
    EXPECT_EQ(saved, how_many) << fixture << ": too few mail items with a body";
    EXPECT_EQ(helpers.size(), 1u) << fixture << ": the items were not printed by one helper";
    EXPECT_FALSE(helpers.count(-1)) << fixture << ": no helper runs";
}

TEST(PdfOutput, EnronMessagesGiveOnePdfEachWithTheirText) { SaveFixtureMessages("unicode-enron.pst", 3); }

TEST(PdfOutput, ExchangeMessagesGiveOnePdfEachWithTheirText) { SaveFixtureMessages("unicode-exchange.ost", 3); }

std::string Squeezed(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Control characters (such as a stored subject's prefix marker) print as nothing.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') continue;
        const bool blank = c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// The save pipeline's PDF route (scan_dump --save pdf): one PDF per saved
// item, in the folder's directory, with the item's subject and sender, and no
// MHTML file left behind.
TEST(PdfOutput, SaveRouteWritesOnePdfPerItem) {
    const std::filesystem::path folder = FreshFolder("save-route");
    const testing::ProgramRun run = RunProgram(
        {PSTR_SCAN_DUMP, "--save", "pdf", folder.string(), testing::FixturePath("ansi-small.pst").string()});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::vector<std::pair<std::string, std::string>> listed;  // sender, subject
    std::stringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string> fields = Split(line, '\t');
        if (fields.size() == 6 && fields[0] == "ITEM") listed.emplace_back(fields[4], fields[5]);
    }
    EXPECT_NE(run.out.find("SAVED\t" + std::to_string(listed.size()) + "\tFAILED\t0"), std::string::npos) << run.out;
    std::string texts;
    std::size_t pdfs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        EXPECT_NE(extension, ".MHT") << entry.path();
        if (extension != ".pdf") continue;
        ++pdfs;
        texts += RunProgram({"pdftotext", "-enc", "UTF-8", entry.path().string(), "-"}).out;
    }
    EXPECT_EQ(pdfs, listed.size());
    texts = Squeezed(texts);
    for (const auto& [sender, subject] : listed) {
        EXPECT_NE(texts.find(Squeezed(subject)), std::string::npos) << subject;
        EXPECT_NE(texts.find(sender), std::string::npos) << sender;
    }
}

// The sample file with contacts saved once as type (pdf, html, mhtml).
std::filesystem::path SavedDistListAs(const std::string& type) {
    static std::map<std::string, std::filesystem::path> saved;
    if (const auto found = saved.find(type); found != saved.end()) return found->second;
    const std::filesystem::path folder = FreshFolder("fields-" + type);
    const testing::ProgramRun run = RunProgram(
        {PSTR_SCAN_DUMP, "--save", type, folder.string(), testing::FixturePath("unicode-dist-list.pst").string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\tFAILED\t0"), std::string::npos) << run.out;
    return saved[type] = folder;
}

// The texts of the files saved as type into one folder's directory (pdf
// through pdftotext, html and mhtml through Python's html and email
// packages), squeezed and joined.
std::string SavedTexts(const std::string& type, const char* folder_name) {
    const std::string reader =
        "import email, email.policy, html, re, sys\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "if sys.argv[1].endswith('.mht'):\n"
        "  m = email.message_from_bytes(data, policy=email.policy.default)\n"
        "  data = ''.join(p.get_content() for p in m.walk() if p.get_content_type() == 'text/html')\n"
        "else:\n"
        "  data = data.decode('utf-8')\n"
        "print(html.unescape(re.sub('<[^>]*>', ' ', data)))\n";
    std::string texts;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SavedDistListAs(type))) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() != folder_name) continue;
        if (type == "pdf") {
            // Laid out, a table's label and value stay on one line.
            texts += RunProgram({"pdftotext", "-layout", "-enc", "UTF-8", entry.path().string(), "-"}).out;
        } else {
            texts += RunProgram({"/usr/bin/python3", "-c", reader, entry.path().string()}).out;
        }
    }
    return Squeezed(texts);
}

// A contact and a distribution list saved as PDF, HTML and MHTML carry
// their fields, not only their header; the list's page is kept as a PNG.
TEST(PdfOutput, ContactsAndDistributionListsCarryTheirFields) {
    for (const std::string type : {"pdf", "html", "mhtml"}) {
        const std::string texts = SavedTexts(type, "Contacts");
        for (const char* expected : {"contact name 1", "EMAIL1 EMAIL ADDRESS: contact1@rjohnson.id.au",
                                     "GIVEN NAME: contact", "INITIALS: c.n.1.", "test dist list",
                                     "dist name 2 TYPE : SMTP EMAIL ID : dist2@rjohnson.id.au"}) {
            EXPECT_NE(texts.find(expected), std::string::npos) << type << " lacks " << expected << ":\n" << texts;
        }
    }
    // The calendar item's times read as dates.
    const std::string calendar = SavedTexts("pdf", "Calendar");
    EXPECT_NE(calendar.find("START TIME: Tue 08/02/2016 03:00 PM"), std::string::npos) << calendar;

    std::filesystem::path contact_pdf;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(SavedDistListAs("pdf"))) {
        if (entry.path().extension() == ".pdf" && entry.path().parent_path().filename() == "Contacts" &&
            (contact_pdf.empty() || entry.path() < contact_pdf)) {
            contact_pdf = entry.path();
        }
    }
    ASSERT_FALSE(contact_pdf.empty());
    std::filesystem::create_directories(kScreenshots);
    EXPECT_EQ(RunProgram({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-png", contact_pdf.string(),
                          (kScreenshots / "pdf_distribution_list").string()})
                  .exit_code,
              0);
}

// A noisy copy of a sample file (1 % of its pages random) holds one message
// whose header (sender, subject, date) was lost but whose recipient reads:
// it is saved as a PDF with that recipient, read in part, as its EML file
// is (the one message Python's email reads with neither subject nor sender).
TEST(PdfOutput, AnItemWhoseHeaderIsLostIsSavedWithItsRecipient) {
    const std::filesystem::path folder = FreshFolder("header-lost");
    const std::filesystem::path copy = folder / "noisy-enron.pst";
    testing::WriteAllBytes(copy, testing::NoisyCopy(testing::ReadAllBytes(testing::FixturePath("unicode-enron.pst")),
                                                    512, 1, 2));
    const testing::ProgramRun eml =
        RunProgram({PSTR_SCAN_DUMP, "--no-listing", "--save", "eml", (folder / "eml").string(), copy.string()});
    ASSERT_EQ(eml.exit_code, 0) << eml.out << eml.err;
    const testing::ProgramRun header_lost = RunProgram(
        {"/usr/bin/python3", "-c",
         "import email, email.policy, pathlib, sys\n"
         "for f in sorted(pathlib.Path(sys.argv[1]).rglob('*.eml')):\n"
         "  m = email.message_from_bytes(f.read_bytes(), policy=email.policy.default)\n"
         "  if not m['Subject'] and not m['From'] and not m['Date']:\n"
         "    print('%s\\t%s' % (f.relative_to(sys.argv[1]).with_suffix('.pdf'), m['To'].addresses[0].addr_spec))\n",
         (folder / "eml").string()});
    ASSERT_EQ(header_lost.exit_code, 0) << header_lost.err;
    const std::vector<std::string> found = Split(header_lost.out.substr(0, header_lost.out.find('\n')), '\t');
    ASSERT_EQ(found.size(), 2u) << header_lost.out;
    EXPECT_EQ(std::count(header_lost.out.begin(), header_lost.out.end(), '\n'), 1) << header_lost.out;

    const testing::ProgramRun run =
        RunProgram({PSTR_SCAN_DUMP, "--no-listing", "--save", "pdf", (folder / "pdf").string(), copy.string()});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("\tFAILED\t0\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\t\tread in part: "), std::string::npos) << run.out;
    const std::filesystem::path pdf = folder / "pdf" / found[0];
    ASSERT_TRUE(std::filesystem::is_regular_file(pdf)) << pdf;
    const std::string text = RunProgram({"pdftotext", "-layout", "-enc", "UTF-8", pdf.string(), "-"}).out;
    EXPECT_NE(text.find(found[1]), std::string::npos) << text;
    EXPECT_EQ(text.find("Sent:"), std::string::npos) << text;
}

// An item whose PDF cannot be made is a failure in the report, never saved,
// and leaves no file.
TEST(PdfOutput, SaveRouteCountsAFailedPdfAsFailed) {
    const std::filesystem::path folder = FreshFolder("save-route-failing");
    ::setenv("PSTR_PRINT_HELPER", "/bin/false", 1);
    const testing::ProgramRun run = RunProgram(
        {PSTR_SCAN_DUMP, "--save", "pdf", folder.string(), testing::FixturePath("ansi-small.pst").string()});
    ::unsetenv("PSTR_PRINT_HELPER");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("SAVED\t0\tFAILED\t1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the PDF could not be made"), std::string::npos) << run.out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
}

struct Raster {
    int width = 0, height = 0;
    std::string pixels;  // RGB
};

// Reads a binary PPM (P6, maxval 255) as pdftoppm writes it.
Raster ReadPpm(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    Raster raster;
    in >> magic >> raster.width >> raster.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || raster.width <= 0 || raster.height <= 0) return {};
    raster.pixels.resize(static_cast<std::size_t>(raster.width) * raster.height * 3);
    in.read(raster.pixels.data(), static_cast<std::streamsize>(raster.pixels.size()));
    return raster;
}

std::size_t CountPixels(const Raster& raster, int r, int g, int b) {
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < raster.pixels.size(); i += 3) {
        const auto near = [](char value, int wanted) { return std::abs(static_cast<unsigned char>(value) - wanted) < 40; };
        if (near(raster.pixels[i], r) && near(raster.pixels[i + 1], g) && near(raster.pixels[i + 2], b)) ++count;
    }
    return count;
}

// A listening socket on the loopback address that counts who came.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no loopback listener";
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string Url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    bool AnyoneCame() const {
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(PdfOutput, NonLatinTextAndAnInlineImageRender) {
    const std::filesystem::path folder = FreshFolder("non-latin");
    const LoopbackListener remote;
    // A 96 x 64 orange picture, made by an independent tool.
    const testing::ProgramRun png = RunProgram({"convert", "-size", "96x64", "xc:#ff8000", "png:-"});
    ASSERT_EQ(png.exit_code, 0) << png.err;
    std::string base64;
    {
        static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const std::string& b = png.out;
        for (std::size_t i = 0; i < b.size(); i += 3) {
            const unsigned v = (static_cast<unsigned char>(b[i]) << 16) |
                               (i + 1 < b.size() ? static_cast<unsigned char>(b[i + 1]) << 8 : 0) |
                               (i + 2 < b.size() ? static_cast<unsigned char>(b[i + 2]) : 0);
            base64 += kDigits[v >> 18];
            base64 += kDigits[(v >> 12) & 63];
            base64 += i + 1 < b.size() ? kDigits[(v >> 6) & 63] : '=';
            base64 += i + 2 < b.size() ? kDigits[v & 63] : '=';
            if ((i / 3) % 19 == 18) base64 += "\r\n";
        }
    }
    const std::string message =
        "From: =?UTF-8?B?5p2O5piO?= <li.ming@example.com>\r\n"
        "To: Иван Петров <ivan@example.com>\r\n"
        "Subject: =?UTF-8?B?5Lya6K6u6K6w5b2VIOKAkyDQntGC0YfRkdGC?=\r\n"
        "Date: Tue, 01 Mar 2005 10:00:00 +0000\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/related; boundary=\"b1\"\r\n"
        "\r\n"
        "--b1\r\n"
        "Content-Type: text/html; charset=utf-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\n"
        "\r\n"
        "<html><head><link rel=\"stylesheet\" href=\"" + remote.Url("/style.css") + "\"></head>"
        "<body><p>你好，世界。这是一封测试邮件。</p>\r\n"
        "<p>Привет, мир! Это проверка.</p>\r\n"
        "<p dir=\"rtl\">مرحبا بالعالم</p>\r\n"
        "<p><img src=\"cid:logo@example.com\" width=\"192\" height=\"128\"></p>\r\n"
        "<p><img src=\"" + remote.Url("/remote.png") + "\" alt=\"\"></p>\r\n"
        "<script>document.body.innerHTML = 'script ran';</script>\r\n"
        "</body></html>\r\n"
        "--b1\r\n"
        "Content-Type: image/png\r\n"
        "Content-Transfer-Encoding: base64\r\n"
        "Content-ID: <logo@example.com>\r\n"
        "\r\n" +
        base64 + "\r\n--b1--\r\n";
    const std::filesystem::path mht = folder / "1.mht";
    std::ofstream(mht, std::ios::binary) << message;
    const std::filesystem::path pdf = folder / "1.pdf";
    const PdfItemResult result = SaveItemAsPdf(Printer(), mht, pdf);
    ASSERT_TRUE(result.Saved()) << result.reason;

    const testing::ProgramRun text = RunProgram({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
    ASSERT_EQ(text.exit_code, 0);
    for (const char* expected : {"会议记录", "Отчёт", "李明", "你好，世界", "Привет, мир", "Иван Петров"}) {
        EXPECT_NE(text.out.find(expected), std::string::npos) << expected << " not in:\n" << text.out;
    }
    EXPECT_EQ(text.out.find("script ran"), std::string::npos);
    EXPECT_FALSE(remote.AnyoneCame()) << "the page loaded something from outside";

    // The page as a picture: kept for looking at, and the inline image's
    // orange must be on it.
    std::filesystem::create_directories(kScreenshots);
    const std::string page = (kScreenshots / "pdf_non_latin_inline_image").string();
    ASSERT_EQ(RunProgram({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", "-png", pdf.string(), page}).exit_code, 0);
    const std::string raw = (folder / "page").string();
    ASSERT_EQ(RunProgram({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf.string(), raw}).exit_code, 0);
    const Raster raster = ReadPpm(raw + ".ppm");
    ASSERT_GT(raster.width, 0);
    // 192 x 128 CSS pixels at 72 dpi is about 144 x 96 pixels; allow for scaling.
    EXPECT_GT(CountPixels(raster, 255, 128, 0), 5000u);
}

}  // namespace
}  // namespace pst

namespace pst {
namespace {

// The first mail item of the Enron sample file with a subject and a body,
// opened into its message file (once for the test program).
std::filesystem::path FirstMailItem() {
    static const std::filesystem::path item = [] {
        const char* fixture = "unicode-enron.pst";
            const std::filesystem::path folder = FreshFolder("first-mail-item");
        const testing::ProgramRun opened =
            RunProgram({PSTR_SCAN_DUMP, "--open", folder.string(), testing::FixturePath(fixture).string()});
        std::stringstream lines(opened.out);
        for (std::string line; std::getline(lines, line);) {
            const std::vector<std::string> fields = Split(line, '\t');
            if (fields.size() == 7 && fields[0] == "OPEN" && fields[3] == "EMAIL" && !fields[4].empty() &&
                fields[6] != "none") {
                return folder / (fields[1] + ".eml");
            }
        }
        ADD_FAILURE() << fixture << ": no mail item with a body";
        return std::filesystem::path();
    }();
    return item;
}

// The entries whose names a process of this id made ("pstrecovery-<pid>-...")
// in folder, and the MHTML files anywhere below it.
std::vector<std::string> EntriesOf(const std::filesystem::path& folder, pid_t pid) {
    std::vector<std::string> found;
    std::error_code error;
    const std::string prefix = "pstrecovery-" + std::to_string(pid) + "-";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path().string());
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.path().extension() == ".MHT") found.push_back(entry.path().string());
    }
    return found;
}

// A PDF save killed (with its helpers) while it prints leaves no item's page
// (an MHTML file) in the output folder, and the next start removes what it
// left in the temporary and the exchange folder: the print job folder with
// its pages, PDF files and logs.
TEST(PdfOutput, AKilledSaveLeavesNoPageBehindAfterTheNextStart) {
    const std::filesystem::path folder = FreshFolder("killed-save");
    const std::filesystem::path output = folder / "out", runtime = folder / "runtime", temp = folder / "tmp";
    for (const auto& made : {output, runtime, temp}) std::filesystem::create_directories(made);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    const std::filesystem::path exchange = runtime / "pst-recovery";
    const std::string source = testing::FixturePath("unicode-enron.pst").string();
    const pid_t save = ::fork();
    ASSERT_GE(save, 0);
    if (save == 0) {
        // Its own process group, so that its helpers go with it.
        ::setpgid(0, 0);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("TMPDIR", temp.c_str(), 1);
        ::execl(PSTR_SCAN_DUMP, PSTR_SCAN_DUMP, "--no-listing", "--save", "pdf", output.c_str(), source.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(save, save);
    // Killed once an item's PDF is there, the next items' pages on their way.
    bool printed = false;
    int status = 0;
    for (int waited = 0; !printed && waited < 1200; ++waited) {
        std::error_code error;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(output, error)) {
            printed = printed || entry.path().extension() == ".pdf";
        }
        if (!printed) ::usleep(100 * 1000);
    }
    ASSERT_TRUE(printed) << "no PDF within two minutes";
    ASSERT_EQ(::waitpid(save, &status, WNOHANG), 0) << "the save ended before it was killed";
    ::kill(-save, SIGKILL);
    ::waitpid(save, &status, 0);
    // Its helpers end with it (the group's last members may take a moment).
    for (int waited = 0; waited < 600 && ::kill(-save, 0) == 0; ++waited) ::usleep(100 * 1000);
    std::vector<std::string> in_output;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(output)) {
        if (entry.path().extension() != ".pdf" && !entry.is_directory()) in_output.push_back(entry.path().string());
    }
    EXPECT_EQ(in_output, std::vector<std::string>{});

    const testing::ProgramRun next = RunProgram(
        {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.string(), "TMPDIR=" + temp.string(), PSTR_SCAN_DUMP,
         testing::FixturePath("ansi-small.pst").string()});
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(EntriesOf(temp, save), std::vector<std::string>{});
    EXPECT_EQ(EntriesOf(exchange, save), std::vector<std::string>{});
}

// A print helper that has gone (crashed, killed) between two items is
// started again and the next item prints.
TEST(PdfOutput, AHelperThatDiedIsStartedAgainForTheNextItem) {
    const std::filesystem::path message = FirstMailItem();
    ASSERT_FALSE(message.empty());
    const std::filesystem::path folder = message.parent_path();
    ASSERT_TRUE(SaveItemAsPdf(Printer(), message, folder / "before.pdf").Saved());
    const pid_t first = Printer().PrintHelper().HelperPid();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    const PdfItemResult after = SaveItemAsPdf(Printer(), message, folder / "after.pdf");
    ASSERT_TRUE(after.Saved()) << after.reason;
    EXPECT_NE(Printer().PrintHelper().HelperPid(), first);
    const testing::ProgramRun check =
        RunProgram({"/usr/bin/python3", PSTR_PRINT_TESTS_DIR "/check_pdf_text.py", message.string(),
                    (folder / "after.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

// GTK's file printer lists what it prints among the user's recently used
// files; the helper keeps that list in its printer's own folder, and the
// user's list is neither added to nor emptied.
TEST(PdfOutput, TheUsersRecentlyUsedFilesAreLeftAlone) {
    const std::filesystem::path message = FirstMailItem();
    ASSERT_FALSE(message.empty());
    const std::filesystem::path data_home = FreshFolder("data-home");
    const std::filesystem::path recent = data_home / "recently-used.xbel";
    const std::string users_list =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<xbel version=\"1.0\" xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
        "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <bookmark href=\"file:///home/user/letter.txt\" added=\"2024-01-02T03:04:05Z\" "
        "modified=\"2024-01-02T03:04:05Z\" visited=\"2024-01-02T03:04:05Z\"/>\n"
        "</xbel>\n";
    std::ofstream(recent) << users_list;
    const char* old_value = std::getenv("XDG_DATA_HOME");
    const std::string saved_value = old_value ? old_value : "";
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    {
        PdfPrinterSetup setup;
        setup.print_helper = PSTR_PRINT_HELPER;
        setup.converter = PSTR_PDF_CONVERTER;
        std::error_code error;
        const std::unique_ptr<PdfPrinter> printer = PdfPrinter::Create(setup, error);
        ASSERT_TRUE(printer) << error.message();
        const PdfItemResult result = SaveItemAsPdf(*printer, message, data_home / "item.pdf");
        EXPECT_TRUE(result.Saved()) << result.reason;
    }  // the save ends: the helper ends with its printer
    if (old_value) {
        ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    std::ifstream in(recent, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), users_list);
}

}  // namespace
}  // namespace pst

/*
 * Checks the HTML report of the item list: item types taken from row kind codes, escaping and
 * UTF-8 output, only filtered rows in their shown order, and how the file is named and written.
 * MakeRow builds rows and StoreOf fills an ItemRowStore with them. The written file is then read
 * raw, linted with xmllint and parsed by a Python HTML parser, so the texts are checked as a
 * separate parser reads them.
 */
#include "app/logic/item_list_report.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/run_program.h"

namespace pst {
namespace {

namespace col = item_list_column;

// The cells are sized to the column count so every column index is valid. The icon image is what
// the kind code comes from, and the attachment image is set only when asked. Date and status are
// fixed texts.
ItemRow MakeRow(int icon, bool attachment, const std::string& from, const std::string& subject) {
    ItemRow row;
    row.cells.resize(std::size(kItemListColumns));
    row.cells[col::kIcon].image = icon;
    if (attachment) row.cells[col::kAttachment].image = item_image::kAttachment;
    row.cells[col::kFrom].SetText(from);
    row.cells[col::kSubject].SetText(subject);
    row.cells[col::kDateTime].SetText("Tue 03/15/2011 02:05 PM");
    row.cells[col::kLostDeleted].SetText("Lost/Deleted");
    return row;
}

ItemRowStore StoreOf(std::initializer_list<ItemRow> rows) {
    ItemRowStore store;
    for (const ItemRow& row : rows) store.Add(row);
    return store;
}

// Reads the file in binary mode so bytes come back unchanged. A file that cannot be opened gives
// an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cell texts of the report as Python's HTML parser reads them, one line
// per cell, rows separated by "--".
std::string CellsReadBack(const std::filesystem::path& file) {
    // The script collects the text inside td and th cells with character references decoded. It
    // writes a non-breaking space as "(nbsp)" and adds "--" after each row.
    const char* script = R"(
import sys, html.parser
class P(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True); self.cell=None; self.out=[]
    def handle_starttag(self, tag, attrs):
        if tag in ('td','th'): self.cell=''
    def handle_endtag(self, tag):
        if tag in ('td','th'): self.out.append(self.cell.replace('\xa0','(nbsp)')); self.cell=None
        if tag == 'tr': self.out.append('--')
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p=P(); p.feed(open(sys.argv[1], encoding='utf-8').read()); print('\n'.join(p.out))
)";
    // This depends on python3 at /usr/bin/python3. A non-zero exit fails the test and prints the
    // error output.
    const testing::ProgramRun run = testing::RunProgram({"/usr/bin/python3", "-c", script, file.string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.out;
}

TEST(ItemListReport, ItemTypesFollowTheKindCodes) {
    // Codes 0, 1 and 12 give Email, 8 Journal, 9 Task, 10 Calendar, and 11 and 13 Contact.
    const std::pair<int, const char*> cases[] = {{0, "Email"},     {1, "Email"},    {8, "Journal"},
                                                 {9, "Task"},      {10, "Calendar"}, {11, "Contact"},
                                                 {12, "Email"},    {13, "Contact"}};
    for (const auto& [image, type] : cases) {
        EXPECT_EQ(ReportItemType(RowKindCode(MakeRow(image, false, "", ""))), type) << image;
    }
}

TEST(ItemListReport, IsAValidUtf8DocumentWithEveryTextEscaped) {
    testing::ScratchFolder folder;
    const ItemRow hostile = MakeRow(9, true, "\"Ann\" <ann@example.com>", "<script>alert(1)</script> & Grüße");
    const ItemRow plain = MakeRow(0, false, "", "Subject");
    // The title also contains "&" and "<", so it must be escaped like the cells.
    const ReportWriteResult result = WriteItemListReport(folder.Path(), "Inbox & <Co>", StoreOf({hostile, plain}));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.path, folder.Path() / "PelgravDravelReport.html");
    const std::string html = ReadFile(result.path);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    // No literal script tag may appear in the raw file, which shows the subject's markup was
    // escaped.
    EXPECT_EQ(html.find("<script>"), std::string::npos);

    // An independent parser reads the document without a complaint...
    const testing::ProgramRun lint = testing::RunProgram({"xmllint", "--html", "--noout", result.path.string()});
    // Exit code 0 and an empty error output mean xmllint found nothing to warn about. The
    // read-back then expects the header row, serial numbers from 1, "Yes" for an attachment, and a
    // non-breaking space in empty cells.
    EXPECT_EQ(lint.exit_code, 0);
    EXPECT_EQ(lint.err, "");
    // ...and reads back the texts as they were.
    EXPECT_EQ(CellsReadBack(result.path),
              "S.No\nItem Type\nAttachment\nFrom\nSubject\nDate/Time\nStat\n--\n"
              "1\nTask\nYes\n\"Ann\" <ann@example.com>\n<script>alert(1)</script> & Grüße\n"
              "Tue 03/15/2011 02:05 PM\nLost/Deleted\n--\n"
              "2\nEmail\n(nbsp)\n(nbsp)\nSubject\nTue 03/15/2011 02:05 PM\nLost/Deleted\n--\n");
}

TEST(ItemListReport, ListsTheRowsShownInTheOrderShown) {
    ItemRowStore store = StoreOf({MakeRow(0, false, "carol", "Zeta"), MakeRow(10, true, "bob", "alpha"),
                                  MakeRow(0, false, "dave", "Omega"), MakeRow(8, false, "alice", "Beta")});
    // The filter matches "A" inside the From text regardless of case, so only bob's "alpha" row
    // drops out.
    store.SetFilter(col::kFrom, "A");  // carol, dave, alice
    // Sorting on Subject with false gives Zeta, Omega, Beta, the reverse alphabetical order the
    // checks below expect.
    store.SetSort(col::kSubject, false);
    const std::string html = MakeItemListReport("Inbox", store);
    const std::size_t zeta = html.find("<td>Zeta</td>");
    const std::size_t omega = html.find("<td>Omega</td>");
    const std::size_t beta = html.find("<td>Beta</td>");
    ASSERT_NE(beta, std::string::npos);
    EXPECT_LT(zeta, omega);
    EXPECT_LT(omega, beta);
    EXPECT_EQ(html.find("alpha"), std::string::npos);
    // alice's row is third in the shown order, and its serial number follows that order, with kind
    // code 8 giving Journal.
    EXPECT_NE(html.find("<tr><td>3</td>\n<td>Journal</td>"), std::string::npos);
}

TEST(ItemListReport, TakesTheFirstFreeNameAndNeverOverwrites) {
    testing::ScratchFolder folder;
    folder.Write("PelgravDravelReport.html", {'x'});
    // The base name and "(0)" are taken by real files with known contents.
    folder.Write("PelgravDravelReport(0).html", {'y'});
    // A link by the next name is not followed: that name counts as taken.
    std::filesystem::create_symlink(folder.Path() / "elsewhere.html", folder.Path() / "PelgravDravelReport(1).html");
    const ItemRow row = MakeRow(0, false, "a", "b");
    const ReportWriteResult result = WriteItemListReport(folder.Path(), "Inbox", StoreOf({row}));
    ASSERT_TRUE(result.ok) << result.error;
    // The base name, "(0)" and the link "(1)" are all taken, so "(2)" is the first free name.
    EXPECT_EQ(result.path.filename(), "PelgravDravelReport(2).html");
    EXPECT_EQ(ReadFile(folder.Path() / "PelgravDravelReport.html"), "x");
    EXPECT_EQ(ReadFile(folder.Path() / "PelgravDravelReport(0).html"), "y");
    // The link's target must not appear, which shows nothing was written through the link.
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "elsewhere.html"));
}

TEST(ItemListReport, AFolderThatCannotBeWrittenReportsWhy) {
    const ItemRow row = MakeRow(0, false, "a", "b");
    // A path below a missing folder must give ok false and a non-empty error text.
    const ReportWriteResult result = WriteItemListReport("/nonexistent-folder/below", "Inbox", StoreOf({row}));
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

}  // namespace
}  // namespace pst

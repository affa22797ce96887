/*
 * The item list's HTML report is built in memory from the store's shown rows and then written
 * through a destination folder under the first name not already taken. Each row takes its type
 * from the icon cell's image, an attachment mark from the attachment cell, and four text cells. A
 * missing cell, or one holding an image instead of text, shows as empty.
 */
#include "app/logic/item_list_report.h"

#include <cstdio>

#include "platform/destination_folder.h"
#include "platform/html_escape.h"

namespace pst {
namespace {

// Each name is tried once; a folder holding this many reports already is
// not searched further.
constexpr int kMaxNumberedNames = 100000;

std::string ReportCell(const std::string& text) {
    // An empty text becomes a non-breaking space instead of an empty cell. Any other text is
    // escaped before it is put into the cell.
    return text.empty() ? "<td>&nbsp;</td>\n" : "<td>" + EscapeHtml(text) + "</td>\n";
}

const std::string& Text(const ItemRow& row, std::size_t column) {
    // The static empty string lets Text return a reference even for cells that are missing or not
    // text.
    static const std::string none;
    const ItemCell* cell = row.Cell(column);
    return cell != nullptr && cell->kind == ItemCell::Kind::kText ? cell->text : none;
}

}  // namespace

std::string ReportItemType(int kind_code) {
    switch (kind_code) {
    case 8: return "Journal";
    case 9: return "Task";
    case 10: return "Calendar";
    case 11:
    case 13: return "Contact";
    default: return "Email";
    }
}

int RowKindCode(const ItemRow& row) {
    const ItemCell* icon = row.Cell(item_list_column::kIcon);
    if (icon == nullptr) return 0;
    // Images outside 8 to 13 give 0, which ReportItemType shows as "Email". For example, image 11
    // gives 11, which is shown as "Contact".
    return icon->image >= 8 && icon->image <= 13 ? icon->image : 0;
}

namespace {

std::string ItemListReportHead(std::string_view title) {
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeHtml(title) +
           "</title>\n</head>\n<body>\n<table border=\"1\">\n<tr>\n<th>S.No</th>\n<th>Item Type</th>\n"
           "<th>Attachment</th>\n<th>From</th>\n<th>Subject</th>\n<th>Date/Time</th>\n<th>Stat</th>\n</tr>\n";
}

constexpr const char* kItemListReportTail = "</table>\n</body>\n</html>\n";

void AppendItemListReportRow(std::string& html, std::size_t number, const ItemRow& row) {
    namespace col = item_list_column;
    html += "<tr><td>" + std::to_string(number) + "</td>\n";
    html += ReportCell(ReportItemType(RowKindCode(row)));
    const ItemCell* attachment = row.Cell(col::kAttachment);
    // A cell showing the attachment image reads "Yes"; otherwise the cell's own text is used, if
    // it has any.
    html += ReportCell(attachment != nullptr && attachment->image == item_image::kAttachment ? std::string("Yes")
                                                                                            : Text(row, col::kAttachment));
    // These columns are written in the same order as the header's From, Subject, Date/Time and
    // Stat.
    for (std::size_t column : {col::kFrom, col::kSubject, col::kDateTime, col::kLostDeleted}) {
        html += ReportCell(Text(row, column));
    }
    html += "</tr>\n";
}

// Writes a whole report document into the folder.
ReportWriteResult WriteItemListReportDocument(const std::filesystem::path& folder, const std::string& html) {
    ReportWriteResult result;
    std::error_code error;
    // If the folder cannot be opened, the write ends with that error's message before any name is
    // tried.
    const auto destination = DestinationFolder::Open(folder, error, false);
    if (!destination) {
        result.error = error.message();
        return result;
    }
    // n = -1 stands for the plain name and 0, 1, ... for the numbered ones, so at most
    // kMaxNumberedNames + 1 names are tried.
    for (int n = -1; n < kMaxNumberedNames; ++n) {
        std::string name = kReportFileName;
        if (n >= 0) {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, kReportNumberedName, n);
            name = buffer;
        }
        // The report has its name only once it is whole, and never takes
        // the name of a file (or link) that is there.
        auto file = destination->BeginFile(name, error);
        if (file && file->Write(html, error) && file->Publish(false, error)) {
            result.ok = true;
            result.path = folder / name;
            return result;
        }
        // Only a name that is already taken moves on to the next one. Any other failure, whether
        // in BeginFile, Write or Publish, stops the write with its message.
        if (error == std::errc::file_exists) continue;
        result.error = error.message();
        return result;
    }
    // Every name up to the limit was taken.
    result.error = "too many reports in the folder";
    return result;
}

}  // namespace

std::string MakeItemListReport(std::string_view title, const ItemRowStore& store) {
    // One row at a time is read back from the store's compact records.
    std::string html = ItemListReportHead(title);
    // Rows are numbered from 1 in shown order. Each compact record is expanded into an ItemRow
    // only while its table row is appended.
    for (std::size_t i = 0; i < store.ShownCount(); ++i) AppendItemListReportRow(html, i + 1, store.Shown(i).ToItemRow());
    return html + kItemListReportTail;
}

ReportWriteResult WriteItemListReport(const std::filesystem::path& folder, std::string_view title,
                                      const ItemRowStore& store) {
    return WriteItemListReportDocument(folder, MakeItemListReport(title, store));
}

}  // namespace pst

// The HTML report of the item list ("Save list information to HTML file"):
// one table row per shown row with its number, item type, attachment mark,
// sender, subject, date and status. The report is a whole UTF-8 document
// with its charset declared, and every text from the file is escaped.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "app/logic/item_row_store.h"
#include "platform/item_list_sink.h"

namespace pst {

inline constexpr const char* kReportFileName = "PelgravDravelReport.html";
// Names tried after kReportFileName, with n = 0, 1, 2, ...
inline constexpr const char* kReportNumberedName = "PelgravDravelReport(%d).html";

// The "Item Type" of a row's kind code: 8 "Journal", 9 "Task", 10
// "Calendar", 11 and 13 "Contact", anything else "Email".
std::string ReportItemType(int kind_code);
// The kind code a row's "Icon" cell stands for (its image: the kind codes 8
// to 13 are images of their own; mail shows its read state instead).
int RowKindCode(const ItemRow& row);

// The report document of the rows a store shows, in the order shown, under
// a title.
std::string MakeItemListReport(std::string_view title, const ItemRowStore& store);

struct ReportWriteResult {
    bool ok = false;
    std::filesystem::path path;  // the file written
    std::string error;           // why it was not written
};

// Writes the report into the folder under the first free name (a new file
// is created exclusively; an existing file is never overwritten).
ReportWriteResult WriteItemListReport(const std::filesystem::path& folder, std::string_view title,
                                      const ItemRowStore& store);

}  // namespace pst

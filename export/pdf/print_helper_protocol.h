// The lines the PDF output and the print helper program exchange.
//
// The helper reads one request per line on its standard input and answers
// each with one line on its standard output, in order:
//
//   print MESSAGE_FILE PRINT_FILE      print the item's MHTML file to the print file
//   printed                            done: the print file is complete
//   failed REASON                      not printed; REASON is one line of text
//
// The two paths are written with every byte below 0x21, 0x7F and "%" as
// "%XX" (two upper-case hex digits), so that no path can end the line or
// split the fields.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pst {

struct PrintJobRequest {
    std::filesystem::path message_file;
    std::filesystem::path print_file;
};

struct PrintJobAnswer {
    bool printed = false;
    std::string reason;  // why not, when not printed
};

std::string FormatPrintJobRequest(const PrintJobRequest& request);
// nullopt for a line that is no well-formed request (or names an empty path).
std::optional<PrintJobRequest> ParsePrintJobRequest(std::string_view line);

// Control characters of the reason are written as blanks.
std::string FormatPrintJobAnswer(const PrintJobAnswer& answer);
std::optional<PrintJobAnswer> ParsePrintJobAnswer(std::string_view line);

}  // namespace pst

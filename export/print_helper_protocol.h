// The lines the PDF output exchanges with its two helper programs, the
// print helper and the PDF converter serving a save.
//
// Each helper reads one request per line on its standard input and answers
// each with one line on its standard output, in order:
//
//   print MESSAGE_FILE PRINT_FILE      print the item's MHTML file to the print file
//   printed                            done: the print file is complete
//   convert ARGUMENT_FILE PRINT_FILE   convert the print file with the argument
//                                      file's Ghostscript settings (output file included)
//   converted                          done: the output file is complete
//   failed REASON                      not done; REASON is one line of text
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

struct ConvertJobRequest {
    std::filesystem::path argument_file;
    std::filesystem::path print_file;
};

std::string FormatPrintJobRequest(const PrintJobRequest& request);
// nullopt for a line that is no well-formed request (or names an empty path).
std::optional<PrintJobRequest> ParsePrintJobRequest(std::string_view line);

// Control characters of the reason are written as blanks.
std::string FormatPrintJobAnswer(const PrintJobAnswer& answer);
std::optional<PrintJobAnswer> ParsePrintJobAnswer(std::string_view line);

std::string FormatConvertJobRequest(const ConvertJobRequest& request);
std::optional<ConvertJobRequest> ParseConvertJobRequest(std::string_view line);
// The converter's answers: "converted" or "failed REASON" (as PrintJobAnswer).
std::string FormatConvertJobAnswer(const PrintJobAnswer& answer);
std::optional<PrintJobAnswer> ParseConvertJobAnswer(std::string_view line);

}  // namespace pst

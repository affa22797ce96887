// Saved messages read back with Python's email package part by part
// (tests/tools/mime_parts_check.py), and the check that a signed entity's
// bytes reached an output unchanged.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/report_attachments.h"
#include "support/run_program.h"

namespace pst::testing {

// One message as mime_parts_check.py prints it.
struct CheckedMessage {
    std::vector<std::string> parts;  // "type|disposition|defects"
    std::string html;                // the text of its HTML body parts
    // Its From, Date, To, Cc and Bcc fields as the reader gives them (empty
    // when missing), and its attachments (iter_attachments).
    std::string from, date, to, cc, bcc;
    std::size_t attachments = 0;
    std::string file;  // the file it was read from
};

struct CheckedFiles {
    int exit_code = -1;
    std::string output;
    std::map<std::string, std::vector<CheckedMessage>> by_subject;
};

// Lines joined, each ended by a line break.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// Runs the check over files (EML files, or MBOX files by their name).
inline CheckedFiles CheckMimeParts(const std::vector<std::filesystem::path>& files) {
    std::vector<std::string> args{"/usr/bin/python3", PSTR_TEST_TOOLS_DIR "/mime_parts_check.py"};
    for (const std::filesystem::path& file : files) args.push_back(file.string());
    const ProgramRun run = RunProgram(args);
    CheckedFiles checked;
    checked.exit_code = run.exit_code;
    checked.output = run.out + run.err;
    std::istringstream in(run.out);
    CheckedMessage* current = nullptr;
    std::string file;
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        const std::string kind = line.substr(0, tab);
        const std::string rest = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        if (kind == "FILE") {
            file = rest;
        } else if (kind == "MESSAGE") {
            auto& list = checked.by_subject[rest];
            list.emplace_back();
            current = &list.back();
            current->file = file;
        } else if (current != nullptr && kind == "FIELDS") {
            std::vector<std::string> fields;
            std::istringstream row(rest);
            for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
            fields.resize(6);
            current->from = fields[0];
            current->date = fields[1];
            current->to = fields[2];
            current->cc = fields[3];
            current->bcc = fields[4];
            current->attachments = static_cast<std::size_t>(std::strtoul(fields[5].c_str(), nullptr, 10));
        } else if (current != nullptr && kind == "PART") {
            std::string part = rest;
            std::replace(part.begin(), part.end(), '\t', '|');
            current->parts.push_back(part);
        } else if (current != nullptr && kind == "HTML") {
            current->html += rest + "\n";
        }
    }
    return checked;
}

// Whether a message's text holds the signed entity's first part exactly as
// it was signed (line breaks as CR LF; an MBOX message's quoted "From "
// lines unquoted, as mboxrd readers do).
inline bool HoldsSignedBytes(const std::string& message, bool mbox) {
    std::string crlf;
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (mbox && (i == 0 || message[i - 1] == '\n') && message[i] == '>') {
            const std::size_t from = message.find_first_not_of('>', i);
            if (from != std::string::npos && message.compare(from, 5, "From ") == 0) continue;
        }
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) crlf += '\r';
        crlf += message[i];
    }
    return crlf.find("\r\n------=_signed_42\r\n" + kSignedFirstPart + "------=_signed_42\r\n") !=
           std::string::npos;
}


// The parts of the mail of WriteReportStore as the check prints them.
inline constexpr const char* kReportMessageParts =
    "multipart/mixed|None|\n"
    "text/plain|None|\n"
    "message/delivery-status|attachment|\n"
    "text/plain|None|\n"
    "text/plain|None|\n"
    "message/disposition-notification|attachment|\n"
    "text/plain|None|\n"
    "multipart/signed|attachment|\n"
    "text/plain|None|\n"
    "application/pkcs7-signature|attachment|\n";

}  // namespace pst::testing

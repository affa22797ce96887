// The print helper's and the PDF converter's request and answer lines over
// any bytes.
//
// Input: one line as it is, read both as a request and as an answer. A line
// that reads as either must read the same after being written again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "export/print_helper_protocol.h"
#include "fuzz/harness/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    if (const auto request = pst::ParsePrintJobRequest(line)) {
        const std::string written = pst::FormatPrintJobRequest(*request);
        if (written.find('\n') != std::string::npos) std::abort();
        const auto again = pst::ParsePrintJobRequest(written);
        if (!again || again->message_file != request->message_file || again->print_file != request->print_file) {
            std::abort();
        }
    }
    if (const auto answer = pst::ParsePrintJobAnswer(line)) {
        const auto again = pst::ParsePrintJobAnswer(pst::FormatPrintJobAnswer(*answer));
        if (!again || again->printed != answer->printed || (!answer->printed && again->reason != answer->reason)) {
            std::abort();
        }
    }
    if (const auto request = pst::ParseConvertJobRequest(line)) {
        const auto again = pst::ParseConvertJobRequest(pst::FormatConvertJobRequest(*request));
        if (!again || again->argument_file != request->argument_file || again->print_file != request->print_file) {
            std::abort();
        }
    }
    if (const auto answer = pst::ParseConvertJobAnswer(line)) {
        const auto again = pst::ParseConvertJobAnswer(pst::FormatConvertJobAnswer(*answer));
        if (!again || again->printed != answer->printed || (!answer->printed && again->reason != answer->reason)) {
            std::abort();
        }
    }
    return 0;
}

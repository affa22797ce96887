// PDF saving speed: items of a sample file saved as PDF through the whole
// chain (print helper on a virtual display, converter, Ghostscript); reports
// items per second. The items are the message files scan_dump opens from the
// sample file, taken in turn until ITEMS PDFs are made.
//
//   build/bench/bench_pdf_output [ITEMS] [FIXTURE]    (300, unicode-enron.pst)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/pdf_item_output.h"
#include "export/pdf_printer.h"
#include "platform/work_folder.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/virtual_display.h"

int main(int argc, char** argv) {
    // The print helper needs a display: a virtual one of our own.
    const pid_t server = pst::testing::StartVirtualDisplay();
    if (server <= 0) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    const int items = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string fixture = argc > 2 ? argv[2] : "unicode-enron.pst";
    std::error_code error;
    auto folder = pst::WorkFolder::Create({}, error);
    if (!folder) {
        std::fprintf(stderr, "no work folder: %s\n", error.message().c_str());
        return 1;
    }
    const std::filesystem::path messages = folder->Path() / "messages";
    const pst::testing::ProgramRun opened = pst::testing::RunProgram(
        {PSTR_SCAN_DUMP, "--open", messages.string(), pst::testing::FixturePath(fixture).string()});
    std::vector<std::filesystem::path> files;
    for (int n = 1;; ++n) {
        const std::filesystem::path file = messages / (std::to_string(n) + ".eml");
        if (!std::filesystem::exists(file)) break;
        files.push_back(file);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no items opened from %s\n%s", fixture.c_str(), opened.err.c_str());
        return 1;
    }

    pst::PdfPrinterSetup setup;
    setup.print_helper = PSTR_PRINT_HELPER;
    setup.converter = PSTR_PDF_CONVERTER;
    auto printer = pst::PdfPrinter::Create(setup, error);
    if (!printer) {
        std::fprintf(stderr, "no printer folder: %s\n", error.message().c_str());
        return 1;
    }
    const std::filesystem::path output = folder->Path() / "pdf";
    std::filesystem::create_directory(output);
    int saved = 0, failed = 0;
    std::uintmax_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < items; ++i) {
        const std::filesystem::path pdf = output / (std::to_string(i + 1) + ".pdf");
        const pst::PdfItemResult result = pst::SaveItemAsPdf(*printer, files[i % files.size()], pdf);
        if (result.Saved()) {
            ++saved;
            bytes += std::filesystem::file_size(pdf, error);
            std::filesystem::remove(pdf, error);
        } else {
            ++failed;
            std::fprintf(stderr, "item %d: %s\n", i + 1, result.reason.c_str());
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %d PDFs saved, %d failed, %.1f s, %.2f items/s, %.1f KB per PDF\n", fixture.c_str(), saved,
                failed, seconds, saved / seconds, saved ? bytes / 1024.0 / saved : 0.0);
    printer.reset();
    pst::testing::StopVirtualDisplay(server);
    return failed == 0 ? 0 : 1;
}

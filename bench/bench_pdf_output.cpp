// PDF saving speed: items of a sample file saved as PDF through the whole
// chain (print helper on a virtual display, converter, Ghostscript), handed
// over as a save does (the next item printed while the one before is
// converted); reports items per second. The items are the message files scan_dump opens from the
// sample file, taken in turn until ITEMS PDFs are made.
//
// The save's caller works while the helpers do (the window runs its events
// there): the longest gap between two calls of its work is printed too.
//
// Then the two steps are timed apart over the first STAGE_ITEMS files: the
// print helper and the converter (their start, then each job), each as wall
// time and as the processor time of the programs (user and system), which a
// busy machine disturbs far less. Both keep running between jobs, so their
// processor time is read from /proc for every process of their process
// groups (the print helper with WebKit's web and network processes, the
// converter with its Ghostscript).
//
//   build/bench/bench_pdf_output [ITEMS] [FIXTURE] [STAGE_ITEMS]
//                                (300, unicode-enron.pst, 20)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/pdf/pdf_item_output.h"
#include "export/pdf/pdf_printer.h"
#include "platform/child_process.h"
#include "platform/work_folder.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/virtual_display.h"

namespace {

// The processor seconds (user and system) of the finished children so far.
double ChildrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The processor seconds (user and system, with their collected children) of
// the running processes of a process group.
double GroupCpuSeconds(pid_t group) {
    if (group <= 0) return 0;
    double ticks = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> values;  // from field 3 (state) on
        while (values.size() < 15 && fields >> field) values.push_back(field);
        if (values.size() < 15 || std::stol(values[2]) != group) continue;
        for (int i = 11; i <= 14; ++i) ticks += std::stod(values[i]);  // utime stime cutime cstime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The items whose outcome is not taken yet, as in a save.
constexpr std::size_t kItemsHandedOver = 3;

struct StageTimes {
    double wall = 0, cpu = 0;
    int failed = 0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One job through one of the printer's serving helpers, started when none
// runs; job makes the request.
template <typename Job>
void TimeServedJob(StageTimes& times, pst::PrintHelperSession& session, Job job) {
    const double cpu_before = GroupCpuSeconds(session.HelperPid());
    const auto start = std::chrono::steady_clock::now();
    const pst::PrintJobResult result = job();
    times.wall += SecondsSince(start);
    if (result.outcome != pst::PrintJobOutcome::kPrinted) ++times.failed;
    times.cpu += GroupCpuSeconds(session.HelperPid()) - cpu_before;
}

void TimePrintJob(StageTimes& times, pst::PdfPrinter& printer, const std::filesystem::path& message,
                  const std::filesystem::path& printed) {
    TimeServedJob(times, printer.PrintHelper(), [&] {
        return printer.PrintHelper().Print(printer.Setup().print_helper, message, printed, std::chrono::seconds(120));
    });
}

void TimeConvertJob(StageTimes& times, pst::PdfPrinter& printer, const std::filesystem::path& printed) {
    TimeServedJob(times, printer.Converter(), [&] {
        return printer.Converter().Convert(printer.Setup().converter, printer.GetGsArgumentFilePath(), printed,
                                           std::chrono::seconds(120));
    });
}

// The print helper and the converter timed apart over the first files.
void TimeStages(pst::PdfPrinter& printer, const std::vector<std::filesystem::path>& files, int count) {
    StageTimes start, helper, converter;
    const std::filesystem::path printed = printer.Folder() / "stage.print";
    // The helpers' start with their first job, then the jobs of running helpers.
    printer.PrintHelper().End();
    printer.Converter().End();
    TimePrintJob(start, printer, files[0], printed);
    if (printer.PreparePdfOutput() && printer.ArmPdfPrinting()) TimeConvertJob(start, printer, printed);
    int done = 0;
    for (; done < count && done < static_cast<int>(files.size()); ++done) {
        if (!printer.PreparePdfOutput() || !printer.ArmPdfPrinting()) {
            std::fprintf(stderr, "no PDF job: %s\n", printer.LastError().c_str());
            return;
        }
        TimePrintJob(helper, printer, files[done], printed);
        TimeConvertJob(converter, printer, printed);
        std::error_code error;
        std::filesystem::remove(printer.OutputFile(), error);
    }
    if (done == 0) return;
    std::printf("print helper and converter start with their first job: %.2f s (%.2f s processor, %d failed)\n",
                start.wall,
                start.cpu, start.failed);
    std::printf("per item over %d items: print helper %.3f s (%.3f s processor, %d failed), "
                "converter and Ghostscript %.3f s (%.3f s processor, %d failed)\n",
                done, helper.wall / done, helper.cpu / done, helper.failed, converter.wall / done,
                converter.cpu / done, converter.failed);
}

}  // namespace

int main(int argc, char** argv) {
    // The print helper needs a display: a virtual one of our own.
    const pid_t server = pst::testing::StartVirtualDisplay();
    if (server <= 0) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    const int items = argc > 1 ? std::atoi(argv[1]) : 300;
    const std::string fixture = argc > 2 ? argv[2] : "unicode-enron.pst";
    const int stage_items = argc > 3 ? std::atoi(argv[3]) : 20;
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
    const double children_cpu_before = ChildrenCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    // As a save hands them over: the items go through the queue, with the
    // outcomes taken in turn while a few items are in the helpers' hands.
    std::chrono::steady_clock::duration longest_gap{};
    {
        pst::PdfTimeLimits limits;
        auto last_call = std::chrono::steady_clock::now();
        limits.while_waiting = [&] {
            const auto now = std::chrono::steady_clock::now();
            longest_gap = std::max(longest_gap, now - last_call);
            last_call = now;
        };
        pst::PdfItemQueue queue(*printer, limits);
        int taken = 0;
        const auto take_oldest = [&] {
            const std::filesystem::path pdf = output / (std::to_string(++taken) + ".pdf");
            const pst::PdfItemResult result = queue.TakeOldest();
            if (result.Saved()) {
                ++saved;
                bytes += std::filesystem::file_size(pdf, error);
                std::filesystem::remove(pdf, error);
            } else {
                ++failed;
                std::fprintf(stderr, "item %d: %s\n", taken, result.reason.c_str());
            }
        };
        for (int i = 0; i < items; ++i) {
            if (queue.Waiting() >= kItemsHandedOver) take_oldest();
            queue.Add(files[i % files.size()], output / (std::to_string(i + 1) + ".pdf"));
        }
        while (queue.Waiting() > 0) take_oldest();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The helpers that served the run are still running: their groups' time
    // counts with the finished children's.
    const double cpu = GroupCpuSeconds(printer->PrintHelper().HelperPid()) +
                       GroupCpuSeconds(printer->Converter().HelperPid()) + ChildrenCpuSeconds() - children_cpu_before;
    std::printf("%s: %d PDFs saved, %d failed, %.1f s, %.2f items/s, %.2f s processor per item, %.1f KB per PDF\n",
                fixture.c_str(), saved, failed, seconds, saved / seconds, saved ? cpu / saved : 0.0,
                saved ? bytes / 1024.0 / saved : 0.0);
    std::printf("the caller's work while the helpers worked: longest gap %.0f ms\n",
                std::chrono::duration<double, std::milli>(longest_gap).count());
    TimeStages(*printer, files, stage_items);
    printer.reset();
    pst::testing::StopVirtualDisplay(server);
    return failed == 0 ? 0 : 1;
}

// The item grid with a large folder: 100,000 synthetic rows added as the
// listing adds them, shown, sorted by subject, by date and by sender, a
// filter typed, and each followed by a repaint of the control. Prints the
// time of each step, the memory the rows hold once added and the peak
// resident memory. The grid is a window: run it on a display (or under
// xvfb-run -a).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "app/item_grid.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// The process's resident memory now, in MB.
double ResidentMb() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

pst::ItemRow SyntheticRow(int n) {
    namespace col = pst::item_list_column;
    pst::ItemRow row;
    row.cells.resize(std::size(pst::kItemListColumns));
    // Subjects and senders in a scrambled order, dates over thirty years.
    const unsigned scrambled = static_cast<unsigned>(n) * 2654435761u;
    char date[64];
    std::snprintf(date, sizeof date, "Mon %02u/%02u/%04u %02u:%02u PM", scrambled % 12 + 1, (scrambled >> 4) % 28 + 1,
                  1995 + (scrambled >> 9) % 30, (scrambled >> 14) % 24, (scrambled >> 19) % 60);
    row.cells[col::kFrom].SetText("Sender " + std::to_string(scrambled % 5000) + " <s@example.com>");
    row.cells[col::kSubject].SetText("Subject " + std::to_string(scrambled % 100000));
    row.cells[col::kDateTime].SetText(date);
    row.cells[col::kLostDeleted].SetText(n % 10 == 0 ? "Lost/Deleted" : "Existing");
    row.cells[col::kFrom].text_color = n % 10 == 0 ? pst::kColorLostDeletedText : pst::kColorExistingText;
    row.cells[col::kIcon].image = n % 3 == 0 ? pst::item_image::kUnread : pst::item_image::kRead;
    row.cells[col::kNid].SetHiddenId(static_cast<std::uint64_t>(n) * 32 + 4);
    row.cells[col::kBidData].SetHiddenId(static_cast<std::uint64_t>(n) * 8);
    row.cells[col::kBidSub].SetHiddenId(0);
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    wxApp::SetInstance(new wxApp);
    int wx_argc = 1;
    char* wx_argv[] = {argv[0], nullptr};
    if (!wxEntryStart(wx_argc, wx_argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no display: run under xvfb-run -a\n");
        return 1;
    }
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1000, 700));
    auto* grid = new pst::ItemGrid(frame, wxID_ANY);
    frame->Show();
    wxYield();

    auto step = [&](const char* what, auto&& action) {
        const Clock::time_point start = Clock::now();
        action();
        grid->Refresh();
        grid->Update();
        wxYield();
        std::printf("%-40s %10.1f ms\n", what, Milliseconds(start));
        std::fflush(stdout);
    };
    std::printf("item grid, %d rows\n", rows);
    const double before_fill = ResidentMb();
    step("fill (as the listing adds rows)", [&] {
        for (int n = 0; n < rows; ++n) grid->Sink().AddRow(SyntheticRow(n), n % 100 == 0);
    });
    std::printf("%-40s %10.1f MB\n", "resident memory the rows added", ResidentMb() - before_fill);
    step("show the listing result", [&] { grid->ShowStore(); });
    step("sort by subject", [&] { grid->SortBy(pst::item_list_column::kSubject); });
    step("sort by subject, reversed", [&] { grid->SortBy(pst::item_list_column::kSubject); });
    step("sort by date", [&] { grid->SortBy(pst::item_list_column::kDateTime); });
    step("sort by sender", [&] { grid->SortBy(pst::item_list_column::kFrom); });
    step("filter the senders by \"sender 12\"", [&] { grid->SetFilter(pst::item_list_column::kFrom, "sender 12"); });
    step("clear the filter", [&] { grid->SetFilter(pst::item_list_column::kFrom, ""); });
    step("select the last row", [&] { grid->SelectPosition(static_cast<std::size_t>(rows - 1)); });
    step("remove every row", [&] { grid->RemoveAllRows(); });
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%-40s %10.1f MB\n", "peak resident memory", static_cast<double>(usage.ru_maxrss) / 1024.0);
    // The process ends here: the toolkit's own teardown under a virtual
    // display can wait for the display server, and there is nothing to keep.
    std::fflush(stdout);
    std::_Exit(0);
}

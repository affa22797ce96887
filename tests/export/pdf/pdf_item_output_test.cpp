#include "support/pdf_save_driver.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <iterator>
#include <thread>

#include "export/pdf/pdf_printer.h"
#include "support/run_program.h"

namespace pst {
namespace {

// A one-page PostScript document that a fake print helper hands over.
constexpr const char* kPostScript =
    "%!PS-Adobe-3.0\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (Hello PDF world) show\nshowpage\n";

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The real converter and Ghostscript behind fake print helpers (small
// scripts), so that every failure of the chain can be staged.
class PdfItemOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        PdfPrinterSetup setup;
        setup.converter = PSTR_PDF_CONVERTER;
        std::error_code error;
        printer_ = PdfPrinter::Create(setup, error);
        ASSERT_TRUE(printer_) << error.message();
        scripts_ = printer_->Folder() / "scripts";
        std::filesystem::create_directory(scripts_);
        std::ofstream(scripts_ / "page.ps") << kPostScript;
        mht_ = scripts_ / "item.mht";
        std::ofstream(mht_) << "Subject: x\r\n\r\nbody\r\n";
        UseHelper(ServingEachJob("cp '" + (scripts_ / "page.ps").string() + "' \"$o\" && echo printed"));
    }
    // A fake print helper's script: job runs for each request line, with the
    // message file in $m and the print file in $o (the tests' paths need no
    // unescaping).
    static std::string ServingEachJob(const std::string& job) {
        return "while read -r verb m o; do " + job + "; done";
    }
    std::filesystem::path Script(const std::string& name, const std::string& body) {
        const std::filesystem::path path = scripts_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    void UseHelper(const std::string& body) { PrinterSetup().print_helper = Script("helper", body); }
    void UseConverter(const std::string& body) { PrinterSetup().converter = Script("converter", body); }
    PdfPrinterSetup& PrinterSetup() { return printer_->Setup(); }
    std::filesystem::path Target(const char* name) const { return scripts_ / name; }

    std::unique_ptr<PdfPrinter> printer_;
    std::filesystem::path scripts_;
    std::filesystem::path mht_;
};

TEST_F(PdfItemOutputTest, ConvertsThePostScriptAndLeavesNoJobFiles) {
    const PdfItemResult result = SaveItemAsPdf(*printer_, mht_, Target("1.pdf"));
    ASSERT_TRUE(result.Saved()) << result.reason;
    const testing::ProgramRun text = testing::RunProgram({"pdftotext", Target("1.pdf").string(), "-"});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_NE(text.out.find("Hello PDF world"), std::string::npos) << text.out;
    for (const auto& entry : std::filesystem::directory_iterator(printer_->Folder())) {
        EXPECT_EQ(entry.path().filename().string().rfind("job-", 0), std::string::npos) << entry.path();
    }
}

TEST_F(PdfItemOutputTest, APdfNeverReplacesOrFollowsWhatHasItsNameAndGetsTheOutputMode) {
    const std::filesystem::path victim = scripts_ / "victim";
    std::ofstream(victim) << "precious";
    std::filesystem::create_symlink(victim, Target("1.pdf"));
    std::ofstream(Target("2.pdf")) << "the user's own";
    for (const char* name : {"1.pdf", "2.pdf"}) {
        const PdfItemResult result = SaveItemAsPdf(*printer_, mht_, Target(name));
        EXPECT_EQ(result.outcome, PdfItemOutcome::kCannotWrite) << name;
    }
    EXPECT_EQ(ReadAll(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_symlink(Target("1.pdf")));
    EXPECT_EQ(ReadAll(Target("2.pdf")), "the user's own");
    const mode_t mask = ::umask(022);
    ASSERT_TRUE(SaveItemAsPdf(*printer_, mht_, Target("3.pdf")).Saved());
    EXPECT_EQ(std::filesystem::status(Target("3.pdf")).permissions(), std::filesystem::perms(0644));
    ::umask(mask);
}

// A print helper is started afresh after a bound of jobs. One that stays
// once its input closes is waited for until the save gives the wait up (the
// user closes the program), as when the printer ends: then it is ended, and
// the next job goes to a new helper.
TEST_F(PdfItemOutputTest, AHelperStartedAfreshThatStaysIsEndedWhenTheWaitIsGivenUp) {
    UseHelper("trap '' TERM HUP; " + ServingEachJob("echo printed") + "; while :; do sleep 1; done");
    int asked = 0;
    PrinterSetup().give_up_waits = [&asked] { return ++asked >= 3; };
    PrintHelperSession& session = printer_->PrintHelper();
    pid_t first = -1;
    for (std::size_t job = 0; job <= PrintHelperSession::kJobsPerHelper; ++job) {
        const PrintJobResult result =
            session.Print(PrinterSetup().print_helper, mht_, Target("job.ps"), std::chrono::minutes(10));
        ASSERT_EQ(result.outcome, PrintJobOutcome::kPrinted) << "job " << job << ": " << result.reason;
        if (job == 0) first = session.HelperPid();
    }
    EXPECT_GE(asked, 3) << "the wait for the helper was not given up";
    EXPECT_GT(first, 0);
    EXPECT_NE(session.HelperPid(), first);
    EXPECT_NE(::kill(first, 0), 0) << "the first helper still runs";
    PrinterSetup().give_up_waits = [] { return true; };
}

struct FailureCase {
    const char* name;
    const char* helper;     // script body; empty: the working fake
    const char* converter;  // script body; empty: the real converter
    PdfItemOutcome outcome;
    const char* reason_part;  // in the reason the save report shows
};

const FailureCase kFailures[] = {
    {"helper_ends_at_once", "echo no display >&2; exit 3", "", PdfItemOutcome::kHelperFailed, "exit status 3): no display"},
    {"helper_answers_failed", "while read -r line; do echo 'failed cannot render'; done", "",
     PdfItemOutcome::kHelperFailed, "failed: cannot render"},
    {"helper_answers_nonsense", "while read -r line; do echo 'done, I think'; done", "", PdfItemOutcome::kHelperFailed,
     "no answer of the protocol"},
    {"helper_writes_nothing", "while read -r line; do echo printed; done", "", PdfItemOutcome::kHelperFailed,
     "wrote nothing"},
    {"helper_hangs", "exec sleep 30", "", PdfItemOutcome::kTimedOut, "did not finish in time"},
    {"converter_fails", "", "echo bad PostScript >&2; exit 3", PdfItemOutcome::kConverterFailed, "bad PostScript"},
    {"converter_hangs", "", "sleep 30; exit 0", PdfItemOutcome::kTimedOut, "did not finish in time"},
    {"converter_answers_failed", "", "while read -r verb a p; do echo 'failed no pages'; done",
     PdfItemOutcome::kConverterFailed, "failed: no pages"},
    {"converter_leaves_no_pdf", "", "while read -r verb a p; do echo converted; done", PdfItemOutcome::kEmptyOutput,
     "No PDF"},
    {"converter_leaves_no_pdf_but_text", "",
     "while read -r verb a p; do sed -n 7p \"$a\" | sed 's/^-sOutputFile=//;s/\\r$//' | xargs -I{} sh -c 'echo junk > {}'; "
     "echo converted; done",
     PdfItemOutcome::kEmptyOutput, "not a PDF"},
};

class PdfItemFailures : public PdfItemOutputTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PdfItemFailures, CountsTheItemAsFailedAndWritesNothing) {
    const FailureCase& failure = GetParam();
    if (*failure.helper) UseHelper(failure.helper);
    if (*failure.converter) UseConverter(failure.converter);
    // A short limit for the program that hangs, the default for the other.
    PdfTimeLimits limits;
    if (failure.outcome == PdfItemOutcome::kTimedOut) {
        (*failure.helper ? limits.print_helper : limits.converter) = std::chrono::milliseconds(1000);
    }
    const PdfItemResult result = SaveItemAsPdf(*printer_, mht_, Target("1.pdf"), limits);
    EXPECT_EQ(result.outcome, failure.outcome) << result.reason;
    EXPECT_NE(result.reason.find(failure.reason_part), std::string::npos) << result.reason;
    EXPECT_FALSE(std::filesystem::exists(Target("1.pdf")));
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfItemFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// One print helper serves the items in turn: each PDF is its own item's.
// A job the helper answers "failed", a helper that dies during a job and a
// job that overruns its time cost that item only; the next items print
// (through a new helper when the old one is gone). A job the helper died
// during is tried once more, on a new helper. The helper ends with the
// printer.
struct JobSequenceCase {
    const char* name;
    const char* second_job;  // what the helper does for the second item; empty: prints it
    PdfItemOutcome second_outcome;
    bool one_helper;  // the first and the last item went through the same helper
    std::size_t jobs_taken;  // by the helpers, retries counted
};

const JobSequenceCase kJobSequences[] = {
    {"all_print", "", PdfItemOutcome::kSaved, true, 3},
    {"one_fails", "echo 'failed cannot render'; continue", PdfItemOutcome::kHelperFailed, true, 3},
    {"helper_dies", "kill -9 $$", PdfItemOutcome::kHelperFailed, false, 4},
    {"job_hangs", "sleep 300", PdfItemOutcome::kTimedOut, false, 3},
    // Ghostscript stops at an error in the print file; the next item is
    // converted by a new one.
    {"print_file_raises_an_error", "printf '%%!PS\\n1 0 div\\n' > \"$o\"; echo printed; continue",
     PdfItemOutcome::kConverterFailed, true, 3},
};

class PdfItemJobSequences : public PdfItemOutputTest, public ::testing::WithParamInterface<JobSequenceCase> {
protected:
    static constexpr const char* kItemNames[] = {"first", "second", "third"};

    std::filesystem::path Pids() const { return scripts_ / "pids"; }
    // The helpers that took a job, one line each.
    std::vector<pid_t> HelperPids() const {
        std::vector<pid_t> helpers;
        std::ifstream pid_lines(Pids());
        for (pid_t pid; pid_lines >> pid;) helpers.push_back(pid);
        return helpers;
    }
    // A shorter limit where a job hangs, else the default; still long enough
    // for the jobs that do not hang to print on a machine busy with other work.
    PdfTimeLimits ItemLimits() const {
        PdfTimeLimits limits;
        if (GetParam().second_outcome == PdfItemOutcome::kTimedOut) limits.print_helper = std::chrono::milliseconds(30000);
        return limits;
    }
    // The item's message file, whose subject the page shows.
    std::filesystem::path WriteItemMessage(const char* name) const {
        const std::filesystem::path mht = scripts_ / (std::string(name) + ".mht");
        std::ofstream(mht) << "Subject: " << name << "\r\n\r\nbody\r\n";
        return mht;
    }
    // The item ended as the case says; a PDF made shows its own item's name,
    // and a failed item left none.
    void ExpectItemOutcome(const char* name, const PdfItemResult& result) {
        const PdfItemOutcome expected =
            std::string(name) == "second" ? GetParam().second_outcome : PdfItemOutcome::kSaved;
        ASSERT_EQ(result.outcome, expected) << name << ": " << result.reason;
        if (!result.Saved()) {
            EXPECT_FALSE(std::filesystem::exists(Target(name))) << name;
            return;
        }
        const testing::ProgramRun text = testing::RunProgram({"pdftotext", Target(name).string(), "-"});
        EXPECT_EQ(text.out.substr(0, text.out.find_first_of("\n\f")), name);
    }
    // A helper whose page shows the message file's name; it notes its
    // process in pids and runs second_job for the item named "second".
    void UsePageNamingHelper(const std::string& second_job, const std::filesystem::path& pids) {
        UseHelper(ServingEachJob("echo $$ >> '" + pids.string() + "'; case \"$m\" in *second*) " + second_job +
                                 ";; esac; printf '%%!PS\\n/Helvetica findfont 24 scalefont setfont\\n"
                                 "72 700 moveto (%s) show\\nshowpage\\n' \"$(basename \"$m\" .mht)\" > \"$o\" && echo printed"));
    }
};

TEST_P(PdfItemJobSequences, EachItemGetsItsOwnPdfAndAFailureCostsOnlyItsItem) {
    const JobSequenceCase& sequence = GetParam();
    UsePageNamingHelper(sequence.second_job, Pids());
    std::vector<pid_t> converters;  // serving each item
    for (const char* name : kItemNames) {
        const PdfItemResult result = SaveItemAsPdf(*printer_, WriteItemMessage(name), Target(name), ItemLimits());
        converters.push_back(printer_->Converter().HelperPid());
        ExpectItemOutcome(name, result);
        if (HasFatalFailure()) return;
    }
    const std::vector<pid_t> helpers = HelperPids();
    ASSERT_EQ(helpers.size(), sequence.jobs_taken);
    // One converter serves all items, whatever became of one of them.
    EXPECT_GT(converters.front(), 0);
    EXPECT_EQ(converters.front(), converters.back());
    EXPECT_EQ(helpers.front() == helpers.back(), sequence.one_helper);
    printer_.reset();
    for (const pid_t pid : helpers) EXPECT_NE(::kill(pid, 0), 0) << "helper " << pid << " still runs";
    EXPECT_NE(::kill(converters.back(), 0), 0) << "the converter still runs";
}

INSTANTIATE_TEST_SUITE_P(Cases, PdfItemJobSequences, ::testing::ValuesIn(kJobSequences),
                         [](const auto& info) { return std::string(info.param.name); });

// The same sequences with the three items handed to one queue at once, so
// that each item is printed while the one before is converted: the outcomes
// come in the items' order, each PDF is its own item's, and a failure (the
// helper killed or out of time while the converter works) costs only its
// item.
TEST_P(PdfItemJobSequences, HandedOverTogetherEachItemStillGetsItsOwnOutcome) {
    const JobSequenceCase& sequence = GetParam();
    UsePageNamingHelper(sequence.second_job, Pids());
    {
        PdfItemQueue queue(*printer_, ItemLimits());
        for (const char* name : kItemNames) queue.Add(WriteItemMessage(name), Target(name), true);
        EXPECT_EQ(queue.Waiting(), 3u);
        for (const char* name : kItemNames) {
            const PdfItemResult result = queue.TakeOldest();
            EXPECT_FALSE(std::filesystem::exists(scripts_ / (std::string(name) + ".mht"))) << name;
            ExpectItemOutcome(name, result);
            if (HasFatalFailure()) return;
        }
        EXPECT_EQ(queue.Waiting(), 0u);
    }
    const std::vector<pid_t> helpers = HelperPids();
    EXPECT_EQ(helpers.size(), sequence.jobs_taken);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(printer_->Folder())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("job-", 0) == 0 || name.rfind("pdfwrite", 0) == 0) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << left.front();
}

// Every job in the helpers' hands at once has its own argument file and
// PDF file: the converter is never pointed at another job's.
TEST_F(PdfItemOutputTest, JobsInFlightHaveTheirOwnArgumentFiles) {
    const std::filesystem::path seen = scripts_ / "seen";
    UseHelper(ServingEachJob("printf '%%!PS\\n%s\\n' \"$(basename \"$m\")\" > \"$o\"; echo printed"));
    UseConverter("while read -r verb a p; do echo \"$a\" >> '" + seen.string() +
                 "'; out=$(sed -n 7p \"$a\" | sed 's/^-sOutputFile=//;s/\\r$//'); "
                 "printf '%%PDF-1.4\\n%s\\n' \"$(sed -n 2p \"$p\")\" > \"$out\"; echo converted; done");
    PdfItemQueue queue(*printer_, {});
    for (const char* name : {"a", "b", "c"}) {
        const std::filesystem::path mht = scripts_ / (std::string(name) + ".mht");
        std::ofstream(mht) << name;
        queue.Add(mht, Target(name));
    }
    for (const char* name : {"a", "b", "c"}) {
        const PdfItemResult result = queue.TakeOldest();
        ASSERT_TRUE(result.Saved()) << name << ": " << result.reason;
        EXPECT_EQ(ReadAll(Target(name)), std::string("%PDF-1.4\n") + name + ".mht\n");
    }
    std::ifstream lines(seen);
    std::vector<std::string> argument_files;
    for (std::string line; std::getline(lines, line);) argument_files.push_back(line);
    ASSERT_EQ(argument_files.size(), 3u);
    std::sort(argument_files.begin(), argument_files.end());
    EXPECT_EQ(std::unique(argument_files.begin(), argument_files.end()), argument_files.end());
    for (const std::string& file : argument_files) EXPECT_FALSE(std::filesystem::exists(file)) << file;
}

// The print helper killed from outside while it prints an item and the
// converter converts the one before: the item is printed again by a new
// helper and both are saved. What the helper started (here a sleep, in
// life WebKit's processes) may keep the helper's channel open: its end is
// seen all the same, long before the job's time is up.
TEST_F(PdfItemOutputTest, AHelperKilledWhileTheConverterWorksIsStartedAgainForItsItem) {
    const std::filesystem::path printing = scripts_ / "printing";
    UseHelper(ServingEachJob("case \"$m\" in *b.mht) if [ ! -e '" + printing.string() + "' ]; then touch '" +
                             printing.string() + "'; sleep 300; fi;; esac; cp '" + (scripts_ / "page.ps").string() +
                             "' \"$o\" && echo printed"));
    PdfTimeLimits limits;
    limits.print_helper = std::chrono::seconds(120);
    PdfItemQueue queue(*printer_, limits);
    for (const char* name : {"a", "b"}) {
        const std::filesystem::path mht = scripts_ / (std::string(name) + ".mht");
        std::ofstream(mht) << "Subject: " << name << "\r\n\r\nbody\r\n";
        queue.Add(mht, Target(name));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(printing) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(printing));
    const pid_t helper = printer_->PrintHelper().HelperPid();
    ASSERT_GT(helper, 0);
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    for (const char* name : {"a", "b"}) {
        const PdfItemResult result = queue.TakeOldest();
        ASSERT_TRUE(result.Saved()) << name << ": " << result.reason;
    }
    EXPECT_NE(printer_->PrintHelper().HelperPid(), helper);
}

// A queue given up with items in the helpers' hands (the save ended by
// running out of memory) leaves no job file and no PDF of theirs, and the
// printer's next item is not answered with what the given-up job had.
TEST_F(PdfItemOutputTest, AQueueGivenUpLeavesNothingAndTheNextItemIsItsOwn) {
    UseHelper(ServingEachJob("case \"$m\" in *slow.mht) sleep 0.5;; esac; printf '%%!PS\\n%s\\n' "
                             "\"$(basename \"$m\")\" > \"$o\"; echo printed"));
    UseConverter("while read -r verb a p; do out=$(sed -n 7p \"$a\" | sed 's/^-sOutputFile=//;s/\\r$//'); "
                 "printf '%%PDF-1.4\\n%s\\n' \"$(sed -n 2p \"$p\")\" > \"$out\"; echo converted; done");
    const std::filesystem::path fast = scripts_ / "fast.mht", slow = scripts_ / "slow.mht";
    std::ofstream(fast) << "fast";
    std::ofstream(slow) << "slow";
    {
        PdfItemQueue queue(*printer_, {});
        queue.Add(fast, Target("fast.pdf"), true);
        queue.Add(slow, Target("slow.pdf"), true);
    }
    EXPECT_FALSE(std::filesystem::exists(fast));
    EXPECT_FALSE(std::filesystem::exists(slow));
    EXPECT_FALSE(std::filesystem::exists(Target("fast.pdf")));
    EXPECT_FALSE(std::filesystem::exists(Target("slow.pdf")));
    for (const auto& entry : std::filesystem::directory_iterator(printer_->Folder())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("job-", 0) != 0 && name.rfind("pdfwrite-", 0) != 0) << name;
    }
    std::ofstream(mht_) << "next";
    const PdfItemResult next = SaveItemAsPdf(*printer_, mht_, Target("next.pdf"));
    ASSERT_TRUE(next.Saved()) << next.reason;
    EXPECT_EQ(ReadAll(Target("next.pdf")), "%PDF-1.4\nitem.mht\n");
}

// Ghostscript is given the job's files in a folder whose name holds what
// PostScript strings and output file patterns treat specially.
TEST_F(PdfItemOutputTest, APrinterFolderOfAnyNameConvertsItsJobs) {
    const std::filesystem::path parent = scripts_ / "a (b) \\ 100% c %d";
    std::filesystem::create_directory(parent);
    PdfPrinterSetup setup = PrinterSetup();
    setup.parent_folder = parent;
    std::error_code error;
    // The fake helper unescapes the print file's path.
    setup.print_helper = Script("unescaping-helper",
                                ServingEachJob("o=$(python3 -c 'import sys, urllib.parse; "
                                               "print(urllib.parse.unquote(sys.argv[1]))' \"$o\"); cp '" +
                                               (scripts_ / "page.ps").string() + "' \"$o\" && echo printed"));
    std::unique_ptr<PdfPrinter> printer = PdfPrinter::Create(setup, error);
    ASSERT_TRUE(printer) << error.message();
    for (const char* name : {"1.pdf", "2.pdf"}) {
        const PdfItemResult result = SaveItemAsPdf(*printer, mht_, Target(name));
        ASSERT_TRUE(result.Saved()) << name << ": " << result.reason;
        const testing::ProgramRun text = testing::RunProgram({"pdftotext", Target(name).string(), "-"});
        EXPECT_NE(text.out.find("Hello PDF world"), std::string::npos) << text.out;
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(parent)) {
        for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
            left.push_back(file.path().filename().string());
        }
    }
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& f) { return f.rfind("job-", 0) == 0; }),
              0);
}

TEST_F(PdfItemOutputTest, NoGhostscriptFailsBeforeAnyProgramRuns) {
    PrinterSetup().prefixes = {printer_->Folder() / "no-prefix"};
    std::filesystem::remove(printer_->GetPdfConfigPath());
    std::ofstream(printer_->GetPdfConfigPath()) << "";
    UseHelper("touch '" + (scripts_ / "ran").string() + "'");
    const PdfItemResult result = SaveItemAsPdf(*printer_, mht_, Target("1.pdf"));
    EXPECT_EQ(result.outcome, PdfItemOutcome::kNoGhostscript);
    EXPECT_FALSE(std::filesystem::exists(scripts_ / "ran"));
    EXPECT_FALSE(std::filesystem::exists(Target("1.pdf")));
}

TEST_F(PdfItemOutputTest, MissingMessageFile) {
    const PdfItemResult result = SaveItemAsPdf(*printer_, scripts_ / "none.mht", Target("1.pdf"));
    EXPECT_EQ(result.outcome, PdfItemOutcome::kNoMessageFile);
}

TEST_F(PdfItemOutputTest, TheNextItemNeverGetsThePreviousPdf) {
    ASSERT_TRUE(SaveItemAsPdf(*printer_, mht_, Target("1.pdf")).Saved());
    UseConverter("while read -r verb a p; do echo converted; done");
    const PdfItemResult second = SaveItemAsPdf(*printer_, mht_, Target("2.pdf"));
    EXPECT_EQ(second.outcome, PdfItemOutcome::kEmptyOutput);
    EXPECT_FALSE(std::filesystem::exists(Target("2.pdf")));
    EXPECT_EQ(ReadAll(Target("1.pdf")).compare(0, 5, "%PDF-"), 0);
}

// The converter names a print file it is given as a regular file
// (/dev/stdin, read in blocks) and hands a pipe over as "-"; Ghostscript
// reads the same bytes either way.
TEST_F(PdfItemOutputTest, TheConverterNamesARegularPrintFileAndPassesAPipeOn) {
    const std::filesystem::path seen = scripts_ / "seen";
    const std::filesystem::path fake_gs =
        Script("gs", "for a; do last=$a; done; echo \"$last\" > '" + seen.string() + ".arg'; cat \"$last\" > '" +
                         seen.string() + ".data'");
    std::string arguments = fake_gs.string() + "\r\nPS2PDF\r\n";
    for (int line = 3; line <= 12; ++line) arguments += line == 8 ? "\r\n" : "-dOPTION" + std::to_string(line) + "\r\n";
    arguments += "-\r\n";
    const std::filesystem::path argument_file = scripts_ / "arguments.txt";
    std::ofstream(argument_file, std::ios::binary) << arguments;
    const std::string print_file = (scripts_ / "page.ps").string();
    const std::string converter = PSTR_PDF_CONVERTER;
    const struct {
        std::string command;
        const char* argument;
    } cases[] = {
        {"'" + converter + "' '" + argument_file.string() + "' < '" + print_file + "'", "/dev/stdin"},
        {"cat '" + print_file + "' | '" + converter + "' '" + argument_file.string() + "'", "-"},
    };
    for (const auto& c : cases) {
        const testing::ProgramRun run = testing::RunProgram({"/bin/sh", "-c", c.command});
        ASSERT_EQ(run.exit_code, 0) << c.command << run.err;
        EXPECT_EQ(ReadAll(seen.string() + ".arg"), std::string(c.argument) + "\n") << c.command;
        EXPECT_EQ(ReadAll(seen.string() + ".data"), kPostScript) << c.command;
    }
}

}  // namespace
}  // namespace pst

// The printer behind the name "PRN": the program's build points it at a path
// that these tests link to a raw pseudo-terminal, reading what reaches it.
// The printer gets each row as soon as the row is finished.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

const std::string PRINTER = BANDIX_TEST_PRINTER;

class Printer : public testing::Test {
protected:
    void SetUp() override {
        unlink(PRINTER.c_str());  // left over by an interrupted run
        write_file(dir.path("in.txt"), TWO_STRIPS);
    }
    void TearDown() override { EXPECT_FALSE(path_taken(PRINTER)); }

    TempDir dir;
};

struct PrinterCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;       // after the banner
    std::string received;  // bytes that reached the printer
};

const PrinterCase PRINTER_CASES[] = {
    {"DefaultOutput", {"in.txt"}, 1, "Printing. . . finished.", TWO_STRIPS_PRINTED},
    {"NamedInLowerCase", {"/F", "prn", "in.txt"}, 1, "Printing. . . finished.", TWO_STRIPS_PRINTED},
    {"NamedInMixedCase", {"/fPrN", "in.txt"}, 1, "Printing. . . finished.", TWO_STRIPS_PRINTED},
    {"FileNamedAfterPrinterName",
     {"/F", "out.prn", "/F", "PRN", "in.txt"},
     1,
     "Printing. . . finished.",
     TWO_STRIPS_PRINTED},
    {"Terminate", {"/T"}, 1, RESETTING, RESET_BYTES},
    {"TerminateLowerCase", {"/t"}, 1, RESETTING, RESET_BYTES},
    {"TerminateAfterWidth", {"/W", "100", "/T"}, 1, RESETTING, RESET_BYTES},
    {"TerminateBeforeFileName", {"/T", "in.txt"}, 1, RESETTING, RESET_BYTES},
    {"TerminateIgnoresOutputFile", {"/F", "out.prn", "/T"}, 1, RESETTING, RESET_BYTES},
    {"HelpBeforeTerminate", {"/?", "/T"}, 0, "", ""},
};

class PrinterRuns : public Printer, public testing::WithParamInterface<PrinterCase> {};

TEST_P(PrinterRuns, BytesReachThePrinter) {
    const PrinterCase& c = GetParam();
    {
        PtyPrinter printer(PRINTER);
        ProgramRun result = run_bandix(c.args, dir.root);
        EXPECT_EQ(result.status, c.status);
        if (c.status == 0) {
            // The help: only its first line is checked here.
            EXPECT_EQ(result.out.rfind(BANNER + "A wide file printer.", 0), 0U) << result.out;
        } else {
            EXPECT_EQ(result.out, BANNER + c.out);
        }
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(printer.received(), c.received);
    }
    EXPECT_FALSE(file_exists(dir.path("out.prn")));
}

INSTANTIATE_TEST_SUITE_P(Table, PrinterRuns, testing::ValuesIn(PRINTER_CASES),
                         case_name<PrinterCase>);

// Without a device at the printer's path the program refuses the output and
// never creates a file in the device's place.
struct MissingCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // after the banner
};

// Each names the device's path and why it could not be opened.
const std::string MISSING_CAUSE = "bandix: " + PRINTER + ": No such file or directory\n";

const MissingCase MISSING_CASES[] = {
    {"DefaultOutput", {"in.txt"}, 0, INVALID_PRN},
    {"NamedOutput", {"/F", "prn", "in.txt"}, 0, "Invalid output file prn. BANDIX/? for help."},
    {"Terminate", {"/T"}, 0, NOT_READY},
};

class MissingPrinter : public Printer, public testing::WithParamInterface<MissingCase> {};

TEST_P(MissingPrinter, RefusedAndNothingCreated) {
    const MissingCase& c = GetParam();
    ProgramRun result = run_bandix(c.args, dir.root);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, BANNER + c.out);
    EXPECT_EQ(result.err, MISSING_CAUSE);
    EXPECT_FALSE(path_taken(PRINTER));
}

INSTANTIATE_TEST_SUITE_P(Table, MissingPrinter, testing::ValuesIn(MISSING_CASES),
                         case_name<MissingCase>);

// A printer path that cannot be written to (here a folder) is not ready either.
TEST_F(Printer, TerminateWithUnwritablePrinter) {
    ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0777), 0);
    ASSERT_EQ(symlink(dir.path("folder").c_str(), PRINTER.c_str()), 0);
    ProgramRun result = run_bandix({"/T"}, dir.root);
    unlink(PRINTER.c_str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, BANNER + NOT_READY);
    EXPECT_EQ(result.err, "bandix: " + PRINTER + ": Is a directory\n");
}

// A printer gets each row as soon as it is finished, not held back with the
// rows after it in a block, as a file is: a key typed ahead stops the run
// after its first row, and that row has reached the printer before the
// stop's "terminated.", the first thing the stop writes. The printer's
// terminal is standard output and standard error too: the strips go to
// standard output, the console to standard error (as always when the strips
// go to standard output's file), so that the one record shows the run's
// bytes in the order it wrote them.
TEST_F(Printer, GetsEachRowAsItIsFinished) {
    std::string text = numbered_lines(1000);
    write_file(dir.path("rows.txt"), text);
    PtyPrinter printer(PRINTER);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type_ahead("\x1b");
    TerminalRun run(pty, {"rows.txt"}, dir.root, Place::foreground, printer.terminal.slave,
                    [] { dup2(STDOUT_FILENO, STDERR_FILENO); });
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console, "");  // the controlling terminal
    EXPECT_EQ(printer.received(),
              BANNER + PRINTING + crlf(first_rows(text, 1)) + "terminated." + RESET_BYTES);
}

}  // namespace

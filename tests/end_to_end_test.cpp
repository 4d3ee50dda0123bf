// The built program run as a process: console text, exit status, output bytes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "test_support.h"

TEST(EndToEnd, TypicalRunPrintsThreeStripsOfAWideReport) {
    TempDir dir;
    std::string wide(230, 'x');
    write_file(dir.path("report.txt"), "short\n" + wide + "\n");
    ProgramRun run = run_bandix({"/W", "100", "/F", "out.prn", "report.txt"}, dir.root);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "BANDIX 1.0\n\nPrinting. . . finished.");
    EXPECT_EQ(run.err, "");
    std::string expected = crlf("short\n" + wide.substr(0, 100) + "\n") + "\f" +
                           crlf("\n" + wide.substr(100, 100) + "\n") + "\f" +
                           crlf("\n" + wide.substr(200) + "\n") + "\f";
    EXPECT_EQ(read_file(dir.path("out.prn")), expected);
}

namespace {

using ::PrintTo;

const std::string OVERFLOW = "Overflow page too wide. Maxwidth is 2040.\n";

const std::string INPUT = "short\n" + letters(100) + "\n";
// INPUT printed at the default width of 80.
const std::string INPUT_STRIPS = crlf("short\n" + letters(80) + "\n") + "\f" +
                                 crlf("\n" + letters(100).substr(80) + "\n") + "\f";

// A folder holding the input in.txt. Runs refused before printing have their
// rows in bad_input_test.cpp, which checks every file afterwards.
class EndToEndRun : public testing::Test {
protected:
    void SetUp() override { write_file(dir.path("in.txt"), INPUT); }

    // Runs bandix in the folder; "@DIR@" in an argument stands for the folder's path.
    ProgramRun run(std::vector<std::string> args) {
        for (std::string& arg : args) {
            arg = with_run_folder(arg, dir.root);
        }
        return run_bandix(args, dir.root);
    }

    TempDir dir;
};

// Runs that print every strip: status 1 and "Printing. . . finished.".
struct CompleteRun {
    const char* name;
    std::vector<std::string> args;
    std::string input;   // in.txt
    std::string before;  // console text between the banner and "Printing. . . "
    std::string output_file;
    std::string output;  // its bytes
    std::string note;    // standard error: a note of how an argument was read
};

const CompleteRun COMPLETE_RUNS[] = {
    {"DefaultWidth", {"/F", "out.prn", "in.txt"}, INPUT, "", "out.prn", INPUT_STRIPS, ""},
    {"AttachedArguments",
     {"/w50", "/fout.prn", "in.txt"},
     "abcdefg\n",
     "",
     "out.prn",
     crlf("abcdefg\n") + "\f",
     ""},
    {"WidthInSeparateArgument",
     {"/W", "3", "/F", "out.prn", "in.txt"},
     "abcdefg\n",
     "",
     "out.prn",
     crlf("abc\n") + "\f" + crlf("def\n") + "\f" + crlf("g\n") + "\f",
     ""},
    {"LaterWidthOverrides",
     {"/W", "2", "/W", "4", "/F", "out.prn", "in.txt"},
     "abcdefg\n",
     "",
     "out.prn",
     crlf("abcd\n") + "\f" + crlf("efg\n") + "\f",
     ""},
    {"WidthZeroIsOne",
     {"/W", "0", "/F", "out.prn", "in.txt"},
     "abc\n",
     "",
     "out.prn",
     crlf("a\n") + "\f" + crlf("b\n") + "\f" + crlf("c\n") + "\f",
     "bandix: /W 0 read as 1\n"},
    {"NegativeWidthIsOne",
     {"/W", "-5", "/F", "out.prn", "in.txt"},
     "ab\n",
     "",
     "out.prn",
     crlf("a\n") + "\f" + crlf("b\n") + "\f",
     "bandix: /W -5 read as 1\n"},
    {"WidthWithoutDigitsIsOne",
     {"/Wabc", "/F", "out.prn", "in.txt"},
     "ab\n",
     "",
     "out.prn",
     crlf("a\n") + "\f" + crlf("b\n") + "\f",
     "bandix: /W abc read as 1\n"},
    {"WidthWrapsAt16Bits",  // 65616 - 65536 = 80
     {"/W", "65616", "/F", "out.prn", "in.txt"},
     INPUT,
     "",
     "out.prn",
     INPUT_STRIPS,
     "bandix: /W 65616 read as 80\n"},
    {"PageLengthZeroKeepsFormFeeds",
     {"/P", "0", "/F", "out.prn", "in.txt"},
     INPUT,
     "",
     "out.prn",
     INPUT_STRIPS,
     ""},
    {"PageLengthPads",
     {"/P", "6", "/W", "2", "/F", "out.prn", "in.txt"},
     "abc\n",
     "",
     "out.prn",
     crlf("ab\n\n\n\nc\n\n\n\n"),
     ""},
    {"SurplusArgumentsNameOnlyTheFirst",
     {"/F", "out.prn", "in.txt", "A", "B"},
     INPUT,
     "Extra parameters ignored: \"A\".\n",
     "out.prn",
     INPUT_STRIPS,
     ""},
    {"SwitchAfterInputIsNotScanned",
     {"/F", "out.prn", "in.txt", "/W", "100"},
     INPUT,
     "Extra parameters ignored: \"/W\".\n",
     "out.prn",
     INPUT_STRIPS,
     ""},
    {"AbsoluteOutputName",
     {"/F", "@DIR@/abs.prn", "in.txt"},
     INPUT,
     "",
     "abs.prn",
     INPUT_STRIPS,
     ""},
    {"DosLineEndsAndCtrlZ",
     {"/F", "out.prn", "in.txt"},
     "ab\r\ncd\r\n\x1A"
     "after\r\n",
     "",
     "out.prn",
     "ab\r\ncd\r\n\f",
     ""},
    {"AllLinesFitAtWidth2040",
     {"/W", "2040", "/F", "out.prn", "in.txt"},
     letters(2040) + "\n",
     "",
     "out.prn",
     crlf(letters(2040) + "\n") + "\f",
     ""},
    {"WidthAbove2040PrintsAs2040",
     {"/W", "3000", "/F", "out.prn", "in.txt"},
     letters(2040) + "\n" + letters(10) + "\n",
     "",
     "out.prn",
     crlf(letters(2040) + "\n" + letters(10) + "\n") + "\f",
     "bandix: /W 3000 read as 2040\n"},
    {"LongLineEndingAtColumn2000",
     {"/F", "out.prn", "in.txt"},
     letters(2000) + "\n",
     "",
     "out.prn",
     [] {
         std::string strips;
         for (std::size_t s = 0; s < 25; ++s) {
             strips += crlf(letters(2000).substr(s * 80, 80) + "\n") + "\f";
         }
         return strips;
     }(),
     ""},
};

class CompleteRuns : public EndToEndRun, public testing::WithParamInterface<CompleteRun> {};

TEST_P(CompleteRuns, PrintEveryStripAndFinish) {
    const CompleteRun& c = GetParam();
    write_file(dir.path("in.txt"), c.input);
    ProgramRun result = run(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, BANNER + c.before + PRINTING + "finished.");
    EXPECT_EQ(result.err, c.note);
    EXPECT_EQ(read_file(dir.path(c.output_file)), c.output);
    EXPECT_EQ(read_file(dir.path("in.txt")), c.input);
}

INSTANTIATE_TEST_SUITE_P(Table, CompleteRuns, testing::ValuesIn(COMPLETE_RUNS),
                         case_name<CompleteRun>);

TEST_F(EndToEndRun, ExistingOutputFileIsTruncated) {
    write_file(dir.path("out.prn"), std::string(5000, 'o'));
    ProgramRun result = run({"/F", "out.prn", "in.txt"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir.path("out.prn")), INPUT_STRIPS);
}

// Runs that start printing and then stop: status 0 and one message after
// "Printing. . . ".
struct StoppedRun {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // in.txt
    std::string message;
    std::string output;  // bytes of out.prn
    std::string cause;   // standard error
};

const StoppedRun STOPPED_RUNS[] = {
    {"TextBeyondColumn2040",
     {"/F", "out.prn", "in.txt"},
     letters(2001) + "\n",
     OVERFLOW,
     [] {
         std::string strips;
         for (std::size_t s = 0; s < 25; ++s) {
             strips += crlf(letters(2001).substr(s * 80, 80) + "\n") + "\f";
         }
         return strips;
     }(),
     ""},
    {"TextBeyondColumn2040AtWidthAbove2040",
     {"/W", "3000", "/F", "out.prn", "in.txt"},
     letters(2041) + "\n",
     OVERFLOW,
     crlf(letters(2040) + "\n") + "\f",
     "bandix: /W 3000 read as 2040\n"},
    {"TextBeyondTheSecondStripAtWidth1021",
     {"/W", "1021", "/F", "out.prn", "in.txt"},
     letters(1022) + "\n",
     OVERFLOW,
     crlf(letters(1021) + "\n") + "\f",
     ""},
    {"InputReadError",  // reading address 0 of its own memory fails
     {"/F", "out.prn", "//", "/proc/self/mem"},
     INPUT,
     "Input error on /proc/self/mem.\n",
     "",
     "bandix: /proc/self/mem: Input/output error\n"},
};

class StoppedRuns : public EndToEndRun, public testing::WithParamInterface<StoppedRun> {};

TEST_P(StoppedRuns, StopWithOneMessage) {
    const StoppedRun& c = GetParam();
    write_file(dir.path("in.txt"), c.input);
    ProgramRun result = run(c.args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, BANNER + PRINTING + c.message);
    EXPECT_EQ(result.err, c.cause);
    EXPECT_EQ(read_file(dir.path("out.prn")), c.output);
}

INSTANTIATE_TEST_SUITE_P(Table, StoppedRuns, testing::ValuesIn(STOPPED_RUNS),
                         case_name<StoppedRun>);

// The program runs with its files limited to limit bytes; a write beyond the
// limit fails (the signal it would raise is ignored, and stays ignored in
// the program).
ProgramRun run_with_file_size_limit(rlim_t limit, const std::vector<std::string>& args,
                                    const std::string& cwd) {
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit new_limit = old_limit;
    new_limit.rlim_cur = limit;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    sigaction(SIGXFSZ, &ignore, &old_action);
    setrlimit(RLIMIT_FSIZE, &new_limit);
    ProgramRun result = run_bandix(args, cwd);
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);
    return result;
}

// 22 lines of 50 characters: 1144 bytes of output, two full blocks of 512
// and 120 bytes more.
const std::string BLOCKS_INPUT = [] {
    std::string text;
    for (int i = 0; i < 22; ++i) {
        text += letters(50) + "\n";
    }
    return text;
}();

TEST_F(EndToEndRun, FileFullDuringTheStripsStops) {
    write_file(dir.path("in.txt"), BLOCKS_INPUT);
    ProgramRun result = run_with_file_size_limit(100, {"/F", "out.prn", "in.txt"}, dir.root);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, BANNER + PRINTING + "Output error on out.prn.\n");
    EXPECT_EQ(read_file(dir.path("out.prn")).size(), 100U);
}

TEST_F(EndToEndRun, FileFullInTheLastBlockStops) {
    write_file(dir.path("in.txt"), BLOCKS_INPUT);
    ProgramRun result = run_with_file_size_limit(1024, {"/F", "out.prn", "in.txt"}, dir.root);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, BANNER + PRINTING + "Output error on out.prn.\n");
    EXPECT_EQ(read_file(dir.path("out.prn")), (crlf(BLOCKS_INPUT) + "\f").substr(0, 1024));
}

// Console text that is not for a terminal goes out in blocks of 512 bytes.
// With more than a block before "Printing. . . " and the output a FIFO that
// nobody reads yet, the run waits with exactly the first block delivered.
TEST_F(EndToEndRun, ConsoleToAPipeGoesOutInBlocksOf512) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {  // more than the FIFO holds
        text += letters(50) + "\n";
    }
    write_file(dir.path("in.txt"), text);
    int fifo = open_new_fifo(dir.path("out.fifo"));
    ASSERT_GE(fifo, 0);
    const std::string surplus(600, 's');
    const std::string console =
        BANNER + "Extra parameters ignored: \"" + surplus + "\".\n" + PRINTING + "finished.";
    StartedRun run = start_bandix({"/F", "out.fifo", "in.txt", surplus}, dir.root);

    std::string first = read_arriving(run.out, 300, 512);
    EXPECT_EQ(first, console.substr(0, 512));

    std::string out = read_to_end(fifo);
    close(fifo);
    ProgramRun rest = finish_run(run);
    EXPECT_EQ(rest.status, 1);
    EXPECT_EQ(first + rest.out, console);
    EXPECT_EQ(out, crlf(text) + "\f");
}

// The banner shows before anything is opened: with the output a FIFO that
// nobody reads yet, the open waits, and the console (a terminal) already
// shows the banner.
TEST_F(EndToEndRun, BannerShowsWhileTheOutputWaitsForItsReader) {
    ASSERT_EQ(mkfifo(dir.path("out.fifo").c_str(), 0600), 0);
    PseudoTerminal console;
    console.make_raw();
    RunOptions options;
    options.streams = Streams::terminal;
    options.output_fd = console.slave;
    StartedRun run = start_bandix({"/F", "out.fifo", "in.txt"}, dir.root, options);
    EXPECT_EQ(console.read_master(20, BANNER.size()), BANNER);
    // Only now a reader: the run goes on and prints.
    int reader = open(dir.path("out.fifo").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string out = read_to_end(reader);
    close(reader);
    ProgramRun rest = finish_run(run);
    EXPECT_EQ(rest.status, 1);
    EXPECT_EQ(console.read_master(20), PRINTING + "finished.");
    EXPECT_EQ(out, INPUT_STRIPS);
}

// Text from a pipe far larger than the pipe holds, with lines longer than a
// piece, carriage returns and several strips, prints byte for byte as the
// same text from a file.
TEST_F(EndToEndRun, TextFromAPipePrintsAsTheSameTextFromAFile) {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += letters(static_cast<std::size_t>(i % 300)) + (i % 7 == 0 ? "\r\n" : "\n");
    }
    text += letters(5000) + "\n" + "no newline at the end";
    write_file(dir.path("in.txt"), text);
    ProgramRun from_file = run({"/W", "100", "/F", "file.prn", "in.txt"});
    ASSERT_EQ(from_file.status, 0);  // the 5000-character line reaches the column limit

    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    // A run that stops reading early makes the writer's write fail, not the test end.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_action {};
    sigaction(SIGPIPE, &ignore, &old_action);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < text.size()) {
            ssize_t written = write(ends[1], text.data() + at, text.size() - at);
            if (written <= 0) {
                break;
            }
            at += static_cast<std::size_t>(written);
        }
        close(ends[1]);
    });
    RunOptions options;
    options.input_fd = ends[0];
    options.environment = {"TMPDIR=" + dir.root};
    ProgramRun from_pipe =
        run_bandix({"/W", "100", "/F", "pipe.prn", "/dev/stdin"}, dir.root, options);
    writer.join();
    close(ends[0]);
    sigaction(SIGPIPE, &old_action, nullptr);
    EXPECT_EQ(from_pipe.status, from_file.status);
    EXPECT_EQ(from_pipe.out, from_file.out);
    EXPECT_EQ(from_pipe.err, "");
    EXPECT_EQ(read_file(dir.path("pipe.prn")), read_file(dir.path("file.prn")));
    EXPECT_GT(read_file(dir.path("pipe.prn")).size(), text.size());
}

}  // namespace

// The built program run on bad arguments and awkward files: every run that is
// refused before printing has its row here, beside odd inputs and outputs that
// print. Each row states the arguments, the files set up in the run's folder,
// the console text, the exit status, and what every file is afterwards; the
// folder must hold nothing else, and the stand-in printer path must never
// appear.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

using ::PrintTo;

const std::string OVERFLOW = "Printing. . . Overflow page too wide. Maxwidth is 2040.\n";

// An output file from an earlier run, which failing runs must leave alone.
const std::string OLD_OUTPUT = "old output\n";
// The usual input and its single strip.
const std::string TWO_LINES = "line one\nline two\n";
const std::string TWO_LINES_PRINTED = "line one\r\nline two\r\n\f";
// "ab" printed one column per strip.
const std::string AB_IN_STRIPS_OF_ONE = "a\r\n\fb\r\n\f";

enum class Kind { file, directory, fifo, hard_link, symbolic_link, unreadable_file };

struct Prepared {
    std::string name;
    Kind kind;
    std::string bytes;  // a file's contents, or the name a link points at
};

Prepared file(const std::string& name, const std::string& bytes) {
    return {name, Kind::file, bytes};
}
Prepared folder(const std::string& name) {
    return {name, Kind::directory, ""};
}
Prepared fifo(const std::string& name) {
    return {name, Kind::fifo, ""};
}
Prepared hard_link(const std::string& name, const std::string& target) {
    return {name, Kind::hard_link, target};
}
Prepared symbolic_link(const std::string& name, const std::string& target) {
    return {name, Kind::symbolic_link, target};
}
Prepared unreadable(const std::string& name, const std::string& bytes) {
    return {name, Kind::unreadable_file, bytes};
}

enum class State { unchanged, absent, holds };

struct FileAfter {
    std::string name;
    State state;
    std::string bytes;  // for holds
};

FileAfter same(const std::string& name) {
    return {name, State::unchanged, ""};
}
FileAfter absent(const std::string& name) {
    return {name, State::absent, ""};
}
FileAfter holds(const std::string& name, const std::string& bytes) {
    return {name, State::holds, bytes};
}

// Where standard output goes to when a row gives Streams::to_file (>), and
// for Streams::appended (>>), which the row sets up; Streams::to_input makes
// it the row's in.txt, opened for reading and writing (1<>). With
// Streams::terminal it is a pseudo-terminal in raw mode, and out is what it
// received; Streams::shared_terminal makes that terminal standard error too
// (as in a shell's window), and err then stays empty.
const std::string STDOUT_FILE = "stdout.prn";

// A fault injected into the run.
struct Fault {
    long file_size_limit = -1;  // bytes a file may have; a write beyond fails
    std::string failing_close;  // a file in the run's folder whose close() fails
    bool no_dev_null = false;   // /dev/null cannot be opened
    // TMPDIR, a name in the run's folder; empty for the run's folder itself.
    std::string temporary_folder;
};

Fault size_limit(long bytes) {
    return {bytes, "", false, ""};
}
Fault close_fails(const std::string& name) {
    return {-1, name, false, ""};
}
Fault without_dev_null() {
    return {-1, "", true, ""};
}
Fault temporary_folder(const std::string& name) {
    return {-1, "", false, name};
}

// What feeds the input with bytes while the program runs: its standard
// input as a pipe or a socket, descriptor 63 as bash's <(command) gives it,
// or a child that writes to the FIFO "pipe" of the row's files. The bytes
// are written and the writing end closed before the program reads them (the
// FIFO's writer waits for the program to open it). Feed::stdin_file makes the
// row's file "in.txt" standard input, as "< in.txt" does. A non-blocking
// socket (O_NONBLOCK set on the open file description, as event loops set it)
// gets its bytes from a child in two parts: the second only once the program
// has read the first, so that the program finds nothing to read in between.
enum class Feed {
    none,
    stdin_pipe,
    stdin_socket,
    descriptor_63,
    fifo_writer,
    stdin_file,
    stdin_nonblocking
};

struct Input {
    Feed feed = Feed::none;
    std::string bytes;
};

Input piped(Feed feed, const std::string& bytes) {
    return {feed, bytes};
}

struct Row {
    std::string name;
    std::vector<std::string> args;  // "@DIR@" stands for the run's folder (with_run_folder)
    std::vector<Prepared> files;
    std::string out;    // "@DIR@" as in args
    std::string err;    // standard error before the cause
    std::string cause;  // the lines that say why, each after "bandix: ", or empty for none
    int status;
    std::vector<FileAfter> after;
    Streams streams = Streams::captured;
    Fault fault = {};
    Input input = {};
};

std::vector<std::string> repeated(std::size_t times, const std::vector<std::string>& args) {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < times; ++i) {
        all.insert(all.end(), args.begin(), args.end());
    }
    return all;
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A line of 100,000 characters that never repeats within a piece or a strip,
// so a row taken from the wrong place shows.
std::string long_line() {
    const std::string symbols = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!";
    std::string line;
    for (std::size_t i = 0; i < 100000; ++i) {
        line += symbols[(i / symbols.size() + i) % symbols.size()];
    }
    return line;
}

// The long line is read as 48 pieces of 2047 characters and one of 1744 and
// the newline. Each of strips 0 to 24 holds columns 80s+1 to 80s+80 of every
// piece, as far as the piece reaches; strip 25 would end beyond column 2040.
std::string long_line_printed() {
    std::string line = long_line();
    std::string printed;
    for (std::size_t strip = 0; strip < 25; ++strip) {
        for (std::size_t piece = 0; piece < line.size(); piece += 2047) {
            std::string text = line.substr(piece, 2047);
            printed += (strip * 80 < text.size() ? text.substr(strip * 80, 80) : "") + "\r\n";
        }
        printed += "\f";
    }
    return printed;
}

// The cause of PRN refused while the stand-in printer is missing.
const std::string PRINTER_MISSING = BANDIX_TEST_PRINTER ": No such file or directory";

// Output names of 4,095 bytes, the longest a path may be, and of 4,096: "./"
// repeated stands for the run's folder, so both name a file there.
std::string in_run_folder(std::size_t length, const std::string& file_name) {
    std::string name;
    while (name.size() + file_name.size() < length) {
        name += "./";
    }
    return name + file_name;
}
const std::string NAME_4095 = in_run_folder(4095, "out.prn");
const std::string NAME_4096 = in_run_folder(4096, "long.prn");

// Bytes of every kind, and what a run makes of them: NULs, bytes above 127,
// carriage returns dropped, a form feed kept, the end at a Ctrl-Z.
const std::string BINARY_TEXT = "\0NUL first\n"s + "high \xff\xfe\x80" + " bytes\n" +
                                "lone\rCR\r\n" + "\x0c" + "form feed kept\n" + "be\x1a" +
                                "yond Ctrl-Z\n";
const std::string BINARY_PRINTED = "\0NUL first\r\n"s + "high \xff\xfe\x80" + " bytes\r\n" +
                                   "loneCR\r\n" + "\x0c" + "form feed kept\r\n" + "be\f";

std::vector<Row> bad_input_rows() {
    // One row of the table to a few lines, as the fields read best.
    // clang-format off
    std::vector<Row> rows = {
        // No input named, the help, unknown switches.
        {"no_arguments", {}, {}, BANNER + "No input file given. BANDIX/? for help.\n", "", "", 0, {}},
        {"only_options", {"/W", "100", "/F", "out.prn"}, {},
         BANNER + "No input file given. BANDIX/? for help.\n", "", "", 0, {absent("out.prn")}},
        {"help_question_mark", {"/?", "in.txt"}, {file("in.txt", TWO_LINES)}, BANNER + HELP, "", "", 0,
         {same("in.txt")}},
        {"help_lower_h", {"/h"}, {}, BANNER + HELP, "", "", 0, {}},
        {"help_upper_h", {"/H"}, {}, BANNER + HELP, "", "", 0, {}},
        {"help_before_terminate", {"/?", "/T"}, {}, BANNER + HELP, "", "", 0, {}},
        {"unknown_switch", {"/x", "in.txt"}, {file("in.txt", TWO_LINES)}, BANNER + HELP, ERROR_LINE, "unknown switch /x", 0,
         {same("in.txt")}},

        // The input.
        {"input_missing", {"/F", "out.prn", "missing.txt"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file missing.txt. BANDIX/? for help.", "", "missing.txt: No such file or directory", 0,
         {same("out.prn"), absent("missing.txt")}},
        {"input_directory", {"/F", "out.prn", "folder"}, {folder("folder"), file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file folder. BANDIX/? for help.", "", "folder: Is a directory", 0,
         {same("folder"), same("out.prn")}},
        // Text from a pipe, a FIFO or a socket is copied into an unnamed
        // file first (in TMPDIR, the run's folder, which keeps nothing of
        // it) and printed from there byte for byte as from a file.
        {"input_fifo_written_by_a_child", {"/F", "out.prn", "pipe"}, {fifo("pipe"), file("out.prn", OLD_OUTPUT)},
         BANNER + FINISHED, "", "", 1, {same("pipe"), holds("out.prn", TWO_LINES_PRINTED)},
         Streams::captured, {}, piped(Feed::fifo_writer, TWO_LINES)},
        {"input_dev_stdin_a_pipe", {"/F", "out.prn", "/dev/stdin"}, {},
         BANNER + FINISHED, "", "", 1, {holds("out.prn", BINARY_PRINTED)},
         Streams::captured, {}, piped(Feed::stdin_pipe, BINARY_TEXT)},
        {"input_dev_stdin_a_pipe_across_strips", {"/W", "2", "/F", "out.prn", "/dev/stdin"}, {},
         BANNER + FINISHED, "", "", 1, {holds("out.prn", "\0\0\r\n\f\0\xff\r\n\f\xfe\r\n\f"s)},
         Streams::captured, {}, piped(Feed::stdin_pipe, "\0\0\0\xff\xfe\n"s)},
        {"input_dev_stdin_a_socket", {"/F", "out.prn", "/dev/stdin"}, {},
         BANNER + FINISHED, "", "", 1, {holds("out.prn", BINARY_PRINTED)},
         Streams::captured, {}, piped(Feed::stdin_socket, BINARY_TEXT)},
        {"input_process_substitution", {"/F", "out.prn", "/dev/fd/63"}, {},
         BANNER + FINISHED, "", "", 1, {holds("out.prn", BINARY_PRINTED)},
         Streams::captured, {}, piped(Feed::descriptor_63, BINARY_TEXT)},
        {"input_pipe_empty", {"/F", "out.prn", "/dev/stdin"}, {}, BANNER + FINISHED, "", "", 1,
         {holds("out.prn", "\f")}, Streams::captured, {}, piped(Feed::stdin_pipe, "")},
        {"input_pipe_through_to_standard_output", {"/F", "/dev/stdout", "/dev/stdin"}, {},
         TWO_LINES_PRINTED, BANNER + FINISHED, "", 1, {}, Streams::captured, {},
         piped(Feed::stdin_pipe, TWO_LINES)},
        {"input_dev_stdin_a_nonblocking_socket", {"/F", "out.prn", "/dev/stdin"}, {},
         BANNER + FINISHED, "", "", 1, {holds("out.prn", BINARY_PRINTED)},
         Streams::captured, {}, piped(Feed::stdin_nonblocking, BINARY_TEXT)},
        // The copy fails when the file system is full (here a file-size
        // limit), or the temporary folder is missing or no folder: an input
        // error before the output is opened, whose cause names the folder.
        {"input_pipe_copy_fails", {"/F", "out.prn", "/dev/stdin"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "Input error on /dev/stdin.\n", "", "@DIR@: File too large", 0,
         {same("out.prn")}, Streams::captured, size_limit(10), piped(Feed::stdin_pipe, TWO_LINES)},
        {"input_pipe_copy_fails_with_dev_stdout", {"/F", "/dev/stdout", "/dev/stdin"}, {},
         "", BANNER + "Input error on /dev/stdin.\n", "@DIR@: File too large", 0,
         {}, Streams::captured, size_limit(10), piped(Feed::stdin_pipe, TWO_LINES)},
        {"input_pipe_temporary_folder_missing", {"/F", "out.prn", "/dev/stdin"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "Input error on /dev/stdin.\n", "", "@DIR@/missing: No such file or directory", 0,
         {same("out.prn"), absent("missing")}, Streams::captured, temporary_folder("missing"),
         piped(Feed::stdin_pipe, TWO_LINES)},
        {"input_pipe_temporary_folder_a_file", {"/F", "out.prn", "/dev/stdin"},
         {file("out.prn", OLD_OUTPUT), file("tmp", OLD_OUTPUT)},
         BANNER + "Input error on /dev/stdin.\n", "", "@DIR@/tmp: Not a directory", 0,
         {same("out.prn"), same("tmp")}, Streams::captured, temporary_folder("tmp"),
         piped(Feed::stdin_pipe, TWO_LINES)},
        // A closed standard input has a stand-in that never ends.
        {"input_dev_stdin_closed", {"/F", "out.prn", "/dev/stdin"}, {}, "", "",
         "/dev/stdin: was closed when bandix started", 0, {absent("out.prn")}, Streams::closed},
        // The program's own output read as its input would never end: the
        // run would wait for text that only it could write.
        {"input_is_standard_output", {"/dev/stdout"}, {},
         BANNER + "Invalid file /dev/stdout. BANDIX/? for help.", "", "/dev/stdout: is bandix's own standard output", 0, {}},
        {"input_is_standard_output_by_descriptor", {"/F", "out.prn", "/dev/fd/1"}, {},
         BANNER + "Invalid file /dev/fd/1. BANDIX/? for help.", "", "/dev/fd/1: is bandix's own standard output", 0,
         {absent("out.prn")}},
        {"input_is_the_strips_own_output", {"/F", "/dev/stdout", "/proc/self/fd/1"}, {}, "",
         BANNER + "Invalid file /proc/self/fd/1. BANDIX/? for help.", "/proc/self/fd/1: is bandix's own standard output", 0, {}},
        {"input_is_standard_error", {"/F", "out.prn", "/dev/stderr"}, {},
         BANNER + "Invalid file /dev/stderr. BANDIX/? for help.", "", "/dev/stderr: is bandix's own standard error", 0,
         {absent("out.prn")}},
        {"input_dev_zero", {"/F", "out.prn", "//", "/dev/zero"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file /dev/zero. BANDIX/? for help.", "", "/dev/zero: is a character device", 0, {same("out.prn")}},
        {"input_dev_stdin", {"/F", "out.prn", "//", "/dev/stdin"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file /dev/stdin. BANDIX/? for help.", "", "/dev/stdin: is a character device", 0, {same("out.prn")}},
        {"input_unreadable", {"/F", "out.prn", "secret.txt"},
         {unreadable("secret.txt", TWO_LINES), file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file secret.txt. BANDIX/? for help.", "", "secret.txt: Permission denied", 0,
         {same("secret.txt"), same("out.prn")}},
        {"input_empty", {"/F", "out.prn", "empty.txt"},
         {file("empty.txt", ""), file("out.prn", OLD_OUTPUT)}, BANNER + FINISHED, "", "", 1,
         {same("empty.txt"), holds("out.prn", "\f")}},
        {"input_binary_bytes", {"/F", "out.prn", "binary.txt"},
         {file("binary.txt", BINARY_TEXT)}, BANNER + FINISHED, "", "", 1,
         {same("binary.txt"), holds("out.prn", BINARY_PRINTED)}},
        {"input_binary_bytes_across_strips", {"/W", "2", "/F", "out.prn", "binary.txt"},
         {file("binary.txt", "\0\0\0\xff\xfe\n"s)}, BANNER + FINISHED, "", "", 1,
         {same("binary.txt"), holds("out.prn", "\0\0\r\n\f\0\xff\r\n\f\xfe\r\n\f"s)}},
        {"input_one_line_of_100000_characters", {"/F", "out.prn", "long.txt"},
         {file("long.txt", long_line() + "\n")}, BANNER + OVERFLOW, "", "", 0,
         {same("long.txt"), holds("out.prn", long_line_printed())}},

        // The output.
        {"output_in_missing_folder", {"/F", "nowhere/out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Invalid output file nowhere/out.prn. BANDIX/? for help.", "", "nowhere/out.prn: No such file or directory", 0,
         {same("in.txt"), absent("nowhere")}},
        {"surplus_named_before_refused_output", {"/F", "nowhere/out.prn", "in.txt", "A"},
         {file("in.txt", TWO_LINES)},
         BANNER + "Extra parameters ignored: \"A\".\nInvalid output file nowhere/out.prn. BANDIX/? for help.",
         "", "nowhere/out.prn: No such file or directory", 0, {same("in.txt"), absent("nowhere")}},
        {"output_directory", {"/F", "folder", "in.txt"}, {folder("folder"), file("in.txt", TWO_LINES)},
         BANNER + "Invalid output file folder. BANDIX/? for help.", "", "folder: Is a directory", 0,
         {same("folder"), same("in.txt")}},
        {"output_dev_full", {"/F", "/dev/full", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Printing. . . Output error on /dev/full.\n", "", "/dev/full: No space left on device", 0, {same("in.txt")}},
        // Only the form feed is written, and only when the output is flushed.
        {"output_dev_full_empty_input", {"/F", "/dev/full", "empty.txt"}, {file("empty.txt", "")},
         BANNER + "Printing. . . Output error on /dev/full.\n", "", "/dev/full: No space left on device", 0, {same("empty.txt")}},
        {"output_is_input", {"/F", "in.txt", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Invalid output file in.txt. BANDIX/? for help.", "", "in.txt: is the input file", 0, {same("in.txt")}},
        {"output_is_input_by_path", {"/F", "@DIR@/in.txt", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Invalid output file @DIR@/in.txt. BANDIX/? for help.", "", "@DIR@/in.txt: is the input file", 0, {same("in.txt")}},
        {"output_hard_link_to_input", {"/F", "link.txt", "in.txt"},
         {file("in.txt", TWO_LINES), hard_link("link.txt", "in.txt")},
         BANNER + "Invalid output file link.txt. BANDIX/? for help.", "", "link.txt: is the input file", 0,
         {same("in.txt"), same("link.txt")}},
        {"output_symbolic_link_to_input", {"/F", "symlink.txt", "in.txt"},
         {file("in.txt", TWO_LINES), symbolic_link("symlink.txt", "in.txt")},
         BANNER + "Invalid output file symlink.txt. BANDIX/? for help.", "", "symlink.txt: is the input file", 0,
         {same("in.txt"), same("symlink.txt")}},
        // A link is followed: to a file, which is truncated, or to nothing yet,
        // which creates the file it names.
        {"output_symbolic_link_to_a_longer_file", {"/F", "symlink.prn", "in.txt"},
         {file("in.txt", TWO_LINES), file("old.prn", OLD_OUTPUT + OLD_OUTPUT + OLD_OUTPUT),
          symbolic_link("symlink.prn", "old.prn")},
         BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("old.prn", TWO_LINES_PRINTED), same("symlink.prn")}},
        {"output_dangling_symbolic_link", {"/F", "symlink.prn", "in.txt"},
         {file("in.txt", TWO_LINES), symbolic_link("symlink.prn", "new.prn")},
         BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("new.prn", TWO_LINES_PRINTED), same("symlink.prn")}},
        {"output_is_input_read_through_symbolic_link", {"/F", "in.txt", "symlink.txt"},
         {file("in.txt", TWO_LINES), symbolic_link("symlink.txt", "in.txt")},
         BANNER + "Invalid output file in.txt. BANDIX/? for help.", "", "in.txt: is the input file", 0,
         {same("in.txt"), same("symlink.txt")}},
        {"output_name_of_4095_bytes", {"/F", NAME_4095, "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"output_name_of_4096_bytes", {"/F", NAME_4096, "in.txt", "extra"},
         {file("in.txt", TWO_LINES)},
         BANNER + "Extra parameters ignored: \"extra\".\nInvalid output file " + NAME_4096 +
             ". BANDIX/? for help.",
         "", NAME_4096 + ": File name too long", 0,
         {same("in.txt"), absent("long.prn"), absent("long.pr")}},
        {"output_name_of_4096_bytes_overridden", {"/F", NAME_4096, "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED), absent("long.prn")}},
        {"output_prn_with_printer_missing", {"in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + INVALID_PRN, "", PRINTER_MISSING, 0, {same("in.txt")}},
        {"output_prn_lower_case_with_printer_missing", {"/f", "prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + "Invalid output file prn. BANDIX/? for help.", "", PRINTER_MISSING, 0,
         {same("in.txt"), absent("prn")}},
        // Only the three letters make the printer's name.
        {"output_prn_with_more_letters_is_a_file", {"/F", "PRNX", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("PRNX", TWO_LINES_PRINTED)}},

        // Empty arguments.
        {"empty_argument_is_the_input_name", {"/F", "out.prn", "", "in.txt"},
         {file("in.txt", TWO_LINES), file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file . BANDIX/? for help.", "", ": No such file or directory", 0, {same("in.txt"), same("out.prn")}},
        {"empty_output_name", {"/F", "", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Invalid output file . BANDIX/? for help.", "", ": No such file or directory", 0, {same("in.txt")}},
        {"empty_width_gives_one_column", {"/W", "", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/W  read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"empty_surplus_argument", {"/F", "out.prn", "in.txt", ""}, {file("in.txt", TWO_LINES)},
         BANNER + "Extra parameters ignored: \"\".\n" + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},

        // Bytes above 127.
        {"option_letter_above_127", {"/\xe9", "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES), file("out.prn", OLD_OUTPUT)}, BANNER + HELP, ERROR_LINE, "unknown switch /\xe9", 0,
         {same("in.txt"), same("out.prn")}},
        {"file_names_above_127", {"/F", "s\xf8rt.prn", "caf\xe9.txt"}, {file("caf\xe9.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("caf\xe9.txt"), holds("s\xf8rt.prn", TWO_LINES_PRINTED)}},
        {"missing_input_name_above_127", {"/F", "out.prn", "\xe9\xff.txt"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file \xe9\xff.txt. BANDIX/? for help.", "", "\xe9\xff.txt: No such file or directory", 0, {same("out.prn")}},

        // The switch character alone and doubled.
        {"lone_switch_ends_the_options", {"/F", "out.prn", "/", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"lone_switch_makes_the_next_switch_the_input", {"/", "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES), file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file /F. BANDIX/? for help.", "", "/F: No such file or directory", 0, {same("in.txt"), same("out.prn")}},
        {"lone_switch_and_nothing_else", {"/F", "out.prn", "/"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + "No input file given. BANDIX/? for help.\n", "", "", 0, {same("out.prn")}},
        {"double_switch_before_absolute_input", {"/F", "out.prn", "//", "@DIR@/in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"double_switch_with_a_name_before_absolute_input", {"/F", "out.prn", "//name", "@DIR@/in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},

        // "//" before a path is part of the path, as Linux reads it:
        // "//tmp/..." names /tmp/... ("@DIR@" begins with "/").
        {"double_switch_path_is_the_input", {"/F", "out.prn", "/@DIR@/in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"double_switch_path_missing", {"//tmp/bandix-no-such-file.txt"}, {},
         BANNER + "Invalid file //tmp/bandix-no-such-file.txt. BANDIX/? for help.", "",
         "//tmp/bandix-no-such-file.txt: No such file or directory", 0, {}},
        {"double_switch_path_with_surplus", {"/F", "out.prn", "/@DIR@/in.txt", "//"},
         {file("in.txt", TWO_LINES)}, BANNER + "Extra parameters ignored: \"//\".\n" + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},

        // Paths that begin with "/" and hold it again are file names, never
        // switches, wherever the switches would read them ("/tmp" as /T,
        // "/home" as /H, "/www" as /W, "/srv" as an unknown letter). The run's
        // folder lies in the temporary folder, so "@DIR@/..." is such a path.
        {"absolute_input_without_double_switch", {"/tmp/bandix-no-such-file.txt"}, {},
         BANNER + "Invalid file /tmp/bandix-no-such-file.txt. BANDIX/? for help.", "", "/tmp/bandix-no-such-file.txt: No such file or directory", 0, {}},
        {"absolute_input_not_help", {"/home/bandix-no-such-user/r.txt"}, {},
         BANNER + "Invalid file /home/bandix-no-such-user/r.txt. BANDIX/? for help.", "", "/home/bandix-no-such-user/r.txt: No such file or directory", 0, {}},
        {"absolute_input_not_width", {"/www/bandix-no-such-file.txt"}, {},
         BANNER + "Invalid file /www/bandix-no-such-file.txt. BANDIX/? for help.", "", "/www/bandix-no-such-file.txt: No such file or directory", 0, {}},
        {"absolute_input_not_a_bad_switch", {"/srv/bandix-no-such-file.txt"}, {},
         BANNER + "Invalid file /srv/bandix-no-such-file.txt. BANDIX/? for help.", "", "/srv/bandix-no-such-file.txt: No such file or directory", 0, {}},
        {"absolute_input_after_switches", {"/W", "100", "/F", "out.prn", "@DIR@/in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        // With no switches the input opens and the output is the printer,
        // which the test build has not set up.
        {"absolute_input_without_switches", {"@DIR@/in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + INVALID_PRN, "", PRINTER_MISSING, 0, {same("in.txt")}},
        {"absolute_input_with_absolute_surplus", {"/F", "out.prn", "@DIR@/in.txt", "@DIR@/other.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + "Extra parameters ignored: \"@DIR@/other.txt\".\n" + FINISHED,
         "", "", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"absolute_input_with_switch_as_surplus", {"/F", "out.prn", "@DIR@/in.txt", "/W", "5"},
         {file("in.txt", TWO_LINES)}, BANNER + "Extra parameters ignored: \"/W\".\n" + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"absolute_output_as_separate_argument", {"/F", "@DIR@/out.prn", "@DIR@/in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        // An attached argument holding "/" makes the whole argument a path.
        {"attached_absolute_output_is_the_input_name", {"/F@DIR@/out.prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + "Invalid file /F@DIR@/out.prn. BANDIX/? for help.", "",
         "/F@DIR@/out.prn: No such file or directory", 0, {same("in.txt")}},
        {"two_groups_in_one_argument_are_the_input_name", {"/F", "out.prn", "/W100/P66", "in.txt"},
         {file("in.txt", TWO_LINES), file("out.prn", OLD_OUTPUT)},
         BANNER + "Invalid file /W100/P66. BANDIX/? for help.", "", "/W100/P66: No such file or directory", 0, {same("in.txt"), same("out.prn")}},
        // A path of one component holds no second "/": it needs "//" before it.
        {"one_component_path_without_double_switch_is_a_switch", {"/F", "out.prn", "/report.txt"},
         {file("out.prn", OLD_OUTPUT)}, BANNER + HELP, ERROR_LINE, "unknown switch /r", 0, {same("out.prn")}},
        {"one_component_path_after_double_switch", {"/F", "out.prn", "//", "/bandix-no-such-file.txt"},
         {file("out.prn", OLD_OUTPUT)}, BANNER + "Invalid file /bandix-no-such-file.txt. BANDIX/? for help.",
         "", "/bandix-no-such-file.txt: No such file or directory", 0, {same("out.prn")}},

        // Numbers that wrap in 16 bits, each noted: 70000 is 4464 (printed as
        // 2040), -70000 is -4464, 2147483648 is 0, 99999999999 is -6145, 65546
        // is 10.
        {"width_70000_prints_as_2040", {"/W", "70000", "/F", "out.prn", "wide.txt"},
         {file("wide.txt", std::string(2100, 'w') + "\n")}, BANNER + OVERFLOW, "", "/W 70000 read as 2040", 0,
         {same("wide.txt"),
          holds("out.prn", std::string(2040, 'w') + "\r\n" + std::string(53, 'w') + "\r\n\f")}},
        {"width_65546_is_10", {"/W", "65546", "/F", "out.prn", "wide.txt"},
         {file("wide.txt", "0123456789abcde\n")}, BANNER + FINISHED, "", "/W 65546 read as 10", 1,
         {same("wide.txt"), holds("out.prn", "0123456789\r\n\fabcde\r\n\f")}},
        {"width_minus_70000_is_1", {"/W", "-70000", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/W -70000 read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"width_2147483648_is_1", {"/W", "2147483648", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/W 2147483648 read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"width_99999999999_is_1", {"/W", "99999999999", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/W 99999999999 read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        // Two rows leave 3 in row_count: 4464 - 1 - 3 newlines of padding.
        {"page_length_70000_is_4464", {"/P", "70000", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "/P 70000 read as 4464", 1, {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n" + crlf(std::string(4460, '\n')))}},
        {"page_length_minus_70000_pads_nothing", {"/P", "-70000", "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "/P -70000 read as -4464", 1,
         {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n")}},
        {"page_length_2147483648_is_0", {"/P", "2147483648", "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "/P 2147483648 read as 0", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"page_length_99999999999_pads_nothing", {"/P", "99999999999", "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "/P 99999999999 read as -6145", 1,
         {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n")}},

        // A switch whose argument is missing.
        {"width_as_last_argument", {"/F", "out.prn", "/W"}, {file("out.prn", OLD_OUTPUT)},
         BANNER + HELP, ERROR_LINE, "switch /W needs an argument", 0, {same("out.prn")}},
        {"output_switch_as_last_argument", {"/W", "5", "/F"}, {}, BANNER + HELP, ERROR_LINE, "switch /F needs an argument", 0, {}},

        // Thousands of arguments. The count is capped at 32767, so of 40,000
        // arguments the last 7,233 are never seen, not even as surplus.
        {"five_thousand_arguments", joined(repeated(2498, {"/W", "7"}), {"/W", "1", "/F", "out.prn", "ab.txt"}),
         {file("ab.txt", "ab\n")}, BANNER + FINISHED, "", "", 1,
         {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"forty_thousand_arguments_mostly_surplus", joined({"/F", "out.prn", "in.txt"}, repeated(39997, {"x"})),
         {file("in.txt", TWO_LINES)}, BANNER + "Extra parameters ignored: \"x\".\n" + FINISHED, "",
         "only the first 32766 arguments are read", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        // Started with no standard input or output, the files the program
        // opens must not take their place: the surplus argument's length makes
        // the console's 512-byte block fill while "Printing. . . " is written,
        // after the output is open.
        {"console_closed_while_printing",
         {"/F", "out.prn", "in.txt", std::string(465, 'x')},
         {file("in.txt", TWO_LINES)}, "", "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}, Streams::closed},
        // Console text that nobody reads is dropped, and the run goes on: the
        // long surplus argument fills the console's block before the strips
        // are printed.
        {"console_reader_gone", {"/F", "out.prn", "in.txt", std::string(600, 'x')},
         {file("in.txt", TWO_LINES)}, "", "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}, Streams::reader_gone},
        // Strips that nobody reads are an output error, status 0; the console
        // is on standard error, as the strips go to standard output.
        {"output_pipe_reader_gone", {"/F", "/dev/stdout", "in.txt"}, {file("in.txt", TWO_LINES)}, "",
         BANNER + "Printing. . . Output error on /dev/stdout.\n", "/dev/stdout: Broken pipe", 0, {same("in.txt")},
         Streams::reader_gone},
        {"forty_thousand_arguments_input_name_beyond_the_count",
         joined(joined({"/F", "out.prn"}, repeated(39997, {"/W2"})), {"in.txt"}),
         {file("in.txt", TWO_LINES), file("out.prn", OLD_OUTPUT)},
         BANNER + "No input file given. BANDIX/? for help.\n", "", "only the first 32766 arguments are read", 0,
         {same("in.txt"), same("out.prn")}},

        // Output failures that show only where the output is flushed or
        // closed: each is an output error in place of "finished." or of the
        // column limit's message. The file keeps what was taken before.
        {"output_close_fails", {"/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Printing. . . Output error on out.prn.\n", "", "out.prn: Input/output error", 0,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}, Streams::captured,
         close_fails("out.prn")},
        {"output_last_block_fails", {"/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Printing. . . Output error on out.prn.\n", "", "out.prn: File too large", 0,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED.substr(0, 10))}, Streams::captured,
         size_limit(10)},
        // Strip 0 is 1503 bytes: two blocks of 512 are written while it
        // prints, and 479 bytes wait in the block at the column limit.
        {"output_last_block_fails_at_the_column_limit", {"/W", "1500", "/F", "out.prn", "wide.txt"},
         {file("wide.txt", std::string(1501, 'w') + "\n")},
         BANNER + "Printing. . . Output error on out.prn.\n", "", "out.prn: File too large", 0,
         {same("wide.txt"), holds("out.prn", std::string(1024, 'w'))}, Streams::captured,
         size_limit(1024)},
        {"output_close_fails_at_the_column_limit", {"/W", "1500", "/F", "out.prn", "wide.txt"},
         {file("wide.txt", std::string(1501, 'w') + "\n")},
         BANNER + "Printing. . . Output error on out.prn.\n", "", "out.prn: Input/output error", 0,
         {same("wide.txt"), holds("out.prn", std::string(1500, 'w') + "\r\n\f")},
         Streams::captured, close_fails("out.prn")},

        // Strips on standard output, however it is named: the console goes to
        // standard error, banner included, and not one byte of it reaches the
        // strips, even when a long surplus argument fills the console's block
        // before the output is opened.
        {"output_dev_stdout_a_pipe", {"/F", "/dev/stdout", "in.txt"}, {file("in.txt", TWO_LINES)},
         TWO_LINES_PRINTED, BANNER + FINISHED, "", 1, {same("in.txt")}},
        {"output_dev_fd_1_with_a_long_surplus_argument", {"/F", "/dev/fd/1", "in.txt", std::string(600, 'x')},
         {file("in.txt", TWO_LINES)}, TWO_LINES_PRINTED,
         BANNER + "Extra parameters ignored: \"" + std::string(600, 'x') + "\".\n" + FINISHED, "", 1,
         {same("in.txt")}},
        {"output_proc_self_fd_1", {"/F", "/proc/self/fd/1", "in.txt"}, {file("in.txt", TWO_LINES)},
         TWO_LINES_PRINTED, BANNER + FINISHED, "", 1, {same("in.txt")}},
        {"output_the_file_standard_output_goes_to", {"/F", STDOUT_FILE, "in.txt", std::string(600, 'x')},
         {file("in.txt", TWO_LINES)}, "",
         BANNER + "Extra parameters ignored: \"" + std::string(600, 'x') + "\".\n" + FINISHED, "", 1,
         {same("in.txt"), holds(STDOUT_FILE, TWO_LINES_PRINTED)}, Streams::to_file},
        {"output_dev_stdout_redirected_to_a_file", {"/F", "/dev/stdout", "in.txt"},
         {file("in.txt", TWO_LINES)}, "", BANNER + FINISHED, "", 1,
         {same("in.txt"), holds(STDOUT_FILE, TWO_LINES_PRINTED)}, Streams::to_file},
        {"output_dev_stdout_fails", {"/F", "/dev/stdout", "in.txt"}, {file("in.txt", TWO_LINES)}, "",
         BANNER + "Printing. . . Output error on /dev/stdout.\n", "/dev/stdout: File too large", 0,
         {same("in.txt"), holds(STDOUT_FILE, TWO_LINES_PRINTED.substr(0, 10))}, Streams::to_file,
         size_limit(10)},
        // The console's place is known once the switches are read: every
        // ending before the output is open goes to standard error too, and
        // the pipe that would take the strips gets no byte.
        {"no_input_name_with_dev_stdout", {"/F", "/dev/stdout"}, {}, "",
         BANNER + "No input file given. BANDIX/? for help.\n", "", 0, {}},
        {"help_with_dev_stdout", {"/F", "/dev/stdout", "/?"}, {}, "", BANNER + HELP, "", 0, {}},
        {"unknown_switch_with_dev_stdout", {"/F", "/dev/fd/1", "/x"}, {}, "",
         BANNER + ERROR_LINE + "bandix: unknown switch /x\n" + HELP, "", 0, {}},
        // Help before /F is seen goes to standard output.
        {"help_before_dev_stdout", {"/?", "/F", "/dev/stdout"}, {}, BANNER + HELP, "", "", 0, {}},
        {"input_missing_with_dev_stdout", {"/F", "/dev/stdout", "missing.txt"}, {}, "",
         BANNER + "Invalid file missing.txt. BANDIX/? for help.", "missing.txt: No such file or directory", 0, {}},
        {"input_directory_with_dev_stdout", {"/F", "/proc/self/fd/1", "folder"}, {folder("folder")}, "",
         BANNER + "Invalid file folder. BANDIX/? for help.", "folder: Is a directory", 0, {same("folder")}},
        {"surplus_with_dev_stdout", {"/F", "/dev/stdout", "in.txt", "A"}, {file("in.txt", TWO_LINES)},
         TWO_LINES_PRINTED, BANNER + "Extra parameters ignored: \"A\".\n" + FINISHED, "", 1, {same("in.txt")}},
        {"output_name_of_4096_bytes_after_dev_stdout", {"/F", "/dev/stdout", "/F", NAME_4096, "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + "Invalid output file " + NAME_4096 + ". BANDIX/? for help.", "",
         NAME_4096 + ": File name too long", 0, {same("in.txt"), absent("long.prn")}},
        // A later /F that is not standard output puts the console back there.
        {"dev_stdout_overridden", {"/F", "/dev/stdout", "/F", "out.prn", "missing.txt"}, {},
         BANNER + "Invalid file missing.txt. BANDIX/? for help.", "", "missing.txt: No such file or directory", 0,
         {absent("out.prn")}},
        // Standard output is the input (1<>in.txt): refused, the input kept,
        // the refusal on standard error.
        {"output_dev_stdout_is_the_input", {"/F", "/dev/stdout", "in.txt"}, {file("in.txt", TWO_LINES)}, "",
         BANNER + "Invalid output file /dev/stdout. BANDIX/? for help.", "/dev/stdout: is the input file", 0,
         {same("in.txt")}, Streams::to_input},
        // Standard output is written where it stands: appended to (>>),
        // under its path name too, never truncated.
        {"output_dev_stdout_appended", {"/F", "/dev/stdout", "in.txt"},
         {file("in.txt", TWO_LINES), file(STDOUT_FILE, OLD_OUTPUT)}, "", BANNER + FINISHED, "", 1,
         {same("in.txt"), holds(STDOUT_FILE, OLD_OUTPUT + TWO_LINES_PRINTED)}, Streams::appended},
        {"output_the_appended_file_by_its_name", {"/F", STDOUT_FILE, "in.txt"},
         {file("in.txt", TWO_LINES), file(STDOUT_FILE, OLD_OUTPUT)}, "", BANNER + FINISHED, "", 1,
         {same("in.txt"), holds(STDOUT_FILE, OLD_OUTPUT + TWO_LINES_PRINTED)}, Streams::appended},
        {"output_dev_stdout_appended_fails_at_the_close", {"/F", "/dev/stdout", "in.txt"},
         {file("in.txt", TWO_LINES), file(STDOUT_FILE, OLD_OUTPUT)}, "",
         BANNER + "Printing. . . Output error on /dev/stdout.\n", "/dev/stdout: Input/output error", 0,
         {same("in.txt"), holds(STDOUT_FILE, OLD_OUTPUT + TWO_LINES_PRINTED)}, Streams::appended,
         close_fails(STDOUT_FILE)},
        // A standard stream that was closed at start has a stand-in behind
        // it, never an output.
        {"output_dev_stdout_closed", {"/F", "/dev/stdout", "in.txt"}, {file("in.txt", TWO_LINES)}, "",
         BANNER + "Invalid output file /dev/stdout. BANDIX/? for help.", "/dev/stdout: was closed when bandix started", 0, {same("in.txt")},
         Streams::output_closed},
        {"output_dev_stdin_closed", {"/F", "/dev/stdin", "in.txt"}, {file("in.txt", TWO_LINES)}, "",
         BANNER + "Invalid output file /dev/stdin. BANDIX/? for help.", "/dev/stdin: was closed when bandix started", 0, {same("in.txt")},
         Streams::closed},
        // Without /dev/null the closed streams still get files of their own.
        {"console_closed_where_dev_null_cannot_be_opened",
         {"/F", "out.prn", "in.txt", std::string(465, 'x')},
         {file("in.txt", TWO_LINES)}, "", "", "", 1,
         {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}, Streams::closed, without_dev_null()},

        // Names with control bytes keep them when the console is redirected
        // and show them as "?" on a terminal (bytes above 127 stay as they are).
        {"names_with_control_bytes_redirected", {"/F", "no\x7fwhere/out.prn", "in.txt", "x\x1b[2J\ty"},
         {file("in.txt", TWO_LINES)},
         BANNER + "Extra parameters ignored: \"x\x1b[2J\ty\".\nInvalid output file no\x7fwhere/out.prn. BANDIX/? for help.",
         "", "no\x7fwhere/out.prn: No such file or directory", 0, {same("in.txt")}},
        {"names_with_control_bytes_on_a_terminal", {"/F", "no\x7fwhere/out.prn", "in.txt", "x\x1b[2J\ty"},
         {file("in.txt", TWO_LINES)},
         BANNER + "Extra parameters ignored: \"x?[2J?y\".\nInvalid output file no?where/out.prn. BANDIX/? for help.",
         "", "no\x7fwhere/out.prn: No such file or directory", 0, {same("in.txt")}, Streams::terminal},
        {"missing_input_name_with_control_bytes_redirected", {"/F", "out.prn", "in\x1b]2;owned\x07\xe9.txt"}, {},
         BANNER + "Invalid file in\x1b]2;owned\x07\xe9.txt. BANDIX/? for help.", "", "in\x1b]2;owned\x07\xe9.txt: No such file or directory", 0, {absent("out.prn")}},
        {"missing_input_name_with_control_bytes_on_a_terminal", {"/F", "out.prn", "in\x1b]2;owned\x07\xe9.txt"}, {},
         BANNER + "Invalid file in?]2;owned?\xe9.txt. BANDIX/? for help.", "", "in\x1b]2;owned\x07\xe9.txt: No such file or directory", 0, {absent("out.prn")},
         Streams::terminal},
        // A cause stays one line wherever standard error goes: a line break
        // in a name shows as "?" there, while the console keeps the name's
        // bytes, on standard error too.
        {"names_with_line_breaks_redirected", {"/F", "no\nwhere\r/out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Invalid output file no\nwhere\r/out.prn. BANDIX/? for help.", "",
         "no?where?/out.prn: No such file or directory", 0, {same("in.txt")}},
        {"names_with_line_breaks_with_the_console_on_standard_error", {"/F", "/dev/stdout", "in\n\rx.txt"}, {}, "",
         BANNER + "Invalid file in\n\rx.txt. BANDIX/? for help.", "in??x.txt: No such file or directory", 0, {}},
        // C1 controls: raw 0x80-0x9F outside a valid UTF-8 character, and
        // U+0080-U+009F in UTF-8 (C2 80-C2 9F). Valid characters whose bytes
        // include 0x80-0x9F (U+00A0, U+201B, U+00E9) and other lone bytes
        // above 127 pass.
        {"names_with_c1_controls_redirected", {"/F", "out.prn", "c1\x9b" "2J\xc2\x9d" "0;x\xc2\x9c.txt"}, {},
         BANNER + "Invalid file c1\x9b" "2J\xc2\x9d" "0;x\xc2\x9c.txt. BANDIX/? for help.", "",
         "c1\x9b" "2J\xc2\x9d" "0;x\xc2\x9c.txt: No such file or directory", 0, {absent("out.prn")}},
        {"names_with_c1_controls_on_a_shared_terminal", {"/F", "out.prn", "c1\x9b" "2J\xc2\x9d" "0;x\xc2\x9c.txt"}, {},
         BANNER + "Invalid file c1?2J?0;x?.txt. BANDIX/? for help.", "",
         "c1?2J?0;x?.txt: No such file or directory", 0, {absent("out.prn")}, Streams::shared_terminal},
        {"names_with_c1_controls_on_a_terminal",
         {"/F", "out.prn", "c1\x9b" "2J\xc2\x9d" "0;x\xc2\x9c \xc2\xa0\xe2\x80\x9b\xc3\xa9\xe9\xe0\x9b\xc2\xc2\x80\xff\x80.txt"}, {},
         BANNER + "Invalid file c1?2J?0;x? \xc2\xa0\xe2\x80\x9b\xc3\xa9\xe9\xe0?\xc2?\xff?.txt. BANDIX/? for help.", "",
         "c1\x9b" "2J\xc2\x9d" "0;x\xc2\x9c \xc2\xa0\xe2\x80\x9b\xc3\xa9\xe9\xe0\x9b\xc2\xc2\x80\xff\x80.txt: No such file or directory", 0,
         {absent("out.prn")}, Streams::terminal},
        {"output_error_name_with_control_bytes_on_a_terminal", {"/F", "full\x1b[31m", "in.txt"},
         {file("in.txt", TWO_LINES), symbolic_link("full\x1b[31m", "/dev/full")},
         BANNER + "Printing. . . Output error on full?[31m.\n", "", "full\x1b[31m: No space left on device", 0,
         {same("in.txt"), same("full\x1b[31m")}, Streams::terminal},
        // Reading /proc/self/mem from its start fails: a read error.
        {"input_read_fails", {"/F", "out.prn", "mem\x1b[2J"}, {symbolic_link("mem\x1b[2J", "/proc/self/mem")},
         BANNER + "Printing. . . Input error on mem\x1b[2J.\n", "", "mem\x1b[2J: Input/output error", 0,
         {same("mem\x1b[2J"), holds("out.prn", "")}},
        {"input_read_fails_on_a_terminal", {"/F", "out.prn", "mem\x1b[2J"}, {symbolic_link("mem\x1b[2J", "/proc/self/mem")},
         BANNER + "Printing. . . Input error on mem?[2J.\n", "", "mem\x1b[2J: Input/output error", 0,
         {same("mem\x1b[2J"), holds("out.prn", "")}, Streams::terminal},
        // The strips on the terminal that is standard output; the console on
        // standard error.
        {"output_dev_stdout_a_terminal", {"/F", "/dev/stdout", "in.txt"}, {file("in.txt", TWO_LINES)},
         TWO_LINES_PRINTED, BANNER + FINISHED, "", 1, {same("in.txt")}, Streams::terminal},

        // The cause and the console on one terminal, as in a shell's window:
        // the cause starts a line of its own, and its names show control
        // bytes as "?" there too.
        {"missing_input_on_a_shared_terminal", {"/F", "out.prn", "in\x1b[2J.txt"}, {},
         BANNER + "Invalid file in?[2J.txt. BANDIX/? for help.", "",
         "in?[2J.txt: No such file or directory", 0, {absent("out.prn")}, Streams::shared_terminal},
        {"input_read_fails_on_a_shared_terminal", {"/F", "out.prn", "mem\x1b[2J"},
         {symbolic_link("mem\x1b[2J", "/proc/self/mem")},
         BANNER + "Printing. . . Input error on mem?[2J.\n", "", "mem?[2J: Input/output error", 0,
         {same("mem\x1b[2J"), holds("out.prn", "")}, Streams::shared_terminal},
        // The switch's cause right after the scanner's line, before the help.
        {"unknown_switch_on_a_shared_terminal", {"/x", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + ERROR_LINE + "bandix: unknown switch /x\n" + HELP, "", "", 0, {same("in.txt")},
         Streams::shared_terminal},

        // A number that is not wholly one is read as far as it goes, with a
        // note, and printing goes on.
        {"width_not_a_number_is_noted", {"/W", "1OO", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/W 1OO read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"width_below_one_and_not_a_number_is_noted_as_one", {"/w-5x", "/F", "out.prn", "ab.txt"},
         {file("ab.txt", "ab\n")}, BANNER + FINISHED, "", "/w -5x read as 1", 1,
         {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"page_length_not_a_number_is_noted", {"/p", "6x", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "/p 6x read as 6", 1,
         {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n\r\n\r\n")}},
        {"width_with_blanks_and_a_sign_is_a_number", {"/W", " \t+2", "/F", "out.prn", "ab.txt"},
         {file("ab.txt", "ab\n")}, BANNER + FINISHED, "", "", 1, {same("ab.txt"), holds("out.prn", "ab\r\n\f")}},
        // The note never reaches strips on standard output, and shows after
        // the banner.
        {"width_note_with_strips_on_standard_output", {"/W", "1OO", "/F", "/dev/stdout", "ab.txt"},
         {file("ab.txt", "ab\n")}, AB_IN_STRIPS_OF_ONE, BANNER + "bandix: /W 1OO read as 1\n" + FINISHED, "", 1,
         {same("ab.txt")}},
        {"width_note_on_a_shared_terminal", {"/W", "1\x1b[2J", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + "bandix: /W 1?[2J read as 1\n" + FINISHED, "", "", 1,
         {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}, Streams::shared_terminal},
    };
    // clang-format on
    return rows;
}

// Hints for habits from other programs and notes of numbers read otherwise:
// each is a line on standard error, beside the console text and the cause of
// a refusal, while standard output keeps its bytes.
const std::string SWITCH_HINT =
    "switches begin with / (not -): bandix '/?' shows them, man bandix tells more";
const std::string STANDARD_INPUT_HINT =
    "to print text from a pipe or standard input, name it /dev/stdin";
const std::string NO_INPUT = "No input file given. BANDIX/? for help.\n";

std::vector<Row> usage_hint_rows() {
    // clang-format off
    std::vector<Row> rows = {
        // A Unix-style switch is a name of no file: the hint follows the cause.
        {"dash_h", {"-h"}, {}, BANNER + "Invalid file -h. BANDIX/? for help.", "",
         "-h: No such file or directory\n" + SWITCH_HINT, 0, {}},
        {"double_dash_help", {"--help"}, {}, BANNER + "Invalid file --help. BANDIX/? for help.", "",
         "--help: No such file or directory\n" + SWITCH_HINT, 0, {}},
        {"dash_w_before_a_file", {"-w", "100", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + "Invalid file -w. BANDIX/? for help.", "",
         "-w: No such file or directory\n" + SWITCH_HINT, 0, {same("in.txt"), absent("out.prn")}},
        {"dash_h_with_strips_on_standard_output", {"/F", "/dev/stdout", "-h"}, {}, "",
         BANNER + "Invalid file -h. BANDIX/? for help.", "-h: No such file or directory\n" + SWITCH_HINT, 0, {}},
        // "-" alone is standard input elsewhere.
        {"dash_alone", {"/F", "out.prn", "-"}, {}, BANNER + "Invalid file -. BANDIX/? for help.", "",
         "-: No such file or directory\n" + STANDARD_INPUT_HINT, 0, {absent("out.prn")},
         Streams::captured, {}, piped(Feed::stdin_pipe, TWO_LINES)},
        // A name beginning with "-" that is a file prints, or is refused for
        // what it is, with no hint.
        {"dash_name_of_a_file_prints", {"/F", "out.prn", "-notes.txt"}, {file("-notes.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("-notes.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"dash_name_of_a_folder", {"/F", "out.prn", "-d"}, {folder("-d")},
         BANNER + "Invalid file -d. BANDIX/? for help.", "", "-d: Is a directory", 0, {same("-d"), absent("out.prn")}},
        {"dash_name_unreadable", {"/F", "out.prn", "-secret"}, {unreadable("-secret", TWO_LINES)},
         BANNER + "Invalid file -secret. BANDIX/? for help.", "", "-secret: Permission denied", 0,
         {same("-secret"), absent("out.prn")}},
        {"missing_name_without_a_dash", {"/F", "out.prn", "h"}, {}, BANNER + "Invalid file h. BANDIX/? for help.", "",
         "h: No such file or directory", 0, {absent("out.prn")}},

        // No input named while standard input holds text.
        {"no_input_with_a_pipe", {"/F", "out.prn"}, {}, BANNER + NO_INPUT, "", STANDARD_INPUT_HINT, 0,
         {absent("out.prn")}, Streams::captured, {}, piped(Feed::stdin_pipe, TWO_LINES)},
        {"no_input_with_an_empty_pipe", {}, {}, BANNER + NO_INPUT, "", STANDARD_INPUT_HINT, 0, {},
         Streams::captured, {}, piped(Feed::stdin_pipe, "")},
        {"no_input_with_a_socket", {}, {}, BANNER + NO_INPUT, "", STANDARD_INPUT_HINT, 0, {},
         Streams::captured, {}, piped(Feed::stdin_socket, TWO_LINES)},
        {"no_input_with_a_file", {"/W", "100"}, {file("in.txt", TWO_LINES)}, BANNER + NO_INPUT, "",
         STANDARD_INPUT_HINT, 0, {same("in.txt")}, Streams::captured, {}, {Feed::stdin_file, ""}},
        {"no_input_with_a_pipe_and_strips_on_standard_output", {"/F", "/dev/stdout"}, {}, "",
         BANNER + NO_INPUT, STANDARD_INPUT_HINT, 0, {}, Streams::captured, {}, piped(Feed::stdin_pipe, TWO_LINES)},
        {"no_input_with_a_pipe_on_a_shared_terminal", {}, {}, BANNER + NO_INPUT, "", STANDARD_INPUT_HINT, 0, {},
         Streams::shared_terminal, {}, piped(Feed::stdin_pipe, TWO_LINES)},
        // /dev/null, and the stand-in of a closed standard input, hold no text.
        {"no_input_with_dev_null", {}, {}, BANNER + NO_INPUT, "", "", 0, {}},
        {"no_input_with_standard_input_closed", {}, {}, "", "", "", 0, {}, Streams::closed},

        // Numbers read as something other than typed, one note each, before
        // printing starts; the strips are those of the value noted.
        {"width_0_is_noted_as_1", {"/W", "0", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/W 0 read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"width_minus_5_is_noted_as_1", {"/w-5", "/F", "out.prn", "ab.txt"}, {file("ab.txt", "ab\n")},
         BANNER + FINISHED, "", "/w -5 read as 1", 1, {same("ab.txt"), holds("out.prn", AB_IN_STRIPS_OF_ONE)}},
        {"width_5000_is_noted_as_2040", {"/W", "5000", "/F", "out.prn", "wide.txt"},
         {file("wide.txt", std::string(2041, 'w') + "\n")}, BANNER + OVERFLOW, "", "/W 5000 read as 2040", 0,
         {same("wide.txt"), holds("out.prn", std::string(2040, 'w') + "\r\n\f")}},
        {"width_65616_is_noted_as_80", {"/W", "65616", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "/W 65616 read as 80", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"page_length_70000_is_noted_as_4464", {"/P70000", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "/P 70000 read as 4464", 1,
         {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n" + crlf(std::string(4460, '\n')))}},
        {"each_number_noted_in_order", {"/W", "0", "/P", "-0x", "/W", "65546", "/F", "out.prn", "in.txt"},
         {file("in.txt", TWO_LINES)}, BANNER + FINISHED, "", "/W 0 read as 1\n/P -0x read as 0\n/W 65546 read as 10", 1,
         {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n\f")}},
        {"width_note_before_a_refusal", {"/W", "0", "missing.txt"}, {},
         BANNER + "Invalid file missing.txt. BANDIX/? for help.", "", "/W 0 read as 1\nmissing.txt: No such file or directory", 0, {}},
        {"width_note_with_strips_on_standard_output", {"/W", "65616", "/F", "/dev/stdout", "in.txt"},
         {file("in.txt", TWO_LINES)}, TWO_LINES_PRINTED, BANNER + "bandix: /W 65616 read as 80\n" + FINISHED, "", 1,
         {same("in.txt")}},
        // Numbers the run uses as typed get no note.
        {"width_2040_as_typed", {"/W", "2040", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"width_with_leading_zeros_as_typed", {"/W", "+0080", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("out.prn", TWO_LINES_PRINTED)}},
        {"page_length_negative_as_typed", {"/P", "-5", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n")}},
        {"page_length_32767_as_typed", {"/P", "32767", "/F", "out.prn", "empty.txt"}, {file("empty.txt", "")},
         BANNER + FINISHED, "", "", 1, {same("empty.txt"), holds("out.prn", crlf(std::string(32765, '\n')))}},
        {"page_length_minus_32768_as_typed", {"/P", "-32768", "/F", "out.prn", "in.txt"}, {file("in.txt", TWO_LINES)},
         BANNER + FINISHED, "", "", 1, {same("in.txt"), holds("out.prn", "line one\r\nline two\r\n")}},
    };
    // clang-format on
    return rows;
}

// What a path is before the run, to tell afterwards whether it changed.
struct Snapshot {
    bool exists = false;
    mode_t mode = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::string bytes;  // a regular file's contents, when readable
    std::string link;   // a symbolic link's target
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const std::string& path) {
    Snapshot shot;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return shot;
    }
    shot.exists = true;
    shot.mode = status.st_mode;
    shot.inode = status.st_ino;
    shot.size = status.st_size;
    if (S_ISREG(status.st_mode) && access(path.c_str(), R_OK) == 0) {
        shot.bytes = read_file(path);
    }
    if (S_ISLNK(status.st_mode)) {
        char target[4096];
        ssize_t length = readlink(path.c_str(), target, sizeof target);
        if (length > 0) {
            shot.link.assign(target, static_cast<std::size_t>(length));
        }
    }
    return shot;
}

void set_up(const TempDir& dir, const Prepared& setup) {
    std::string path = dir.path(setup.name);
    int result = 0;
    switch (setup.kind) {
        case Kind::file:
            write_file(path, setup.bytes);
            break;
        case Kind::directory:
            result = mkdir(path.c_str(), 0777);
            break;
        case Kind::fifo:
            result = mkfifo(path.c_str(), 0666);
            break;
        case Kind::hard_link:
            result = link(dir.path(setup.bytes).c_str(), path.c_str());
            break;
        case Kind::symbolic_link:
            result = symlink(setup.bytes.c_str(), path.c_str());
            break;
        case Kind::unreadable_file:
            write_file(path, setup.bytes);
            result = chmod(path.c_str(), 0);
            break;
    }
    ASSERT_EQ(result, 0) << "setting up " << setup.name << ": " << std::strerror(errno);
    ASSERT_TRUE(snapshot(path).exists) << setup.name;
}

std::set<std::string> names_in(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        names.insert(entry.path().lexically_relative(root).string());
    }
    return names;
}

bool path_absent(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) != 0 && errno == ENOENT;
}

// A child that opens the FIFO at path for writing, which waits for a reader,
// writes bytes and ends.
pid_t start_fifo_writer(const std::string& path, const std::string& bytes) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool written =
            fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        _exit(written ? 0 : 1);
    }
    return child;
}

// Ends the FIFO's writer: when the program never opened the FIFO, a reader
// opened here lets the writer's open return.
void finish_fifo_writer(pid_t child, const std::string& path) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (reader >= 0) {
            close(reader);
        }
    }
}

// The reading end of a pipe or socket that holds bytes and whose writing end
// is closed; the bytes must fit in it.
int filled(Feed feed, const std::string& bytes) {
    int ends[2] = {-1, -1};
    int made = feed == Feed::stdin_socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                                          : pipe2(ends, O_CLOEXEC);
    if (made != 0) {
        return -1;
    }
    if (write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ADD_FAILURE() << "the feed does not hold the bytes";
    }
    close(ends[1]);
    return ends[0];
}

// The reading end of a socket made non-blocking, whose bytes a child writes:
// the first half, then, once the program has read all of it, the rest, and
// then it closes its end. A child that sees the program go without reading
// gives up after TIMEOUT.
int fed_in_two_parts(const std::string& bytes, pid_t* child) {
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    *child = fork();
    if (*child == 0) {
        close(ends[0]);
        std::size_t half = bytes.size() / 2;
        bool sent = send(ends[1], bytes.data(), half, MSG_NOSIGNAL) == static_cast<ssize_t>(half);
        auto started = Clock::now();
        int unread = 1;
        while (sent && ioctl(ends[1], SIOCOUTQ, &unread) == 0 && unread > 0 &&
               Clock::now() - started < TIMEOUT) {
            poll(nullptr, 0, 1);
        }
        sent = sent && unread == 0 &&
               send(ends[1], bytes.data() + half, bytes.size() - half, MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(bytes.size() - half);
        _exit(sent ? 0 : 1);
    }
    close(ends[1]);
    int flags = fcntl(ends[0], F_GETFL);
    if (*child < 0 || flags < 0 || fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

// Runs the row's program with its standard streams, fault and feed.
ProgramRun run_row(const Row& row, const std::vector<std::string>& args, const TempDir& dir,
                   RunOptions options) {
    int stdout_file = -1;
    std::unique_ptr<PseudoTerminal> terminal;
    options.streams = row.streams;
    if (row.streams == Streams::to_file || row.streams == Streams::appended ||
        row.streams == Streams::to_input) {
        stdout_file = row.streams == Streams::to_file
                          ? open(dir.path(STDOUT_FILE).c_str(),
                                 O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : row.streams == Streams::appended
                          ? open(dir.path(STDOUT_FILE).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)
                          : open(dir.path("in.txt").c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(stdout_file, 0) << "standard output cannot be opened";
        options.output_fd = stdout_file;
    }
    if (row.streams == Streams::terminal || row.streams == Streams::shared_terminal) {
        terminal = std::make_unique<PseudoTerminal>();
        terminal->make_raw();
        options.output_fd = terminal->slave;
    }
    if (row.streams == Streams::shared_terminal) {
        options.error_fd = terminal->slave;
    }
    options.file_size_limit = row.fault.file_size_limit;
    if (!row.fault.failing_close.empty()) {
        options.environment = failing_close(dir.path(row.fault.failing_close));
    }
    if (row.fault.no_dev_null) {
        options.environment = no_dev_null();
    }
    // The copy of a pipe's text is made in the run's folder, which must hold
    // nothing of it afterwards.
    options.environment.push_back("TMPDIR=" + (row.fault.temporary_folder.empty()
                                                   ? dir.root
                                                   : dir.path(row.fault.temporary_folder)));
    int feed = -1;
    pid_t fifo_writer = -1;
    pid_t feeder = -1;
    switch (row.input.feed) {
        case Feed::none:
            break;
        case Feed::stdin_pipe:
        case Feed::stdin_socket:
            feed = filled(row.input.feed, row.input.bytes);
            options.input_fd = feed;
            break;
        case Feed::descriptor_63:
            feed = filled(row.input.feed, row.input.bytes);
            options.descriptor_63 = feed;
            break;
        case Feed::fifo_writer:
            fifo_writer = start_fifo_writer(dir.path("pipe"), row.input.bytes);
            break;
        case Feed::stdin_file:
            feed = open(dir.path("in.txt").c_str(), O_RDONLY | O_CLOEXEC);
            EXPECT_GE(feed, 0) << "in.txt cannot be opened as standard input";
            options.input_fd = feed;
            break;
        case Feed::stdin_nonblocking:
            feed = fed_in_two_parts(row.input.bytes, &feeder);
            EXPECT_GE(feed, 0) << "the non-blocking socket cannot be made";
            options.input_fd = feed;
            break;
    }
    ProgramRun run = run_bandix(args, dir.root, options);
    if (stdout_file >= 0) {
        close(stdout_file);
    }
    if (feed >= 0) {
        close(feed);
    }
    if (fifo_writer > 0) {
        finish_fifo_writer(fifo_writer, dir.path("pipe"));
    }
    if (feeder > 0) {
        int status = -1;
        while (waitpid(feeder, &status, 0) < 0 && errno == EINTR) {
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the program did not read the socket's first part";
    }
    if (terminal) {
        run.out = terminal->read_master(20);
    }
    return run;
}

class BadInput : public testing::TestWithParam<Row> {};

TEST_P(BadInput, EndsAsStatedAndLeavesEveryFileAsStated) {
    const Row& row = GetParam();
    if (!row.fault.temporary_folder.empty() && valgrind_wanted()) {
        // valgrind keeps files of its own in TMPDIR and cannot start without it.
        GTEST_SKIP() << "a TMPDIR that is no folder leaves valgrind unable to start";
    }
    // Root reads any file: a row with an unreadable file runs as an
    // unprivileged user, to whom the run's folder is handed.
    RunOptions options;
    for (const Prepared& setup : row.files) {
        options.unprivileged = options.unprivileged || setup.kind == Kind::unreadable_file;
    }
    const std::string printer = BANDIX_TEST_PRINTER;
    ASSERT_TRUE(path_absent(printer)) << "the stand-in printer " << printer << " is left over";

    TempDir dir;
    std::vector<Snapshot> before;
    for (const Prepared& setup : row.files) {
        set_up(dir, setup);
        if (HasFatalFailure()) {
            return;
        }
    }
    if (options.unprivileged) {
        hand_to_unprivileged_user(dir.root);
    }
    for (const Prepared& setup : row.files) {
        before.push_back(snapshot(dir.path(setup.name)));
    }
    std::vector<std::string> args;
    for (const std::string& arg : row.args) {
        args.push_back(with_run_folder(arg, dir.root));
    }

    ProgramRun run = run_row(row, args, dir, options);

    // The cause follows whatever else its stream shows, on a line of its own.
    std::string out = with_run_folder(row.out, dir.root);
    std::string err = with_run_folder(row.err, dir.root);
    if (!row.cause.empty()) {
        std::string& with_cause = row.streams == Streams::shared_terminal ? out : err;
        if (!with_cause.empty() && with_cause.back() != '\n') {
            with_cause += "\n";
        }
        std::string cause = with_run_folder(row.cause, dir.root);
        for (std::size_t at = 0; at <= cause.size();) {
            std::size_t end = std::min(cause.find('\n', at), cause.size());
            with_cause += "bandix: " + cause.substr(at, end - at) + "\n";
            at = end + 1;
        }
    }
    EXPECT_EQ(run.out, out);
    EXPECT_EQ(run.err, err);
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(path_absent(printer)) << "the run created the stand-in printer path";

    std::set<std::string> expected_names;
    for (const FileAfter& after : row.after) {
        std::string path = dir.path(after.name);
        switch (after.state) {
            case State::unchanged: {
                std::size_t index = 0;
                while (index < row.files.size() && row.files[index].name != after.name) {
                    ++index;
                }
                ASSERT_LT(index, row.files.size()) << after.name << " was never set up";
                EXPECT_TRUE(snapshot(path) == before[index]) << after.name << " changed";
                expected_names.insert(after.name);
                break;
            }
            case State::absent:
                EXPECT_TRUE(path_absent(path)) << after.name << " exists";
                break;
            case State::holds:
                EXPECT_TRUE(file_exists(path)) << after.name << " is missing";
                EXPECT_EQ(read_file(path), after.bytes) << after.name;
                expected_names.insert(after.name);
                break;
        }
    }
    for (const Prepared& setup : row.files) {
        EXPECT_TRUE(expected_names.count(setup.name) == 1)
            << "the row states nothing about " << setup.name;
    }
    EXPECT_EQ(names_in(dir.root), expected_names);
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, testing::ValuesIn(bad_input_rows()), case_name<Row>);
INSTANTIATE_TEST_SUITE_P(Hints, BadInput, testing::ValuesIn(usage_hint_rows()), case_name<Row>);

// An input that changes while it is printed. The strips go to a FIFO whose
// pipe holds 4096 bytes and which the test reads only after it has changed
// the input, once the first bytes have arrived. By then the first pass has
// read the whole input (one read of at most 64 KiB), and it cannot end before
// the test reads: its strip has more than 8000 bytes, beyond what the pipe
// and the program's 512-byte block hold. The pass still reads once more at
// the end of the input, so it sees bytes appended meanwhile. A change is
// found at the end of the pass it happened in, the last pass too: the strip
// then ends without its separator.
struct InputChange {
    std::string name;
    std::string input;
    std::function<void(const std::string& path)> change;
    std::string input_after;
    std::string printed;  // what reaches the FIFO
    bool stops;           // the run stops with an input error after strip 0
};

// 100 lines of 100 characters, two strips at the default width.
const std::string HUNDRED_LINES = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += std::string(80, static_cast<char>('a' + i % 26)) +
                std::string(20, static_cast<char>('A' + i % 26)) + "\n";
    }
    return text;
}();

// 100 lines of 80 characters: one strip, so its pass is the last.
const std::string HUNDRED_NARROW_LINES = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) {
        text += std::string(80, static_cast<char>('a' + i % 26)) + "\n";
    }
    return text;
}();

// Strip s of text, whose lines all end with a newline, at the default width,
// without its separator.
std::string rows_of(const std::string& text, std::size_t s) {
    std::string printed;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        printed += (s * 80 < line.size() ? line.substr(s * 80, 80) : "") + "\r\n";
        at = end + 1;
    }
    return printed;
}

std::string strip_of(const std::string& text, std::size_t s) {
    return rows_of(text, s) + "\f";
}

void truncate_to_505_bytes(const std::string& path) {
    std::filesystem::resize_file(path, 505);
}

// Long ago, so that a rewrite changes the modification time however coarse
// the file system's clock.
const timespec LONG_AGO[2] = {{1000000000, 0}, {1000000000, 0}};

// Rewrites the file with as many bytes and puts its modification time back.
// First the clock must have moved on from the file's change time, which a
// clock that ticks every few milliseconds would otherwise leave as it was.
void rewrite_with_its_time_put_back(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    timespec now{};
    auto deadline = Clock::now() + TIMEOUT;
    do {
        ASSERT_LT(Clock::now(), deadline) << "the clock stands still";
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < before.st_ctim.tv_sec ||
             (now.tv_sec == before.st_ctim.tv_sec && now.tv_nsec <= before.st_ctim.tv_nsec));
    write_file(path, std::string(HUNDRED_LINES.size(), 'z'));
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), LONG_AGO, 0), 0);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    ASSERT_EQ(after.st_size, before.st_size);
}

const std::vector<InputChange> INPUT_CHANGES = {
    {"appended", HUNDRED_LINES,
     [](const std::string& path) { write_file(path, HUNDRED_LINES + "more\n"); },
     HUNDRED_LINES + "more\n", rows_of(HUNDRED_LINES + "more\n", 0), true},
    {"truncated", HUNDRED_LINES, truncate_to_505_bytes, HUNDRED_LINES.substr(0, 505),
     rows_of(HUNDRED_LINES, 0), true},
    {"truncated_in_the_last_pass", HUNDRED_NARROW_LINES, truncate_to_505_bytes,
     HUNDRED_NARROW_LINES.substr(0, 505), rows_of(HUNDRED_NARROW_LINES, 0), true},
    // The same size: only the modification time tells.
    {"rewritten_in_place", HUNDRED_LINES,
     [](const std::string& path) { write_file(path, std::string(HUNDRED_LINES.size(), 'z')); },
     std::string(HUNDRED_LINES.size(), 'z'), rows_of(HUNDRED_LINES, 0), true},
    // The same size and its modification time put back, as touch -r and
    // rsync --inplace -t leave it: the change time tells.
    {"rewritten_in_place_with_its_time_put_back", HUNDRED_LINES, rewrite_with_its_time_put_back,
     std::string(HUNDRED_LINES.size(), 'z'), rows_of(HUNDRED_LINES, 0), true},
    // A new file renamed over the name leaves the open input as it was: the
    // run reads the old file to its end.
    {"replaced_under_its_name", HUNDRED_LINES,
     [](const std::string& path) {
         write_file(path + ".new", "new\n");
         std::filesystem::rename(path + ".new", path);
     },
     "new\n", strip_of(HUNDRED_LINES, 0) + strip_of(HUNDRED_LINES, 1), false},
};

class InputChanges : public testing::TestWithParam<InputChange> {};

TEST_P(InputChanges, StopAtTheEndOfThePass) {
    const InputChange& change = GetParam();
    TempDir dir;
    std::string input = dir.path("in.txt");
    write_file(input, change.input);
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), LONG_AGO, 0), 0);
    int reader = open_new_fifo(dir.path("strips"));
    ASSERT_GE(reader, 0);
    ASSERT_EQ(fcntl(reader, F_SETPIPE_SZ, 4096), 4096);

    StartedRun started = start_bandix({"/F", "strips", "in.txt"}, dir.root);
    pollfd first{reader, POLLIN, 0};
    EXPECT_EQ(poll(&first, 1, 30000), 1) << "no strip arrived";
    change.change(input);
    std::string received = read_to_end(reader);
    close(reader);
    ProgramRun run = finish_run(started);

    EXPECT_EQ(run.out,
              BANNER + (change.stops ? "Printing. . . Input error on in.txt.\n" : FINISHED));
    EXPECT_EQ(run.err, change.stops ? "bandix: in.txt: changed while it was printed\n" : "");
    EXPECT_EQ(run.status, change.stops ? 0 : 1);
    EXPECT_EQ(received, change.printed);
    EXPECT_EQ(read_file(input), change.input_after);
    EXPECT_EQ(names_in(dir.root), (std::set<std::string>{"in.txt", "strips"}));
}

INSTANTIATE_TEST_SUITE_P(Changes, InputChanges, testing::ValuesIn(INPUT_CHANGES),
                         case_name<InputChange>);

}  // namespace

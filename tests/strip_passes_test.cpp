// The strip passes on small input files: the rows, the separators and the
// column limit, checked on the bytes that reach the output file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <unistd.h>

#include "platform/input.h"
#include "platform/output.h"
#include "platform/process.h"
#include "printing/strip_passes.h"
#include "settings.h"
#include "test_support.h"

namespace {

using ::PrintTo;

const char* const OVERFLOW_MESSAGE = "Overflow page too wide\\. Maxwidth is 2040\\.\n";
constexpr int RETURNED = 3;  // the child's status when print_strips returned

std::string newlines(int count) {
    return std::string(static_cast<std::size_t>(count), '\n');
}

// Repeats text count times.
std::string times(const std::string& text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

class StripPasses : public testing::Test {
protected:
    void TearDown() override {
        close_open_output();
        close_open_input();
    }

    // Opens the streams on input bytes written to a file and fills settings.
    void open(const std::string& input, int width, int length) {
        write_file(dir.path("in.txt"), input);
        settings = PrintSettings{};
        settings.page_width = static_cast<int16_t>(width);
        settings.page_length = static_cast<int16_t>(length);
        std::strcpy(settings.output_name, "out.prn");
        input_path = dir.path("in.txt");
        settings.input_name = input_path.c_str();
        settings.input_stream = open_input(input_path.c_str());
        ASSERT_NE(settings.input_stream, nullptr);
        settings.output_stream = open_output(dir.path("out.prn").c_str(), settings.input_stream);
        ASSERT_NE(settings.output_stream, nullptr);
    }

    // Runs the strips in a child process (a death test), so that an ending of
    // the program, which would otherwise end the test binary with status 0,
    // cannot pass for a return. The child's console text goes to standard
    // error, where the death test matches it against message.
    void run_strips(int status, const char* message) {
        EXPECT_EXIT(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                print_strips(&settings);
                end_program(RETURNED);
            },
            testing::ExitedWithCode(status), message);
    }

    // Prints the strips of input, expects print_strips to return, and
    // returns the output's bytes.
    std::string print(const std::string& input, int width, int length) {
        open(input, width, length);
        if (HasFatalFailure()) {
            return "";
        }
        run_strips(RETURNED, "^$");
        return output();
    }

    // Prints the strips of input and expects the column limit to end the program.
    void expect_column_limit(const std::string& input, int width) {
        open(input, width, 0);
        ASSERT_FALSE(HasFatalFailure());
        run_strips(0, OVERFLOW_MESSAGE);
    }

    std::string output() const { return read_file(dir.path("out.prn")); }

    TempDir dir;
    std::string input_path;
    PrintSettings settings{};
};

struct StripCase {
    const char* name;
    std::string input;
    int width;
    int page_length;
    std::string expected;  // as text: each newline reaches the file as CR LF
};

const std::string X80(80, 'x');
const std::string L81 = letters(81);
const std::string L160 = letters(160);

const StripCase STRIP_CASES[] = {
    {"LineOfWidthPrintsOneStrip", X80 + "\nab\n", 80, 0, X80 + "\nab\n\f"},
    {"OneCharacterMoreCallsForASecondStrip", "ab\n" + L81 + "\ncd\n", 80, 0,
     "ab\n" + L81.substr(0, 80) + "\ncd\n\f" + "\n" + L81.substr(80) + "\n\n\f"},
    {"LineOfWidthMinusOneIsEmptyInSecondStrip", L81 + "\n" + std::string(79, 'y') + "\n", 80, 0,
     L81.substr(0, 80) + "\n" + std::string(79, 'y') + "\n\f" + L81.substr(80) + "\n\n\f"},
    {"LineOfTwiceTheWidthEndsInSecondStrip", L160 + "\n", 80, 0,
     L160.substr(0, 80) + "\n\f" + L160.substr(80) + "\n\f"},
    {"LastLineWithoutNewlineWithinStrip", "ab\ncd", 80, 0, "ab\ncd\f"},
    {"LastLineWithoutNewlineBeyondStrip", "ab\n" + letters(90), 80, 0,
     "ab\n" + letters(80) + "\n\f\n" + letters(90).substr(80) + "\f"},
    {"EmptyFile", "", 80, 0, "\f"},
    {"EmptyFilePadded", "", 80, 66, newlines(64)},
    {"TenRowsPadded", times("r\n", 10), 80, 66, times("r\n", 10) + newlines(54)},
    {"SixtyFourRowsPadded", times("r\n", 64), 80, 66, times("r\n", 64)},
    {"SixtyFiveRowsPadded", times("r\n", 65), 80, 66, times("r\n", 65) + newlines(65)},
    {"PaddingEveryStrip", "abc\n", 2, 5, "ab\n" + newlines(2) + "c\n" + newlines(2)},
    // After 40000 rows the row count has wrapped to 40001 - 65536 = -25535;
    // -25535 % 66 is -59, so the padding runs from -59 up to 65.
    {"RowCountWrapsNegative", newlines(40000), 80, 66, newlines(40000 + 124)},
    // 32767 rows leave the row count at -32768, whose remainder by -1 is 0.
    {"RowCountAtItsLowestWithPageLengthMinusOne", newlines(32767), 80, -1, newlines(32767)},
    {"PageLengthOneHasNoSeparator", "abc\n", 2, 1, "ab\nc\n"},
    {"NegativePageLengthHasNoSeparator", "abc\n", 2, -3, "ab\nc\n"},
    {"WidthOne", "abc\n", 1, 0, "a\n\fb\n\fc\n\f"},
    {"TabPercentAndOtherBytesPassUnchanged", std::string("\t%s%n\0\xE9\n", 8), 4, 0,
     std::string("\t%s%\n\fn\0\xE9\n\f", 11)},
    {"CarriageReturnsDroppedBeforeCutting", "\rab\rc\r\n\r\n", 2, 0, "ab\n\n\fc\n\n\f"},
    {"CtrlZEndsInputInEveryPass", "ab\032cdef\n", 1, 0, "a\n\fb\f"},
    {"WidthAboveHalfTheLimitWhenEveryLineFits", letters(1021) + "\n", 1021, 0,
     letters(1021) + "\n\f"},
    {"LongLineEndingBeforeTheLimit", letters(2000) + "\n", 80, 0,
     [] {
         std::string strips;
         for (int s = 0; s < 25; ++s) {
             strips += letters(2000).substr(static_cast<std::size_t>(s) * 80, 80) + "\n\f";
         }
         return strips;
     }()},
    {"WidthAboveTheLimitPrintsAsTheLimit", letters(2040) + "\nab\n", 3000, 0,
     letters(2040) + "\nab\n\f"},
    {"LargestWidthPrintsAsTheLimit", letters(2040) + "\n", 32767, 0, letters(2040) + "\n\f"},
};

class StripTable : public StripPasses, public testing::WithParamInterface<StripCase> {};

TEST_P(StripTable, WritesRowsAndSeparators) {
    const StripCase& c = GetParam();
    EXPECT_EQ(print(c.input, c.width, c.page_length), crlf(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, StripTable, testing::ValuesIn(STRIP_CASES), case_name<StripCase>);

TEST_F(StripPasses, WidthOneRunsTo2040Strips) {
    EXPECT_EQ(print(std::string(2040, 'x') + "\n", 1, 0), times("x\r\n\f", 2040));
}

// Lines longer than the line buffer are read in pieces of 2047 characters,
// each a row of its own; such a line always reaches beyond column 2040.
TEST_F(StripPasses, LongLineReadInPiecesThenColumnLimit) {
    std::string line = letters(3000);
    expect_column_limit(line + "\nend\n", 2040);
    EXPECT_EQ(output(), crlf(line.substr(0, 2040) + "\n" + line.substr(2047) + "\nend\n\f"));
}

TEST_F(StripPasses, LineOf2047CharactersLeavesItsNewlineAsARow) {
    std::string line = letters(2047);
    expect_column_limit(line + "\n", 2040);
    EXPECT_EQ(output(), crlf(line.substr(0, 2040) + "\n\n\f"));
}

TEST_F(StripPasses, ColumnLimitAfterStripZeroForWideWidth) {
    std::string line = letters(1022);
    expect_column_limit(line + "\n", 1021);
    EXPECT_EQ(output(), crlf(line.substr(0, 1021) + "\n\f"));
}

TEST_F(StripPasses, ColumnLimitAfterStrip24ForWidth80) {
    std::string line = letters(2001);
    expect_column_limit("a\n" + line + "\n", 80);
    std::string expected;
    for (std::size_t s = 0; s < 25; ++s) {
        expected += (s == 0 ? "a\n" : "\n") + line.substr(s * 80, 80) + "\n\f";
    }
    EXPECT_EQ(output(), crlf(expected));
}

TEST_F(StripPasses, ColumnLimitForWidthAboveTheLimit) {
    std::string line = letters(2041);
    expect_column_limit(line + "\n", 5000);
    EXPECT_EQ(output(), crlf(line.substr(0, 2040) + "\n\f"));
}

TEST_F(StripPasses, ColumnLimitForWidthOne) {
    expect_column_limit(std::string(2041, 'x') + "\n", 1);
    EXPECT_EQ(output(), times("x\r\n\f", 2040));
}

}  // namespace

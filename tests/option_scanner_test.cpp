// The option scanner, call by call, and the number conversion of /W and /P.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cmdline/convert_number.h"
#include "cmdline/option_scanner.h"
#include "option_scanner_reset.h"
#include "test_support.h"

namespace {

using ::PrintTo;

// A colon after a letter means the letter takes an argument, attached or in the next entry, so
// "W:" accepts /W132 and /W 132 while "h" takes none. The colon itself never counts as a letter,
// and '?' is listed like any other.
const char* const PROGRAM_LETTERS = "hHW:w:?p:P:tTf:F:";
const char* const NO_ARG = nullptr;
// Stands for a null entry of the argument vector.
const char* const NULL_ENTRY = "<null>";

// What one call returns and leaves behind.
struct Step {
    // The letter as an unsigned byte value, so 0xE9 is expected as 233 and not as a negative char,
    // or else ERR or END.
    int returned;
    const char* option_arg;  // NO_ARG for none
    // Index of the entry the next call looks at. It stays on a group until its last letter is
    // used: with "/hw" "50" it is still 1 after 'h', then 3 once 'w' has taken "50".
    int next_arg;
    // True also requires errno to be EINVAL; false requires standard error to stay empty, even
    // when ERR is returned.
    bool error_line;
};

struct ScanCase {
    const char* name;
    std::vector<std::string> args;  // entry 0, the program's path, is added
    std::vector<Step> steps;
    // The last three members have defaults that most rows leave out. They are filled by position,
    // so a row that sets option_letters must spell out the switch character first, even when it is
    // '/'.
    char switch_character = '/';
    const char* option_letters = PROGRAM_LETTERS;
    bool report = true;
};

const int END = END_OF_OPTIONS;
const int ERR = OPTION_ERROR;

// Steps within a row are consecutive calls on one state. In "/x" "FILE" the error leaves next_arg
// at 1, the second call moves past the used-up group to 2 and ends at FILE, and the third shows
// that calling again after the end changes nothing.
const ScanCase SCAN_CASES[] = {
    {"NoArguments", {}, {{END, NO_ARG, 1, false}}},
    {"AttachedArgument", {"/w132"}, {{'w', "132", 2, false}, {END, NO_ARG, 2, false}}},
    {"SeparateArgument", {"/w", "132", "FILE"}, {{'w', "132", 3, false}, {END, NO_ARG, 3, false}}},
    {"GroupContinuesAfterLetterWithoutArgument",
     {"/hw", "50"},
     {{'h', NO_ARG, 1, false}, {'w', "50", 3, false}, {END, NO_ARG, 3, false}}},
    {"AttachedArgumentMayBeAnyText", {"/pw"}, {{'p', "w", 2, false}, {END, NO_ARG, 2, false}}},
    {"NextArgumentTakenEvenWithSwitchCharacter",
     {"/f", "/W", "FILE"},
     {{'f', "/W", 3, false}, {END, NO_ARG, 3, false}}},
    {"SeveralGroups",
     {"/W5", "/tT", "FILE"},
     {{'W', "5", 2, false},
      {'t', NO_ARG, 2, false},
      {'T', NO_ARG, 3, false},
      {END, NO_ARG, 3, false}}},
    {"MissingArgumentAtEnd", {"/w"}, {{ERR, NO_ARG, 2, true}, {END, NO_ARG, 2, false}}},
    {"MissingArgumentAfterOtherLetters",
     {"/hW"},
     {{'h', NO_ARG, 1, false}, {ERR, NO_ARG, 2, true}, {END, NO_ARG, 2, false}}},
    {"UnknownLetter",
     {"/x", "FILE"},
     {{ERR, NO_ARG, 1, true}, {END, NO_ARG, 2, false}, {END, NO_ARG, 2, false}}},
    {"UnknownLetterInsideGroup",
     {"/xh", "FILE"},
     {{ERR, NO_ARG, 1, true}, {'h', NO_ARG, 2, false}, {END, NO_ARG, 2, false}}},
    {"ColonIsNeverALetter", {"/:"}, {{ERR, NO_ARG, 1, true}, {END, NO_ARG, 2, false}}},
    {"QuestionMarkListedGivesNoErrorLine",
     {"/?"},
     {{'?', NO_ARG, 2, false}, {END, NO_ARG, 2, false}}},
    {"LettersCompareExactly", {"/A"}, {{ERR, NO_ARG, 1, true}}, '/', "a"},
    {"ByteAbove127NotDescribedIsAnError", {"/\xE9"}, {{ERR, NO_ARG, 1, true}}},
    {"ByteAbove127DescribedIsUnsigned",
     {"/\xE9", "FILE"},
     {{0xE9, NO_ARG, 2, false}, {END, NO_ARG, 2, false}},
     '/',
     "a\xE9"},
    {"BareSwitchCharacterIsConsumed",
     {"/", "FILE"},
     {{END, NO_ARG, 2, false}, {END, NO_ARG, 2, false}}},
    {"DoubleSwitchCharacterIsConsumed", {"//", "/ODD"}, {{END, NO_ARG, 2, false}}},
    {"DoubleSwitchCharacterIgnoresTheRest",
     {"//NAME", "FILE"},
     {{END, NO_ARG, 2, false}, {END, NO_ARG, 2, false}}},
    // An argument holding the switch character after its first one is a
    // path: the options end before it, and it is left as the input name.
    {"AbsolutePathEndsUnscanned",
     {"/tmp/report.txt"},
     {{END, NO_ARG, 1, false}, {END, NO_ARG, 1, false}}},
    {"AbsolutePathNotHelp", {"/home/u/r.txt"}, {{END, NO_ARG, 1, false}}},
    {"AbsolutePathNotWidth", {"/www/r.txt", "FILE"}, {{END, NO_ARG, 1, false}}},
    {"AbsolutePathNotAnError", {"/srv/r.txt"}, {{END, NO_ARG, 1, false}}},
    {"AbsolutePathAfterSwitches",
     {"/W100", "/t", "/tmp/report.txt", "SURPLUS"},
     {{'W', "100", 2, false}, {'t', NO_ARG, 3, false}, {END, NO_ARG, 3, false}}},
    {"AttachedArgumentHoldingSwitchCharacterIsAPath",
     {"/F/tmp/out.prn", "FILE"},
     {{END, NO_ARG, 1, false}}},
    {"TwoGroupsInOneArgumentAreAPath",
     {"/p66", "/W100/P66", "FILE"},
     {{'p', "66", 2, false}, {END, NO_ARG, 2, false}}},
    {"TrailingSwitchCharacterMakesAPath", {"/t/"}, {{END, NO_ARG, 1, false}}},
    {"SeparateArgumentMayBeAPath",
     {"/F", "/tmp/out.prn", "/tmp/report.txt"},
     {{'F', "/tmp/out.prn", 3, false}, {END, NO_ARG, 3, false}}},
    {"DoubleSwitchCharacterBeforeOneComponentPath",
     {"/F", "out.prn", "//", "/report.txt"},
     {{'F', "out.prn", 3, false}, {END, NO_ARG, 4, false}}},
    // "//" followed by a path is that path, as on Linux "//tmp/report.txt"
    // names /tmp/report.txt: the options end before it.
    {"DoubleSwitchCharacterStartingAPathIsThePath",
     {"//tmp/report.txt", "FILE"},
     {{END, NO_ARG, 1, false}, {END, NO_ARG, 1, false}}},
    {"TripleSwitchCharacterIsAPath", {"///"}, {{END, NO_ARG, 1, false}}},
    {"DoubleSwitchCharacterWithTrailingSwitchIsAPath",
     {"//tmp/", "FILE"},
     {{END, NO_ARG, 1, false}}},
    {"BareSwitchCharacterBeforeAPath",
     {"/", "/tmp/r.txt"},
     {{END, NO_ARG, 2, false}, {END, NO_ARG, 2, false}}},
    {"PathWithDashSwitchCharacter", {"-w-x", "FILE"}, {{END, NO_ARG, 1, false}}, '-'},
    {"OptionsAfterFileNameAreNotScanned",
     {"FILE", "/w", "9"},
     {{END, NO_ARG, 1, false}, {END, NO_ARG, 1, false}}},
    {"EmptyArgumentEndsWithoutBeingConsumed",
     {"", "FILE"},
     {{END, NO_ARG, 1, false}, {END, NO_ARG, 1, false}}},
    {"NullEntryEnds", {NULL_ENTRY}, {{END, NO_ARG, 1, false}}},
    {"ErrorLineCanBeTurnedOff", {"/x"}, {{ERR, NO_ARG, 1, false}}, '/', PROGRAM_LETTERS, false},
    {"DashSwitchCharacter",
     {"-w", "80", "/w"},
     {{'w', "80", 3, false}, {END, NO_ARG, 3, false}},
     '-'},
    {"DashSwitchCharacterDoubled", {"--", "-w"}, {{END, NO_ARG, 2, false}}, '-'},
    {"SlashIsOrdinaryWithDash", {"/w", "80"}, {{END, NO_ARG, 1, false}}, '-'},
};

class ScanOption : public testing::TestWithParam<ScanCase> {};

// Makes one call per step and compares the return value, the scanner's globals and the captured
// standard error after each, so a wrong intermediate state shows at the call that caused it.
TEST_P(ScanOption, ReturnsAndStateAfterEachCall) {
    const ScanCase& c = GetParam();
    std::vector<std::string> storage = {"bandix"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> vector;
    // The pointers refer into storage, so storage must not grow or change once this loop has run.
    for (std::string& arg : storage) {
        // Compares text, not addresses, so an argument spelled like NULL_ENTRY always becomes a
        // null entry.
        vector.push_back(arg == NULL_ENTRY ? nullptr : arg.data());
    }
    // Taken before the closing null is added, as argc leaves out argv's: "/w" "132" "FILE" gives 4
    // with the program's path, in a vector of 5.
    int16_t count = static_cast<int16_t>(vector.size());
    vector.push_back(nullptr);

    // Once per case and outside the loop: the globals still hold what the previous case left, but
    // the calls of one case must build on each other.
    reset_option_scanner(c.switch_character, c.report);

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& want = c.steps[i];
        SCOPED_TRACE("call " + std::to_string(i + 1));
        // Cleared so that an EINVAL left by an earlier step cannot satisfy the check below.
        errno = 0;
        // Capturing around the single call ties an error line to its own step.
        testing::internal::CaptureStderr();
        int returned = scan_option(count, vector.data(), c.option_letters);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(returned, want.returned);
        if (want.option_arg == NO_ARG) {
            EXPECT_EQ(option_arg, nullptr);
        } else {
            // Leaves the test at once on a null, so the remaining steps of the case are not run.
            ASSERT_NE(option_arg, nullptr);
            EXPECT_STREQ(option_arg, want.option_arg);
        }
        EXPECT_EQ(next_arg, want.next_arg);
        // Compares the whole captured text, so extra output fails as well as a missing line.
        EXPECT_EQ(err, want.error_line ? ERROR_LINE : "");
        if (want.error_line) {
            EXPECT_EQ(errno, EINVAL);  // the code behind "Invalid argument"
        }
        // Once the options have ended, no position inside a group may remain, whichever way the
        // end was reached.
        if (returned == END) {
            EXPECT_EQ(group_pos, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ScanOption, testing::ValuesIn(SCAN_CASES), case_name<ScanCase>);

TEST(ScanOptionSwitchChar, AskedForOnTheFirstCall) {
    std::string program = "bandix";
    std::string option = "/t";
    char* vector[] = {program.data(), option.data(), nullptr};
    // The default switch character 0 makes the scanner ask for it; the other tests here set it
    // beforehand.
    reset_option_scanner();
    EXPECT_EQ(scan_option(2, vector, PROGRAM_LETTERS), 't');
    EXPECT_EQ(switch_char, '/');
}

TEST(ScanOptionArgument, PointsIntoTheVector) {
    std::string program = "bandix";
    std::string option = "/W132";
    char* vector[] = {program.data(), option.data(), nullptr};
    reset_option_scanner('/');
    ASSERT_EQ(scan_option(2, vector, PROGRAM_LETTERS), 'W');
    // Compares addresses: two characters past the start, after '/' and 'W', lies "132" in the
    // caller's own string, so the argument is not a copy and lasts only as long as that string.
    EXPECT_EQ(option_arg, option.data() + 2);
}

struct NumberCase {
    const char* text;
    int16_t value;
};

// Blanks are skipped, one sign is accepted, and digits count up to the first other character;
// without digits the result is 0, so "+-3" and "- 3" both stop early. Larger values keep their low
// 16 bits, read as signed: 32768 is 0x8000 and gives -32768, and 0xE7FF is 59391 - 65536 = -6145.
const NumberCase NUMBER_CASES[] = {
    {"80", 80},
    {" \t\n\v\f\r42", 42},
    {"+7", 7},
    {"-5", -5},
    {"12abc", 12},
    {"abc", 0},
    {"", 0},
    {"-", 0},
    {"+-3", 0},
    {"- 3", 0},
    {"32767", 32767},
    {"32768", -32768},
    {"65536", 0},
    {"70000", 4464},  // 70000 - 65536
    {"-70000", -4464},
    {"2147483648", 0},       // 0x80000000: low 16 bits are 0
    {"4294967297", 1},       // wraps in 32 bits first
    {"99999999999", -6145},  // 99999999999 mod 2^32 = 0x4876E7FF, low 16 bits 0xE7FF
};

TEST(ConvertNumber, Table) {
    for (const NumberCase& c : NUMBER_CASES) {
        // One test covers all rows, so the message quotes the text to tell which row failed, and
        // the loop goes on to the next.
        EXPECT_EQ(convert_number(c.text), c.value) << "text \"" << c.text << "\"";
    }
}

}  // namespace

#include "cmdline/usage_hints.h"

#include <cstdio>
#include <cstring>

#include "cmdline/convert_number.h"
#include "platform/console.h"
#include "platform/input.h"
#include "settings.h"

namespace {

const char* const STANDARD_INPUT_HINT =
    "to print text from a pipe or standard input, name it /dev/stdin";

// Beyond every 16-bit value: a typed number is held here rather than
// overflowing, and still differs from any value it was read as.
constexpr long long BEYOND_16_BITS = 1000000;

// The value of text, wholly a decimal number (is_decimal_number), as typed.
long long typed_value(const char* text) {
    const char* at = text + std::strspn(text, " \t\n\v\f\r");
    bool negative = *at == '-';
    if (*at == '+' || *at == '-') {
        ++at;
    }
    long long value = 0;
    for (; *at >= '0' && *at <= '9'; ++at) {
        value = value * 10 + (*at - '0');
        if (value > BEYOND_16_BITS) {
            value = BEYOND_16_BITS;
        }
    }
    return negative ? -value : value;
}

}  // namespace

void hint_after_input_refused(const char* name, const StreamFailure& failure) {
    // A name such as "-h" or "--help" that is no file was meant as a switch,
    // and "-" as standard input.
    if (failure.while_reading || name[0] != '-' || name_exists(name)) {
        return;
    }
    if (name[1] == '\0') {
        write_cause(STANDARD_INPUT_HINT);
    } else {
        write_cause("switches begin with / (not -): bandix '/?' shows them, man bandix tells more");
    }
}

void hint_unnamed_standard_input() {
    if (standard_input_holds_text()) {
        write_cause(STANDARD_INPUT_HINT);
    }
}

int16_t printed_width(int16_t value) {
    if (value < 1) {
        return 1;
    }
    return value > MAX_WIDTH ? static_cast<int16_t>(MAX_WIDTH) : value;
}

void note_number_read(const char* switch_name, const char* typed, int16_t read_as) {
    if (is_decimal_number(typed) && typed_value(typed) == read_as) {
        return;
    }
    char number[8];
    std::snprintf(number, sizeof number, "%d", read_as);
    write_cause("%s %s read as %s", switch_name, typed, number);
}

#include <climits>
#include <cstdint>

#include "cmdline/command.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    start_program();
    // The argument count is 16 bits wide; arguments past the first 32767 could
    // only ever be surplus ones, so the count is capped rather than wrapped.
    int16_t count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
    end_program(run_command(count, argv));
}

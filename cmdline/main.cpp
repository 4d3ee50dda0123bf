#include <climits>
#include <cstdint>

#include "cmdline/run_command.h"
#include "platform/console.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    start_program();
    // The argument count is 16 bits wide, so it is capped rather than wrapped:
    // arguments past the first 32767 are never seen, and an input name among
    // them is reported as not given.
    int16_t count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
    if (argc > INT16_MAX) {
        write_cause("only the first %s arguments are read", "32766");
    }
    end_program(run_command(count, argv));
}

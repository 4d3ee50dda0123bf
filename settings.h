// The settings of one run, shared by the command line and the strip printer,
// and the program's exit statuses.
#ifndef BANDIX_SETTINGS_H
#define BANDIX_SETTINGS_H

#include <climits>
#include <cstdint>

struct InputStream;
struct OutputStream;

constexpr int16_t DEFAULT_WIDTH = 80;
constexpr int MAX_WIDTH = 2040;  // last column a strip may end at
constexpr int LINE_BUFFER_SIZE = 2048;
// Room for the longest path Linux opens, 4,095 bytes, and a NUL.
constexpr int OUTPUT_NAME_SIZE = PATH_MAX;

// 1 after a complete run (or the printer reset that "/T" asks for), 0 for
// every other ending.
constexpr int EXIT_COMPLETE = 1;
constexpr int EXIT_OTHER = 0;

struct PrintSettings {
    int16_t page_width = DEFAULT_WIDTH;  // never below 1
    int16_t page_length = 0;             // 0: strips are separated by a form feed
    char output_name[OUTPUT_NAME_SIZE] = "PRN";
    const char* input_name = nullptr;  // the input argument, for messages
    InputStream* input_stream = nullptr;
    OutputStream* output_stream = nullptr;
};

#endif

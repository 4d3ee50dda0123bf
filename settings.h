// The settings of one run, shared by the command line and the strip printer.
#ifndef BANDIX_SETTINGS_H
#define BANDIX_SETTINGS_H

#include <cstdint>

#include "platform/text_stream.h"

constexpr int16_t DEFAULT_WIDTH = 80;
constexpr int MAX_WIDTH = 2040;  // last column a strip may end at
constexpr int LINE_BUFFER_SIZE = 2048;
constexpr int OUTPUT_NAME_SIZE = 80;  // room for 79 characters and a NUL

struct PrintSettings {
    int16_t page_width;   // never below 1
    int16_t page_length;  // 0: strips are separated by a form feed
    char output_name[OUTPUT_NAME_SIZE];
    const char* input_name;  // the input argument, for messages
    InputStream* input_stream;
    OutputStream* output_stream;
};

#endif

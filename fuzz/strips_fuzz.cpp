// Fuzz target: arbitrary file bytes through the strip passes, with a width
// and a page length, reading and writing in-memory files. Beyond the absence
// of faults it checks what is written:
// - every row has at most min(W, 2040) characters before its CR LF, and
//   each line as read is cut at the same columns in every strip;
// - the rows of each line as read, put together across the strips, give back
//   that line (carriage returns dropped, nothing after a Ctrl-Z) as far as the
//   last strip printed, which is the whole line unless the column limit
//   stopped the run;
// - each strip ends with its separator, and nothing else is written;
// - the run stops at the column limit exactly when a line needs a strip that
//   would end beyond column 2040.
//
// Input: bytes 0-1 the width (little-endian, signed; below 1 taken as 1, as
// command handling does), byte 2 the page length (signed), then the file. A
// page length beyond 8 bits would only add padding: up to 32766 newlines after
// each of up to 2040 strips, which slows the fuzzer and tests nothing new.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/stand_ins.h"
#include "platform/input.h"
#include "platform/output.h"
#include "printing/strip_passes.h"
#include "settings.h"

namespace {

const std::string OVERFLOW_MESSAGE = "Overflow page too wide. Maxwidth is 2040.\n";

void require(bool holds, const char* what) {
    if (!holds) {
        (void)std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

int make_memory_file(const char* name, std::string* path) {
    int fd = memfd_create(name, 0);
    require(fd >= 0, "memfd_create works");
    *path = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

int input_fd = -1;
int output_fd = -1;
std::string input_path;
std::string output_path;

// Runs the strip passes; true when they ended the program instead of returning.
bool strips_end_program(const PrintSettings* settings) {
    std::jmp_buf here;
    end_point = &here;
    if (setjmp(here) != 0) {
        end_point = nullptr;
        return true;
    }
    print_strips(settings);
    end_point = nullptr;
    return false;
}

// A line as the input stream hands it over: its text, and whether a newline
// ended it.
struct LineRead {
    std::string text;
    bool has_newline;
};

// The file as lines as read: everything before the first Ctrl-Z, carriage
// returns dropped, cut after each newline and after 2047 bytes.
std::vector<LineRead> lines_as_read(const uint8_t* bytes, std::size_t size) {
    std::string stream;
    for (std::size_t i = 0; i < size && bytes[i] != 0x1A; ++i) {
        if (bytes[i] != '\r') {
            stream += static_cast<char>(bytes[i]);
        }
    }
    std::vector<LineRead> lines;
    const std::size_t most = LINE_BUFFER_SIZE - 1;
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t newline = stream.find('\n', at);
        if (newline != std::string::npos && newline - at < most) {
            lines.push_back({stream.substr(at, newline - at), true});
            at = newline + 1;
        } else {
            std::size_t length = std::min(most, stream.size() - at);
            lines.push_back({stream.substr(at, length), false});
            at += length;
        }
    }
    return lines;
}

std::string read_output() {
    struct stat status {};
    require(fstat(output_fd, &status) == 0, "the output can be looked at");
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    require(pread(output_fd, bytes.data(), bytes.size(), 0) == status.st_size,
            "the output can be read back");
    return bytes;
}

// Takes from output at *at the row of one line as read in the strip of
// width w that begins at column start, and checks it.
std::string take_row(const std::string& output, std::size_t* at, const LineRead& line,
                     std::size_t start, std::size_t w) {
    const std::string& text = line.text;
    std::string row;
    if (!line.has_newline && text.size() > start && text.size() <= start + w) {
        // The rest of a line as read without a newline: no newline added.
        row = output.substr(*at, text.size() - start);
        *at += row.size();
    } else {
        std::size_t end = output.find("\r\n", *at);
        require(end != std::string::npos, "every other row ends with CR LF");
        row = output.substr(*at, end - *at);
        *at = end + 2;
        require(row.size() <= w, "a row holds at most min(W, 2040) characters");
    }
    require(row == (start < text.size() ? text.substr(start, w) : std::string()),
            "each row is its line's part in the strip's columns");
    return row;
}

// Takes and checks the separator that ends a strip.
void take_separator(const std::string& output, std::size_t* at, int page_length,
                    std::size_t padding) {
    if (page_length == 0) {
        require(*at < output.size() && output[*at] == '\f', "a form feed ends the strip");
        *at += 1;
        return;
    }
    for (std::size_t k = 0; k < padding; ++k) {
        require(output.compare(*at, 2, "\r\n") == 0, "padding up to the page length");
        *at += 2;
    }
}

void check_output(const std::vector<LineRead>& lines, int width, int page_length, bool ended,
                  const std::string& output) {
    // Strips needed: enough for the longest text; at least one.
    std::size_t strips_needed = 1;
    for (const LineRead& line : lines) {
        std::size_t needed = (line.text.size() + static_cast<std::size_t>(width) - 1) /
                             static_cast<std::size_t>(width);
        strips_needed = std::max(strips_needed, needed);
    }
    const std::size_t strips_allowed = static_cast<std::size_t>(MAX_WIDTH / width);
    const bool limit_reached = strips_needed > strips_allowed;
    const std::size_t strips = std::min(strips_needed, strips_allowed);
    require(ended == limit_reached, "the run stops exactly at the column limit");
    if (ended) {
        require(end_status == 0 && console_text == OVERFLOW_MESSAGE,
                "the limit's message, status 0");
    } else {
        require(console_text.empty(), "a complete pass writes nothing to the console");
    }
    require(error_text.empty(), "nothing on standard error");

    const int16_t row_count = static_cast<int16_t>(1 + lines.size());
    std::size_t padding = 0;
    if (page_length != 0) {
        int k = row_count % page_length;
        padding = k < page_length - 1 ? static_cast<std::size_t>(page_length - 1 - k) : 0;
    }

    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::string> joined(lines.size());
    std::size_t at = 0;
    for (std::size_t strip = 0; strip < strips; ++strip) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            joined[i] += take_row(output, &at, lines[i], strip * w, w);
        }
        take_separator(output, &at, page_length, padding);
    }
    require(at == output.size(), "nothing follows the last separator");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        require(joined[i] == text.substr(0, std::min(text.size(), strips * w)),
                "the rows give back the line as far as the last strip");
        require(ended || joined[i] == text, "a complete run gives back every line whole");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    if (input_fd < 0) {
        input_fd = make_memory_file("bandix-fuzz-input", &input_path);
        output_fd = make_memory_file("bandix-fuzz-output", &output_path);
    }
    reset_stand_ins();
    int16_t width = static_cast<int16_t>(static_cast<uint16_t>(data[0] | (data[1] << 8)));
    int16_t page_length = static_cast<int16_t>(data[2] < 128 ? data[2] : data[2] - 256);
    if (width < 1) {
        width = 1;
    }
    const uint8_t* file = data + 3;
    std::size_t file_size = size - 3;
    require(ftruncate(input_fd, 0) == 0, "the input can be emptied");
    require(pwrite(input_fd, file, file_size, 0) == static_cast<ssize_t>(file_size),
            "the input can be written");

    PrintSettings settings;
    settings.page_width = width;
    settings.page_length = page_length;
    (void)std::snprintf(settings.output_name, sizeof settings.output_name, "%s",
                        output_path.c_str());
    settings.input_name = input_path.c_str();
    settings.input_stream = open_input(input_path.c_str());
    require(settings.input_stream != nullptr, "the input opens");
    settings.output_stream = open_output(output_path.c_str(), settings.input_stream);
    require(settings.output_stream != nullptr, "the output opens");

    bool ended = strips_end_program(&settings);
    if (!ended) {
        require(flush_output(settings.output_stream) == WriteResult::ok,
                "the output takes every row");
        close_output(settings.output_stream);
        close_input(settings.input_stream);
    }
    check_output(lines_as_read(file, file_size), std::min<int>(width, MAX_WIDTH), page_length,
                 ended, read_output());
    return 0;
}

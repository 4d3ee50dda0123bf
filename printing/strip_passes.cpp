#include "printing/strip_passes.h"

#include <cstdint>

#include "platform/console.h"
#include "platform/input.h"
#include "platform/output.h"
#include "platform/process.h"
#include "printing/keyboard_abort.h"
#include "printing/run_endings.h"

namespace {

constexpr char FORM_FEED = '\f';
constexpr char NEWLINE = '\n';

void write_row_or_fail(const PrintSettings* settings, const char* text, int length, bool newline) {
    go_on_after(settings, write_row(settings->output_stream, text, static_cast<std::size_t>(length),
                                    newline));
}

// Writes the part of one line as read that falls in the strip [start, start + width).
// text_length leaves out the line's newline, the only one it can hold and its last byte.
// A line that ends before the strip gives an empty row; one that goes on past
// it leaves the character at start + width for the next strip; only a last
// line without a newline that ends in the strip gives a row without one. The
// row is worked out without a branch (the lengths of lines follow no
// pattern), and one call of the row writer for every kind of row keeps the
// loop small enough to have it inlined.
void write_strip_row(const PrintSettings* settings, const char* line, int length, int text_length,
                     int start, int width) {
    int rest = text_length - start;
    int taken = rest < 0 ? 0 : rest < width ? rest : width;
    bool newline = text_length < length || rest <= 0 || rest > width;
    write_row_or_fail(settings, rest > 0 ? line + start : line, taken, newline);
}

// A form feed, or newlines up to two lines short of the next page boundary.
void write_separator(const PrintSettings* settings, int16_t row_count) {
    int page_length = settings->page_length;
    if (page_length == 0) {
        write_row_or_fail(settings, &FORM_FEED, 1, false);
        return;
    }
    // In int, -32768 % -1 is 0 rather than a trap.
    for (int k = row_count % page_length; k < page_length - 1; ++k) {
        write_row_or_fail(settings, "", 0, true);
    }
}

// Writes every strip, reading the input once per strip; false when the
// strips reached the column limit with text still beyond it.
bool write_every_strip(const PrintSettings* settings) {
    char line_buffer[LINE_BUFFER_SIZE];
    // A wider page prints as one of MAX_WIDTH columns, so no strip ever reaches
    // past column MAX_WIDTH or past the end of line_buffer.
    int width = settings->page_width < MAX_WIDTH ? settings->page_width : MAX_WIDTH;
    for (int strip = 0;; ++strip) {
        int start = strip * width;
        int16_t row_count = 1;
        bool more_strips = false;
        if (!rewind_input(settings->input_stream)) {
            fail_input(settings);
        }
        for (;;) {
            // The line is read into line_buffer unless it lies whole in the
            // input's own block, where it is used as it stands.
            const char* line = line_buffer;
            int length = read_line(settings->input_stream, line_buffer, LINE_BUFFER_SIZE, &line);
            if (length < 0) {
                fail_input(settings);
            }
            if (length == 0) {
                break;
            }
            int text_length = line[length - 1] == NEWLINE ? length - 1 : length;
            more_strips = more_strips || text_length > start + width;
            write_strip_row(settings, line, length, text_length, start, width);
            row_count = static_cast<int16_t>(row_count + 1);
            poll_abort(settings);
        }
        // A change during the pass, the last one too, leaves strips that no
        // longer line up (or a short last strip): no separator ends it.
        if (!input_unchanged(settings->input_stream)) {
            fail_input(settings);
        }
        write_separator(settings, row_count);
        if (!more_strips) {
            return true;
        }
        if (start + 2 * width > MAX_WIDTH) {
            return false;
        }
    }
}

}  // namespace

void print_strips(const PrintSettings* settings) {
    // A queue's job is told the length of its document first: the strips are
    // made once to measure them, and once more to send them.
    if (output_is_measuring(settings->output_stream)) {
        write_every_strip(settings);
        go_on_after(settings, end_measuring(settings->output_stream));
    }
    if (!write_every_strip(settings)) {
        // The strips printed so far must all have reached the file before
        // the message says the run stopped at the limit.
        finish_output(settings);
        console_write("Overflow page too wide. Maxwidth is 2040.\n");
        end_program(EXIT_OTHER);
    }
}

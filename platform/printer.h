// The printer that stands for the output name "PRN".
//
// Its setting is the path of a character device, or "cups:" with an optional
// queue and "@" server, which makes each run a raw job on that queue (in a
// build with CUPS queue support; without it such a setting is refused). A
// device is opened and written as any output is, except that it is never
// created (output.h), and its reset is send_to_device; only a queue needs the
// calls below.
#ifndef BANDIX_PLATFORM_PRINTER_H
#define BANDIX_PLATFORM_PRINTER_H

#include <cstddef>

#ifdef _WIN32
// True for a setting that names a printer of the print spooler (the default
// printer when it is empty), false for a device's or a file's path, which is
// written as a file is (printer_win32.cpp).
bool is_queue_setting(const char* setting);
#else
// True for a setting that names a CUPS queue: one that begins with "cups:".
inline bool is_queue_setting(const char* setting) {
    const char* prefix = "cups:";
    while (*prefix != '\0' && *setting == *prefix) {
        ++setting;
        ++prefix;
    }
    return *prefix == '\0';
}
#endif

// The setting of this run: the environment's BANDIX_PRINTER when it is set
// and not empty, otherwise the build's (BANDIX_PRINTER when configured), or
// the build's fallback (BANDIX_PRINTER_FALLBACK, the default CUPS
// destination in a build with queue support) when the build's device does
// not exist.
const char* printer_setting();

// choose_printer's choice: environment when it is set and not empty, else
// fallback when it is not empty and the device build_setting names does not
// exist, else build_setting.
const char* choose_printer(const char* environment, const char* build_setting,
                           const char* fallback);

// True when something exists at path (printer_posix.cpp).
bool printer_device_exists(const char* path);

// After this run's printer was refused: when it was the build's fallback,
// says on standard error that the build's device was tried first.
void tell_printer_fallback();

// A run's output reaches a queue as one job at a time: open_printer,
// begin_printer_document, write_printer as often as need be, then
// close_printer, or cancel_printer when the run is stopped from the keyboard.
// printer is a setting that names a queue.

// The strips as the job will hold them: their width in columns, and the page
// length they are padded to (0: each strip ends with a form feed; 1 or
// less than 0: they follow each other directly).
struct StripShape {
    int columns = 0;
    int page_length = 0;
};

// Starts a job on printer named "bandix: " and title, for strips of shape:
// raw bytes for a printer that prints them as they are, text laid out to
// shape for a printer that renders it. False when the printer cannot be
// reached or refuses the job; a line on standard error may then name the
// cause.
bool open_printer(const char* printer, const char* title, StripShape shape);

// Begins the job's document, of length bytes in all, which write_printer
// then hands over: told its length in advance, a server that gets less (the
// program killed on the way) keeps none of it. A CUPS queue's only: the
// Windows spooler takes a document as it comes (output_win32.cpp). False when the server does
// not take it; a line on standard error may then name the cause.
bool begin_printer_document(std::size_t length);

// Hands bytes to the job's document. False once anything could not be handed
// over, or the bytes run past the document's length.
bool write_printer(const void* bytes, std::size_t count);

// Ends the job: true when its server confirmed the whole document and it was
// released to print. A job that failed is cancelled instead, or stays held
// when it cannot be, and false; after an abort key it is left for
// cancel_printer.
bool close_printer();

// Gives up the job after an abort key so that nothing of it prints: it is
// cancelled by deadline_ms, or left held. False when that failed.
bool cancel_printer(long long deadline_ms);

// Resets printer with bytes: they go as a job of their own, of the highest
// priority, and then this user's unfinished jobs of this program are
// cancelled. False when any step failed.
bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count);

#endif

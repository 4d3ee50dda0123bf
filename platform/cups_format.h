// The job's format: the strips' bytes as they are for a destination that
// prints bytes (a raw queue, a text or dot-matrix printer's driver), or
// text/plain with the options that lay W columns across the page for every
// other one (driverless, IPP Everywhere, PostScript and PDF printers). Part
// of the queue's code (cups_queue.h).
#ifndef BANDIX_PLATFORM_CUPS_FORMAT_H
#define BANDIX_PLATFORM_CUPS_FORMAT_H

#include <cups/cups.h>

#include "platform/cups_queue.h"
#include "platform/printer.h"

namespace cups_queue {

struct JobFormat {
    char document_format[NAME_SIZE];  // the document's MIME type
    bool prints_bytes;                // the bytes reach the printer as they are
    bool rendered_text;               // text/plain laid out by the options below
    // The page, in points, as the job will print it: its size and the
    // widest of its margins, from the saved media or the printer's default.
    double page_width;
    double page_length;
    double margin;
};

// Decides the format from the saved options (raw or document-format decide,
// as for lp), else from the queue's own description on its server: its
// driver, its device id and the formats it takes. False when the server
// gave no answer (the cause then on standard error).
bool choose_job_format(http_t* http, const Queue* queue, int saved_count, cups_option_t* saved,
                       JobFormat* format);

// choose_job_format with the queue's saved options.
bool find_job_format(http_t* http, const Queue* queue, JobFormat* format);

// Adds to options what makes a rendered text print shape's strips whole:
// each row of shape.columns on one line of the page, no wrapping, a page of
// shape.page_length lines when the strips are padded to pages, landscape
// when portrait would make the characters too small to read. Nothing for
// a format that is not rendered text.
int add_text_options(const JobFormat* format, StripShape shape, int count, cups_option_t** options);

// The job's request id as lp gives it, "QUEUE-N", in text of size bytes.
void request_id_text(const Queue* queue, int id, char* text, std::size_t size);

}  // namespace cups_queue

#endif

// The job's format. A raw job reaches the printer untouched: right for a
// line or dot-matrix printer, which prints the text and obeys the form feeds
// itself, and nothing at all on a printer that takes only PDF or raster
// (the server then aborts the job). So the strips go raw only where the
// destination prints bytes as they are, and as text/plain everywhere else,
// where the server's text filter renders them with the options set here.
#include "platform/cups_format.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include <strings.h>

#include "platform/clock.h"

namespace cups_queue {

namespace {

constexpr const char* RAW_FORMAT = "application/vnd.cups-raw";
constexpr const char* TEXT_FORMAT = "text/plain";
constexpr double POINTS_PER_INCH = 72.0;
constexpr double HUNDREDTHS_MM_PER_POINT = 2540.0 / 72.0;
// Letter, CUPS's own default, when the server names no page.
constexpr double DEFAULT_PAGE_WIDTH = 612.0;
constexpr double DEFAULT_PAGE_LENGTH = 792.0;
// No margin below a quarter inch: a printer that reports none (borderless
// photo media) may still lose the edge of the page.
constexpr double LEAST_MARGIN = 18.0;
// Wider than this many characters an inch, a strip turns the page to
// landscape: 132 columns still fit portrait on A4 and Letter.
constexpr double MOST_PORTRAIT_CPI = 18.0;
// The text filter's own 10 characters and 6 lines an inch: rows keep its
// proportions as the characters get narrower, and never get closer.
constexpr double LINES_PER_CHARACTER = 0.6;
constexpr double LEAST_LPI = 6.0;

bool contains_word(const char* text, const char* word) {
    return text != nullptr && strcasestr(text, word) != nullptr;
}

// True when the IEEE 1284 device id's command sets ("CMD:" or
// "COMMAND SET:") name plain text or ESC/P and no page language.
bool device_takes_text(const char* device_id) {
    if (device_id == nullptr) {
        return false;
    }
    const char* sets = strcasestr(device_id, "CMD:");
    if (sets == nullptr) {
        sets = strcasestr(device_id, "COMMAND SET:");
    }
    if (sets == nullptr) {
        return false;
    }
    sets = std::strchr(sets, ':') + 1;
    bool text = false;
    bool pages = false;
    while (*sets != '\0' && *sets != ';') {
        std::size_t length = std::strcspn(sets, ",;");
        char name[64];
        if (length < sizeof name) {
            std::memcpy(name, sets, length);
            name[length] = '\0';
            if (strcasecmp(name, "TXT") == 0 || strcasecmp(name, "TEXT") == 0 ||
                strncasecmp(name, "ESCP", 4) == 0 || strncasecmp(name, "ESC/P", 5) == 0) {
                text = true;
            } else {
                pages = true;  // PostScript, PCL, PDF, raster: a page printer
            }
        }
        sets += length;
        if (*sets == ',') {
            ++sets;
        }
    }
    return text && !pages;
}

// True when the queue's description says its printer prints the bytes it
// gets: a queue without a driver, a text-only or dot-matrix driver, or one
// that cannot render text anyway.
bool destination_prints_bytes(ipp_t* description) {
    const char* model = ippGetString(
        ippFindAttribute(description, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr);
    const char* device_id =
        ippGetString(ippFindAttribute(description, "printer-device-id", IPP_TAG_TEXT), 0, nullptr);
    ipp_attribute_t* formats =
        ippFindAttribute(description, "document-format-supported", IPP_TAG_MIMETYPE);
    return model == nullptr || strcasecmp(model, "Local Raw Printer") == 0 ||
           contains_word(model, "Text-Only") || contains_word(model, "Text Only") ||
           contains_word(model, "9-Pin") || contains_word(model, "24-Pin") ||
           contains_word(model, "Dot Matrix") || contains_word(model, "Line Printer") ||
           device_takes_text(device_id) || formats == nullptr ||
           ippContainsString(formats, TEXT_FORMAT) == 0;
}

int collection_integer(ipp_t* collection, const char* name) {
    return ippGetInteger(ippFindAttribute(collection, name, IPP_TAG_INTEGER), 0);
}

// The page from the saved media (lp's "media" or "PageSize"), else the
// printer's default media; its margins from the printer's default.
void settle_page(ipp_t* description, int saved_count, cups_option_t* saved, JobFormat* format) {
    format->page_width = DEFAULT_PAGE_WIDTH;
    format->page_length = DEFAULT_PAGE_LENGTH;
    format->margin = LEAST_MARGIN;
    ipp_t* media = ippGetCollection(
        ippFindAttribute(description, "media-col-default", IPP_TAG_BEGIN_COLLECTION), 0);
    ipp_t* size =
        ippGetCollection(ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
    int width = collection_integer(size, "x-dimension");
    int length = collection_integer(size, "y-dimension");
    if (width > 0 && length > 0) {
        format->page_width = width / HUNDREDTHS_MM_PER_POINT;
        format->page_length = length / HUNDREDTHS_MM_PER_POINT;
    }
    for (const char* side :
         {"media-left-margin", "media-right-margin", "media-top-margin", "media-bottom-margin"}) {
        double margin = collection_integer(media, side) / HUNDREDTHS_MM_PER_POINT;
        if (margin > format->margin) {
            format->margin = margin;
        }
    }
    const char* name = cupsGetOption("media", saved_count, saved);
    if (name == nullptr) {
        name = cupsGetOption("PageSize", saved_count, saved);
    }
    if (name == nullptr) {
        return;
    }
    char first[NAME_SIZE];  // "media" may list a size, a source and a type
    copy_text(first, sizeof first, name, strnlen(name, sizeof first - 1));
    first[std::strcspn(first, ",")] = '\0';
    pwg_media_t* known = pwgMediaForPWG(first);
    if (known == nullptr) {
        known = pwgMediaForLegacy(first);
    }
    if (known == nullptr) {
        known = pwgMediaForPPD(first);
    }
    if (known != nullptr && known->width > 0 && known->length > 0) {
        format->page_width = known->width / HUNDREDTHS_MM_PER_POINT;
        format->page_length = known->length / HUNDREDTHS_MM_PER_POINT;
    }
}

void set_format(JobFormat* format, const char* type, bool prints_bytes) {
    copy_text(format->document_format, sizeof format->document_format, type,
              strnlen(type, NAME_SIZE - 1));
    format->prints_bytes = prints_bytes;
    format->rendered_text = strcasecmp(type, TEXT_FORMAT) == 0;
}

int add_number(const char* name, double value, int count, cups_option_t** options) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return cupsAddOption(name, text, count, options);
}

}  // namespace

bool choose_job_format(http_t* http, const Queue* queue, int saved_count, cups_option_t* saved,
                       JobFormat* format) {
    const char* chosen = cupsGetOption("document-format", saved_count, saved);
    if (cupsGetOption("raw", saved_count, saved) != nullptr ||
        (chosen != nullptr && strcasecmp(chosen, RAW_FORMAT) == 0)) {
        set_format(format, RAW_FORMAT, true);
        return true;
    }
    ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    const char* const wanted[] = {"printer-make-and-model", "printer-device-id",
                                  "document-format-supported", "media-col-default"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  sizeof wanted / sizeof wanted[0], nullptr, wanted);
    ipp_t* description = ask(http, request, queue, monotonic_ms() + WAIT_MS, queue->resource);
    if (description == nullptr) {
        return false;
    }
    if (chosen != nullptr) {
        set_format(format, chosen, false);
    } else if (destination_prints_bytes(description)) {
        set_format(format, RAW_FORMAT, true);
    } else {
        set_format(format, TEXT_FORMAT, false);
    }
    settle_page(description, saved_count, saved, format);
    ippDelete(description);
    return true;
}

bool find_job_format(http_t* http, const Queue* queue, JobFormat* format) {
    cups_option_t* saved = nullptr;
    int count = saved_options(queue, &saved);
    bool found = choose_job_format(http, queue, count, saved, format);
    cupsFreeOptions(count, saved);
    return found;
}

int add_text_options(const JobFormat* format, StripShape shape, int count,
                     cups_option_t** options) {
    if (!format->rendered_text) {
        return count;
    }
    double columns = shape.columns < 1 ? 1 : shape.columns;
    double across = format->page_width - 2 * format->margin;
    double down = format->page_length - 2 * format->margin;
    // Half a character to spare: the filter counts the characters a line
    // holds by rounding down.
    double cpi = (columns + 0.5) * POINTS_PER_INCH / across;
    double landscape_cpi = (columns + 0.5) * POINTS_PER_INCH / down;
    bool landscape = cpi > MOST_PORTRAIT_CPI && landscape_cpi < cpi;
    if (landscape) {
        cpi = landscape_cpi;
        down = across;
    }
    double lpi = cpi * LINES_PER_CHARACTER;
    if (lpi < LEAST_LPI) {
        lpi = LEAST_LPI;
    }
    if (shape.page_length > 1) {
        // Padded to pages of page_length lines: the paper's pages are those.
        lpi = (shape.page_length + 0.5) * POINTS_PER_INCH / down;
    }
    count = add_number("cpi", cpi, count, options);
    count = add_number("lpi", lpi, count, options);
    for (const char* side : {"page-left", "page-right", "page-top", "page-bottom"}) {
        count = add_number(side, format->margin, count, options);
    }
    count = cupsAddOption("wrap", "false", count, options);
    if (landscape) {
        count = cupsAddOption("orientation-requested", "4", count, options);
    }
    return count;
}

void request_id_text(const Queue* queue, int id, char* text, std::size_t size) {
    std::snprintf(text, size, "%s-%d", queue->name, id);
}

}  // namespace cups_queue

// The printer as a CUPS queue: each run is a raw job, sent with plain IPP
// requests on a connection of the program's own.
//
// libcups's convenience calls use a default connection and can wait for
// minutes on a server that accepts connections but never answers; here every
// wait is capped, and password prompts are refused, so the program never
// hangs on the server nor stops to ask.
#include "platform/printer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cups/cups.h>

#include "platform/console.h"

#ifndef BANDIX_PRINTER
#error "BANDIX_PRINTER must name the printer's queue"
#endif

namespace {

constexpr const char* SETTING_PREFIX = "cups:";
constexpr const char* JOB_NAME_PREFIX = "bandix: ";
constexpr const char* RESET_JOB_NAME = "bandix reset";
constexpr const char* RAW_FORMAT = "application/vnd.cups-raw";
constexpr int CONNECT_WAIT_MS = 10000;
constexpr double ANSWER_WAIT_SECONDS = 10.0;
constexpr std::size_t NAME_SIZE = 256;  // IPP names hold at most 255 bytes

struct Queue {
    char name[NAME_SIZE];
    char server[NAME_SIZE];  // host, or the path of a local socket
    int port;
    char uri[HTTP_MAX_URI];
    char resource[NAME_SIZE + 16];
};

struct Job {
    http_t* http;  // nullptr while no job is open
    ipp_t* document_request;
    int id;
    bool failed;
    Queue queue;
};

Job job;
bool timed_out;  // the last wait on the server ran out

const char* refuse_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                            const char* /*resource*/, void* /*data*/) {
    return nullptr;
}

int stop_waiting(http_t* /*http*/, void* /*data*/) {
    timed_out = true;
    return 0;
}

void explain(const char* first, const char* second = "", const char* third = "",
             const char* fourth = "", const char* fifth = "") {
    error_write(first);
    error_write(second);
    error_write(third);
    error_write(fourth);
    error_write(fifth);
    error_write("\n");
}

bool copy_name(char* to, const char* from, std::size_t length) {
    if (length == 0 || length >= NAME_SIZE) {
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

void set_queue_name(Queue* queue, const char* name, std::size_t length) {
    copy_name(queue->name, name, length);
    httpAssembleURIf(HTTP_URI_CODING_ALL, queue->uri, sizeof queue->uri, "ipp", nullptr,
                     "localhost", 0, "/printers/%s", queue->name);
    std::snprintf(queue->resource, sizeof queue->resource, "/printers/%s", queue->name);
}

// Takes the queue and the server from a setting "cups:", "cups:QUEUE",
// "cups:@SERVER" or "cups:QUEUE@SERVER". Without a server the user's default
// one is taken, as lp takes it. The queue's name stays empty when the
// setting names none.
bool read_setting(const char* printer, Queue* queue) {
    std::size_t prefix_length = std::strlen(SETTING_PREFIX);
    if (std::strncmp(printer, SETTING_PREFIX, prefix_length) != 0) {
        return false;
    }
    const char* name = printer + prefix_length;
    const char* at = std::strchr(name, '@');
    std::size_t name_length =
        at == nullptr ? std::strlen(name) : static_cast<std::size_t>(at - name);
    queue->name[0] = '\0';
    if (name_length > 0) {
        if (name_length >= NAME_SIZE) {
            return false;
        }
        set_queue_name(queue, name, name_length);
    }
    if (at != nullptr && at[1] != '\0') {
        cupsSetServer(at + 1);  // parses host, host:port or a socket's path
    }
    const char* server = cupsServer();
    if (!copy_name(queue->server, server, std::strlen(server))) {
        return false;
    }
    queue->port = ippPort();
    cupsSetPasswordCB2(refuse_password, nullptr);
    return true;
}

http_t* connect_to(const Queue* queue) {
    timed_out = false;
    http_t* http = httpConnect2(queue->server, queue->port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                CONNECT_WAIT_MS, nullptr);
    if (http == nullptr) {
        explain("Cannot reach the print server ", queue->server, ".");
        return nullptr;
    }
    httpSetTimeout(http, ANSWER_WAIT_SECONDS, stop_waiting, nullptr);
    return http;
}

ipp_t* new_request(ipp_op_t operation, const Queue* queue) {
    ipp_t* request = ippNewRequest(operation);
    if (queue->name[0] != '\0') {
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, queue->uri);
    }
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return request;
}

bool succeeded() {
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Sends request (which it frees) and returns the answer, or nullptr when the
// server did not answer or refused; the cause is then on standard error.
ipp_t* ask(http_t* http, ipp_t* request, const Queue* queue) {
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (succeeded()) {
        return response;
    }
    ippDelete(response);
    if (timed_out) {
        explain("No answer from the print server ", queue->server, " in time.");
    } else if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND && queue->name[0] != '\0') {
        explain("The print server ", queue->server, " has no queue ", queue->name, ".");
    } else {
        explain("The print server ", queue->server, " refused: ", cupsLastErrorString(), ".");
    }
    return nullptr;
}

// The first "Default" entry of an lpoptions file, as "lpoptions -d" writes
// it; false when the file has none. Such files are small: only their first
// 16 kB are looked at.
bool default_in_options_file(const char* path, Queue* queue) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[16 * 1024];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    for (const char* line = text; *line != '\0';) {
        std::size_t line_length = std::strcspn(line, "\n");
        if (line_length > 8 && strncasecmp(line, "Default ", 8) == 0) {
            const char* name = line + 8;
            std::size_t length = std::strcspn(name, "/ \t\r\n");
            if (length > 0 && length < NAME_SIZE) {
                set_queue_name(queue, name, length);
                return true;
            }
        }
        line += line_length;
        if (*line == '\n') {
            ++line;
        }
    }
    return false;
}

bool default_in_environment(const char* variable, Queue* queue) {
    const char* name = std::getenv(variable);
    if (name == nullptr || name[0] == '\0' || std::strcmp(name, "lp") == 0) {
        return false;
    }
    std::size_t length = std::strcspn(name, "/");
    if (length == 0 || length >= NAME_SIZE) {
        return false;
    }
    set_queue_name(queue, name, length);
    return true;
}

// The user's default destination, as lp without -d picks it: LPDEST or
// PRINTER, then the user's lpoptions, then the system's, then the server's
// default.
bool find_default_queue(http_t* http, Queue* queue) {
    if (default_in_environment("LPDEST", queue) || default_in_environment("PRINTER", queue)) {
        return true;
    }
    char path[1024];
    const char* home = std::getenv("HOME");
    if (home != nullptr) {
        std::snprintf(path, sizeof path, "%s/.cups/lpoptions", home);
        if (default_in_options_file(path, queue)) {
            return true;
        }
    }
    const char* server_root = std::getenv("CUPS_SERVERROOT");
    std::snprintf(path, sizeof path, "%s/lpoptions",
                  server_root != nullptr ? server_root : "/etc/cups");
    if (default_in_options_file(path, queue)) {
        return true;
    }
    ipp_t* response = cupsDoRequest(http, new_request(IPP_OP_CUPS_GET_DEFAULT, queue), "/");
    const char* name =
        ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
    bool found = succeeded() && name != nullptr && name[0] != '\0' && std::strlen(name) < NAME_SIZE;
    if (found) {
        set_queue_name(queue, name, std::strlen(name));
    } else if (timed_out) {
        explain("No answer from the print server ", queue->server, " in time.");
    } else if (succeeded() || cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
        explain("No default print queue is set.");
    } else {
        explain("The print server ", queue->server, " refused: ", cupsLastErrorString(), ".");
    }
    ippDelete(response);
    return found;
}

// The queue exists and takes jobs; a stopped queue does, and holds them.
bool queue_accepts_jobs(http_t* http, const Queue* queue) {
    ipp_t* request = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-is-accepting-jobs");
    ipp_t* response = ask(http, request, queue);
    if (response == nullptr) {
        return false;
    }
    bool accepting =
        ippGetBoolean(ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN),
                      0) != 0;
    ippDelete(response);
    if (!accepting) {
        explain("The queue ", queue->name, " does not accept jobs.");
    }
    return accepting;
}

// Length of the printable UTF-8 character at text, or 0 when the bytes there
// are not one (IPP names must be UTF-8; file names need not be): a control
// character, C1 ones included, an overlong form, a surrogate or a code point
// beyond U+10FFFF is not.
std::size_t utf8_length(const char* text) {
    auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F) {
        return 1;
    }
    std::size_t length = 0;
    unsigned long code = 0;
    unsigned long least = 0;  // the smallest code point of that length
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
        least = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0U) != 0x80U) {
            return 0;
        }
        code = (code << 6U) | (byte(i) & 0x3FU);
    }
    bool control = code < 0xA0;  // U+0080 to U+009F
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    if (code < least || control || surrogate || code > 0x10FFFF) {
        return 0;
    }
    return length;
}

// prefix and title as an IPP name: cut to fit, every byte that is not part
// of a printable UTF-8 character shown as "?".
void make_job_name(char* name, const char* prefix, const char* title) {
    std::size_t used = std::strlen(prefix);
    std::memcpy(name, prefix, used);
    const char* next = title;
    while (*next != '\0') {
        std::size_t length = utf8_length(next);
        std::size_t taken = length == 0 ? 1 : length;
        if (used + taken >= NAME_SIZE) {
            break;
        }
        if (length == 0) {
            name[used] = '?';
        } else {
            std::memcpy(name + used, next, length);
        }
        used += taken;
        next += taken;
    }
    name[used] = '\0';
}

bool cancel_job(http_t* http, const Queue* queue, int id) {
    ipp_t* request = new_request(IPP_OP_CANCEL_JOB, queue);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ipp_t* response = ask(http, request, queue);
    ippDelete(response);
    return response != nullptr;
}

// Cancels the job on a connection of its own: the job's connection is in the
// middle of its document, or broken.
bool cancel_on_new_connection(const Queue* queue, int id) {
    http_t* http = connect_to(queue);
    if (http == nullptr) {
        return false;
    }
    bool cancelled = cancel_job(http, queue, id);
    httpClose(http);
    return cancelled;
}

void forget_job() {
    ippDelete(job.document_request);
    job.document_request = nullptr;
    httpClose(job.http);
    job.http = nullptr;
}

// Creates the job and starts its one raw document, whose bytes then follow.
bool start_job(http_t* http, const Queue* queue, const char* job_name) {
    ipp_t* request = new_request(IPP_OP_CREATE_JOB, queue);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, job_name);
    ipp_t* response = ask(http, request, queue);
    if (response == nullptr) {
        return false;
    }
    int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    if (id <= 0) {
        explain("The print server ", queue->server, " gave the job no number.");
        return false;
    }
    request = new_request(IPP_OP_SEND_DOCUMENT, queue);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 RAW_FORMAT);
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    if (cupsSendRequest(http, request, queue->resource, CUPS_LENGTH_VARIABLE) !=
        HTTP_STATUS_CONTINUE) {
        ippDelete(request);
        explain("The print server ", queue->server, " did not take the job.");
        cancel_on_new_connection(queue, id);
        return false;
    }
    job.http = http;
    job.document_request = request;
    job.id = id;
    job.failed = false;
    job.queue = *queue;
    return true;
}

// Connects to the server of the setting printer and settles its queue;
// nullptr when either cannot be had, or while a job is open.
http_t* connect_for(const char* printer, Queue* queue) {
    if (job.http != nullptr || !read_setting(printer, queue)) {
        return nullptr;
    }
    http_t* http = connect_to(queue);
    if (http != nullptr && queue->name[0] == '\0' && !find_default_queue(http, queue)) {
        httpClose(http);
        return nullptr;
    }
    return http;
}

bool open_job(const char* printer, const char* job_name) {
    Queue queue{};
    http_t* http = connect_for(printer, &queue);
    if (http == nullptr) {
        return false;
    }
    if (!queue_accepts_jobs(http, &queue) || !start_job(http, &queue, job_name)) {
        httpClose(http);
        return false;
    }
    return true;
}

// Cancels this user's unfinished jobs whose names show they are this
// program's runs.
bool cancel_runs(http_t* http, const Queue* queue) {
    ipp_t* request = new_request(IPP_OP_GET_JOBS, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    static const char* const WANTED[] = {"job-id", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  WANTED);
    ipp_t* response = ask(http, request, queue);
    if (response == nullptr) {
        return false;
    }
    bool cancelled = true;
    std::size_t prefix_length = std::strlen(JOB_NAME_PREFIX);
    int id = 0;
    const char* name = nullptr;
    // The answer lists each job's attributes as a group; a separator (an
    // attribute without a name) or the end closes a group.
    for (ipp_attribute_t* attribute = ippFirstAttribute(response);;
         attribute = ippNextAttribute(response)) {
        const char* attribute_name = attribute == nullptr ? nullptr : ippGetName(attribute);
        if (attribute_name == nullptr) {
            if (id > 0 && name != nullptr &&
                std::strncmp(name, JOB_NAME_PREFIX, prefix_length) == 0) {
                cancelled = cancel_job(http, queue, id) && cancelled;
            }
            id = 0;
            name = nullptr;
            if (attribute == nullptr) {
                break;
            }
        } else if (ippGetGroupTag(attribute) != IPP_TAG_JOB) {
            continue;
        } else if (std::strcmp(attribute_name, "job-id") == 0) {
            id = ippGetInteger(attribute, 0);
        } else if (std::strcmp(attribute_name, "job-name") == 0) {
            name = ippGetString(attribute, 0, nullptr);
        }
    }
    ippDelete(response);
    return cancelled;
}

}  // namespace

const char* printer_setting() {
    return BANDIX_PRINTER;
}

bool open_printer(const char* printer, const char* title, const InputStream* /*input*/) {
    char job_name[NAME_SIZE];
    make_job_name(job_name, JOB_NAME_PREFIX, title);
    return open_job(printer, job_name);
}

bool printer_takes_each_row() {
    return false;
}

bool write_printer(const void* bytes, std::size_t count) {
    if (job.http == nullptr || job.failed) {
        return false;
    }
    if (count > 0 && cupsWriteRequestData(job.http, static_cast<const char*>(bytes), count) !=
                         HTTP_STATUS_CONTINUE) {
        job.failed = true;
    }
    return !job.failed;
}

bool close_printer() {
    if (job.http == nullptr) {
        return true;
    }
    bool held = false;
    if (!job.failed) {
        timed_out = false;
        ippDelete(cupsGetResponse(job.http, job.queue.resource));
        held = succeeded();
    }
    if (!held) {
        cancel_on_new_connection(&job.queue, job.id);
    }
    forget_job();
    return held;
}

bool cancel_printer(const unsigned char* /*reset*/, std::size_t /*count*/,
                    long long /*deadline_ms*/) {
    if (job.http == nullptr) {
        return true;
    }
    bool cancelled = cancel_on_new_connection(&job.queue, job.id);
    forget_job();
    return cancelled;
}

bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count,
                        long long /*deadline_ms*/) {
    Queue queue{};
    http_t* http = connect_for(printer, &queue);
    if (http == nullptr) {
        return false;
    }
    if (!cancel_runs(http, &queue) || !queue_accepts_jobs(http, &queue) ||
        !start_job(http, &queue, RESET_JOB_NAME)) {
        httpClose(http);
        return false;
    }
    bool sent = write_printer(bytes, count);
    return close_printer() && sent;
}

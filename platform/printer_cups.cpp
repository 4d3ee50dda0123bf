// The printer as a CUPS queue: each run is one raw job, sent on a connection
// of the program's own whose every wait ends within a deadline.
//
// A job prints whole or not at all: it is created held, and released only
// once the server has confirmed the whole document and the job is neither
// cancelled nor aborted. A run that ends any other way (a failed write, an
// abort key, a signal) leaves the job cancelled or held, never printed.
//
// libcups's own calls are used where their waits stay on this connection and
// so under its deadline (the document, cancelling, listing jobs). Create-Job
// and the default destination's lookup are written out here: cupsCreateJob
// and cupsGetNamedDest, against a server that accepts connections but never
// answers, were measured returning only after about 133 s, because on a miss
// they fall back to enumerating destinations on connections of their own.
// Job names are made valid UTF-8 here too, which libcups leaves to the caller.
#include "platform/printer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cups/cups.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files_posix.h"
#include "platform/stop.h"
#include "platform/utf8.h"

namespace {

constexpr const char* SETTING_PREFIX = "cups:";
constexpr const char* JOB_NAME_PREFIX = "bandix: ";
constexpr const char* RESET_JOB_NAME = "bandix reset";
// Each request and its answer, and each block of the document, must be done
// this long after it began.
constexpr long long WAIT_MS = 10000;
// How long the job is given to be cancelled after a failure.
constexpr long long CANCEL_WAIT_MS = 2000;
// How often a wait on the server looks at the keys and the clock.
constexpr double LOOK_SECONDS = 0.1;
constexpr std::size_t DOCUMENT_BLOCK_SIZE = std::size_t{64} * 1024;
constexpr std::size_t NAME_SIZE = 256;  // IPP names hold at most 255 bytes
constexpr int RESET_PRIORITY = 100;     // the highest: the reset prints before any other job
constexpr std::size_t OPTIONS_FILE_SIZE = std::size_t{16} * 1024;

struct Queue {
    char name[NAME_SIZE];
    char instance[NAME_SIZE];  // lpoptions' instance of the queue, or empty
    char host[NAME_SIZE];      // host, or the path of a local socket
    int port;
    char shown_server[NAME_SIZE];  // the server as its setting gave it
    char uri[HTTP_MAX_URI];
    char resource[NAME_SIZE + 16];
};

struct Job {
    http_t* http;  // nullptr while no job is open
    int id;        // 0 while there is no job to cancel
    bool failed;
    Queue queue;
    std::size_t used;
    char block[DOCUMENT_BLOCK_SIZE];
};

Job job;

// The wait under way gives up at this moment, and at an abort key when
// keys_end_wait is set.
long long wait_deadline_ms = 0;
bool keys_end_wait = false;
bool wait_ran_out = false;

const char* refuse_password(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                            const char* /*resource*/, void* /*data*/) {
    return nullptr;
}

// libcups calls this whenever a wait on the connection has gone LOOK_SECONDS
// without progress; it goes on waiting only while this returns 1.
void watch_socket(http_t* http);

int keep_waiting(http_t* http, void* /*data*/) {
    // libcups reconnects on its own when the server has closed the
    // connection, with a socket that blocks again.
    set_nonblocking(httpGetFd(http), true);
    watch_socket(http);
    if ((keys_end_wait && stop_asked()) || monotonic_ms() >= wait_deadline_ms) {
        wait_ran_out = true;
        return 0;
    }
    return 1;
}

// libcups looks at keep_waiting only when a wait goes LOOK_SECONDS without
// progress, so a server that sends a byte now and then, more often than that,
// could keep a wait going for ever. A timer is the backstop: at the deadline
// (and a little after it, for keep_waiting to act first) its signal, SIGURG,
// which nothing else here uses and whose default is to be ignored, shuts the
// connection's socket down, and the wait ends at once.
constexpr long long BACKSTOP_MS = 500;
timer_t backstop;
bool backstop_made = false;
volatile sig_atomic_t watched_fd = -1;
volatile sig_atomic_t backstop_fired = 0;

void on_backstop(int /*signal_number*/) {
    int saved_errno = errno;
    int fd = watched_fd;
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        backstop_fired = 1;
    }
    errno = saved_errno;
}


void watch_socket(http_t* http) {
    if (watched_fd >= 0) {
        watched_fd = httpGetFd(http);
    }
}

void set_backstop(long long after_ms) {
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(after_ms / 1000);
    when.it_value.tv_nsec = static_cast<long>(after_ms % 1000) * 1000000L;
    timer_settime(backstop, 0, &when, nullptr);
}

// Starts a wait on http that ends at deadline_ms at the latest; end_wait
// closes it.
void begin_wait(http_t* http, long long deadline_ms) {
    wait_deadline_ms = deadline_ms;
    wait_ran_out = false;
    backstop_fired = 0;
    if (!backstop_made) {
        struct sigaction action {};
        action.sa_handler = on_backstop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGURG;
        backstop_made = sigaction(SIGURG, &action, nullptr) == 0 &&
                        timer_create(CLOCK_MONOTONIC, &event, &backstop) == 0;
    }
    if (backstop_made && http != nullptr) {
        watched_fd = httpGetFd(http);
        long long left = deadline_ms - monotonic_ms();
        set_backstop((left > 0 ? left : 0) + BACKSTOP_MS);
    }
}

void end_wait() {
    watched_fd = -1;
    if (backstop_made) {
        set_backstop(0);
    }
    if (backstop_fired != 0) {
        wait_ran_out = true;
    }
}

bool copy_text(char* to, std::size_t size, const char* from, std::size_t length) {
    if (length >= size) {
        return false;
    }
    std::memcpy(to, from, length);
    to[length] = '\0';
    return true;
}

// Sets the queue's name, and its instance after a "/".
bool set_queue_name(Queue* queue, const char* name, std::size_t length) {
    std::size_t name_length = std::strcspn(name, "/");
    if (name_length > length) {
        name_length = length;
    }
    const char* instance = name + name_length;
    std::size_t instance_length = length - name_length;
    if (instance_length > 0) {
        ++instance;
        --instance_length;
    }
    if (name_length == 0 || !copy_text(queue->name, NAME_SIZE, name, name_length) ||
        !copy_text(queue->instance, NAME_SIZE, instance, instance_length)) {
        return false;
    }
    httpAssembleURIf(HTTP_URI_CODING_ALL, queue->uri, sizeof queue->uri, "ipp", nullptr,
                     "localhost", 0, "/printers/%s", queue->name);
    std::snprintf(queue->resource, sizeof queue->resource, "/printers/%s", queue->name);
    return true;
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
    queue->instance[0] = '\0';
    if (name_length > 0 && !set_queue_name(queue, name, name_length)) {
        return false;
    }
    const char* shown = nullptr;
    if (at != nullptr && at[1] != '\0') {
        cupsSetServer(at + 1);  // parses host, host:port or a socket's path
        shown = at + 1;
    } else {
        shown = std::getenv("CUPS_SERVER");
    }
    const char* host = cupsServer();
    queue->port = ippPort();
    if (!copy_text(queue->host, NAME_SIZE, host, std::strlen(host))) {
        return false;
    }
    if (shown != nullptr && shown[0] != '\0') {
        copy_text(queue->shown_server, NAME_SIZE, shown, strnlen(shown, NAME_SIZE - 1));
    } else if (host[0] == '/' || queue->port == IPP_PORT) {
        copy_text(queue->shown_server, NAME_SIZE, host, std::strlen(host));
    } else {
        std::snprintf(queue->shown_server, NAME_SIZE, "%s:%d", host, queue->port);
    }
    cupsSetPasswordCB2(refuse_password, nullptr);
    return true;
}

// A connection whose every wait is bounded: its socket never blocks, and
// libcups looks at keep_waiting every LOOK_SECONDS.
http_t* connect_to(const Queue* queue, long long deadline_ms) {
    long long left = deadline_ms - monotonic_ms();
    int connect_ms = static_cast<int>(left < 1 ? 1 : left);
    http_t* http = httpConnect2(queue->host, queue->port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                connect_ms, nullptr);
    if (http == nullptr) {
        return nullptr;
    }
    if (!set_nonblocking(httpGetFd(http), true)) {
        httpClose(http);
        return nullptr;
    }
    httpSetTimeout(http, LOOK_SECONDS, keep_waiting, nullptr);
    return http;
}

http_t* connect_or_say(const Queue* queue) {
    http_t* http = connect_to(queue, monotonic_ms() + WAIT_MS);
    if (http == nullptr) {
        write_cause("Cannot reach the print server %s.", queue->shown_server);
    }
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

ipp_t* new_job_request(ipp_op_t operation, const Queue* queue, int id) {
    ipp_t* request = new_request(operation, queue);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    return request;
}

bool is_success(ipp_status_t status) {
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// text without a final period, so that the cause line has one.
void write_refusal(const Queue* queue, const char* text) {
    char message[NAME_SIZE];
    copy_text(message, sizeof message, text, strnlen(text, sizeof message - 1));
    std::size_t length = std::strlen(message);
    while (length > 0 && (message[length - 1] == '.' || message[length - 1] == ' ')) {
        message[--length] = '\0';
    }
    write_cause("The print server %s refused: %s.", queue->shown_server, message);
}

// Says why response (nullptr: none came) is not a success.
void explain_failure(const Queue* queue, ipp_t* response) {
    if (wait_ran_out && !stop_begun()) {
        write_cause("No answer from the print server %s in time.", queue->shown_server);
        return;
    }
    if (wait_ran_out) {
        return;  // cut short by an abort key: the stop says so itself
    }
    ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
    if (response == nullptr && is_success(status)) {
        write_cause("The print server %s closed the connection without an answer.",
                    queue->shown_server);
        return;
    }
    if (status == IPP_STATUS_ERROR_NOT_FOUND && queue->name[0] != '\0') {
        write_cause("The print server %s has no queue %s.", queue->shown_server, queue->name);
        return;
    }
    if (status == IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) {
        write_cause("The queue %s does not accept jobs.", queue->name);
        return;
    }
    const char* message =
        ippGetString(ippFindAttribute(response, "status-message", IPP_TAG_TEXT), 0, nullptr);
    if (message == nullptr || message[0] == '\0') {
        message = response != nullptr ? ippErrorString(status) : cupsLastErrorString();
    }
    write_refusal(queue, message);
}

// Sends request (which it frees) and returns a successful answer, or
// nullptr, the cause then on standard error. The whole exchange ends by
// deadline_ms.
ipp_t* ask(http_t* http, ipp_t* request, const Queue* queue, long long deadline_ms,
           const char* resource = "/") {
    begin_wait(http, deadline_ms);
    ipp_t* response = cupsDoRequest(http, request, resource);
    end_wait();
    if (response != nullptr && is_success(ippGetStatusCode(response))) {
        return response;
    }
    explain_failure(queue, response);
    ippDelete(response);
    return nullptr;
}

// Like ask, but the answer's status is the caller's to look at: nullptr only
// when none came.
ipp_t* ask_any(http_t* http, ipp_t* request, const Queue* queue, long long deadline_ms) {
    begin_wait(http, deadline_ms);
    ipp_t* response = cupsDoRequest(http, request, "/");
    end_wait();
    if (response == nullptr) {
        explain_failure(queue, nullptr);
    }
    return response;
}

// prefix and title as an IPP name: cut to fit, every byte that is not part
// of a printable UTF-8 character shown as "?".
void make_job_name(char* name, const char* prefix, const char* title) {
    std::size_t used = std::strlen(prefix);
    std::memcpy(name, prefix, used);
    const char* next = title;
    while (*next != '\0') {
        std::size_t length = utf8_length(next);
        if (length > 0 && is_control_character(next, length)) {
            length = 0;  // IPP names must be printable UTF-8; file names need not be
        }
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

// The text of an lpoptions file (as "lpoptions -d" and "-o" write it) in
// text, at most OPTIONS_FILE_SIZE - 1 bytes of it; false when there is none.
bool read_options_file(const char* path, char* text) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ssize_t got = read(fd, text, OPTIONS_FILE_SIZE - 1);
    close(fd);
    if (got <= 0) {
        return false;
    }
    text[got] = '\0';
    return true;
}

void user_options_path(char* path, std::size_t size) {
    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        path[0] = '\0';
        return;
    }
    std::snprintf(path, size, "%s/.cups/lpoptions", home);
}

void system_options_path(char* path, std::size_t size) {
    const char* server_root = std::getenv("CUPS_SERVERROOT");
    std::snprintf(path, size, "%s/lpoptions", server_root != nullptr ? server_root : "/etc/cups");
}

// Calls take(line's destination, its length, the options after it) for each
// "Dest" and "Default" line of the text of an lpoptions file; is_default
// tells which.
template <typename Take>
void for_each_destination_line(char* text, Take take) {
    for (char* line = text; *line != '\0';) {
        std::size_t line_length = std::strcspn(line, "\n");
        char* end = line + line_length;
        bool last = *end == '\0';
        *end = '\0';
        const char* rest = line + std::strspn(line, " \t");
        std::size_t word = std::strcspn(rest, " \t\r");
        bool is_default = word == 7 && strncasecmp(rest, "Default", 7) == 0;
        if (is_default || (word == 4 && strncasecmp(rest, "Dest", 4) == 0)) {
            const char* name = rest + word + std::strspn(rest + word, " \t");
            std::size_t name_length = std::strcspn(name, " \t\r");
            if (name_length > 0) {
                take(is_default, name, name_length, name + name_length);
            }
        }
        if (last) {
            break;
        }
        *end = '\n';
        line = end + 1;
    }
}

// The destination of the file's "Default" line, as "lpoptions -d" writes it;
// false when it has none.
bool default_in_options_file(const char* path, Queue* queue) {
    char text[OPTIONS_FILE_SIZE];
    if (path[0] == '\0' || !read_options_file(path, text)) {
        return false;
    }
    bool found = false;
    for_each_destination_line(text, [queue, &found](bool is_default, const char* name,
                                                    std::size_t length, const char* /*options*/) {
        if (is_default && !found) {
            found = set_queue_name(queue, name, length);
        }
    });
    return found;
}

bool default_in_environment(const char* variable, bool lp_is_no_name, Queue* queue) {
    const char* name = std::getenv(variable);
    if (name == nullptr || name[0] == '\0' || (lp_is_no_name && std::strcmp(name, "lp") == 0)) {
        return false;
    }
    return set_queue_name(queue, name, std::strlen(name));
}

// Adds the options that the file's lines give for the queue (its own, then
// its instance's) to options.
int add_saved_options(const char* path, const Queue* queue, int count, cups_option_t** options) {
    char text[OPTIONS_FILE_SIZE];
    if (path[0] == '\0' || !read_options_file(path, text)) {
        return count;
    }
    for (int instance_lines = 0; instance_lines <= (queue->instance[0] != '\0' ? 1 : 0);
         ++instance_lines) {
        for_each_destination_line(text, [&](bool /*is_default*/, const char* name,
                                            std::size_t length, const char* line_options) {
            Queue named{};
            if (set_queue_name(&named, name, length) && strcasecmp(named.name, queue->name) == 0 &&
                (instance_lines == 0 ? named.instance[0] == '\0'
                                     : strcasecmp(named.instance, queue->instance) == 0)) {
                count = cupsParseOptions(line_options, count, options);
            }
        });
    }
    return count;
}

// The options saved with lpoptions for the queue, the user's over the
// system's, as lp sends them.
int saved_options(const Queue* queue, cups_option_t** options) {
    char path[1024];
    system_options_path(path, sizeof path);
    int count = add_saved_options(path, queue, 0, options);
    user_options_path(path, sizeof path);
    return add_saved_options(path, queue, count, options);
}

// The user's default destination, as lp without -d picks it: LPDEST, then
// PRINTER unless it is "lp", then the user's lpoptions, then the system's,
// then the server's default.
bool find_default_queue(http_t* http, Queue* queue) {
    char path[1024];
    user_options_path(path, sizeof path);
    if (default_in_environment("LPDEST", false, queue) ||
        default_in_environment("PRINTER", true, queue) || default_in_options_file(path, queue)) {
        return true;
    }
    system_options_path(path, sizeof path);
    if (default_in_options_file(path, queue)) {
        return true;
    }
    ipp_t* response =
        ask_any(http, new_request(IPP_OP_CUPS_GET_DEFAULT, queue), queue, monotonic_ms() + WAIT_MS);
    if (response == nullptr) {
        return false;
    }
    const char* name =
        ippGetString(ippFindAttribute(response, "printer-name", IPP_TAG_NAME), 0, nullptr);
    ipp_status_t status = ippGetStatusCode(response);
    bool found = is_success(status) && name != nullptr &&
                 set_queue_name(queue, name, strnlen(name, NAME_SIZE));
    if (!found && (is_success(status) || status == IPP_STATUS_ERROR_NOT_FOUND)) {
        write_cause("No default print queue is set.");
    } else if (!found) {
        explain_failure(queue, response);
    }
    ippDelete(response);
    return found;
}

// Connects to the server of the setting printer and settles its queue;
// nullptr when either cannot be had, or while a job is open (one at a time).
http_t* connect_for(const char* printer, Queue* queue) {
    if (job.http != nullptr || job.id != 0 || !read_setting(printer, queue)) {
        return nullptr;
    }
    http_t* http = connect_or_say(queue);
    if (http != nullptr && queue->name[0] == '\0' && !find_default_queue(http, queue)) {
        httpClose(http);
        return nullptr;
    }
    return http;
}

// Creates a held job named job_name with the queue's saved options (and the
// highest priority for the reset); its number, or 0.
int create_held_job(http_t* http, const Queue* queue, const char* job_name, bool is_reset) {
    ipp_t* request = new_request(IPP_OP_CREATE_JOB, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name);
    cups_option_t* options = nullptr;
    int count = saved_options(queue, &options);
    count = cupsRemoveOption("job-hold-until", count, &options);
    if (is_reset) {
        count = cupsRemoveOption("job-priority", count, &options);
        ippAddInteger(request, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-priority", RESET_PRIORITY);
    }
    cupsEncodeOptions2(request, count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    cupsFreeOptions(count, options);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    ipp_t* response = ask(http, request, queue, monotonic_ms() + WAIT_MS, queue->resource);
    if (response == nullptr) {
        return 0;
    }
    int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    if (id <= 0) {
        write_cause("The print server %s gave the job no number.", queue->shown_server);
    }
    return id > 0 ? id : 0;
}

// Cancels job id on a connection of its own (the job's connection is in the
// middle of its document, or broken), by deadline_ms. A job that is gone
// already counts as cancelled.
bool cancel_job(const Queue* queue, int id, long long deadline_ms) {
    http_t* http = connect_to(queue, deadline_ms);
    if (http == nullptr) {
        return false;
    }
    begin_wait(http, deadline_ms);
    ipp_status_t status = cupsCancelJob2(http, queue->name, id, 0);
    end_wait();
    httpClose(http);
    return is_success(status) || status == IPP_STATUS_ERROR_NOT_POSSIBLE;
}

bool job_is_lost(ipp_t* response) {
    int state = ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
    return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED;
}

void explain_lost_job(const Queue* queue) {
    write_cause("The print server %s cancelled or aborted the job.", queue->shown_server);
}

// Releases the whole, held job and looks once more at its state: true when
// it is on its way to print.
bool release_job(http_t* http, const Queue* queue, int id) {
    ipp_t* response = ask(http, new_job_request(IPP_OP_RELEASE_JOB, queue, id), queue,
                          monotonic_ms() + WAIT_MS, queue->resource);
    if (response == nullptr) {
        return false;
    }
    ippDelete(response);
    ipp_t* request = new_job_request(IPP_OP_GET_JOB_ATTRIBUTES, queue, id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    response = ask(http, request, queue, monotonic_ms() + WAIT_MS, queue->resource);
    if (response == nullptr) {
        return false;
    }
    bool lost = job_is_lost(response);
    ippDelete(response);
    if (lost) {
        explain_lost_job(queue);
    }
    return !lost;
}

// The job could not be cancelled: it was never released, so it waits on the
// server without printing until it is cancelled there.
void explain_held_job() {
    char id[24];
    std::snprintf(id, sizeof id, "%d", job.id);
    write_cause("Job %s stays held on the print server %s and does not print.", id,
                job.queue.shown_server);
}

void forget_job() {
    httpClose(job.http);
    job.http = nullptr;
    job.id = 0;
    job.used = 0;
}

// Creates the held job and starts its one raw document, whose bytes then
// follow.
bool start_job(http_t* http, const Queue* queue, const char* job_name, const char* title,
               bool is_reset) {
    int id = create_held_job(http, queue, job_name, is_reset);
    if (id == 0) {
        return false;
    }
    begin_wait(http, monotonic_ms() + WAIT_MS);
    bool started =
        cupsStartDocument(http, queue->name, id, title, CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE;
    end_wait();
    if (!started) {
        explain_failure(queue, nullptr);
        cancel_job(queue, id, monotonic_ms() + CANCEL_WAIT_MS);
        return false;
    }
    job.http = http;
    job.id = id;
    job.failed = false;
    job.queue = *queue;
    job.used = 0;
    return true;
}

// Says why a block of the document did not go through.
void explain_broken_document() {
    int error = httpError(job.http);
    if (wait_ran_out && stop_begun()) {
        return;  // cut short by an abort key: the stop says so itself
    }
    if (wait_ran_out) {
        write_cause("The print server %s took no more of the job in time.", job.queue.shown_server);
    } else if (error != 0) {
        write_cause("The connection to the print server %s broke: %s.", job.queue.shown_server,
                    std::strerror(error));
    } else {
        write_cause("The connection to the print server %s broke.", job.queue.shown_server);
    }
}

// Writes the gathered block to the server, every byte of it or none: a
// wait that ran out or an abort key fails the job, which is never taken for
// a written block.
bool send_block() {
    if (job.used == 0 || job.failed) {
        return !job.failed;
    }
    begin_wait(job.http, monotonic_ms() + WAIT_MS);
    keys_end_wait = true;
    bool sent = cupsWriteRequestData(job.http, job.block, job.used) == HTTP_STATUS_CONTINUE &&
                httpFlushWrite(job.http) >= 0;
    keys_end_wait = false;
    end_wait();
    sent = sent && !wait_ran_out;
    job.used = 0;
    if (!sent) {
        job.failed = true;
        explain_broken_document();
    }
    return sent;
}

// The answer to the document: true when it says the server holds the whole
// job and the job is neither cancelled nor aborted.
bool document_confirmed() {
    begin_wait(job.http, monotonic_ms() + WAIT_MS);
    keys_end_wait = true;
    ipp_t* response = cupsGetResponse(job.http, job.queue.resource);
    keys_end_wait = false;
    end_wait();
    if (response == nullptr || !is_success(ippGetStatusCode(response))) {
        explain_failure(&job.queue, response);
        ippDelete(response);
        return false;
    }
    bool lost = job_is_lost(response);
    ippDelete(response);
    if (lost) {
        explain_lost_job(&job.queue);
    }
    return !lost;
}

// Ends the job: released when the server holds it whole, cancelled
// otherwise, or left held when it cannot be cancelled. After an abort key
// the job is left to cancel_printer.
bool end_job() {
    if (job.http == nullptr) {
        return true;
    }
    bool whole = send_block() && document_confirmed();
    bool released = whole && release_job(job.http, &job.queue, job.id);
    httpClose(job.http);
    job.http = nullptr;
    if (!released && stop_begun()) {
        return false;
    }
    if (!released && !cancel_job(&job.queue, job.id, monotonic_ms() + CANCEL_WAIT_MS)) {
        explain_held_job();
    }
    forget_job();
    return released;
}

// Cancels this user's unfinished jobs of this program on the queue: their
// names begin with JOB_NAME_PREFIX. The server's list of "my jobs" is not
// relied on alone; each job's user and name are checked here.
bool cancel_runs(http_t* http, const Queue* queue) {
    cups_job_t* jobs = nullptr;
    begin_wait(http, monotonic_ms() + WAIT_MS);
    int count = cupsGetJobs2(http, &jobs, queue->name, 1, CUPS_WHICHJOBS_ACTIVE);
    end_wait();
    if (count < 0) {
        explain_failure(queue, nullptr);
        return false;
    }
    bool cancelled = true;
    const char* user = cupsUser();
    std::size_t prefix_length = std::strlen(JOB_NAME_PREFIX);
    for (int i = 0; i < count && cancelled; ++i) {
        const cups_job_t* found = &jobs[i];
        if (found->user == nullptr || std::strcmp(found->user, user) != 0 ||
            found->title == nullptr ||
            std::strncmp(found->title, JOB_NAME_PREFIX, prefix_length) != 0) {
            continue;
        }
        begin_wait(http, monotonic_ms() + WAIT_MS);
        ipp_status_t status = cupsCancelJob2(http, queue->name, found->id, 0);
        end_wait();
        if (!is_success(status) && status != IPP_STATUS_ERROR_NOT_POSSIBLE) {
            explain_failure(queue, nullptr);
            cancelled = false;
        }
    }
    cupsFreeJobs(count, jobs);
    return cancelled;
}

}  // namespace

bool open_printer(const char* printer, const char* title) {
    Queue queue{};
    http_t* http = connect_for(printer, &queue);
    if (http == nullptr) {
        return false;
    }
    char job_name[NAME_SIZE];
    make_job_name(job_name, JOB_NAME_PREFIX, title);
    char document_name[NAME_SIZE];
    make_job_name(document_name, "", title);
    if (!start_job(http, &queue, job_name, document_name, false)) {
        httpClose(http);
        return false;
    }
    return true;
}

// Once the stop has begun the job is cancelled, or stays held: what is still
// to come is taken as handed over, and never sent.
bool write_printer(const void* bytes, std::size_t count) {
    if (job.http != nullptr && stop_begun()) {
        return true;
    }
    if (job.http == nullptr || job.failed) {
        return false;
    }
    const char* next = static_cast<const char*>(bytes);
    while (count > 0) {
        std::size_t room = DOCUMENT_BLOCK_SIZE - job.used;
        std::size_t taken = count < room ? count : room;
        std::memcpy(job.block + job.used, next, taken);
        job.used += taken;
        next += taken;
        count -= taken;
        if (job.used == DOCUMENT_BLOCK_SIZE && !send_block()) {
            return stop_begun();
        }
    }
    return true;
}

bool close_printer() {
    return end_job();
}

bool cancel_printer(long long deadline_ms) {
    if (job.id == 0) {
        return true;
    }
    // The document's connection goes first: closed in the middle, it can only
    // leave the held job with part of its document.
    httpClose(job.http);
    job.http = nullptr;
    bool cancelled = cancel_job(&job.queue, job.id, deadline_ms);
    if (!cancelled) {
        explain_held_job();
    }
    forget_job();
    return cancelled;
}

bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count) {
    Queue queue{};
    http_t* http = connect_for(printer, &queue);
    if (http == nullptr) {
        return false;
    }
    // The reset goes first, with the highest priority: once the runs are
    // cancelled it prints before any other job waiting on the queue.
    if (!start_job(http, &queue, RESET_JOB_NAME, RESET_JOB_NAME, true)) {
        httpClose(http);
        return false;
    }
    bool sent = write_printer(bytes, count);
    if (!close_printer() || !sent) {  // closing the job closes its connection
        return false;
    }
    http = connect_or_say(&queue);
    if (http == nullptr) {
        return false;
    }
    bool cancelled = cancel_runs(http, &queue);
    httpClose(http);
    return cancelled;
}

// The printer as a CUPS queue: each run is one raw job, sent on a connection
// of the program's own whose every wait ends within a deadline.
//
// A job prints whole or not at all: it is created held, and released only
// once the server has confirmed the whole document and the job is neither
// cancelled nor aborted. Its document goes with its length told in advance,
// so that a server that gets less of it (the program killed on the way)
// keeps none of it. A run that ends any other way (a failed write, an
// abort key, a signal) leaves the job cancelled or held, never printed; once
// released, the job is the server's and never cancelled.
//
// libcups's own calls are used where their waits stay on this connection and
// so under its deadline (the document). Every other request is written out
// and sent once (exchange): cupsDoRequest, and the calls built on it, send a
// request again for as long as a server answers with a redirect. cupsCreateJob
// and cupsGetNamedDest, against a server that accepts connections but never
// answers, were measured returning only after about 133 s, because on a miss
// they fall back to enumerating destinations on connections of their own.
// Job names are made valid UTF-8 here too, which libcups leaves to the caller.
#include "platform/printer.h"

#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cups_format.h"
#include "platform/cups_job_watch.h"
#include "platform/cups_queue.h"
#include "platform/stop.h"
#include "platform/utf8.h"

namespace {

using namespace cups_queue;

constexpr const char* JOB_NAME_PREFIX = "bandix: ";
constexpr const char* RESET_JOB_NAME = "bandix reset";
// How long the job is given to be cancelled after a failure.
constexpr long long CANCEL_WAIT_MS = 2000;
constexpr std::size_t DOCUMENT_BLOCK_SIZE = std::size_t{64} * 1024;
constexpr int RESET_PRIORITY = 100;  // the highest: the reset prints before any other job

struct Job {
    http_t* http;  // the document's connection; nullptr until the document begins
    int id;        // 0 while there is no job to cancel
    bool failed;
    // The release was asked for and its answer never came: the job may be
    // on its way to print, and is cancelled only once it is seen held.
    bool release_unknown;
    Queue queue;
    JobFormat format;
    bool is_reset;
    long long next_look_ms;  // when the job is next looked at from the side
    char document_name[NAME_SIZE];
    std::size_t length;  // of the document, told the server before its bytes
    std::size_t sent;    // of those bytes, handed over so far
    std::size_t used;
    char block[DOCUMENT_BLOCK_SIZE];
};

Job job;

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

// Creates a held job named job_name with the queue's saved options and those
// of its format (and the highest priority for the reset); its number, or 0.
int create_held_job(http_t* http, const Queue* queue, const char* job_name, bool is_reset,
                    const JobFormat* format, StripShape shape) {
    ipp_t* request = new_request(IPP_OP_CREATE_JOB, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job_name);
    cups_option_t* options = nullptr;
    int count = saved_options(queue, &options);
    count = cupsRemoveOption("job-hold-until", count, &options);
    count = add_text_options(format, shape, count, &options);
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
    int state = ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
    ippDelete(response);
    if (id <= 0) {
        write_cause("The print server %s gave the job no number.", queue->shown_server);
        return 0;
    }
    // A server that ignores the hold would print whatever of the document
    // arrives, the start of a run cut short too.
    if (state != IPP_JSTATE_HELD) {
        write_cause("The print server %s did not hold the job, so it was cancelled.",
                    queue->shown_server);
        if (!cancel_job(queue, id, monotonic_ms() + CANCEL_WAIT_MS)) {
            write_cause("The print server %s may print the start of the job.", queue->shown_server);
        }
        return 0;
    }
    return id;
}

// The job could not be cancelled: it was never released, so it waits on the
// server without printing until it is cancelled there.
void explain_held_job() {
    char id[NAME_SIZE + 24];
    request_id_text(&job.queue, job.id, id, sizeof id);
    write_cause("Job %s stays held on the print server %s and does not print.", id,
                job.queue.shown_server);
}

void explain_released_before_stop() {
    char id[NAME_SIZE + 24];
    request_id_text(&job.queue, job.id, id, sizeof id);
    write_cause("Job %s was released on the print server %s before the stop, and prints.", id,
                job.queue.shown_server);
}

// The job was whole on the server when its release went unanswered: it
// is either released or held, so it prints whole or not at all.
void explain_release_unknown() {
    char id[NAME_SIZE + 24];
    request_id_text(&job.queue, job.id, id, sizeof id);
    write_cause("The print server %s did not tell whether job %s was released.",
                job.queue.shown_server, id);
}

void forget_job() {
    disarm_cancel_on_ending();
    httpClose(job.http);
    job.http = nullptr;
    job.id = 0;
    job.used = 0;
    job.release_unknown = false;
}

// Creates the held job, whose one document, named title and in format,
// begins once its length is known (begin_document). The connection is closed
// meanwhile: the strips may take longer to measure than a server keeps an
// idle connection open.
bool start_job(http_t* http, const Queue* queue, const char* job_name, const char* title,
               bool is_reset, const JobFormat* format, StripShape shape) {
    int id = create_held_job(http, queue, job_name, is_reset, format, shape);
    if (id == 0) {
        return false;
    }
    arm_cancel_on_ending(http, queue, id);
    httpClose(http);
    job.http = nullptr;
    job.id = id;
    job.failed = false;
    job.release_unknown = false;
    job.queue = *queue;
    job.format = *format;
    job.is_reset = is_reset;
    job.next_look_ms = monotonic_ms() + LOOK_AT_JOB_MS;
    copy_text(job.document_name, sizeof job.document_name, title, std::strlen(title));
    job.length = 0;
    job.sent = 0;
    job.used = 0;
    return true;
}

// Sends the start of the document, a Send-Document request whose body is
// told to be length bytes long. Sent with its length rather than in chunks,
// a document cut short (the program killed on the way) is one the server
// drops, where a chunked one ending at a chunk's end may be kept as if it
// were whole, and print once someone releases the job.
bool begin_document(std::size_t length) {
    http_t* http = connect_or_say(&job.queue);
    if (http == nullptr) {
        job.failed = true;
        return false;
    }
    ipp_t* request = new_job_request(IPP_OP_SEND_DOCUMENT, &job.queue, job.id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                 job.document_name);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 job.format.document_format);
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    begin_wait(http, monotonic_ms() + WAIT_MS, true);
    bool started = cupsSendRequest(http, request, job.queue.resource,
                                   ippLength(request) + length) == HTTP_STATUS_CONTINUE;
    end_wait();
    ippDelete(request);
    job.http = http;
    job.length = length;
    if (!started) {
        job.failed = true;
        if (!(wait_ran_out() && stop_begun())) {
            explain_failure(&job.queue, nullptr);
        }
    }
    return started;
}

// Says why a block of the document did not go through.
void explain_broken_document() {
    int error = httpError(job.http);
    if (wait_ran_out() && stop_begun()) {
        return;  // cut short by an abort key: the stop says so itself
    }
    if (wait_ran_out()) {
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
    if (job.used > job.length - job.sent) {
        // More than was measured: the strips are no longer those measured.
        write_cause("The job for the print server %s came out longer than measured.",
                    job.queue.shown_server);
        job.failed = true;
        return false;
    }
    begin_wait(job.http, monotonic_ms() + WAIT_MS, true);
    bool sent = cupsWriteRequestData(job.http, job.block, job.used) == HTTP_STATUS_CONTINUE &&
                httpFlushWrite(job.http) >= 0;
    end_wait();
    sent = sent && !wait_ran_out();
    job.sent += job.used;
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
    begin_wait(job.http, monotonic_ms() + WAIT_MS, true);
    ipp_t* response = cupsGetResponse(job.http, job.queue.resource);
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
// otherwise, or left held when it cannot be cancelled. A job whose release
// may have gone through is never cancelled: it may be printing. After an
// abort key a job not released is left to cancel_printer.
bool end_job() {
    if (job.id == 0) {
        return true;
    }
    bool whole = job.http != nullptr && send_block();  // without it the document never began
    if (whole && job.sent != job.length) {
        // The server waits for the rest, and drops the document once the
        // connection closes.
        write_cause("The job for the print server %s came out shorter than measured.",
                    job.queue.shown_server);
        whole = false;
    }
    whole = whole && document_confirmed();
    if (whole) {
        disarm_cancel_on_ending();  // a whole job prints whole, whenever it is released
    }
    bool released = whole && release_job(job.http, &job.queue, job.id, &job.release_unknown);
    httpClose(job.http);
    job.http = nullptr;
    char id[NAME_SIZE + 24];
    request_id_text(&job.queue, job.id, id, sizeof id);
    if (released) {
        if (stop_begun()) {
            explain_released_before_stop();
        } else if (!job.is_reset) {
            write_cause("request id is %s", id);  // as lp says it, for lpstat and cancel
        }
        forget_job();
        return true;
    }
    if (stop_begun()) {
        return false;
    }
    if (job.release_unknown) {
        explain_release_unknown();
    } else if (!cancel_job(&job.queue, job.id, monotonic_ms() + CANCEL_WAIT_MS)) {
        explain_held_job();
    } else {
        write_cause("Job %s was cancelled.", id);
    }
    forget_job();
    return false;
}

// Cancels this user's unfinished jobs of this program on the queue: their
// names begin with JOB_NAME_PREFIX. The server's list of "my jobs" is not
// relied on alone; each job's user and name are checked here.
bool is_my_run(const char* user, const char* name) {
    return user != nullptr && std::strcmp(user, cupsUser()) == 0 && name != nullptr &&
           std::strncmp(name, JOB_NAME_PREFIX, std::strlen(JOB_NAME_PREFIX)) == 0;
}

bool cancel_runs(http_t* http, const Queue* queue) {
    // Written out rather than cupsGetJobs2, which would send the request
    // again for as long as the server answers with a redirect.
    ipp_t* request = new_request(IPP_OP_GET_JOBS, queue);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    const char* const wanted[] = {"job-id", "job-originating-user-name", "job-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t* response = ask(http, request, queue, monotonic_ms() + WAIT_MS);
    if (response == nullptr) {
        return false;
    }
    bool cancelled = true;
    int id = 0;
    const char* user = nullptr;
    const char* name = nullptr;
    // Each job's attributes end at a separator (an attribute without a
    // name), the last job's at the end of the answer.
    for (ipp_attribute_t* attribute = ippFirstAttribute(response);;
         attribute = ippNextAttribute(response)) {
        const char* attribute_name = attribute != nullptr ? ippGetName(attribute) : nullptr;
        if (attribute_name == nullptr) {
            if (cancelled && id > 0 && is_my_run(user, name)) {
                ipp_status_t status = cancel_on(http, queue, id, monotonic_ms() + WAIT_MS);
                if (!is_success(status) && status != IPP_STATUS_ERROR_NOT_POSSIBLE) {
                    explain_failure(queue, nullptr);
                    cancelled = false;
                }
            }
            id = 0;
            user = nullptr;
            name = nullptr;
            if (attribute == nullptr) {
                break;
            }
        } else if (ippGetGroupTag(attribute) == IPP_TAG_JOB) {
            if (std::strcmp(attribute_name, "job-id") == 0) {
                id = ippGetInteger(attribute, 0);
            } else if (std::strcmp(attribute_name, "job-originating-user-name") == 0) {
                user = ippGetString(attribute, 0, nullptr);
            } else if (std::strcmp(attribute_name, "job-name") == 0) {
                name = ippGetString(attribute, 0, nullptr);
            }
        }
    }
    ippDelete(response);
    return cancelled;
}

}  // namespace

bool open_printer(const char* printer, const char* title, StripShape shape) {
    if (!queue_support_ready(printer)) {
        return false;
    }
    Queue queue{};
    http_t* http = connect_for(printer, &queue);
    JobFormat format{};
    if (http != nullptr && !find_job_format(http, &queue, &format)) {
        httpClose(http);
        return false;
    }
    if (http == nullptr) {
        return false;
    }
    char job_name[NAME_SIZE];
    make_job_name(job_name, JOB_NAME_PREFIX, title);
    char document_name[NAME_SIZE];
    make_job_name(document_name, "", title);
    if (!start_job(http, &queue, job_name, document_name, false, &format, shape)) {
        httpClose(http);
        return false;
    }
    return true;
}

// Once the stop has begun the job is cancelled, or stays held: what is still
// to come is taken as handed over, and never sent.
bool write_printer(const void* bytes, std::size_t count) {
    if (job.id != 0 && stop_begun()) {
        return true;
    }
    if (job.http == nullptr || job.failed) {
        return false;
    }
    if (monotonic_ms() >= job.next_look_ms) {
        if (job_cancelled_elsewhere(&job.queue, job.id)) {
            job.failed = true;
            explain_lost_job(&job.queue);
            return false;
        }
        job.next_look_ms = monotonic_ms() + LOOK_AT_JOB_MS;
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

bool begin_printer_document(std::size_t length) {
    if (job.id == 0 || job.http != nullptr || job.failed) {
        return false;
    }
    return begin_document(length);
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
    if (job.release_unknown) {
        // Whole on the server: cancelled only when still held.
        int state = read_job_state_anew(&job.queue, job.id, deadline_ms, false);
        if (is_released_state(state)) {
            explain_released_before_stop();
            forget_job();
            return true;
        }
        if (state == 0) {
            explain_release_unknown();
            forget_job();
            return false;
        }
    }
    bool cancelled = cancel_job(&job.queue, job.id, deadline_ms);
    if (!cancelled) {
        explain_held_job();
    }
    forget_job();
    return cancelled;
}

bool reset_printer_with(const char* printer, const unsigned char* bytes, std::size_t count) {
    if (!queue_support_ready(printer)) {
        return false;
    }
    Queue queue{};
    http_t* http = connect_for(printer, &queue);
    if (http == nullptr) {
        return false;
    }
    JobFormat format{};
    if (!find_job_format(http, &queue, &format)) {
        httpClose(http);
        return false;
    }
    // Reset bytes would print as text, or not at all, on a printer that
    // renders its jobs: the runs are cancelled all the same.
    if (!format.prints_bytes) {
        write_cause("No reset was sent: the queue %s renders its jobs as pages.", queue.name);
        bool cancelled = cancel_runs(http, &queue);
        httpClose(http);
        return cancelled;
    }
    // The reset goes first, with the highest priority: once the runs are
    // cancelled it prints before any other job waiting on the queue.
    if (!start_job(http, &queue, RESET_JOB_NAME, RESET_JOB_NAME, true, &format, StripShape{})) {
        httpClose(http);
        return false;
    }
    bool sent = begin_document(count) && write_printer(bytes, count);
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

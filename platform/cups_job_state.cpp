// A held job's fate on its server: its cancel, its release, and its state
// read in between.
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cups_queue.h"
#include "platform/stop.h"

namespace cups_queue {

// Asks for job id to be cancelled on http by deadline_ms: the answer's
// status, or IPP_STATUS_ERROR_SERVICE_UNAVAILABLE when none came.
ipp_status_t cancel_on(http_t* http, const Queue* queue, int id, long long deadline_ms) {
    begin_wait(http, deadline_ms);
    ipp_t* response = exchange(http, new_job_request(IPP_OP_CANCEL_JOB, queue, id), "/jobs/");
    end_wait();
    ipp_status_t status =
        response != nullptr ? ippGetStatusCode(response) : IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    ippDelete(response);
    return status;
}

// Cancels job id on a connection of its own (the job's connection is in the
// middle of its document, or broken), by deadline_ms. A job that is gone
// already counts as cancelled.
bool cancel_job(const Queue* queue, int id, long long deadline_ms) {
    http_t* http = connect_to(queue, deadline_ms);
    if (http == nullptr) {
        return false;
    }
    ipp_status_t status = cancel_on(http, queue, id, deadline_ms);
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

namespace {

// The job's state on the server (IPP_JSTATE_...), read on http by
// deadline_ms; 0 when no answer came. An abort key ends the wait when
// keys_end_it is set.
int read_job_state(http_t* http, const Queue* queue, int id, long long deadline_ms,
                   bool keys_end_it) {
    ipp_t* request = new_job_request(IPP_OP_GET_JOB_ATTRIBUTES, queue, id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    begin_wait(http, deadline_ms, keys_end_it);
    ipp_t* response = exchange(http, request, queue->resource);
    end_wait();
    int state = response != nullptr && is_success(ippGetStatusCode(response))
                    ? ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0)
                    : 0;
    ippDelete(response);
    return state;
}

}  // namespace

// read_job_state on a connection of its own.
int read_job_state_anew(const Queue* queue, int id, long long deadline_ms, bool keys_end_it) {
    http_t* http = connect_to(queue, deadline_ms);
    if (http == nullptr) {
        return 0;
    }
    int state = read_job_state(http, queue, id, deadline_ms, keys_end_it);
    httpClose(http);
    return state;
}

bool is_released_state(int state) {
    return state == IPP_JSTATE_PENDING || state == IPP_JSTATE_PROCESSING ||
           state == IPP_JSTATE_STOPPED || state == IPP_JSTATE_COMPLETED;
}

namespace {

enum class Release {
    done,     // the server confirmed it: the job is the server's to print
    refused,  // the server answered no: the job is still held
    unknown   // no answer came (or an abort key cut the wait)
};

Release ask_release(http_t* http, const Queue* queue, int id) {
    begin_wait(http, monotonic_ms() + WAIT_MS, true);
    ipp_t* response =
        exchange(http, new_job_request(IPP_OP_RELEASE_JOB, queue, id), queue->resource);
    end_wait();
    if (response != nullptr && is_success(ippGetStatusCode(response))) {
        ippDelete(response);
        return Release::done;
    }
    if (response == nullptr || wait_ran_out()) {
        ippDelete(response);
        return Release::unknown;
    }
    explain_failure(queue, response);
    ippDelete(response);
    return Release::refused;
}

}  // namespace

// Releases the whole, held job. Once the server has confirmed the release
// the job is its own, never cancelled: the state read then is only told
// when it shows the job lost. When the release's answer is lost the state
// decides: held, the release failed; pending or further on, it went through.
// True when the job is on its way to print; *unknown set when that cannot
// be told.
bool release_job(http_t* http, const Queue* queue, int id, bool* unknown) {
    Release release = ask_release(http, queue, id);
    if (release == Release::done) {
        int state = read_job_state(http, queue, id, monotonic_ms() + WAIT_MS, true);
        if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
            explain_lost_job(queue);
        }
        return true;
    }
    if (release == Release::refused) {
        return false;
    }
    *unknown = true;
    if (stop_begun()) {
        return false;  // left to cancel_printer, which looks at the state in the stop's time
    }
    int state = read_job_state_anew(queue, id, monotonic_ms() + WAIT_MS, true);
    if (is_released_state(state)) {
        *unknown = false;
        return true;
    }
    if (state == IPP_JSTATE_HELD) {
        *unknown = false;
        write_cause("The print server %s did not confirm the release of the job.",
                    queue->shown_server);
    } else if (state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED) {
        *unknown = false;
        explain_lost_job(queue);
    }
    return false;
}

}  // namespace cups_queue

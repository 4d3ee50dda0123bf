/*
 * Opens a short-lived second connection, asks for the job's state alone and closes it again, with
 * one deadline covering both connecting and asking.
 */
#include "platform/cups_job_watch.h"

#include "platform/clock.h"

namespace cups_queue {

bool job_cancelled_elsewhere(const Queue* queue, int id) {
    long long deadline_ms = monotonic_ms() + LOOK_AT_JOB_MS;
    http_t* http = connect_to(queue, deadline_ms);
    if (http == nullptr) {
        return false;
    }
    ipp_t* request = new_job_request(IPP_OP_GET_JOB_ATTRIBUTES, queue, id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-state");
    begin_wait(http, deadline_ms, true);  // an abort key is not kept waiting
    ipp_t* response = cupsDoRequest(http, request, queue->resource);
    end_wait();
    httpClose(http);
    // Without an answer, libcups's accessors take the null pointers and give 0, which is no job
    // state, so the result is false.
    int state = ippGetInteger(ippFindAttribute(response, "job-state", IPP_TAG_ENUM), 0);
    ippDelete(response);
    return state == IPP_JSTATE_CANCELED || state == IPP_JSTATE_ABORTED;
}

}  // namespace cups_queue

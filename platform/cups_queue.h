// The printer as a CUPS queue, in parts: where the queue is
// (cups_destination.cpp), requests to its server that end within a deadline
// (cups_requests_posix.cpp), the job (cups_job.cpp), its cancel, release and
// state (cups_job_state.cpp), and its cancel when a signal ends the program
// (cups_ending_posix.cpp). This header is theirs alone; the program sees the
// queue through platform/printer.h.
#ifndef BANDIX_PLATFORM_CUPS_QUEUE_H
#define BANDIX_PLATFORM_CUPS_QUEUE_H

#include <cstddef>

#include <cups/cups.h>

// Loads libcups, on the first queue run (cups_library_posix.cpp): every way
// into the queue (open_printer, reset_printer_with) calls it first. False,
// the cause then on standard error, when it cannot be loaded.
bool queue_support_ready(const char* printer);

namespace cups_queue {

// Each request and its answer, and each block of the document, must be done
// this long after it began.
constexpr long long WAIT_MS = 10000;
constexpr std::size_t NAME_SIZE = 256;  // IPP names hold at most 255 bytes

struct Queue {
    char name[NAME_SIZE];
    char instance[NAME_SIZE];  // lpoptions' instance of the queue, or empty
    char host[NAME_SIZE];      // host, or the path of a local socket
    int port;
    char shown_server[NAME_SIZE];  // the server as its setting gave it
    char uri[HTTP_MAX_URI];
    char resource[NAME_SIZE + 16];
};

// Where the queue is (cups_destination.cpp).

// Copies length bytes of from into to, which holds size, and ends them with
// a NUL; false when they do not fit.
bool copy_text(char* to, std::size_t size, const char* from, std::size_t length);

// Sets the queue's name, and its instance after a "/".
bool set_queue_name(Queue* queue, const char* name, std::size_t length);

// Takes the queue and the server from a setting "cups:", "cups:QUEUE",
// "cups:@SERVER" or "cups:QUEUE@SERVER". Without a server the user's default
// one is taken, as lp takes it. The queue's name stays empty when the
// setting names none.
bool read_setting(const char* printer, Queue* queue);

// The user's default destination, as lp without -d picks it: LPDEST, then
// PRINTER unless it is "lp", then the user's lpoptions, then the system's,
// then the server's default.
bool find_default_queue(http_t* http, Queue* queue);

// The options saved with lpoptions for the queue, the user's over the
// system's, as lp sends them.
int saved_options(const Queue* queue, cups_option_t** options);

// Requests that end in time (cups_requests_posix.cpp).

// Starts a wait on http that ends at deadline_ms at the latest, or at an
// abort key when keys_end_it is set; end_wait closes it.
void begin_wait(http_t* http, long long deadline_ms, bool keys_end_it = false);
void end_wait();

// The last wait ended by its deadline or by an abort key.
bool wait_ran_out();

// A connection whose every wait is bounded: its socket never blocks, and
// libcups looks at the deadline and the keys every tenth of a second.
http_t* connect_to(const Queue* queue, long long deadline_ms);

// connect_to within WAIT_MS, saying so when the server cannot be reached.
http_t* connect_or_say(const Queue* queue);

ipp_t* new_request(ipp_op_t operation, const Queue* queue);
ipp_t* new_job_request(ipp_op_t operation, const Queue* queue, int id);

bool is_success(ipp_status_t status);

// Sends request (which it frees) on http and reads its answer: nullptr when
// none came. Unlike cupsDoRequest it never sends the request again for an
// HTTP redirect, which libcups would do for as long as the server answers
// so; only once more when the server asked for credentials or encryption.
// The caller's wait bounds it.
ipp_t* exchange(http_t* http, ipp_t* request, const char* resource);

// Says why response (nullptr: none came) is not a success.
void explain_failure(const Queue* queue, ipp_t* response);

// Sends request (which it frees) and returns a successful answer, or
// nullptr, the cause then on standard error. The whole exchange ends by
// deadline_ms.
ipp_t* ask(http_t* http, ipp_t* request, const Queue* queue, long long deadline_ms,
           const char* resource = "/");

// Like ask, but the answer's status is the caller's to look at: nullptr only
// when none came.
ipp_t* ask_any(http_t* http, ipp_t* request, const Queue* queue, long long deadline_ms);

// The held job's fate (cups_job_state.cpp).

// Asks for job id to be cancelled on http by deadline_ms: the answer's
// status, or IPP_STATUS_ERROR_SERVICE_UNAVAILABLE when none came.
ipp_status_t cancel_on(http_t* http, const Queue* queue, int id, long long deadline_ms);

// Cancels job id on a connection of its own (the job's connection is in the
// middle of its document, or broken), by deadline_ms. A job that is gone
// already counts as cancelled.
bool cancel_job(const Queue* queue, int id, long long deadline_ms);

// The answer shows the job cancelled or aborted.
bool job_is_lost(ipp_t* response);
void explain_lost_job(const Queue* queue);

// The job's state (IPP_JSTATE_...) read on a connection of its own by
// deadline_ms; 0 when no answer came. An abort key ends the wait when
// keys_end_it is set.
int read_job_state_anew(const Queue* queue, int id, long long deadline_ms, bool keys_end_it);

// Pending, processing, stopped or completed: released.
bool is_released_state(int state);

// Releases the whole, held job: true when it is on its way to print, which
// is then the server's alone; *unknown set when whether it was released
// cannot be told (its answer lost, the state read after it too).
bool release_job(http_t* http, const Queue* queue, int id, bool* unknown);

// A job cut short by a signal (cups_ending_posix.cpp).

// From now until disarm_cancel_on_ending, an ending signal cancels job id
// on the server that http is connected to (within about a second) before
// the program ends by it.
void arm_cancel_on_ending(http_t* http, const Queue* queue, int id);
void disarm_cancel_on_ending();

}  // namespace cups_queue

#endif

// Requests to a print server that end in time: every wait on the
// connection ends by its deadline (and at an abort key, where the run's keys
// may end it), whatever the server does.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <netdb.h>
#include <sys/socket.h>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cups_queue.h"
#include "platform/files_posix.h"
#include "platform/stop.h"

namespace cups_queue {

namespace {

// How often a wait on the server looks at the keys and the clock.
constexpr double LOOK_SECONDS = 0.1;

// The wait under way gives up at this moment, and at an abort key when
// keys_end_wait is set.
long long wait_deadline_ms = 0;
bool keys_end_wait = false;
bool ran_out = false;

// libcups calls this whenever a wait on the connection has gone LOOK_SECONDS
// without progress; it goes on waiting only while this returns 1.
void watch_socket(http_t* http);

int keep_waiting(http_t* http, void* /*data*/) {
    // libcups reconnects on its own when the server has closed the
    // connection, with a socket that blocks again.
    set_nonblocking(httpGetFd(http), true);
    watch_socket(http);
    if ((keys_end_wait && stop_asked()) || monotonic_ms() >= wait_deadline_ms) {
        ran_out = true;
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

// What became of the last exchange that brought no answer.
enum class Miss {
    none,
    closed,       // the connection ended without an answer
    broke,        // the connection failed: miss_errno says how
    http_status,  // an HTTP answer other than 200: miss_status
    not_ipp       // an HTTP 200 whose body is no IPP answer
};
Miss miss = Miss::none;
http_status_t miss_status = HTTP_STATUS_OK;
int miss_errno = 0;

void note_miss(http_t* http, http_status_t status) {
    miss_status = status;
    miss_errno = httpError(http);
    // cupsGetResponse marks an answer it cannot read as IPP with EINVAL.
    if (status == HTTP_STATUS_OK || (status == HTTP_STATUS_ERROR && miss_errno == EINVAL)) {
        miss = Miss::not_ipp;
    } else if (status != HTTP_STATUS_ERROR && status != HTTP_STATUS_CONTINUE &&
               status != HTTP_STATUS_NONE) {
        miss = Miss::http_status;
    } else if (miss_errno == 0 || miss_errno == EPIPE || miss_errno == ECONNRESET) {
        miss = Miss::closed;
    } else {
        miss = Miss::broke;
    }
}

// Tries again only for these: the answer asked for credentials, which
// cupsGetResponse has found (a local socket's, say), or for encryption.
bool worth_again(http_status_t status) {
    return status == HTTP_STATUS_UNAUTHORIZED || status == HTTP_STATUS_UPGRADE_REQUIRED;
}
constexpr int MOST_TRIES = 3;

// The print server's addresses, looked up once by a lookup that ends by
// its deadline: libcups's own lookup waits as long as the name servers
// take (about 28 s with three that never answer). A lookup given up on may
// still be running: its record stays its own, and the server is not looked
// up again.
constexpr std::size_t MOST_ADDRESSES = 16;
http_addrlist_t found_addresses[MOST_ADDRESSES];
char lookup_host[NAME_SIZE];
char lookup_port[16];
addrinfo lookup_hints;
gaicb lookup;
bool looked_up = false;
bool lookup_abandoned = false;
const char* lookup_failure = nullptr;  // why the last lookup found nothing

// Waits for the lookup under way until deadline_ms; false when it is still
// running then, and given up on.
bool wait_for_lookup(long long deadline_ms) {
    gaicb* list[] = {&lookup};
    while (gai_error(&lookup) == EAI_INPROGRESS) {
        long long left = deadline_ms - monotonic_ms();
        if (left <= 0) {
            if (gai_cancel(&lookup) != EAI_CANCELED) {
                lookup_abandoned = true;
                return false;
            }
            break;
        }
        timespec wait{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        gai_suspend(list, 1, &wait);
    }
    return true;
}

// The addresses of the queue's host and port, looked up by deadline_ms;
// nullptr when there are none, lookup_failure then saying why.
http_addrlist_t* look_up(const Queue* queue, long long deadline_ms) {
    if (looked_up && std::strcmp(lookup_host, queue->host) == 0) {
        return found_addresses;
    }
    lookup_failure = "no answer from the name servers in time";
    if (lookup_abandoned) {
        return nullptr;
    }
    copy_text(lookup_host, sizeof lookup_host, queue->host, std::strlen(queue->host));
    std::snprintf(lookup_port, sizeof lookup_port, "%d", queue->port);
    lookup_hints = {};
    lookup_hints.ai_family = AF_UNSPEC;
    lookup_hints.ai_socktype = SOCK_STREAM;
    lookup = {};
    lookup.ar_name = lookup_host;
    lookup.ar_service = lookup_port;
    lookup.ar_request = &lookup_hints;
    gaicb* list[] = {&lookup};
    int error = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (error == 0 && !wait_for_lookup(deadline_ms)) {
        return nullptr;
    }
    error = error != 0 ? error : gai_error(&lookup);
    if (error != 0) {
        lookup_failure = error == EAI_CANCELED ? lookup_failure : gai_strerror(error);
        return nullptr;
    }
    std::size_t count = 0;
    for (const addrinfo* found = lookup.ar_result; found != nullptr && count < MOST_ADDRESSES;
         found = found->ai_next) {
        if (found->ai_addrlen <= sizeof found_addresses[count].addr) {
            found_addresses[count] = {};
            std::memcpy(&found_addresses[count].addr, found->ai_addr, found->ai_addrlen);
            if (count > 0) {
                found_addresses[count - 1].next = &found_addresses[count];
            }
            ++count;
        }
    }
    freeaddrinfo(lookup.ar_result);
    lookup.ar_result = nullptr;
    looked_up = count > 0;
    lookup_failure = count > 0 ? nullptr : "no address";
    return count > 0 ? found_addresses : nullptr;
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

}  // namespace

void begin_wait(http_t* http, long long deadline_ms, bool keys_end_it) {
    wait_deadline_ms = deadline_ms;
    keys_end_wait = keys_end_it;
    ran_out = false;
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
    keys_end_wait = false;
    watched_fd = -1;
    if (backstop_made) {
        set_backstop(0);
    }
    if (backstop_fired != 0) {
        ran_out = true;
    }
}

bool wait_ran_out() {
    return ran_out;
}

// A connection whose every wait is bounded: its socket never blocks, and
// libcups looks at keep_waiting every LOOK_SECONDS.
http_t* connect_to(const Queue* queue, long long deadline_ms) {
    lookup_failure = nullptr;
    http_addrlist_t* addresses = nullptr;
    if (queue->host[0] != '/') {  // a local socket's path needs no lookup
        addresses = look_up(queue, deadline_ms);
        if (addresses == nullptr) {
            return nullptr;
        }
    }
    long long left = deadline_ms - monotonic_ms();
    int connect_ms = static_cast<int>(left < 1 ? 1 : left);
    http_t* http = httpConnect2(queue->host, queue->port, addresses, AF_UNSPEC, cupsEncryption(), 1,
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
    if (http == nullptr && lookup_failure != nullptr) {
        write_cause("Cannot find the print server %s: %s.", queue->shown_server, lookup_failure);
    } else if (http == nullptr) {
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

ipp_t* exchange(http_t* http, ipp_t* request, const char* resource) {
    miss = Miss::none;
    ipp_t* response = nullptr;
    for (int tries = 0; response == nullptr && tries < MOST_TRIES && !ran_out; ++tries) {
        http_status_t status = cupsSendRequest(http, request, resource, ippLength(request));
        if (status == HTTP_STATUS_CONTINUE || status == HTTP_STATUS_OK) {
            response = cupsGetResponse(http, resource);
            status = httpGetStatus(http);
        }
        if (response == nullptr) {
            note_miss(http, status);
            if (!worth_again(status)) {
                break;
            }
        }
    }
    ippDelete(request);
    if (response != nullptr) {
        miss = Miss::none;
    }
    return response;
}

// Says why response (nullptr: none came) is not a success.
void explain_failure(const Queue* queue, ipp_t* response) {
    if (ran_out && !stop_begun()) {
        write_cause("No answer from the print server %s in time.", queue->shown_server);
        return;
    }
    if (ran_out) {
        return;  // cut short by an abort key: the stop says so itself
    }
    if (response == nullptr && miss == Miss::http_status) {
        write_refusal(queue, httpStatus(miss_status));
        return;
    }
    if (response == nullptr && miss == Miss::not_ipp) {
        write_cause("The print server %s sent an answer that is not IPP.", queue->shown_server);
        return;
    }
    if (response == nullptr && miss == Miss::broke) {
        write_cause("The connection to the print server %s broke: %s.", queue->shown_server,
                    std::strerror(miss_errno));
        return;
    }
    ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
    if (response == nullptr && (is_success(status) || miss == Miss::closed)) {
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
           const char* resource) {
    begin_wait(http, deadline_ms);
    ipp_t* response = exchange(http, request, resource);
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
    ipp_t* response = exchange(http, request, "/");
    end_wait();
    if (response == nullptr) {
        explain_failure(queue, nullptr);
    }
    return response;
}

}  // namespace cups_queue

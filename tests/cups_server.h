// A private CUPS server for the tests: cupsd run in the foreground with every
// file, folder and its one socket inside a folder of the build tree, so it
// never touches the system's print server.
//
// Its queues are raw queues whose device is a backend of the tests' own,
// which appends each job's bytes unchanged to a file per queue.
#ifndef BANDIX_TESTS_CUPS_SERVER_H
#define BANDIX_TESTS_CUPS_SERVER_H

#include <string>
#include <vector>

#include <sys/types.h>

enum class QueueKind {
    normal,
    slow,      // takes the first 512 bytes of a longer job, then pauses for a minute
    failing,   // takes the bytes, then reports a failure once let_fail: the job is aborted
    refusing,  // does not accept jobs
    stopped,   // accepts jobs and holds them
};

struct TestQueue {
    std::string name;
    QueueKind kind;
};

struct JobOnServer {
    int id = 0;
    std::string name;
    std::string user;
    int state = 0;  // IPP job-state: 3 pending ... 7 cancelled, 8 aborted, 9 completed
};

// IPP job states the tests look for.
constexpr int JOB_PENDING = 3;
constexpr int JOB_HELD = 4;
constexpr int JOB_PROCESSING = 5;
constexpr int JOB_CANCELLED = 7;
constexpr int JOB_ABORTED = 8;
constexpr int JOB_COMPLETED = 9;

class CupsServer {
public:
    // Starts cupsd in folder, which is emptied first, with queues (the first
    // is the server's default unless default_queue names another; "-" for
    // none), and waits until it answers on its socket. Throws
    // std::runtime_error when it does not start.
    CupsServer(const std::string& folder, const std::vector<TestQueue>& queues,
               const std::string& default_queue = "");
    // Stops the server with SIGTERM, as ~CupsServer does; harmless twice.
    void stop();
    // Ends the server at once with SIGKILL.
    void kill_now();
    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    const std::string& socket() const { return socket_path; }
    // The printer setting for queue on this server.
    std::string setting(const std::string& queue) const {
        return "cups:" + queue + "@" + socket_path;
    }
    // Every byte queue's backend received so far.
    std::string received(const std::string& queue) const;
    // Every job the server knows, finished ones too, oldest first, each as its
    // own record gives it.
    std::vector<JobOnServer> jobs() const;
    // The job list once it has settled: waits up to ten seconds until the
    // server knows one job for each entry of states, the i-th (oldest first)
    // in states[i], and returns the jobs as last read, for the test to check.
    std::vector<JobOnServer> wait_for_jobs(const std::vector<int>& states) const;
    // Waits up to ten seconds until job id is in state; false if it never is.
    bool wait_for_state(int id, int state) const;
    // Waits up to ten seconds until the server's log holds text.
    bool wait_for_log(const std::string& text) const;
    // Waits up to ten seconds until queue's backend has received count bytes.
    bool wait_for_bytes(const std::string& queue, std::size_t count) const;
    // Cancels job id as another client would (the cancel command).
    bool cancel_job(int id) const;
    // Releases held job id as another client would (lp -i ID -H resume).
    bool release_job(int id) const;
    // Starts a stopped queue (cupsenable).
    bool resume(const std::string& queue) const;
    // The integer job attribute name of job id, or -1.
    int job_integer(int id, const std::string& name) const;
    // The text job attribute name of job id (a keyword or a name), or "".
    std::string job_text(int id, const std::string& name) const;
    // Lets the backend of a failing queue report its failure.
    void let_fail(const std::string& queue) const;
    // Stops and continues the server (SIGSTOP, SIGCONT): a server that has hung.
    void freeze() const;
    void thaw() const;
    // The server's log, for messages when a test fails.
    std::string log() const;
    // Adds queue name, as lpadmin does, with the driver that model_args give
    // to lpadmin ("-m", "everywhere" or "-m", a driver's name), printing to
    // device_uri; "" for a device like the other queues', whose bytes
    // received() gives. Failed jobs are aborted, never stop the queue.
    // False (the test failing with lpadmin's words) when lpadmin fails.
    // The PPD file the server keeps for queue (empty for a raw queue).
    std::string ppd(const std::string& queue) const;
    bool add_queue(const std::string& name, const std::vector<std::string>& model_args,
                   const std::string& device_uri = "");

    pid_t pid = -1;

private:
    std::string root;
    std::string socket_path;
};

// A socket that takes connections into its backlog and never answers, as a
// print server that has hung would.
struct SilentSocket {
    explicit SilentSocket(const std::string& socket_path);
    ~SilentSocket();
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;
    std::string path;
    int fd = -1;
};

// What a fake print server of the tests does with the requests it gets. It
// answers every other request with success: CUPS-Get-Default with the queue
// "printer", Create-Job with job 7.
enum class FakeAnswer {
    closes_after_document,  // reads the whole document, then closes without an answer
    silent_after_document,  // reads the whole document and never answers it
    trickles,               // sends every answer one byte every three seconds
    floods,                 // answers every request with header lines, one every 20 ms, for ever
    hostile_refusal,        // refuses Create-Job with escape sequences in its status message
    too_large,              // answers Create-Job with HTTP 413, request too large
    cancels_job,            // answers the document with success and the job cancelled
    // closes the connection after its first answer; on the next one, reads
    // the request's head and then nothing more
    closes_then_stalls,
    // The rest serve each connection in a process of its own, all at once.
    // Release-Job (RJ) and the Get-Job-Attributes (GJA) that follows:
    release_lost_job_held,     // RJ: closes unanswered; GJA: held
    release_lost_job_pending,  // RJ: closes unanswered; GJA: pending
    release_lost_state_lost,   // RJ: closes unanswered; GJA: closes unanswered
    state_lost,                // RJ: success; GJA: closes unanswered
    aborted_after_release,     // RJ: success; GJA: aborted
    release_silent,            // RJ: never answered; GJA: held
    state_silent,              // RJ: success; GJA: never answered
    ignores_hold,              // Create-Job: job-hold-until unsupported, the job pending
    redirects_create,          // Create-Job: HTTP 301 to another server
    redirects_default,         // CUPS-Get-Default: HTTP 302
    redirects_jobs,            // Get-Jobs: HTTP 301
    not_modified,              // Create-Job: HTTP 304
    closes_every_request,      // every request's connection closed unanswered
    garbage_answer,            // Create-Job: HTTP 200 with a body that is not IPP
};

// A fake print server on a local socket, in a process of its own that serves
// one connection at a time; stopped by pid.
struct FakeServer {
    FakeServer(const std::string& socket_path, FakeAnswer answer);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    // The IPP operations of the requests read so far, in the order read.
    std::vector<int> operations() const;
    bool got(int operation) const;
    // Waits up to ten seconds until a request for operation has been read.
    bool wait_for(int operation) const;
    std::string path;
    pid_t pid = -1;
};

// An IPP Everywhere printer, as ippeveprinter is one, that takes PDF and PWG
// raster only and keeps every document it gets in its folder. It runs with a
// D-Bus daemon of its own (for its DNS-SD client, which finds no daemon and
// announces nothing); both are stopped by pid.
class IppPrinter {
public:
    // Starts the printer in folder, which is emptied first, and waits until
    // it answers; throws std::runtime_error when it does not.
    explicit IppPrinter(const std::string& folder);
    ~IppPrinter();
    IppPrinter(const IppPrinter&) = delete;
    IppPrinter& operator=(const IppPrinter&) = delete;
    // The printer's URI, for a queue's device.
    std::string uri() const { return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"; }
    // The paths of the documents received so far, oldest first.
    std::vector<std::string> documents() const;
    // Waits up to ten seconds until count documents have been received whole.
    bool wait_for_documents(std::size_t count) const;

private:
    std::string root;
    int port = 0;
    pid_t bus_pid = -1;
    pid_t printer_pid = -1;
};

// The text of each page of a PDF document, as pdftotext lays it out; the
// pages of a PostScript document first converted by Ghostscript.
std::vector<std::string> page_texts(const std::string& document);

// Runs lp with args against the server at socket, standard input from
// input_file; returns its exit status, or -1. An lp still running after ten
// seconds is killed; then, and when lp cannot be started (no cups-client),
// the test fails saying so.
int run_lp(const std::string& socket, const std::vector<std::string>& args,
           const std::string& input_file = "/dev/null");

// The folder that holds the socket named in a setting "cups:QUEUE@SOCKET".
std::string socket_folder(const std::string& setting);

#endif

/*
 * Runs the print servers that the queue tests talk to, and the lp client they start. CupsServer
 * writes a complete private configuration into one folder, forks a real cupsd on a Unix socket
 * there, and then changes or inspects it over IPP, through signals, or through files that its
 * backend reads and writes. FakeServer forks a small HTTP and IPP responder that misbehaves as a
 * FakeAnswer says and notes the operations it receives, while SilentSocket only listens.
 * Construction must finish before a client connects, and the destructors end the processes.
 * Waiting is done by polling against a shared time limit.
 */
#include "cups_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include "test_support.h"

namespace {

// One limit for server start, server stop, lp, the polling waits and unanswered HTTP requests.
// Polling loops return as soon as their condition holds, so a longer limit costs time only when
// something fails.
constexpr auto WAIT = std::chrono::seconds(10);

// The server and its helpers come with Debian's cups-daemon, lp with
// cups-client; an exec that fails ends the child with this status.
const char* const CUPSD = "/usr/sbin/cupsd";
const char* const CUPSD_HELPERS = "/usr/lib/cups/daemon";
const char* const NEEDS_CUPSD =
    "the queue tests need Debian's cups-daemon (apt-get install cups-daemon)";
const char* const NEEDS_LP =
    "the queue tests need Debian's cups-client (apt-get install cups-client)";
constexpr int EXEC_FAILED = 127;

// The backend: appends the job's bytes to the file its device URI names,
// "testjob:KIND:PATH". Mode 0700 makes cupsd run it as root, like its own
// backends that need to.
const char* const BACKEND = R"sh(#!/bin/sh
[ $# -eq 0 ] && exit 0
rest=${DEVICE_URI#testjob:}
kind=${rest%%:*}
out=${rest#*:}
file=${6:-/dev/stdin}
case $kind in
slow)
    head -c 512 "$file" >>"$out"
    if [ "$(wc -c <"$file")" -gt 512 ]; then
        sleep 60 &
        pause=$!
        trap 'kill $pause; exit 0' TERM
        wait $pause
        tail -c +513 "$file" >>"$out"
    fi
    ;;
failing)
    cat "$file" >>"$out"
    # The failure waits for the test's word (at most ten seconds), so that
    # the job is aborted after its run has ended.
    tries=0
    while [ ! -e "$out.fail" ] && [ $tries -lt 1000 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    exit 1
    ;;
*)
    cat "$file" >>"$out"
    ;;
esac
)sh";

// Gives the KIND part of the device URI, on which the backend's case statement branches. Stopped
// and refusing queues fall to "normal" because printers.conf expresses them, not the backend.
std::string kind_name(QueueKind kind) {
    switch (kind) {
        case QueueKind::slow:
            return "slow";
        case QueueKind::failing:
            return "failing";
        default:
            return "normal";
    }
}

// A connection whose requests fail after WAIT without an answer, so that a
// server that hangs cannot hold a test.
http_t* connect_local(const std::string& socket, int msec) {
    // The path in place of a host name makes CUPS use the Unix socket. The msec argument bounds
    // only the connecting; the timeout set below covers the requests that follow. The caller owns
    // the connection and has to close it with httpClose.
    http_t* http =
        httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, msec, nullptr);
    if (http != nullptr) {
        httpSetTimeout(http, static_cast<double>(WAIT.count()), nullptr, nullptr);
    }
    return http;
}

}  // namespace

// Takes the folder out of a setting such as "name@/tmp/t/cups.sock", giving "/tmp/t". Without an
// '@', find returns npos, and adding 1 wraps to 0, so the whole setting is taken as the path.
std::string socket_folder(const std::string& setting) {
    std::string socket = setting.substr(setting.find('@') + 1);
    return socket.substr(0, socket.rfind('/'));
}

// Returns only once the server has answered a request, so a test can use the queues at once. The
// folder is emptied first and must hold nothing worth keeping. The first queue becomes the default
// when default_queue is empty.
CupsServer::CupsServer(const std::string& folder, const std::vector<TestQueue>& queues,
                       const std::string& default_queue)
    : root(folder), socket_path(folder + "/cups.sock") {
    // Checked before the folder is touched and before the fork, so that a missing package is
    // reported by name instead of as a server that ended early.
    for (const char* needed : {CUPSD, CUPSD_HELPERS}) {
        if (access(needed, F_OK) != 0) {
            throw std::runtime_error(std::string(needed) + " is missing: " + NEEDS_CUPSD);
        }
    }
    // Jobs, logs, received bytes and ".fail" files of an earlier run would otherwise be taken for
    // results of this one.
    std::filesystem::remove_all(root);
    for (const char* sub :
         {"", "/spool", "/tmp", "/cache", "/state", "/log", "/received", "/bin", "/bin/backend"}) {
        std::filesystem::create_directories(root + sub);
    }
    // The server runs its helper cups-exec from its own ServerBin.
    std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", root + "/bin/daemon");
    // The system's filters and its IPP backend, for the queues that render
    // their jobs (add_queue); the filters run as an unprivileged user, who
    // must be able to write the server's temporary folder.
    std::filesystem::create_directory_symlink("/usr/lib/cups/filter", root + "/bin/filter");
    // bin/backend is a real folder, unlike the linked daemon and filter folders, so that the
    // test's own backend can stand beside the system's ipp one.
    std::filesystem::create_symlink("/usr/lib/cups/backend/ipp", root + "/bin/backend/ipp");
    // Set with chmod because the mode of a newly made folder is cut down by the umask. The sticky
    // bit keeps users from removing each other's files.
    chmod((root + "/tmp").c_str(), 01777);
    write_file(root + "/bin/backend/testjob", BACKEND);
    chmod((root + "/bin/backend/testjob").c_str(), 0700);
    // The Unix socket is the only address listened on, so servers in different folders do not
    // collide on a port. JobPrivateValues none keeps job-name and job-originating-user-name
    // readable, which read_job depends on.
    write_file(root + "/cupsd.conf",
               "LogLevel debug\n"
               "Listen " +
                   socket_path +
                   "\n"
                   "Browsing No\n"
                   "BrowseLocalProtocols none\n"
                   "DefaultAuthType None\n"
                   "WebInterface No\n"
                   // A job that waits for its document more than a second
                   // is started with what it has, unless it is held.
                   "MultipleOperationTimeout 1\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  JobPrivateValues none\n  SubscriptionPrivateValues none\n  "
                   "<Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    // Every path the server writes to is moved below root; a directive left out here would fall
    // back to the system's own CUPS folders.
    write_file(root + "/cups-files.conf", "ServerRoot " + root +
                                              "\n"
                                              "RequestRoot " +
                                              root +
                                              "/spool\n"
                                              "TempDir " +
                                              root +
                                              "/tmp\n"
                                              "CacheDir " +
                                              root +
                                              "/cache\n"
                                              "StateDir " +
                                              root +
                                              "/state\n"
                                              "ServerBin " +
                                              root +
                                              "/bin\n"
                                              "AccessLog " +
                                              root +
                                              "/log/access_log\n"
                                              "ErrorLog " +
                                              root +
                                              "/log/error_log\n"
                                              "PageLog " +
                                              root +
                                              "/log/page_log\n"
                                              "FileDevice No\n");
    std::string printers;
    // With no queues at all the name stays as given, possibly empty, and no DefaultPrinter section
    // is written.
    std::string chosen_default =
        default_queue.empty() && !queues.empty() ? queues[0].name : default_queue;
    for (const TestQueue& queue : queues) {
        // Created empty in advance, so that received() has a file to read before the first job;
        // the backend then appends to it.
        std::string bytes_file = root + "/received/" + queue.name;
        write_file(bytes_file, "");
        std::string tag = queue.name == chosen_default ? "DefaultPrinter" : "Printer";
        printers += "<" + tag + " " + queue.name + ">\n";
        // A slow queue named q below /r gets "testjob:slow:/r/received/q". The backend cuts this
        // at the first two colons, so later colons in the path do no harm.
        printers += "DeviceURI testjob:" + kind_name(queue.kind) + ":" + bytes_file + "\n";
        // The two settings are independent: a stopped queue still accepts jobs and keeps them
        // waiting, while a refusing one is idle but turns new jobs away.
        printers += queue.kind == QueueKind::stopped ? "State Stopped\n" : "State Idle\n";
        printers += queue.kind == QueueKind::refusing ? "Accepting No\n" : "Accepting Yes\n";
        // Makes exit status 1 from the failing backend abort the job. Other policies would retry
        // the job or stop the queue, and the test would never see the aborted state.
        printers += "ErrorPolicy abort-job\n";
        printers += "</" + tag + ">\n";
    }
    write_file(root + "/printers.conf", printers);

    // The configuration has to be complete by now, since the child reads it as soon as it starts.
    // From here on pid is the sign that there is a process to stop.
    pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // A test program that is itself killed (by CTest's limit) takes its
        // server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Catches what cupsd prints itself, such as complaints about its configuration made before
        // error_log is open; log() puts both together.
        int log_fd = open((root + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        // The -f option keeps cupsd in the foreground. Without it cupsd would move to the
        // background under another pid, and the signals and waitpid calls here would miss it.
        execl(CUPSD, "cupsd", "-f", "-c", (root + "/cupsd.conf").c_str(), "-s",
              (root + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves out the exit handlers and buffered output
        // that the child inherited from the test program.
        _exit(EXEC_FAILED);
    }
    // Up when it answers a request on its socket.
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        int status = 0;
        // Notices a server that dies during startup without using up the whole wait. The call has
        // already reaped the child, so pid is cleared to keep later signals from reaching an
        // unrelated process that got the same number.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            if (WIFEXITED(status) && WEXITSTATUS(status) == EXEC_FAILED) {
                throw std::runtime_error(std::string(CUPSD) +
                                         " could not be started: " + NEEDS_CUPSD);
            }
            throw std::runtime_error("cupsd ended at once:\n" + log());
        }
        http_t* http = connect_local(socket_path, 100);
        if (http != nullptr) {
            ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), "/");
            // Any IPP response counts, whatever its status: a server without queues may answer
            // with an error status and is up all the same.
            bool answered = response != nullptr;
            ippDelete(response);
            httpClose(http);
            if (answered) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A constructor that throws gets no destructor call, so the process has to be ended here. The
    // log is read afterwards and so includes the shutdown.
    stop();
    throw std::runtime_error("cupsd did not answer in time:\n" + log());
}

// Asks the server to end and returns once it is reaped. A second call does nothing, because pid is
// then -1; the destructor can therefore follow an explicit stop() or kill_now().
void CupsServer::stop() {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);  // a frozen server ends too
    auto deadline = Clock::now() + WAIT;
    // The loop ends when waitpid reports the child itself; 0 means that it still runs. Past the
    // limit, SIGKILL cannot be caught or held off, so the blocking waitpid after it comes back.
    while (waitpid(pid, nullptr, WNOHANG) != pid) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid = -1;
}

// Ends the server as a crash would, with no chance to save its state or finish its jobs. The
// folder stays, so its files can still be read.
void CupsServer::kill_now() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

CupsServer::~CupsServer() {
    stop();
}

// Gives the bytes of all the queue's jobs so far, joined in the order the backend wrote them, with
// nothing to mark where one job ends.
std::string CupsServer::received(const std::string& queue) const {
    return read_file(root + "/received/" + queue);
}

// What the server printed comes first and error_log second, so positions in the joined text do not
// show the order in time.
std::string CupsServer::log() const {
    return read_file(root + "/log/cupsd.out") + read_file(root + "/log/error_log");
}

namespace {

// Sends request to the server at socket; the answer's status, or -1.
int ask_server(const std::string& socket, ipp_t* request, const std::string& attribute = "") {
    // Takes over request in every case: cupsDoRequest frees it, and without a connection it is
    // deleted here. When attribute is named, the result is its first integer value instead of the
    // status, and -1 also means that the answer lacks it.
    http_t* http = connect_local(socket, 1000);
    if (http == nullptr) {
        ippDelete(request);
        return -1;
    }
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ipp_t* response = cupsDoRequest(http, request, "/");
    int result = response == nullptr ? -1 : ippGetStatusCode(response);
    if (!attribute.empty()) {
        // A missing response needs no check of its own, since ippFindAttribute gives null for a
        // null message.
        ipp_attribute_t* found = ippFindAttribute(response, attribute.c_str(), IPP_TAG_ZERO);
        result = found == nullptr ? -1 : ippGetInteger(found, 0);
    }
    ippDelete(response);
    httpClose(http);
    return result;
}

// Names a job by the server's URI together with job-id, so callers need not know its queue. The
// request goes on to ask_server or cupsDoRequest, which free it.
ipp_t* job_request(ipp_op_t operation, int id) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    return request;
}

// Job id as its own record on the server gives it. Get-Jobs is no source for
// names: cupsd (2.4) puts a finished job's attributes out of memory soon
// after its end, unless a client has asked for the job since, and from then
// on lists the job from the little it keeps in memory, without job-name.
// Get-Job-Attributes reads the job back from its file first. A job that
// cannot be read keeps its number alone, in no state.
JobOnServer read_job(http_t* http, int id) {
    JobOnServer job;
    job.id = id;
    ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, id);
    const char* const wanted[] = {"job-name", "job-state", "job-originating-user-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    // The strings found here belong to response, so they are copied into job before ippDelete
    // frees them.
    const char* name =
        ippGetString(ippFindAttribute(response, "job-name", IPP_TAG_ZERO), 0, nullptr);
    const char* user = ippGetString(
        ippFindAttribute(response, "job-originating-user-name", IPP_TAG_ZERO), 0, nullptr);
    ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM);
    job.name = name == nullptr ? "" : name;
    job.user = user == nullptr ? "" : user;
    job.state = state == nullptr ? 0 : ippGetInteger(state, 0);
    ippDelete(response);
    return job;
}

}  // namespace

// Works in two rounds on one connection: Get-Jobs for the ids, then read_job for each of them. The
// list is empty both when there are no jobs and when the server cannot be reached.
std::vector<JobOnServer> CupsServer::jobs() const {
    std::vector<JobOnServer> found;
    http_t* http = connect_local(socket_path, 1000);
    if (http == nullptr) {
        return found;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    // Get-Jobs lists only unfinished jobs by default; "all" adds the completed, canceled and
    // aborted ones that the tests look for.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-id");
    ipp_t* response = cupsDoRequest(http, request, "/");
    std::vector<int> ids;
    // The search position is kept inside response, so no other lookup on it may come between two
    // steps of this loop. Each job contributes one job-id.
    for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a != nullptr;
         a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER)) {
        ids.push_back(ippGetInteger(a, 0));
    }
    ippDelete(response);
    for (int id : ids) {
        found.push_back(read_job(http, id));
    }
    httpClose(http);
    // Puts the jobs in order of creation, whatever order the server lists them in; wait_for_jobs
    // compares by position and relies on it.
    std::sort(found.begin(), found.end(),
              [](const JobOnServer& a, const JobOnServer& b) { return a.id < b.id; });
    return found;
}

// True only for the plain successful-ok status; a refusal, no answer, or success with a remark all
// give false. release_job and resume judge the same way.
bool CupsServer::cancel_job(int id) const {
    return ask_server(socket_path, job_request(IPP_OP_CANCEL_JOB, id)) == IPP_STATUS_OK;
}

bool CupsServer::release_job(int id) const {
    return ask_server(socket_path, job_request(IPP_OP_RELEASE_JOB, id)) == IPP_STATUS_OK;
}

// Acts on a queue and not on a job, so the URI names the printer and there is no job-id.
bool CupsServer::resume(const std::string& queue) const {
    ipp_t* request = ippNewRequest(IPP_OP_RESUME_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 ("ipp://localhost/printers/" + queue).c_str());
    return ask_server(socket_path, request) == IPP_STATUS_OK;
}

// The same name is asked for and then looked up in the answer. Gives -1 if the server does not
// answer or the job has no such attribute.
int CupsServer::job_integer(int id, const std::string& name) const {
    ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name.c_str());
    return ask_server(socket_path, request, name);
}

// Empty when there is no connection, no answer, no such attribute, or one that holds no text; the
// caller cannot tell these apart.
std::string CupsServer::job_text(int id, const std::string& name) const {
    std::string text;
    http_t* http = connect_local(socket_path, 1000);
    if (http == nullptr) {
        return text;
    }
    ipp_t* request = job_request(IPP_OP_GET_JOB_ATTRIBUTES, id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name.c_str());
    ipp_t* response = cupsDoRequest(http, request, "/");
    const char* found =
        ippGetString(ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO), 0, nullptr);
    text = found == nullptr ? "" : found;
    ippDelete(response);
    httpClose(http);
    return text;
}

// Creates the file that the failing backend checks for every 10 ms. Nothing removes it afterwards,
// so later jobs on the same queue fail without a pause.
void CupsServer::let_fail(const std::string& queue) const {
    write_file(root + "/received/" + queue + ".fail", "");
}

// SIGSTOP cannot be caught, so the server halts wherever it is. Its socket stays open: the kernel
// still accepts connections into the queue, but requests get no answer until thaw().
void CupsServer::freeze() const {
    kill(pid, SIGSTOP);
}

void CupsServer::thaw() const {
    kill(pid, SIGCONT);
}

// Looks at the state every 10 ms, so one that lasts only briefly can be missed. It suits states in
// which a job stays, such as held (4) or completed (9).
bool CupsServer::wait_for_state(int id, int state) const {
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        for (const JobOnServer& job : jobs()) {
            if (job.id == id && job.state == state) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Expects exactly as many jobs as states, matched by ascending job id: {9, 4} means two jobs, the
// older completed and the newer held. On timeout the last list read is returned, so the caller
// must still compare it; a mismatch then shows the real states.
std::vector<JobOnServer> CupsServer::wait_for_jobs(const std::vector<int>& states) const {
    auto deadline = Clock::now() + WAIT;
    for (;;) {
        std::vector<JobOnServer> found = jobs();
        bool settled = found.size() == states.size();
        // The test of settled comes first and keeps the index within both lists, since they are
        // compared only when their sizes are equal.
        for (std::size_t i = 0; settled && i < found.size(); ++i) {
            settled = found[i].state == states[i];
        }
        if (settled || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Searches the whole log on each round, so text written before the call matches too.
bool CupsServer::wait_for_log(const std::string& text) const {
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        if (log().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The count covers the queue's earlier jobs as well. For the first job on a slow queue, 512 is
// reached just as the backend begins its pause, provided the document is longer than that.
bool CupsServer::wait_for_bytes(const std::string& queue, std::size_t count) const {
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        if (received(queue).size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Never calls accept: a client's connect succeeds through the listen queue, its request goes
// unread, and it waits for an answer that does not come.
SilentSocket::SilentSocket(const std::string& socket_path) : path(socket_path) {
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    // A socket file left by an earlier run would make bind fail, even with no process listening on
    // it.
    unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero byte. On Linux sun_path has 108 bytes, so 107
    // characters is the longest that passes; the zeroed address supplies the terminator after the
    // copy.
    if (fd < 0 || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("no socket for " + path);
    }
    path.copy(address.sun_path, path.size());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
}

SilentSocket::~SilentSocket() {
    close(fd);
    unlink(path.c_str());
}

// Gives lp's exit status, or -1 if it could not be started, was killed, or ended by a signal. A
// timeout or a failed exec also marks the test as failed, without ending it.
int run_lp(const std::string& socket, const std::vector<std::string>& args,
           const std::string& input_file) {
    std::vector<std::string> words = {"lp", "-h", socket};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change between here and the exec.
    // It is built before the fork, which leaves the child little to do.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // The input file becomes lp's standard input, from which lp prints when args name no file.
        int input = open(input_file.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        execvp("lp", argv.data());
        _exit(EXEC_FAILED);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    auto deadline = Clock::now() + WAIT;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            ADD_FAILURE() << "lp (pid " << child << ") did not end within " << WAIT.count()
                          << " s: killed it";
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == EXEC_FAILED) {
        ADD_FAILURE() << "lp could not be started: " << NEEDS_LP;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Blocks until bytes arrive, and is false at the end of the connection or on an error. A read can
// bring more than was asked for; the surplus stays in pending for the next step.
bool read_more(int fd, std::string& pending) {
    char bytes[65536];
    ssize_t got = read(fd, bytes, sizeof bytes);
    if (got <= 0) {
        return false;
    }
    pending.append(bytes, static_cast<std::size_t>(got));
    return true;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // One write may take only part of the bytes, so the loop goes on from where it stopped. A
        // client that has gone ends the sending quietly; the serving process ignores SIGPIPE for
        // this.
        ssize_t written = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (written <= 0) {
            return;
        }
        sent += static_cast<std::size_t>(written);
    }
}

std::string lower_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Reads one HTTP request's body, of a given length or chunked; false when the
// connection closed first.
bool read_request(int fd, std::string& pending, std::string& body) {
    // pending lives as long as the connection: each step removes just what it used, so the start
    // of a following request that came in the same read is kept.
    std::size_t end = 0;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(fd, pending)) {
            return false;
        }
    }
    // Header names may come in any case, so the head is searched in lower case. Adding 4 takes in
    // the blank line that ends it, leaving pending at the first byte of the body.
    std::string head = lower_case(pending.substr(0, end + 4));
    pending.erase(0, end + 4);
    // Such a client holds its body back until it gets this interim answer; without it both sides
    // would wait.
    if (head.find("expect: 100-continue") != std::string::npos) {
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    body.clear();
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        for (;;) {
            while ((end = pending.find("\r\n")) == std::string::npos) {
                if (!read_more(fd, pending)) {
                    return false;
                }
            }
            // Chunk sizes are hexadecimal: "1a" announces 26 bytes, so the loop below waits for
            // 28, counting the line break after the data. stoul stops at the first other
            // character, which skips a chunk extension.
            std::size_t size = std::stoul(pending.substr(0, end), nullptr, 16);
            pending.erase(0, end + 2);
            while (pending.size() < size + 2) {
                if (!read_more(fd, pending)) {
                    return false;
                }
            }
            body.append(pending, 0, size);
            pending.erase(0, size + 2);
            // A chunk of size 0 ends the body. Its own line break was removed just above, so
            // pending is at the next request.
            if (size == 0) {
                return true;
            }
        }
    }
    std::size_t at = head.find("content-length:");
    // The header's name and colon are 15 characters long, and stoul skips the blanks after them.
    // With neither this header nor chunks, the body is empty.
    std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
    while (pending.size() < length) {
        if (!read_more(fd, pending)) {
            return false;
        }
    }
    body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
}

// The write callback for ippWriteIO, with the target string as its context. Returning the full
// count tells CUPS that nothing remains to be written.
ssize_t append_to(void* context, ipp_uchar_t* bytes, size_t count) {
    static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(bytes), count);
    return static_cast<ssize_t>(count);
}

// An IPP request starts with two version bytes, followed by the operation, high byte first: 0x40
// 0x01 gives 16385, CUPS-Get-Default. A body too short to hold one gives 0.
int operation_of(const std::string& body) {
    return body.size() >= 4
               ? (static_cast<unsigned char>(body[2]) << 8 | static_cast<unsigned char>(body[3]))
               : 0;
}

// The job state the fake server gives in its answers to operation.
int job_state_for(int operation, FakeAnswer answer) {
    // Jobs are held unless the answer under test says otherwise, as after a Create-Job that asked
    // for a hold. The operation is checked too, so a FakeAnswer changes one step of the exchange
    // and leaves the others normal.
    if (operation == IPP_OP_SEND_DOCUMENT && answer == FakeAnswer::cancels_job) {
        return IPP_JSTATE_CANCELED;
    }
    if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::ignores_hold) {
        return IPP_JSTATE_PENDING;
    }
    if (operation == IPP_OP_GET_JOB_ATTRIBUTES && answer == FakeAnswer::release_lost_job_pending) {
        return IPP_JSTATE_PENDING;
    }
    if (operation == IPP_OP_GET_JOB_ATTRIBUTES && answer == FakeAnswer::aborted_after_release) {
        return IPP_JSTATE_ABORTED;
    }
    return IPP_JSTATE_HELD;
}

// The HTTP answer, other than IPP, that answer has the fake server give to
// operation; "" for none.
std::string http_answer_to(int operation, FakeAnswer answer) {
    if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::too_large) {
        return "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n";
    }
    if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::redirects_create) {
        // The .invalid domain is reserved and never resolves, so a client that follows the
        // redirect reaches no real server.
        return "HTTP/1.1 301 Moved Permanently\r\nLocation: ipp://elsewhere.invalid/printers/"
               "printer\r\nContent-Length: 0\r\n\r\n";
    }
    if (operation == IPP_OP_CUPS_GET_DEFAULT && answer == FakeAnswer::redirects_default) {
        return "HTTP/1.1 302 Found\r\nLocation: ipp://elsewhere.invalid/\r\nContent-Length: "
               "0\r\n\r\n";
    }
    if (operation == IPP_OP_GET_JOBS && answer == FakeAnswer::redirects_jobs) {
        return "HTTP/1.1 301 Moved Permanently\r\nLocation: ipp://elsewhere.invalid/\r\n"
               "Content-Length: 0\r\n\r\n";
    }
    if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::not_modified) {
        return "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n";
    }
    if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::garbage_answer) {
        // The length matches the 17 characters of the body, so the HTTP answer is complete and the
        // fault shows only when the client parses it as IPP.
        return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: "
               "17\r\n\r\nnot an IPP answer";
    }
    return "";
}

// The HTTP answer to an IPP request body, as answer has the fake server give it.
std::string answer_to(const std::string& body, FakeAnswer answer) {
    // The fixed start of an IPP message is 8 bytes: version (2), operation (2) and request id (4).
    // Anything shorter has no id to answer to.
    if (body.size() < 8) {
        return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    }
    auto byte = [&body](std::size_t i) { return static_cast<unsigned char>(body[i]); };
    int operation = operation_of(body);
    // Sent back unchanged in the response, because IPP pairs an answer with its request by this
    // number.
    int request_id = byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    std::string plain_http = http_answer_to(operation, answer);
    if (!plain_http.empty()) {
        return plain_http;
    }
    ipp_t* response = ippNew();
    ippSetVersion(response, 2, 0);
    ippSetRequestId(response, request_id);
    ippSetStatusCode(response, IPP_STATUS_OK);
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                 "utf-8");
    ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_LANGUAGE, "attributes-natural-language",
                 nullptr, "en");
    if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::hostile_refusal) {
        ippSetStatusCode(response, IPP_STATUS_ERROR_FORBIDDEN);
        // Holds terminal control sequences, as a client might get them in a server's message. The
        // literal is split because a hex escape takes in all hex digits after it: joined, the 1
        // would become part of \x9b.
        ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                     "\x1b]0;PWNED\a\x1b[2J\xc2\x9b"
                     "1m.");
    } else if (operation == IPP_OP_CUPS_GET_DEFAULT) {
        ippAddString(response, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr, "printer");
    } else if (operation == IPP_OP_CREATE_JOB || operation == IPP_OP_SEND_DOCUMENT ||
               operation == IPP_OP_GET_JOB_ATTRIBUTES) {
        // A success status, with the refused hold listed as unsupported; job_state_for reports the
        // job as pending to match. IPP wants the unsupported group ahead of the job group, so this
        // comes before job-id.
        if (operation == IPP_OP_CREATE_JOB && answer == FakeAnswer::ignores_hold) {
            ippSetStatusCode(response, IPP_STATUS_OK_IGNORED_OR_SUBSTITUTED);
            ippAddString(response, IPP_TAG_UNSUPPORTED_GROUP, IPP_TAG_KEYWORD, "job-hold-until",
                         nullptr, "indefinite");
        }
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", 7);
        ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state",
                      job_state_for(operation, answer));
    }
    std::string ipp;
    // The message is written to a string first because Content-Length has to be known before the
    // body is sent.
    ippWriteIO(&ipp, append_to, 1, nullptr, response);
    ippDelete(response);
    return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " +
           std::to_string(ipp.size()) + "\r\n\r\n" + ipp;
}

// What answer has the fake server do with a request for operation instead
// of answering it.
enum class Unanswered { no, closes, silent };

Unanswered unanswered(int operation, FakeAnswer answer) {
    // Release and state requests are singled out so that a test can lose either answer, or both,
    // while the steps before them succeed.
    bool release = operation == IPP_OP_RELEASE_JOB;
    bool state = operation == IPP_OP_GET_JOB_ATTRIBUTES;
    switch (answer) {
        case FakeAnswer::closes_every_request:
            return Unanswered::closes;
        case FakeAnswer::release_lost_job_held:
        case FakeAnswer::release_lost_job_pending:
            return release ? Unanswered::closes : Unanswered::no;
        case FakeAnswer::release_lost_state_lost:
            return release || state ? Unanswered::closes : Unanswered::no;
        case FakeAnswer::state_lost:
            return state ? Unanswered::closes : Unanswered::no;
        case FakeAnswer::release_silent:
            return release ? Unanswered::silent : Unanswered::no;
        case FakeAnswer::state_silent:
            return state ? Unanswered::silent : Unanswered::no;
        default:
            return Unanswered::no;
    }
}

// Each connection is served in a process of its own for these.
bool serves_at_once(FakeAnswer answer) {
    // Depends on the order of FakeAnswer's values: release_lost_job_held and all values declared
    // after it get a process for each connection. Otherwise a connection left silent would keep
    // the server from accepting the client's next one.
    return answer >= FakeAnswer::release_lost_job_held;
}

void note_operation(const std::string& log_path, int operation) {
    // O_APPEND lets several connection processes add to one file without overwriting each other's
    // lines. Each operation is a decimal number on its own line, the form that operations() reads.
    int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string line = std::to_string(operation) + "\n";
        send_all(fd, line);
        close(fd);
    }
}

// Serves connection number (1 for the first) until it closes, or until
// answer ends it.
void serve_connection(int fd, FakeAnswer answer, int number, const std::string& log_path) {
    std::string pending;
    std::string body;
    // The first connection gets an answer and is closed; any later one has its request head read
    // and is then left waiting. The process stays in pause() until it is killed.
    if (answer == FakeAnswer::closes_then_stalls && number > 1) {
        while (pending.find("\r\n\r\n") == std::string::npos && read_more(fd, pending)) {
        }
        for (;;) {
            pause();
        }
    }
    while (read_request(fd, pending, body)) {
        int operation = operation_of(body);
        // Noted before anything is sent, so an operation is on record even if its answer is
        // withheld, and a client that has its answer can rely on the note being there.
        note_operation(log_path, operation);
        // Returning without a reply leads to the connection's close, so the client sees it end in
        // place of an answer.
        if (unanswered(operation, answer) == Unanswered::closes) {
            return;
        }
        if (unanswered(operation, answer) == Unanswered::silent) {
            for (;;) {
                pause();
            }
        }
        // The document has been read in full by now; only the answer to it is lost, which leaves
        // the client unsure whether the job went through.
        if (operation == IPP_OP_SEND_DOCUMENT && answer == FakeAnswer::closes_after_document) {
            return;
        }
        if (operation == IPP_OP_SEND_DOCUMENT && answer == FakeAnswer::silent_after_document) {
            for (;;) {
                pause();
            }
        }
        // Sends a header line about every 20 ms and never the blank line that ends the head. Since
        // data keeps coming, a client that limits only the time between reads would wait forever.
        if (answer == FakeAnswer::floods) {
            send_all(fd, "HTTP/1.1 200 OK\r\n");
            for (;;) {
                send_all(fd, "X-Filler: x\r\n");
                usleep(20000);
            }
        }
        std::string reply = answer_to(body, answer);
        // The queue's description comes first, on the same connection.
        if (answer == FakeAnswer::closes_then_stalls &&
            operation != IPP_OP_GET_PRINTER_ATTRIBUTES) {
            // Goes in right behind the status line, as the first header, and announces the close
            // that follows.
            reply.insert(reply.find("\r\n") + 2, "Connection: close\r\n");
            send_all(fd, reply);
            return;
        }
        if (answer == FakeAnswer::trickles) {
            // Sends one byte every three seconds, so an answer of 100 bytes takes five minutes
            // although the connection is never idle for long. Only a limit on the whole exchange
            // ends it sooner.
            for (char c : reply) {
                send_all(fd, std::string(1, c));
                sleep(3);
            }
        } else {
            send_all(fd, reply);
        }
    }
}

}  // namespace

// The socket is bound and listening before the fork, so a client may connect as soon as the
// constructor returns; early connections wait in the listen queue.
FakeServer::FakeServer(const std::string& socket_path, FakeAnswer answer) : path(socket_path) {
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (listener < 0 || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("no socket for " + path);
    }
    path.copy(address.sun_path, path.size());
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        throw std::runtime_error("cannot listen on " + path);
    }
    pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    std::string log_path = path + ".operations";
    // Both processes run this, the child before its first accept and the parent before the
    // constructor returns, so it cannot remove notes about a test's own requests.
    unlink(log_path.c_str());
    if (pid == 0) {
        // Writing to a client that has hung up then returns an error, which send_all handles,
        // instead of killing the server.
        signal(SIGPIPE, SIG_IGN);
        signal(SIGCHLD, SIG_IGN);  // the connections' processes are never waited for
        for (int number = 1;; ++number) {
            int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) {
                continue;
            }
            if (serves_at_once(answer) && fork() == 0) {
                // Ends with the server, whose pid the test stops it by.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                serve_connection(connection, answer, number, log_path);
                // The connection's process must end here; going on would take it into the accept
                // loop beside its parent.
                _exit(0);
            }
            if (!serves_at_once(answer)) {
                serve_connection(connection, answer, number, log_path);
            }
            // After a fork the server still holds its own copy of the connection. Until that is
            // closed too, the client would not see the end when the other process exits.
            close(connection);
        }
    }
    // Leaves the listening socket to the server's process alone, so that it does not outlive that
    // process in the test program.
    close(listener);
}

// The server loops forever and has nothing to save, so it is killed outright and reaped. The files
// go last, when the server can no longer accept a request.
FakeServer::~FakeServer() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    unlink(path.c_str());
    unlink((path + ".operations").c_str());
}

// Gives the operations in the order they were noted, repeats included. A last line without its
// newline is left out, as its number may be incomplete: "5\n6\n1" gives 5 and 6.
std::vector<int> FakeServer::operations() const {
    std::vector<int> found;
    std::string text = read_file(path + ".operations");
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            break;  // a line still being written
        }
        found.push_back(std::stoi(text.substr(at, end - at)));
        at = end + 1;
    }
    return found;
}

bool FakeServer::got(int operation) const {
    std::vector<int> found = operations();
    return std::find(found.begin(), found.end(), operation) != found.end();
}

// Also true at once if the operation came before the call. It shows that the request was received,
// not that it was answered.
bool FakeServer::wait_for(int operation) const {
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        if (got(operation)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

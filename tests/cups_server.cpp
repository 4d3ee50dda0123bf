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

constexpr auto WAIT = std::chrono::seconds(10);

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
    exit 1
    ;;
*)
    cat "$file" >>"$out"
    ;;
esac
)sh";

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
    http_t* http =
        httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, msec, nullptr);
    if (http != nullptr) {
        httpSetTimeout(http, static_cast<double>(WAIT.count()), nullptr, nullptr);
    }
    return http;
}

}  // namespace

std::string socket_folder(const std::string& setting) {
    std::string socket = setting.substr(setting.find('@') + 1);
    return socket.substr(0, socket.rfind('/'));
}

CupsServer::CupsServer(const std::string& folder, const std::vector<TestQueue>& queues,
                       const std::string& default_queue)
    : root(folder), socket_path(folder + "/cups.sock") {
    std::filesystem::remove_all(root);
    for (const char* sub :
         {"", "/spool", "/tmp", "/cache", "/state", "/log", "/received", "/bin", "/bin/backend"}) {
        std::filesystem::create_directories(root + sub);
    }
    // The server runs its helper cups-exec from its own ServerBin.
    std::filesystem::create_directory_symlink("/usr/lib/cups/daemon", root + "/bin/daemon");
    write_file(root + "/bin/backend/testjob", BACKEND);
    chmod((root + "/bin/backend/testjob").c_str(), 0700);
    write_file(root + "/cupsd.conf",
               "LogLevel debug\n"
               "Listen " +
                   socket_path +
                   "\n"
                   "Browsing No\n"
                   "BrowseLocalProtocols none\n"
                   "DefaultAuthType None\n"
                   "WebInterface No\n"
                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                   "<Policy default>\n  JobPrivateValues none\n  SubscriptionPrivateValues none\n  "
                   "<Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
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
    std::string chosen_default =
        default_queue.empty() && !queues.empty() ? queues[0].name : default_queue;
    for (const TestQueue& queue : queues) {
        std::string bytes_file = root + "/received/" + queue.name;
        write_file(bytes_file, "");
        std::string tag = queue.name == chosen_default ? "DefaultPrinter" : "Printer";
        printers += "<" + tag + " " + queue.name + ">\n";
        printers += "DeviceURI testjob:" + kind_name(queue.kind) + ":" + bytes_file + "\n";
        printers += queue.kind == QueueKind::stopped ? "State Stopped\n" : "State Idle\n";
        printers += queue.kind == QueueKind::refusing ? "Accepting No\n" : "Accepting Yes\n";
        printers += "ErrorPolicy abort-job\n";
        printers += "</" + tag + ">\n";
    }
    write_file(root + "/printers.conf", printers);

    pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        // A test program that is itself killed (by CTest's limit) takes its
        // server with it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int log_fd = open((root + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        dup2(log_fd, STDERR_FILENO);
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root + "/cupsd.conf").c_str(), "-s",
              (root + "/cups-files.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up when it answers a request on its socket.
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            throw std::runtime_error("cupsd ended at once:\n" + log());
        }
        http_t* http = connect_local(socket_path, 100);
        if (http != nullptr) {
            ipp_t* response = cupsDoRequest(http, ippNewRequest(IPP_OP_CUPS_GET_PRINTERS), "/");
            bool answered = response != nullptr;
            ippDelete(response);
            httpClose(http);
            if (answered) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    throw std::runtime_error("cupsd did not answer in time:\n" + log());
}

void CupsServer::stop() {
    if (pid <= 0) {
        return;
    }
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + WAIT;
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

std::string CupsServer::received(const std::string& queue) const {
    return read_file(root + "/received/" + queue);
}

std::string CupsServer::log() const {
    return read_file(root + "/log/cupsd.out") + read_file(root + "/log/error_log");
}

std::vector<JobOnServer> CupsServer::jobs() const {
    std::vector<JobOnServer> found;
    http_t* http = connect_local(socket_path, 1000);
    if (http == nullptr) {
        return found;
    }
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    const char* const wanted[] = {"job-id", "job-name", "job-state", "job-originating-user-name"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr,
                  wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    JobOnServer job;
    for (ipp_attribute_t* a = ippFirstAttribute(response);; a = ippNextAttribute(response)) {
        const char* name = a == nullptr ? nullptr : ippGetName(a);
        if (name == nullptr) {
            if (job.id > 0) {
                found.push_back(job);
            }
            job = JobOnServer{};
            if (a == nullptr) {
                break;
            }
            continue;
        }
        std::string attribute = name;
        if (attribute == "job-id") {
            job.id = ippGetInteger(a, 0);
        } else if (attribute == "job-name") {
            job.name = ippGetString(a, 0, nullptr);
        } else if (attribute == "job-state") {
            job.state = ippGetInteger(a, 0);
        } else if (attribute == "job-originating-user-name") {
            job.user = ippGetString(a, 0, nullptr);
        }
    }
    ippDelete(response);
    httpClose(http);
    std::sort(found.begin(), found.end(),
              [](const JobOnServer& a, const JobOnServer& b) { return a.id < b.id; });
    return found;
}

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

std::vector<JobOnServer> CupsServer::wait_for_jobs(const std::vector<int>& states) const {
    auto deadline = Clock::now() + WAIT;
    for (;;) {
        std::vector<JobOnServer> found = jobs();
        bool settled = found.size() == states.size();
        for (std::size_t i = 0; settled && i < found.size(); ++i) {
            settled = found[i].state == states[i];
        }
        if (settled || Clock::now() >= deadline) {
            return found;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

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

SilentSocket::SilentSocket(const std::string& socket_path) : path(socket_path) {
    std::filesystem::create_directories(path.substr(0, path.rfind('/')));
    unlink(path.c_str());
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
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

int run_lp(const std::string& socket, const std::vector<std::string>& args,
           const std::string& input_file) {
    std::vector<std::string> words = {"lp", "-h", socket};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int input = open(input_file.c_str(), O_RDONLY);
        dup2(input, STDIN_FILENO);
        execvp("lp", argv.data());
        _exit(127);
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
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

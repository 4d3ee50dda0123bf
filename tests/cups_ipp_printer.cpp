// The queues that render their jobs: lpadmin's queues on the private server,
// an IPP Everywhere printer for them to print to, and the text of what they
// printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include "cups_server.h"
#include "test_support.h"

namespace {

// The limit on the waits in this file: a tool's run by default, a process's answer to SIGTERM, a
// queue's driver and a printed document. The IppPrinter constructor spends a single such limit on
// the bus and all its tries at a printer together.
constexpr auto WAIT = std::chrono::seconds(10);

struct ToolRun {
    int status = -1;  // -1 unless the tool exited
    std::string out;
    std::string err;
};

// Runs words (a program and its arguments) with the environment's additions
// extra, its output in files of folder; one still running after limit is
// killed, and the test fails saying so.
ToolRun run_tool(const std::vector<std::string>& words, const std::string& folder,
                 std::chrono::seconds limit = WAIT) {
    // execvp takes pointers to writable characters, so argv points into this copy, which has to
    // stay unchanged until the child has used it.
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // Files, unlike pipes, cannot fill up and block a tool while the loop below only polls for its
    // end. The names are fixed, so a second run in the same folder overwrites the first one's
    // output, and two runs must not share a folder at the same time.
    std::string out_path = folder + "/tool.out";
    std::string err_path = folder + "/tool.err";
    pid_t child = fork();
    if (child == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, STDIN_FILENO);
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output the
        // child inherited from the test program; 127 is the shell's status for a command not
        // found.
        _exit(127);
    }
    ToolRun run;
    if (child < 0) {
        return run;
    }
    int status = 0;
    auto deadline = Clock::now() + limit;
    while (waitpid(child, &status, WNOHANG) != child) {
        if (Clock::now() > deadline) {
            kill(child, SIGKILL);
            // Collects the killed child so that no zombie stays. The run returned keeps status -1
            // and empty texts.
            waitpid(child, nullptr, 0);
            ADD_FAILURE() << words[0] << " (pid " << child << ") did not end within "
                          << limit.count() << " s: killed it";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    return run;
}

// Starts words as a process of its own, with its output in log, that ends
// with the test program; its pid.
pid_t start_process(const std::vector<std::string>& words, const std::string& log,
                    const std::vector<std::string>& environment = {}) {
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        // The kernel kills the child when its parent ends, so a test program that crashes before
        // any destructor runs leaves no daemon behind. The setting survives execvp.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (const std::string& setting : environment) {
            // Only the first equals sign divides: "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/x/bus.sock"
            // sets DBUS_SYSTEM_BUS_ADDRESS to "unix:path=/x/bus.sock".
            std::size_t equals = setting.find('=');
            setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
        }
        int null_fd = open("/dev/null", O_RDONLY);
        int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null_fd, STDIN_FILENO);
        dup2(log_fd, STDOUT_FILENO);
        // Both streams share one open file and so one write position; neither overwrites the
        // other's lines.
        dup2(log_fd, STDERR_FILENO);
        execvp(argv[0], argv.data());
        // The caller already has a pid by now, so a program that cannot be started shows only as a
        // child that ends at once.
        _exit(127);
    }
    return child;
}

// Ends the process and collects it, first by SIGTERM, then by SIGKILL once WAIT is over. The pid
// becomes -1, so stopping the same one twice does nothing.
void stop_process(pid_t* pid) {
    // To kill, 0 means the caller's own process group and -1 every process it may signal, so
    // neither may get that far.
    if (*pid <= 0) {
        return;
    }
    kill(*pid, SIGTERM);
    auto deadline = Clock::now() + WAIT;
    while (waitpid(*pid, nullptr, WNOHANG) != *pid) {
        if (Clock::now() > deadline) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *pid = -1;
}

// A TCP port that was free a moment ago on the loopback address.
int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0) {
        return 0;
    }
    int port = 0;
    // The address still has port 0, which lets the kernel choose a free one; getsockname then
    // tells which. The result stays 0 if either call fails.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// True once the printer at port answers Get-Printer-Attributes.
bool printer_answers(int port) {
    http_t* http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 100, nullptr);
    if (http == nullptr) {
        return false;
    }
    // With no callback, a request that gets no data for a second is given up, so one poll cannot
    // use up the caller's whole deadline.
    httpSetTimeout(http, 1.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    std::string uri = "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print";
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    // cupsDoRequest frees the request, whatever the outcome; only the response is left to delete.
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print");
    bool answered = response != nullptr && ippGetStatusCode(response) == IPP_STATUS_OK;
    ippDelete(response);
    httpClose(http);
    return answered;
}

// The make and model the server gives for queue, or "".
std::string queue_model(const std::string& socket, const std::string& queue) {
    http_t* http =
        httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    if (http == nullptr) {
        return "";
    }
    httpSetTimeout(http, 1.0, nullptr, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    // The URI only names the queue. The connection is already made, through the private server's
    // socket, so "localhost" is never looked up.
    std::string uri = "ipp://localhost/printers/" + queue;
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ipp_t* response = cupsDoRequest(http, request, "/");
    const char* model = ippGetString(
        ippFindAttribute(response, "printer-make-and-model", IPP_TAG_TEXT), 0, nullptr);
    // Copied before ippDelete, which frees the string model points to. No response or no such
    // attribute gives a null model, and so "".
    std::string found = model == nullptr ? "" : model;
    ippDelete(response);
    httpClose(http);
    return found;
}

}  // namespace

// Creates the queue with lpadmin and, when a model is given, returns only once the server reports
// a driver for it. Without a device_uri the queue prints to a file of its own under received,
// created empty here.
bool CupsServer::add_queue(const std::string& name, const std::vector<std::string>& model_args,
                           const std::string& device_uri) {
    std::string device = device_uri;
    if (device.empty()) {
        std::string bytes_file = root + "/received/" + name;
        write_file(bytes_file, "");
        device = "testjob:normal:" + bytes_file;
    }
    std::vector<std::string> words = {"lpadmin", "-h", socket_path, "-p", name, "-v", device};
    words.insert(words.end(), model_args.begin(), model_args.end());
    // A job that fails is aborted and the queue goes on, instead of stopping. After -p, -E enables
    // the queue and makes it accept jobs; placed before it, the same option would ask for
    // encryption.
    words.insert(words.end(), {"-o", "printer-error-policy=abort-job", "-E"});
    ToolRun run = run_tool(words, root + "/tmp");
    EXPECT_EQ(run.status, 0) << run.err;
    // A queue without model arguments is meant to stay raw, so there is no driver to wait for.
    if (run.status != 0 || model_args.empty()) {
        return run.status == 0;
    }
    // The server makes an everywhere queue's driver after lpadmin has ended:
    // until then the queue is a raw one.
    auto deadline = Clock::now() + WAIT;
    for (;;) {
        // An empty model means the server gave no answer yet, and is waited out just like the raw
        // queue's model.
        std::string model = queue_model(socket_path, name);
        if (!model.empty() && model != "Local Raw Printer") {
            return true;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "queue " << name << " got no driver: " << model;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string CupsServer::ppd(const std::string& queue) const {
    return read_file(root + "/ppd/" + queue + ".ppd");
}

// Starts the bus first, since the printer is given its address. The folder is emptied, so
// documents() never finds what an earlier printer left. When the constructor throws, the
// destructor does not run, so each failure path after a start stops the processes itself.
IppPrinter::IppPrinter(const std::string& folder) : root(folder) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/documents");
    std::string bus = "unix:path=" + root + "/bus.sock";
    bus_pid =
        start_process({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus},
                      root + "/bus.log");
    auto deadline = Clock::now() + WAIT;
    while (!std::filesystem::exists(root + "/bus.sock")) {
        if (Clock::now() > deadline) {
            stop_process(&bus_pid);
            throw std::runtime_error("dbus-daemon did not start:\n" + read_file(root + "/bus.log"));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A port taken between free_port and the printer's start ends the
    // printer at once: then another is tried.
    for (int attempt = 0; attempt < 5 && printer_pid < 0; ++attempt) {
        port = free_port();
        // The -f list leaves out plain text, so the server has to render a text job before sending
        // it. With -k the printer keeps the documents it receives in the -d folder.
        printer_pid = start_process({"ippeveprinter", "-r", "off", "-p", std::to_string(port), "-d",
                                     root + "/documents", "-k", "-c", "/bin/true", "-f",
                                     "application/pdf,image/pwg-raster", "bandix test printer"},
                                    root + "/printer.log", {"DBUS_SYSTEM_BUS_ADDRESS=" + bus});
        // Ends in three ways: the printer answers, the deadline passes with it still running, or
        // it has exited. Only the last sets the pid back to -1 and lets the outer loop try another
        // port.
        while (Clock::now() < deadline && !printer_answers(port)) {
            if (waitpid(printer_pid, nullptr, WNOHANG) == printer_pid) {
                printer_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // A pid alone proves nothing, as a printer still silent at the deadline has one too; hence the
    // second question.
    if (printer_pid < 0 || !printer_answers(port)) {
        stop_process(&printer_pid);
        stop_process(&bus_pid);
        throw std::runtime_error("ippeveprinter did not answer:\n" +
                                 read_file(root + "/printer.log"));
    }
}

IppPrinter::~IppPrinter() {
    // The printer goes first, while the bus it was given is still there.
    stop_process(&printer_pid);
    stop_process(&bus_pid);
}

std::vector<std::string> IppPrinter::documents() const {
    std::vector<std::pair<int, std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/documents")) {
        std::string name = entry.path().filename().string();
        // Kept as "JOB-NAME.EXT", written whole before its job is completed;
        // "JOB-NAME.prn" holds what the printer's command wrote (nothing).
        bool output = name.size() > 4 && name.compare(name.size() - 4, 4, ".prn") == 0;
        // The leading digit is what makes std::stoi below sure to find a number: "12-in.pdf" gives
        // 12.
        if (!output && !name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) != 0) {
            found.emplace_back(std::stoi(name), entry.path().string());
        }
    }
    // Sorted by job number, not by text, which would put "10-b.pdf" before "9-a.pdf".
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (const auto& [number, path] : found) {
        paths.push_back(path);
    }
    return paths;
}

// True as soon as at least count documents are there; a caller that needs exactly count has to
// check the number itself.
bool IppPrinter::wait_for_documents(std::size_t count) const {
    auto deadline = Clock::now() + WAIT;
    while (Clock::now() < deadline) {
        if (documents().size() >= count) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Gives one string per page, in the document's order. PostScript is first converted to a PDF
// beside it; the tools' output files land in the document's folder too.
std::vector<std::string> page_texts(const std::string& document) {
    std::string folder = document.substr(0, document.rfind('/'));
    std::string pdf = document;
    // The first bytes decide, not the file's extension.
    if (read_file(document).rfind("%!PS", 0) == 0) {
        pdf = document + ".pdf";
        ToolRun converted = run_tool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                      "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, document},
                                     folder, std::chrono::seconds(30));
        EXPECT_EQ(converted.status, 0) << converted.err;
    }
    // -layout keeps the text placed as on the page, so a printed row stays one line, with its
    // margin as blanks; "-" sends the text to standard output, which run_tool captures.
    ToolRun text = run_tool({"pdftotext", "-layout", pdf, "-"}, folder);
    EXPECT_EQ(text.status, 0) << text.err;
    std::vector<std::string> pages;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.out.find('\f', start)) != std::string::npos;
         start = end + 1) {
        // pdftotext ends each page with a form feed, so "a\fb\f" gives the pages "a" and "b". An
        // empty page still counts as one, and text after the last form feed is dropped.
        pages.push_back(text.out.substr(start, end - start));
    }
    return pages;
}

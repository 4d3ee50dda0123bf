/*
 * Starts bandix as a child process and collects what it writes and how it ends, and makes the
 * files, FIFOs and texts that tests feed it. start_bandix builds the arguments and environment,
 * forks, and returns a StartedRun owning the pid and the read ends of the pipes. wait_for_output
 * may read from it midway; finish_run then drains the pipes, reaps the child and turns the wait
 * status into a ProgramRun. Waits here are bounded by TIMEOUT, and a run that outlives it is
 * killed and reported as a test failure.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// mkdtemp overwrites the XXXXXX in the string's own buffer, so after the call pattern holds the
// name of the folder really made.
TempDir::TempDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/bandix-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
}

// The error_code overload keeps a failed removal from throwing out of a destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

// symlink fails when the name is already taken, so whatever file or link stands at link_path is
// removed first. The target need not exist.
SymbolicLink::SymbolicLink(const std::string& target, std::string link_path)
    : path(std::move(link_path)) {
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot link " + path + " to " + target);
    }
}

SymbolicLink::~SymbolicLink() {
    unlink(path.c_str());
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// A file that cannot be opened reads as an empty string; a test that must tell the two apart needs
// file_exists as well.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

// access follows symbolic links, so a link whose target is missing counts as absent here, while
// path_taken, using lstat, reports it as present.
bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool path_taken(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0;
}

// Counts matches that do not overlap: "aa" is found once in "aaa" and twice in "aaaa". part must
// not be empty, since the search moves on by its length.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The search goes on after the inserted value, so a value that contains the key is not replaced
// again: with key "a" and value "aa", "aba" becomes "aabaa". key must not be empty.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + value.size())) {
        text.replace(at, key.size(), value);
    }
    return text;
}

std::string with_run_folder(std::string text, const std::string& dir) {
    return replaced(std::move(text), "@DIR@", dir);
}

// Each line takes 12 bytes (4 for "row ", 7 digits, 1 newline) as long as count stays below
// 10,000,000, so sizes and offsets can be worked out from row numbers.
std::string numbered_lines(int count) {
    std::string text;
    char line[32];
    for (int i = 1; i <= count; ++i) {
        std::snprintf(line, sizeof line, "row %07d\n", i);
        text += line;
    }
    return text;
}

// end is always just past the last newline found: for "a\nb\nc\n" and 2 rows it goes 0, 2, 4,
// giving "a\nb\n". The text must hold at least rows newlines, because a failed search would set
// end back to 0.
std::string first_rows(const std::string& text, int rows) {
    std::size_t end = 0;
    for (int i = 0; i < rows; ++i) {
        end = text.find('\n', end) + 1;
    }
    return text.substr(0, end);
}

// The alphabet repeats every 26 characters: a length of 28 ends in "zab".
std::string letters(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += static_cast<char>('a' + i % 26);
    }
    return text;
}

// Gives the text as a terminal shows it when it turns newlines into CR LF. A CR already there is
// kept, so "\r\n" becomes "\r\r\n".
std::string crlf(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

namespace {

// Never negative, because poll takes a negative timeout as "wait for ever". Less than a whole
// millisecond left counts as 0, which the callers treat as the deadline reached.
int milliseconds_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

long seconds_of(Clock::duration duration) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

}  // namespace

// Works in two phases: until at_least bytes are in, it waits as long as the deadline allows; after
// that, a pause of quiet_ms ends the reading. When the deadline comes with too few bytes, they are
// returned without a test failure, so the caller has to check what it got.
std::string read_arriving(int fd, int quiet_ms, std::size_t at_least) {
    std::string bytes;
    char buffer[65536];
    auto deadline = Clock::now() + TIMEOUT;
    for (;;) {
        bool still_waiting = bytes.size() < at_least;
        int left_ms = milliseconds_until(deadline);
        if (left_ms == 0) {
            if (!still_waiting) {
                ADD_FAILURE() << "bytes still arriving after " << seconds_of(TIMEOUT) << " s";
            }
            return bytes;
        }
        pollfd wanted{fd, POLLIN, 0};
        int ready = poll(&wanted, 1, still_waiting ? left_ms : std::min(quiet_ms, left_ms));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A poll that timed out proves quiet only if the deadline did not cut it short. With
        // quiet_ms 100 and 40 ms left, poll returns after 40 ms, and the next pass deals with the
        // deadline instead.
        if (ready == 0 && !still_waiting && milliseconds_until(deadline) > 0) {
            return bytes;  // quiet for quiet_ms
        }
        if (ready <= 0) {
            continue;  // the deadline, looked at above
        }
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // End of file, or an error such as the EIO that a pseudo-terminal's master side gives on
        // Linux once the other side is closed.
        if (got <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

// Opening the read end without blocking succeeds before there is any writer, and a program that
// later opens the FIFO for writing finds a reader and does not wait. Returns -1 on failure; the
// caller owns the descriptor.
int open_new_fifo(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) {
        return -1;
    }
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Expects a non-blocking descriptor whose writer has already opened it: a FIFO with no writer
// reads as ended at once, while an open but idle one gives EAGAIN and is polled again.
std::string read_to_end(int fd) {
    std::string bytes;
    char buffer[65536];
    auto deadline = Clock::now() + TIMEOUT;
    while (Clock::now() < deadline) {
        pollfd wanted{fd, POLLIN, 0};
        // The result is not needed, as the read below tells data, end and "nothing yet" apart. The
        // 100 ms limit lets the loop look at the deadline regularly.
        poll(&wanted, 1, 100);
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return bytes;
        } else if (errno != EAGAIN && errno != EINTR) {
            break;
        }
    }
    ADD_FAILURE() << "the writing end was not closed within " << seconds_of(TIMEOUT) << " s";
    return bytes;
}

// Leaves fd in blocking mode, whatever mode it had before, so that the next write to it waits. The
// flag belongs to the open file, so duplicates of fd see the change too.
std::size_t fill_until_full(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::size_t filled = 0;
    const std::string chunk(4096, 'p');
    // A pipe refuses a 4096-byte write as a whole when less room is left, so single bytes follow
    // to fill up the remainder.
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        ssize_t put = 0;
        while ((put = write(fd, chunk.data(), size)) > 0) {
            filled += static_cast<std::size_t>(put);
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return filled;
}

// Stalled means that the FIFO has had no room and held the same number of bytes for 200 ms on end.
// Either a free place or a changed count starts that time again. Nobody may read from reader
// meanwhile, and it must stay open, since the probe can only be opened while the FIFO has a
// reader.
bool wait_until_fifo_stalled(const std::string& path, int reader) {
    // A writer of the test's own, which writes nothing: it asks the FIFO
    // whether a write would have to wait.
    int probe = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0) {
        ADD_FAILURE() << "cannot open " << path << " for writing";
        return false;
    }
    constexpr auto STILL_FOR = std::chrono::milliseconds(200);
    auto deadline = Clock::now() + TIMEOUT;
    int held = -1;
    auto held_since = Clock::now();
    bool stalled = false;
    while (!stalled && Clock::now() < deadline) {
        int in_fifo = -1;
        ioctl(reader, FIONREAD, &in_fifo);
        pollfd room{probe, POLLOUT, 0};
        // With a timeout of 0, poll returns 0 exactly when a write would have to wait.
        bool full = poll(&room, 1, 0) == 0;
        if (!full || in_fifo != held) {
            held = in_fifo;
            held_since = Clock::now();
        } else {
            stalled = Clock::now() - held_since >= STILL_FOR;
        }
        usleep(10000);
    }
    // While the probe is open it counts as a writer, and the reader would see no end of file after
    // the program has closed its side.
    close(probe);
    return stalled;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 200000 lines of 12 bytes make 2,400,000 bytes, far more than a pipe holds by default on Linux
// (65,536), so a program copying them to the FIFO has to stop midway while nobody reads.
StallingOutput::StallingOutput() : text(numbered_lines(200000)) {
    write_file(dir.path("in.txt"), text);
    fifo = open_new_fifo(dir.path("out.fifo"));
}

StallingOutput::~StallingOutput() {
    close(fifo);
}

bool StallingOutput::wait_until_stalled() const {
    return wait_until_fifo_stalled(dir.path("out.fifo"), fifo);
}

// True only for a proper, non-empty beginning of the full output: neither nothing at all nor the
// complete output passes as a part.
bool StallingOutput::part_of_full(const std::string& out) const {
    std::string full = full_output();
    return !out.empty() && out.size() < full.size() && out == full.substr(0, out.size());
}

namespace {

// Reads both pipes until their writing ends are closed, both at once so that
// neither can fill and block the program; a descriptor of -1 is left out, and
// each is closed and set to -1 at its end. False when deadline came first.
bool drain(int* out_fd, int* err_fd, std::string* out, std::string* err,
           Clock::time_point deadline) {
    int* open_ends[2] = {out_fd, err_fd};
    std::string* sinks[2] = {out, err};
    char buffer[65536];
    while (*out_fd >= 0 || *err_fd >= 0) {
        int left_ms = milliseconds_until(deadline);
        if (left_ms == 0) {
            return false;
        }
        // poll skips entries with a negative descriptor, so a pipe that has already ended needs no
        // special case.
        pollfd fds[2] = {{*out_fd, POLLIN, 0}, {*err_fd, POLLIN, 0}};
        if (poll(fds, 2, left_ms) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a pipe whose writers are gone may report
            // only POLLHUP, and the read returning 0 is what closes it.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                *open_ends[i] = -1;
            }
        }
    }
    return true;
}

// Reaps pid once it has exited; false when it is still running at deadline.
bool reap(pid_t pid, Clock::time_point deadline, int* wait_status) {
    for (;;) {
        // Asking with WNOHANG every millisecond keeps the deadline in force, which a blocking
        // waitpid could not.
        pid_t changed = waitpid(pid, wait_status, WNOHANG);
        if (changed == pid || (changed < 0 && errno != EINTR)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        usleep(1000);
    }
}

// Kills a run that has outlived its time and reaps it; SIGKILL cannot be
// caught, so this ends at once.
void kill_run(pid_t pid, int* wait_status) {
    kill(pid, SIGKILL);
    while (waitpid(pid, wait_status, 0) < 0 && errno == EINTR) {
    }
}

// Only root can change user, so without root the option has no effect and the run keeps the test's
// own user.
bool dropping_privileges(const RunOptions& options) {
    return options.unprivileged && geteuid() == 0;
}

// A copy of the program that the unprivileged user can run wherever the
// build folder lies.
std::unique_ptr<TempDir> program_copy_for_everyone() {
    auto copy = std::make_unique<TempDir>();
    std::string program = copy->path("bandix");
    std::filesystem::copy_file(BANDIX_PATH, program);
    // mkdtemp makes the folder with mode 0700, so the folder needs opening up as well as the
    // program in it.
    if (chmod(copy->root.c_str(), 0755) != 0 || chmod(program.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make the program's copy usable by everyone");
    }
    return copy;
}

// The test's environment with the entries of extra put in (replacing any of
// the same name). A preloaded library comes before the sanitizer's runtime,
// which is then told not to insist on coming first.
std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    auto put = [&entries](const std::string& entry) {
        // The name keeps its "=", so that "PATH=x" replaces "PATH=..." but leaves "PATHS=..."
        // alone.
        std::string name = entry.substr(0, entry.find('=') + 1);
        for (std::string& old : entries) {
            if (old.compare(0, name.size(), name) == 0) {
                old = entry;
                return;
            }
        }
        entries.push_back(entry);
    };
    for (const std::string& entry : extra) {
        put(entry);
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            // The option is appended to those the test itself runs with: "a=1" becomes
            // "a=1:verify_asan_link_order=0".
            const char* asan = std::getenv("ASAN_OPTIONS");
            put(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                "verify_asan_link_order=0");
        }
    }
    return entries;
}

// The pointers lead into the strings of words, which must outlive them and stay unchanged until
// exec. The null at the end is what exec takes as the end of the list.
std::vector<char*> pointers_to(std::vector<std::string>* words) {
    std::vector<char*> pointers;
    pointers.reserve(words->size() + 1);
    for (std::string& word : *words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The child's part: standard streams, limits, user, folder, then the program.
[[noreturn]] void become_program(const RunOptions& options, int out_write, int err_write,
                                 const std::string& cwd, char** argv, char** envp) {
    // A session of its own leaves the run without a controlling terminal, so keys such as Ctrl-C
    // typed at the test's terminal do not signal it.
    setsid();
    (void)signal(SIGPIPE, SIG_DFL);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(options.input_fd >= 0 ? options.input_fd : null_fd, STDIN_FILENO);
    if (options.descriptor_63 >= 0) {
        dup2(options.descriptor_63, 63);  // without close-on-exec
    }
    // With reader_gone the pipe has lost its reader before the fork, so the first write meets a
    // broken pipe. The closed cases leave the numbers free, and a file the program opens then gets
    // the lowest free one.
    switch (options.streams) {
        case Streams::captured:
        case Streams::reader_gone:
            dup2(out_write, STDOUT_FILENO);
            break;
        case Streams::closed:
            close(STDIN_FILENO);
            close(STDOUT_FILENO);
            break;
        case Streams::output_closed:
            close(STDOUT_FILENO);
            break;
        case Streams::to_file:
        case Streams::appended:
        case Streams::to_input:
        case Streams::terminal:
        case Streams::shared_terminal:
            dup2(options.output_fd, STDOUT_FILENO);
            break;
    }
    dup2(options.error_fd >= 0 ? options.error_fd : err_write, STDERR_FILENO);
    // When the test itself was started with a standard stream closed, null_fd may be one of the
    // numbers 0 to 2 and has to stay.
    if (null_fd > STDERR_FILENO) {
        close(null_fd);
    }
    // An ignored signal stays ignored across exec, so a write beyond the limit fails with EFBIG
    // instead of ending the program.
    if (options.file_size_limit >= 0) {
        (void)signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                     static_cast<rlim_t>(options.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The order matters: once setuid has given up root, the groups could no longer be changed. The
    // chdir below comes after it, so the unprivileged user must be able to enter cwd.
    if (dropping_privileges(options) &&
        (setgroups(0, nullptr) != 0 || setgid(UNPRIVILEGED_ID) != 0 ||
         setuid(UNPRIVILEGED_ID) != 0)) {
        _exit(126);
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        _exit(127);
    }
    // A test program that is itself killed (by CTest's limit) takes the
    // run with it. Set last: a change of user clears it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execvpe(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

// Any non-empty value turns it on, "0" included.
bool valgrind_wanted() {
    const char* wanted = std::getenv("BANDIX_VALGRIND");
    return wanted != nullptr && *wanted != '\0';
}

// These entries are for RunOptions::environment; environment_with adds the sanitizer's option when
// it meets LD_PRELOAD.
std::vector<std::string> failing_close(const std::string& path) {
    return {"LD_PRELOAD=" BANDIX_SHIM_PATH, "BANDIX_SHIM_FAIL_CLOSE=" + path};
}

std::vector<std::string> no_dev_null() {
    return {"LD_PRELOAD=" BANDIX_SHIM_PATH, "BANDIX_SHIM_NO_DEV_NULL=1"};
}

std::vector<std::string> no_libcups() {
    return {"LD_PRELOAD=" BANDIX_SHIM_PATH, "BANDIX_SHIM_NO_LIBCUPS=1"};
}

// The argument and environment lists are built before the fork and live in this function, and the
// child uses its copy of them until exec. The pipes are close-on-exec, so the program keeps only
// the ends put on its standard streams.
StartedRun start_bandix(const std::vector<std::string>& args, const std::string& cwd,
                        const RunOptions& options) {
    StartedRun run;
    run.under_valgrind = valgrind_wanted();
    std::vector<std::string> words;
    if (run.under_valgrind) {
        // The special exit status lets finish_run tell errors found by valgrind from bandix's own
        // statuses.
        words = {"valgrind", "--error-exitcode=" + std::to_string(VALGRIND_ERROR_STATUS),
                 "--leak-check=full", "-q", "--vgdb=no"};
    }
    if (dropping_privileges(options)) {
        run.program_copy = program_copy_for_everyone();
        words.push_back(run.program_copy->path("bandix"));
    } else {
        words.emplace_back(BANDIX_PATH);
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(&words);
    std::vector<std::string> environment = environment_with(options.environment);
    std::vector<char*> envp = pointers_to(&environment);

    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (options.streams != Streams::captured) {
        // Closed before the program starts, so that it never has a reader.
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }
    run.pid = fork();
    if (run.pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (run.pid == 0) {
        become_program(options, out_pipe[1], err_pipe[1], cwd, argv.data(), envp.data());
    }
    // The parent must give up the write ends, or drain would never see the end of the output.
    for (int end : {out_pipe[1], err_pipe[1]}) {
        if (end >= 0) {
            close(end);
        }
    }
    run.out = out_pipe[0];
    run.err = err_pipe[0];
    return run;
}

// The source is left with -1 for the pid and both pipes, so its destructor neither kills the run
// nor closes descriptors that now belong to the new object.
StartedRun::StartedRun(StartedRun&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      out(std::exchange(other.out, -1)),
      err(std::exchange(other.err, -1)),
      under_valgrind(other.under_valgrind),
      program_copy(std::move(other.program_copy)),
      out_seen(std::move(other.out_seen)),
      err_seen(std::move(other.err_seen)) {}

StartedRun::~StartedRun() {
    if (pid > 0) {
        int ignored = 0;
        kill_run(pid, &ignored);
        // A test that has already failed may have left early with the run still going, so only an
        // otherwise passing test is failed for it.
        if (!testing::Test::HasFailure()) {
            ADD_FAILURE() << "the test left bandix (pid " << pid << ") running: killed it";
        }
    }
    for (int end : {out, err}) {
        if (end >= 0) {
            close(end);
        }
    }
}

// Bytes read here are kept in out_seen and err_seen, where finish_run picks them up. The text is
// looked for before the end of the pipe is checked, so output that arrived just before the end
// still counts. Without captured output, out is -1 and the wait fails at once.
bool wait_for_output(StartedRun* run, const std::string& text) {
    auto deadline = Clock::now() + TIMEOUT;
    while (run->out_seen.find(text) == std::string::npos) {
        if (run->out < 0 || Clock::now() >= deadline) {
            return false;
        }
        // Whatever has come by a short while from now, then look again.
        drain(&run->out, &run->err, &run->out_seen, &run->err_seen,
              std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
    }
    return true;
}

ProgramRun finish_run(StartedRun& run) {
    ProgramRun result;
    result.out = std::move(run.out_seen);
    result.err = std::move(run.err_seen);
    auto deadline = Clock::now() + TIMEOUT;
    int wait_status = 0;
    // Drained before reaping, since a program blocked on a full pipe could never exit. Both steps
    // share one deadline.
    bool ended = drain(&run.out, &run.err, &result.out, &result.err, deadline) &&
                 reap(run.pid, deadline, &wait_status);
    if (!ended) {
        kill_run(run.pid, &wait_status);
        ADD_FAILURE() << "bandix (pid " << run.pid << ") still ran after " << seconds_of(TIMEOUT)
                      << " s: killed it";
        // What it wrote before; nothing holds the pipes open any more.
        drain(&run.out, &run.err, &result.out, &result.err, Clock::now() + std::chrono::seconds(1));
    }
    for (int* end : {&run.out, &run.err}) {
        if (*end >= 0) {
            close(*end);
            *end = -1;
        }
    }
    // Tells the destructor that the child is reaped, so that it does not kill a pid the system may
    // have given to another process.
    run.pid = -1;
    // A run killed here for its time gets status -1 and signal 0, so its SIGKILL is not mistaken
    // for a signal that ended bandix by itself.
    result.status = ended && WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.signal = ended && WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    if (run.under_valgrind && result.status == VALGRIND_ERROR_STATUS) {
        ADD_FAILURE() << "valgrind found errors in the run:\n" << result.err;
    }
    return result;
}

ProgramRun run_bandix(const std::vector<std::string>& args, const std::string& cwd,
                      const RunOptions& options) {
    StartedRun run = start_bandix(args, cwd, options);
    return finish_run(run);
}

// Does nothing unless run as root, just as the user is only changed then. lchown changes a link
// itself and not its target, and the walk does not follow links to folders, so files outside root
// keep their owner.
void hand_to_unprivileged_user(const std::string& root) {
    if (geteuid() != 0) {
        return;
    }
    auto hand_over = [](const std::filesystem::path& path) {
        if (lchown(path.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID) != 0) {
            throw std::runtime_error("cannot hand " + path.string() + " to the unprivileged user");
        }
    };
    hand_over(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        hand_over(entry.path());
    }
}

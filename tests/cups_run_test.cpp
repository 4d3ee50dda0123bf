// The built program whose "PRN" is a CUPS queue, run against a private print
// server that each test starts at the socket the build names.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cups/cups.h>

#include "cups_server.h"
#include "cutting_relay.h"
#include "pseudo_terminal.h"
#include "terminal_run.h"
#include "test_support.h"

namespace {

using ::PrintTo;

const std::string FOLDER = socket_folder(BANDIX_TEST_PRINTER);
const std::string SOCKET = FOLDER + "/cups.sock";

// Lines of every length up to 150, so a run prints two strips and more
// than one 512-byte block.
std::string input_text() {
    std::string text;
    for (int length = 0; length <= 150; length += 5) {
        for (int i = 0; i < length; ++i) {
            text += static_cast<char>('a' + (length + i) % 26);
        }
        text += '\n';
    }
    return text;
}

class CupsRun : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        // The runs print to the tests' queue whatever the build's PRN.
        setenv("BANDIX_PRINTER", BANDIX_TEST_PRINTER, 1);
        write_file(dir.path("in.txt"), input_text());
    }

    // The bytes a run with args writes to a file.
    std::string as_file(std::vector<std::string> args) {
        args.insert(args.begin(), {"/F", "reference.prn"});
        ProgramRun run = run_bandix(args, dir.root);
        EXPECT_EQ(run.status, 1) << run.out;
        return read_file(dir.path("reference.prn"));
    }

    TempDir dir;
};

struct PrintCase {
    const char* name;
    std::vector<std::string> options;  // before the input name
};

class PrintedToTheQueue : public CupsRun, public testing::WithParamInterface<PrintCase> {};

TEST_P(PrintedToTheQueue, SameBytesAsAFileAndTheJobCompletes) {
    const PrintCase& c = GetParam();
    std::vector<std::string> args = c.options;
    args.push_back("in.txt");
    std::string expected = as_file({args.begin() + (c.options.empty() ? 0 : 2), args.end()});
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    ProgramRun run = run_bandix(args, dir.root);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BANNER + "Printing. . . finished.");
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_COMPLETED});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(run.err, "bandix: request id is printer-" + std::to_string(jobs[0].id) + "\n");
    EXPECT_EQ(jobs[0].name, "bandix: in.txt");
    EXPECT_TRUE(server.wait_for_state(jobs[0].id, JOB_COMPLETED)) << server.log();
    EXPECT_EQ(server.received("printer"), expected);
    EXPECT_GT(expected.size(), 1024U);
}

// The output switch comes first, so that the reference run can replace it.
INSTANTIATE_TEST_SUITE_P(
    Outputs, PrintedToTheQueue,
    testing::Values(PrintCase{"DefaultOutput", {}}, PrintCase{"PrnNamedInLowerCase", {"/f", "prn"}},
                    PrintCase{"PrnWithWidthAndPageLength", {"/F", "PRN", "/W", "60", "/P", "20"}}),
    case_name<PrintCase>);

// The other route: a file printed with /F, then sent with lp -o raw.
TEST_F(CupsRun, FileSentWithLpRawArrivesByteForByte) {
    std::string expected = as_file({"in.txt"});
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    ASSERT_EQ(run_lp(SOCKET, {"-d", "printer", "-o", "raw", "-s", dir.path("reference.prn")}), 0);
    ASSERT_TRUE(server.wait_for_bytes("printer", expected.size()));
    EXPECT_EQ(server.received("printer"), expected);
}

// The queue cannot be had: the missing device's message, status 0, and a
// line on standard error naming the cause; "/T" finds the printer not ready.
struct RefusalCase {
    const char* name;
    std::vector<TestQueue> queues;  // empty: no server at all
    std::string cause;
};

class QueueRefused : public CupsRun, public testing::WithParamInterface<RefusalCase> {};

TEST_P(QueueRefused, InvalidOutputAndPrinterNotReady) {
    const RefusalCase& c = GetParam();
    std::unique_ptr<CupsServer> server;
    if (!c.queues.empty()) {
        server = std::make_unique<CupsServer>(FOLDER, c.queues);
    } else {
        std::filesystem::remove_all(FOLDER);
    }
    ProgramRun run = run_bandix({"in.txt"}, dir.root);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER + INVALID_PRN);
    EXPECT_EQ(run.err, c.cause + "\n");
    ProgramRun reset = run_bandix({"/T"}, dir.root);
    EXPECT_EQ(reset.status, 0);
    EXPECT_EQ(reset.out, BANNER + NOT_READY);
    EXPECT_EQ(reset.err, c.cause + "\n");
    if (server) {
        EXPECT_TRUE(server->jobs().empty());
        for (const TestQueue& queue : c.queues) {
            EXPECT_EQ(server->received(queue.name), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, QueueRefused,
    testing::Values(RefusalCase{"MissingQueue",
                                {{"other", QueueKind::normal}},
                                "bandix: The print server " + SOCKET + " has no queue printer."},
                    RefusalCase{"NotAcceptingJobs",
                                {{"printer", QueueKind::refusing}},
                                "bandix: The queue printer does not accept jobs."},
                    RefusalCase{
                        "NoServer", {}, "bandix: Cannot reach the print server " + SOCKET + "."}),
    case_name<RefusalCase>);

TEST_F(CupsRun, ServerThatNeverAnswersIsGivenUpWithinFifteenSeconds) {
    SilentSocket silent(SOCKET);
    auto start = std::chrono::steady_clock::now();
    ProgramRun run = run_bandix({"in.txt"}, dir.root);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, BANNER + INVALID_PRN);
    EXPECT_EQ(run.err, "bandix: No answer from the print server " + SOCKET + " in time.\n");
}

// A stopped queue takes the whole job and holds it: "finished.", nothing
// printed yet.
TEST_F(CupsRun, StoppedQueueHoldsTheJob) {
    CupsServer server(FOLDER, {{"printer", QueueKind::stopped}});
    ProgramRun run = run_bandix({"in.txt"}, dir.root);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, BANNER + "Printing. . . finished.");
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_PENDING});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].state, JOB_PENDING);
    EXPECT_EQ(server.received("printer"), "");
}

TEST_F(CupsRun, EscTypedAheadCancelsTheJob) {
    write_file(dir.path("in.txt"), numbered_lines(5000));
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    pty.type_ahead("\x1b");
    TerminalRun run(pty, {"in.txt"}, dir.root);
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console, TERMINAL_BANNER + "Printing. . . terminated.");
    // Once cancelled, the job is over: no more of it can reach the printer.
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_CANCELLED});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED);
    EXPECT_EQ(server.received("printer"), "");
}

// "/T" while the slow queue prints a run: the rest of it is cancelled, then
// the reset bytes arrive as a job of their own.
TEST_F(CupsRun, TerminateDuringTheSlowQueuesJob) {
    std::string expected = as_file({"in.txt"});
    CupsServer server(FOLDER, {{"printer", QueueKind::slow}});
    ProgramRun run = run_bandix({"in.txt"}, dir.root);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    ASSERT_TRUE(server.wait_for_bytes("printer", 512));
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_PROCESSING});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].state, JOB_PROCESSING);

    ProgramRun reset = run_bandix({"/T"}, dir.root);
    EXPECT_EQ(reset.status, 1);
    EXPECT_EQ(reset.out, BANNER + RESETTING);
    EXPECT_EQ(reset.err, "");
    ASSERT_TRUE(server.wait_for_bytes("printer", 512 + 3));
    jobs = server.wait_for_jobs({JOB_CANCELLED, JOB_COMPLETED});
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED);
    EXPECT_TRUE(server.wait_for_state(jobs[1].id, JOB_COMPLETED));
    EXPECT_EQ(server.received("printer"), expected.substr(0, 512) + RESET_BYTES);
}

// The server stops answering while the run sends its rows, and then dies.
TEST_F(CupsRun, ServerKilledWhileTheRunWaitsIsAnOutputError) {
    write_file(dir.path("in.txt"), numbered_lines(2000000));
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    PseudoTerminal pty;
    TerminalRun run(pty, {"in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    kill(server.pid, SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.finished()) << "the run did not wait for the server";
    server.kill_now();
    EXPECT_EQ(run.exit_status(), 0);
    EXPECT_EQ(run.console.rfind(TERMINAL_BANNER + "Printing. . . ", 0), 0U) << run.console;
    EXPECT_NE(run.console.find("Output error on PRN.\r\n"), std::string::npos) << run.console;
    EXPECT_EQ(server.received("printer"), "");
}

// A cancel from another client while the rows are still being sent ends the
// run within about a second, not when the whole document has gone.
TEST_F(CupsRun, CancelFromElsewhereIsNoticedWhileTheDocumentIsSent) {
    write_file(dir.path("in.txt"), numbered_lines(2000000));
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    PseudoTerminal pty;
    TerminalRun run(pty, {"in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_HELD});
    ASSERT_EQ(jobs.size(), 1U);
    ASSERT_TRUE(server.cancel_job(jobs[0].id));
    auto cancelled = Clock::now();
    EXPECT_EQ(run.wait(), 0);
    auto waited = Clock::now() - cancelled;
    EXPECT_LT(waited, std::chrono::milliseconds(1500));
    std::string id = "printer-" + std::to_string(jobs[0].id);
    EXPECT_EQ(run.console, TERMINAL_BANNER +
                               "Printing. . . Output error on PRN.\r\nbandix: The print server " +
                               SOCKET + " cancelled or aborted the job.\r\nbandix: Job " + id +
                               " was cancelled.\r\n")
        << run.console;
    EXPECT_EQ(server.received("printer"), "");
}

// What happens to a run in the middle of its job.
enum class MidJob {
    server_stalls,      // the server stops for longer than the deadline
    esc_typed,          // ESC while the server is stopped
    interrupted,        // SIGINT while the server is stopped
    terminated,         // SIGTERM
    hung_up,            // SIGHUP
    killed,             // SIGKILL, and then someone releases the job by hand
    cancelled_by_other  // the job cancelled from another client
};

struct MidJobCase {
    const char* name;
    MidJob what;
};

class InterruptedJob : public CupsRun, public testing::WithParamInterface<MidJobCase> {};

// However the job is cut short, nothing of it prints, "finished." is never
// said, and the run ends in time.
TEST_P(InterruptedJob, PrintsNothingAndNeverSaysFinished) {
    const MidJobCase& c = GetParam();
    write_file(dir.path("in.txt"), numbered_lines(2000000));
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, {"in.txt"}, dir.root);
    ASSERT_TRUE(run.wait_for_console("Printing. . . ")) << run.console;
    bool server_stopped = c.what == MidJob::server_stalls || c.what == MidJob::esc_typed ||
                          c.what == MidJob::interrupted;
    if (server_stopped) {
        server.freeze();
    } else {
        kill(run.pid, SIGSTOP);  // the run waits while the test acts
    }
    auto start = Clock::now();
    switch (c.what) {
        case MidJob::esc_typed:
            pty.type("\x1b");
            break;
        case MidJob::interrupted:
            kill(run.pid, SIGINT);
            break;
        case MidJob::terminated:
            kill(run.pid, SIGTERM);
            break;
        case MidJob::hung_up:
            kill(run.pid, SIGHUP);
            break;
        case MidJob::killed:
            kill(run.pid, SIGKILL);
            break;
        case MidJob::cancelled_by_other: {
            std::vector<JobOnServer> jobs = server.jobs();
            ASSERT_EQ(jobs.size(), 1U);
            ASSERT_TRUE(server.cancel_job(jobs[0].id));
            break;
        }
        case MidJob::server_stalls:
            break;
    }
    if (!server_stopped) {
        kill(run.pid, SIGCONT);
    }
    int status = run.wait();
    auto waited = Clock::now() - start;
    const std::string printing = TERMINAL_BANNER + "Printing. . . ";
    EXPECT_EQ(run.console.rfind(printing, 0), 0U) << run.console;
    EXPECT_EQ(run.console.find("finished."), std::string::npos) << run.console;
    switch (c.what) {
        case MidJob::esc_typed:
        case MidJob::interrupted:
            // An interrupt ends the program by SIGINT once the job is cancelled.
            EXPECT_EQ(status, c.what == MidJob::interrupted ? 100 + SIGINT : 0);
            EXPECT_EQ(run.console.rfind(printing + "terminated.", 0), 0U) << run.console;
            EXPECT_LT(waited, std::chrono::milliseconds(2500));
            break;
        case MidJob::terminated:
            EXPECT_EQ(status, 100 + SIGTERM);
            break;
        case MidJob::hung_up:
            EXPECT_EQ(status, 100 + SIGHUP);
            break;
        case MidJob::killed:
            EXPECT_EQ(status, 100 + SIGKILL);
            break;
        case MidJob::server_stalls:
            EXPECT_EQ(status, 0);
            EXPECT_NE(run.console.find("in time.\r\n"), std::string::npos) << run.console;
            EXPECT_NE(run.console.find("Output error on PRN.\r\n"), std::string::npos)
                << run.console;
            EXPECT_GE(waited, std::chrono::seconds(9));
            EXPECT_LT(waited, std::chrono::seconds(15));
            break;
        case MidJob::cancelled_by_other:
            EXPECT_EQ(status, 0);
            EXPECT_NE(run.console.find("Output error on PRN.\r\n"), std::string::npos)
                << run.console;
            break;
    }
    for (std::size_t at = run.console.find("bandix: "); at != std::string::npos;
         at = run.console.find("bandix: ", at + 1)) {
        EXPECT_EQ(run.console[at - 1], '\n') << "a cause line of its own:\n" << run.console;
    }
    server.thaw();
    if (c.what == MidJob::killed) {
        // What the killed run sent of its document must not print even so.
        std::vector<JobOnServer> jobs = server.jobs();
        ASSERT_EQ(jobs.size(), 1U);
        server.release_job(jobs[0].id);
    }
    // A job queued after the run's prints once the queue is free; had the
    // run's job been released, it would print before it.
    write_file(dir.path("after.txt"), "after\n");
    ASSERT_EQ(run_lp(SOCKET, {"-d", "printer", "-o", "raw", "-s", dir.path("after.txt")}), 0);
    std::vector<JobOnServer> jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_TRUE(server.wait_for_state(jobs[1].id, JOB_COMPLETED)) << server.log();
    // The run's job is gone, or held until it is released, which it never is:
    // not merely waiting for the rest of its document. A signal that ends the
    // run cancels it first.
    int state = server.jobs()[0].state;
    EXPECT_TRUE(state == JOB_HELD || state == JOB_CANCELLED || state == JOB_ABORTED ||
                (c.what == MidJob::killed && state == JOB_COMPLETED))
        << state;
    if (c.what == MidJob::terminated || c.what == MidJob::hung_up) {
        EXPECT_EQ(state, JOB_CANCELLED);
    }
    if (state == JOB_HELD && c.what != MidJob::killed) {
        EXPECT_EQ(server.job_text(jobs[0].id, "job-hold-until"), "indefinite");
    }
    EXPECT_EQ(server.received("printer"), "after\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, InterruptedJob,
    testing::Values(MidJobCase{"ServerStallsPastTheDeadline", MidJob::server_stalls},
                    MidJobCase{"EscWithTheServerStopped", MidJob::esc_typed},
                    MidJobCase{"SigintWithTheServerStopped", MidJob::interrupted},
                    MidJobCase{"Sigterm", MidJob::terminated},
                    MidJobCase{"Sighup", MidJob::hung_up},
                    MidJobCase{"SigkillAndReleasedByHand", MidJob::killed},
                    MidJobCase{"CancelledByAnotherClient", MidJob::cancelled_by_other}),
    case_name<MidJobCase>);

// A run killed in the middle of its document leaves nothing that prints,
// even once the job is released by hand. Its connection is cut where it
// hurts most: just after the header of a chunk, where a body sent in chunks
// seems to the server to have ended, and what came before to be the whole
// document.
TEST_F(CupsRun, KilledRunLeavesNoDocumentToRelease) {
    write_file(dir.path("in.txt"), numbered_lines(2000000));
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    CuttingRelay relay(FOLDER + "/relay.sock", SOCKET);
    setenv("BANDIX_PRINTER", ("cups:printer@" + relay.path).c_str(), 1);
    PseudoTerminal pty;
    TerminalRun run(pty, {"in.txt"}, dir.root);
    ASSERT_TRUE(relay.wait_for_cut()) << run.console;
    kill(run.pid, SIGKILL);
    EXPECT_EQ(run.wait(), 100 + SIGKILL);
    relay.stop();
    std::vector<JobOnServer> jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1U);
    ASSERT_TRUE(server.release_job(jobs[0].id));
    // A job queued after it prints once the queue is free: a document kept
    // of the run would print before it.
    write_file(dir.path("after.txt"), "after\n");
    ASSERT_EQ(run_lp(SOCKET, {"-d", "printer", "-o", "raw", "-s", dir.path("after.txt")}), 0);
    jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_TRUE(server.wait_for_state(jobs[1].id, JOB_COMPLETED)) << server.log();
    std::string received = server.received("printer");
    EXPECT_TRUE(received == "after\n")
        << received.size() << " bytes printed, beginning " << received.substr(0, 100);
}

struct EndingSignalCase {
    const char* name;
    int signal_number;
};

class EndingSignal : public CupsRun, public testing::WithParamInterface<EndingSignalCase> {};

struct StopCase {
    const char* name;
    FakeAnswer answer;  // the server never answers the release, or the state read after it
    bool interrupt;     // SIGINT, else ESC
    bool released;      // the release went through: the job is the server's
};

class StopWhileReleased : public CupsRun, public testing::WithParamInterface<StopCase> {};

// An abort key ends the run within the stop's two seconds while the job is
// released too: a job still held is cancelled, a released one left to print.
TEST_P(StopWhileReleased, EndsInTimeAsTerminated) {
    const StopCase& c = GetParam();
    FakeServer server(SOCKET, c.answer);
    setenv("BANDIX_PRINTER", ("cups:printer@" + SOCKET).c_str(), 1);
    PseudoTerminal pty;
    pty.set_mode(no_echo);
    TerminalRun run(pty, {"in.txt"}, dir.root);
    ASSERT_TRUE(server.wait_for(c.released ? IPP_OP_GET_JOB_ATTRIBUTES : IPP_OP_RELEASE_JOB));
    auto start = Clock::now();
    if (c.interrupt) {
        kill(run.pid, SIGINT);
    } else {
        pty.type("\x1b");
    }
    int status = run.wait();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(status, c.interrupt ? 100 + SIGINT : 0);
    EXPECT_EQ(run.console.rfind(TERMINAL_BANNER + "Printing. . . terminated.", 0), 0U)
        << run.console;
    EXPECT_EQ(server.got(IPP_OP_CANCEL_JOB), !c.released);
    EXPECT_EQ(run.console.find("was released") != std::string::npos, c.released) << run.console;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StopWhileReleased,
    testing::Values(StopCase{"EscDuringTheRelease", FakeAnswer::release_silent, false, false},
                    StopCase{"SigintDuringTheRelease", FakeAnswer::release_silent, true, false},
                    StopCase{"EscAfterTheRelease", FakeAnswer::state_silent, false, true},
                    StopCase{"SigintAfterTheRelease", FakeAnswer::state_silent, true, true}),
    case_name<StopCase>);

// Without a terminal too, a signal that ends the run in the middle of its
// document cancels the job first: no part of it can ever print, even if
// someone releases it.
TEST_P(EndingSignal, CancelsTheJobBeforeTheRunEnds) {
    const EndingSignalCase& c = GetParam();
    write_file(dir.path("in.txt"), numbered_lines(2000000));
    CupsServer server(FOLDER, {{"printer", QueueKind::normal}});
    StartedRun run = start_bandix({"in.txt"}, dir.root);
    // The run sends the document once its job is created and held.
    ASSERT_TRUE(server.wait_for_log("Send-Document")) << server.log();
    kill(run.pid, c.signal_number);
    ProgramRun ended = finish_run(run);
    EXPECT_EQ(ended.signal, c.signal_number);
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_CANCELLED});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED) << server.log();
    EXPECT_EQ(server.received("printer"), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         testing::Values(EndingSignalCase{"Sigterm", SIGTERM},
                                         EndingSignalCase{"Sighup", SIGHUP},
                                         EndingSignalCase{"Sigusr1", SIGUSR1},
                                         EndingSignalCase{"Sigalrm", SIGALRM}),
                         case_name<EndingSignalCase>);

// In a network and mount namespace of the calling process's own: only the
// loopback, up; name servers at 127.0.0.1 to .3 (resolv, bound over
// /etc/resolv.conf) that take every query on a socket left open across exec
// and never answer. False when the namespaces cannot be had.
bool silence_name_servers(const std::string& resolv) {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::string("lo").copy(loopback.ifr_name, 2);
    bool up = ioctl(control, SIOCGIFFLAGS, &loopback) == 0;
    loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
    up = up && ioctl(control, SIOCSIFFLAGS, &loopback) == 0;
    close(control);
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(53);
    return up && silent >= 0 &&
           bind(silent, reinterpret_cast<const sockaddr*>(&any), sizeof any) == 0;
}

// The server's name is looked up within the deadline, however long the name
// servers take: the run is refused in time, saying why.
TEST_F(CupsRun, ServerNameLookupEndsInTime) {
    write_file(dir.path("resolv.conf"),
               "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\n");
    pid_t probe = fork();
    if (probe == 0) {
        _exit(silence_name_servers(dir.path("resolv.conf")) ? 0 : 1);
    }
    int probed = -1;
    waitpid(probe, &probed, 0);
    if (!WIFEXITED(probed) || WEXITSTATUS(probed) != 0) {
        GTEST_SKIP() << "no network namespace of its own for the run (needs CAP_SYS_ADMIN)";
    }
    setenv("BANDIX_PRINTER", "cups:printer@printhost.example", 1);
    PseudoTerminal pty;
    std::string resolv = dir.path("resolv.conf");
    auto start = Clock::now();
    TerminalRun run(pty, {"in.txt"}, dir.root, Place::foreground, -1, [resolv] {
        if (!silence_name_servers(resolv)) {
            _exit(126);
        }
    });
    EXPECT_EQ(run.exit_status(), 0);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(13));
    EXPECT_EQ(run.console, TERMINAL_BANNER +
                               "Invalid output file PRN. BANDIX/? for help.\r\n"
                               "bandix: Cannot find the print server "
                               "printhost.example: no answer from the name "
                               "servers in time.\r\n");
}

}  // namespace

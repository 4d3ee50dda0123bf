// The printer that the environment's BANDIX_PRINTER chooses for a run, for
// "PRN", "/F prn" and "/T" alike: a device's path (the build's stand-in
// printer, another stand-in, a missing one), a queue on the tests' private
// cupsd in each form of "cups:" (refused, with its cause, by a build without
// queue support), the empty value, which leaves the build's setting,
// nonsense, and a path that names standard output's own file; and a device
// and a queue on a machine without libcups, where a build with queue support
// still prints to devices and refuses queues.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "pseudo_terminal.h"
#include "test_support.h"

#ifdef BANDIX_TEST_QUEUE
#include "cups_server.h"
#endif

namespace {

using ::PrintTo;

const std::string BUILD_PRINTER = BANDIX_TEST_PRINTER;
const std::string INVALID_LOWER_PRN = "Invalid output file prn. BANDIX/? for help.";

// Where the run's bytes go.
enum class Target {
    build_device,  // the build's stand-in printer
    other_device,  // OTHER, a stand-in printer the setting names
    refused,       // nowhere: PRN is refused, or /T finds no printer
    queue,         // the private cupsd's queue "printer"
};

// The setting, with "@OTHER@" and "@MISSING@" for paths in the test's folder
// and "@SOCKET@" for the private cupsd's socket.
struct SettingCase {
    const char* name;
    bool is_set;  // false: BANDIX_PRINTER is not in the run's environment
    std::string setting;
    std::vector<std::string> args;
    Target target;
    std::string refusal_out;       // for Target::refused: the console after the banner
    std::string cause;             // for Target::refused: after "bandix: "
    std::string cups_server;       // CUPS_SERVER for the run, or empty
    bool without_libcups = false;  // the run's machine has no libcups (tests/shim.cpp)
};

const std::vector<std::string> RUN = {"in.txt"};
const std::vector<std::string> NAMED = {"/f", "prn", "in.txt"};
const std::vector<std::string> TERMINATE = {"/T"};
const std::string NO_SUCH = ": No such file or directory";
const std::string NO_LIBCUPS =
    ": cannot load the CUPS library: libcups.so.2: cannot open shared object file: No such "
    "file or directory";

const SettingCase CASES[] = {
    {"UnsetRun", false, "", RUN, Target::build_device, "", "", ""},
    {"UnsetTerminate", false, "", TERMINATE, Target::build_device, "", "", ""},
    {"EmptyRun", true, "", RUN, Target::build_device, "", "", ""},
    {"EmptyNamed", true, "", NAMED, Target::build_device, "", "", ""},
    {"EmptyTerminate", true, "", TERMINATE, Target::build_device, "", "", ""},
    {"DeviceRun", true, "@OTHER@", RUN, Target::other_device, "", "", ""},
    {"DeviceNamed", true, "@OTHER@", NAMED, Target::other_device, "", "", ""},
    {"DeviceTerminate", true, "@OTHER@", TERMINATE, Target::other_device, "", "", ""},
    {"MissingDeviceRun", true, "@MISSING@", RUN, Target::refused, INVALID_PRN,
     "@MISSING@" + NO_SUCH, ""},
    {"MissingDeviceNamed", true, "@MISSING@", NAMED, Target::refused, INVALID_LOWER_PRN,
     "@MISSING@" + NO_SUCH, ""},
    {"MissingDeviceTerminate", true, "@MISSING@", TERMINATE, Target::refused, NOT_READY,
     "@MISSING@" + NO_SUCH, ""},
    // A relative path, looked for in the run's folder.
    {"NonsenseRun", true, "no such printer", RUN, Target::refused, INVALID_PRN,
     "no such printer" + NO_SUCH, ""},
    {"NonsenseTerminate", true, "no such printer", TERMINATE, Target::refused, NOT_READY,
     "no such printer" + NO_SUCH, ""},
    {"QueueRun", true, "cups:printer@@SOCKET@", RUN, Target::queue, "", "", ""},
    {"QueueNamed", true, "cups:printer@@SOCKET@", NAMED, Target::queue, "", "", ""},
    {"QueueTerminate", true, "cups:printer@@SOCKET@", TERMINATE, Target::queue, "", "", ""},
    // The server's default queue, and the default server of the environment.
    {"ServerDefaultQueueRun", true, "cups:@@SOCKET@", RUN, Target::queue, "", "", ""},
    {"QueueOnTheDefaultServerRun", true, "cups:printer", RUN, Target::queue, "", "", "@SOCKET@"},
    {"DefaultQueueOnTheDefaultServerRun", true, "cups:", RUN, Target::queue, "", "", "@SOCKET@"},
    {"MissingQueueRun", true, "cups:nosuch@@SOCKET@", RUN, Target::refused, INVALID_PRN, "", ""},
    // libcups is loaded only for a queue, so a machine without it runs the rest.
    {"DeviceRunWithoutLibcups", true, "@OTHER@", RUN, Target::other_device, "", "", "", true},
    {"DeviceTerminateWithoutLibcups", true, "@OTHER@", TERMINATE, Target::other_device, "", "", "",
     true},
    {"QueueRunWithoutLibcups", true, "cups:printer@@SOCKET@", RUN, Target::refused, INVALID_PRN,
     "cups:printer@@SOCKET@" + NO_LIBCUPS, "", true},
    {"QueueTerminateWithoutLibcups", true, "cups:printer@@SOCKET@", TERMINATE, Target::refused,
     NOT_READY, "cups:printer@@SOCKET@" + NO_LIBCUPS, "", true},
};

bool names_a_queue(const SettingCase& c) {
    return c.setting.rfind("cups:", 0) == 0;
}

class PrinterSetting : public testing::TestWithParam<SettingCase> {
protected:
    void SetUp() override {
        unsetenv("BANDIX_PRINTER");
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        unlink(BUILD_PRINTER.c_str());  // left over by an interrupted run
        write_file(dir.path("in.txt"), TWO_STRIPS);
    }
    void TearDown() override { EXPECT_FALSE(path_taken(BUILD_PRINTER)); }

    std::string filled(const std::string& text) const {
        std::string with_paths = replaced(replaced(text, "@OTHER@", dir.path("other-printer")),
                                          "@MISSING@", dir.path("missing-printer"));
        return replaced(with_paths, "@SOCKET@", socket);
    }

    TempDir dir;
    std::string socket = "/nonexistent/cups.sock";
};

TEST_P(PrinterSetting, ReachesThePrinterItNames) {
    const SettingCase& c = GetParam();
    Target target = c.target;
    std::string refusal_out = c.refusal_out;
    std::string cause = c.cause;
#ifdef BANDIX_TEST_QUEUE
    std::unique_ptr<CupsServer> server;
    if (names_a_queue(c)) {
        server =
            std::make_unique<CupsServer>(socket_folder(BANDIX_TEST_QUEUE),
                                         std::vector<TestQueue>{{"printer", QueueKind::normal}});
        socket = server->socket();
    }
#else
    // Without queue support every queue is refused, with its cause.
    if (names_a_queue(c)) {
        target = Target::refused;
        bool terminate = c.args == TERMINATE;
        refusal_out = terminate ? NOT_READY : c.args == NAMED ? INVALID_LOWER_PRN : INVALID_PRN;
        cause = c.setting + ": this bandix was built without CUPS queue support";
    }
#endif
    RunOptions options;
    if (c.without_libcups) {
        options.environment = no_libcups();
    }
    if (c.is_set) {
        options.environment.push_back("BANDIX_PRINTER=" + filled(c.setting));
    }
    if (!c.cups_server.empty()) {
        options.environment.push_back("CUPS_SERVER=" + filled(c.cups_server));
    }
    bool terminate = c.args == TERMINATE;
    std::string sent = terminate ? RESET_BYTES : TWO_STRIPS_PRINTED;
    std::string done = terminate ? RESETTING : FINISHED;
    int done_status = 1;

    ProgramRun run;
    switch (target) {
        case Target::build_device: {
            PtyPrinter printer(BUILD_PRINTER);
            run = run_bandix(c.args, dir.root, options);
            EXPECT_EQ(printer.received(), sent);
            break;
        }
        case Target::other_device: {
            PtyPrinter printer(dir.path("other-printer"));
            run = run_bandix(c.args, dir.root, options);
            EXPECT_EQ(printer.received(), sent);
            EXPECT_FALSE(path_taken(BUILD_PRINTER));
            break;
        }
        case Target::refused:
            run = run_bandix(c.args, dir.root, options);
            done = refusal_out;
            done_status = 0;
            EXPECT_FALSE(path_taken(dir.path("missing-printer")));
            EXPECT_FALSE(path_taken(dir.path("no such printer")));
            break;
        case Target::queue:
            run = run_bandix(c.args, dir.root, options);
#ifdef BANDIX_TEST_QUEUE
            EXPECT_TRUE(server->wait_for_bytes("printer", sent.size())) << server->log();
            EXPECT_EQ(server->received("printer"), sent);
#endif
            break;
    }
    EXPECT_EQ(run.status, done_status);
    EXPECT_EQ(run.out, BANNER + done);
    if (target == Target::queue && !terminate) {
#ifdef BANDIX_TEST_QUEUE
        // The job's request id, as lp gives it.
        std::vector<JobOnServer> jobs = server->jobs();
        ASSERT_EQ(jobs.size(), 1U);
        EXPECT_EQ(run.err, "bandix: request id is printer-" + std::to_string(jobs[0].id) + "\n");
#endif
    } else if (target != Target::refused) {
        EXPECT_EQ(run.err, "");
    } else if (!cause.empty()) {
        EXPECT_EQ(run.err, "bandix: " + filled(cause) + "\n");
    } else {
        // The queue's server tells why, in words of its own.
        EXPECT_NE(run.err.find("nosuch"), std::string::npos) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PrinterSetting, testing::ValuesIn(CASES), case_name<SettingCase>);

// A printer setting that names the file standard output goes to, by any
// name: the strips (or the reset of /T) go there where standard output
// stands, and the console goes to standard error, as for /F naming it.
enum class StandardOutput {
    pipe,      // the tests' pipe, read into ProgramRun::out
    file,      // > out.prn
    appended,  // >> out.prn, which holds an earlier run's output
};

struct StandardOutputCase {
    const char* name;
    std::string setting;  // "@OUT@" stands for the path of out.prn
    std::vector<std::string> args;
    StandardOutput standard_output;
};

const std::string OLD_OUTPUT = "old output\n";

const StandardOutputCase STANDARD_OUTPUT_CASES[] = {
    {"DevStdoutPipeRun", "/dev/stdout", RUN, StandardOutput::pipe},
    {"DevFd1PipeNamed", "/dev/fd/1", NAMED, StandardOutput::pipe},
    {"DevStdoutPipeTerminate", "/dev/stdout", TERMINATE, StandardOutput::pipe},
    {"DevStdoutFileRun", "/dev/stdout", RUN, StandardOutput::file},
    {"TheFilesOwnPathRun", "@OUT@", RUN, StandardOutput::file},
    {"TheFilesOwnPathTerminate", "@OUT@", TERMINATE, StandardOutput::file},
    {"DevStdoutAppendedRun", "/dev/stdout", RUN, StandardOutput::appended},
};

class PrinterOnStandardOutput : public testing::TestWithParam<StandardOutputCase> {
protected:
    void SetUp() override {
        unsetenv("BANDIX_PRINTER");
        unlink(BUILD_PRINTER.c_str());  // left over by an interrupted run
        write_file(dir.path("in.txt"), TWO_STRIPS);
    }
    void TearDown() override { EXPECT_FALSE(path_taken(BUILD_PRINTER)); }

    TempDir dir;
};

TEST_P(PrinterOnStandardOutput, GetsThePrintDataAloneTheConsoleGoesToStandardError) {
    const StandardOutputCase& c = GetParam();
    std::string out_path = dir.path("out.prn");
    RunOptions options;
    options.environment.push_back("BANDIX_PRINTER=" + replaced(c.setting, "@OUT@", out_path));
    int out_file = -1;
    if (c.standard_output != StandardOutput::pipe) {
        bool appended = c.standard_output == StandardOutput::appended;
        if (appended) {
            write_file(out_path, OLD_OUTPUT);
        }
        out_file = open(out_path.c_str(),
                        O_WRONLY | O_CREAT | O_CLOEXEC | (appended ? O_APPEND : O_TRUNC), 0666);
        ASSERT_GE(out_file, 0);
        options.streams = Streams::to_file;
        options.output_fd = out_file;
    }
    ProgramRun run = run_bandix(c.args, dir.root, options);
    if (out_file >= 0) {
        close(out_file);
    }
    bool terminate = c.args == TERMINATE;
    std::string sent = terminate ? RESET_BYTES : TWO_STRIPS_PRINTED;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, BANNER + (terminate ? RESETTING : FINISHED));
    switch (c.standard_output) {
        case StandardOutput::pipe:
            EXPECT_EQ(run.out, sent);
            break;
        case StandardOutput::file:
            EXPECT_EQ(read_file(out_path), sent);
            break;
        case StandardOutput::appended:
            EXPECT_EQ(read_file(out_path), OLD_OUTPUT + sent);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PrinterOnStandardOutput, testing::ValuesIn(STANDARD_OUTPUT_CASES),
                         case_name<StandardOutputCase>);

}  // namespace

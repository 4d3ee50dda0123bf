// The printer as a CUPS queue, driven through the printer interface against
// a private print server started for each test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

#include <cups/cups.h>

#include "cups_server.h"
#include "platform/console.h"
#include "platform/printer.h"
#include "pseudo_terminal.h"
#include "test_support.h"

namespace {

using ::PrintTo;

const std::string FOLDER = socket_folder(BANDIX_TEST_PRINTER);

const std::vector<TestQueue> ALL_QUEUES = {
    {"printer", QueueKind::normal},    {"other", QueueKind::normal},
    {"slow", QueueKind::slow},         {"failing", QueueKind::failing},
    {"refusing", QueueKind::refusing}, {"stopped", QueueKind::stopped},
    {"lp", QueueKind::normal}};

// Bytes that span several blocks and hold every byte value.
std::string job_bytes() {
    std::string bytes;
    for (int i = 0; i < 1300; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
    }
    return bytes;
}

bool send_in_blocks(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += 512) {
        if (!write_printer(bytes.data() + at, std::min<std::size_t>(512, bytes.size() - at))) {
            return false;
        }
    }
    return true;
}

// Begins a document as long as bytes and hands them over in blocks, as a
// run's output does.
bool send_document(const std::string& bytes) {
    return begin_printer_document(bytes.size()) && send_in_blocks(bytes);
}

// The lines on standard error since CaptureStderr: the console holds them
// until it is flushed, as the end of a run does.
std::string causes_written() {
    flush_console();
    return testing::internal::GetCapturedStderr();
}

const unsigned char* reset_bytes() {
    return reinterpret_cast<const unsigned char*>(RESET_BYTES.data());
}

// Opens a job on setting, sends bytes in blocks and closes it: true when
// every step succeeded.
bool print_job(const std::string& setting, const char* title, const std::string& bytes) {
    bool opened = open_printer(setting.c_str(), title, StripShape{});
    bool sent = opened && send_document(bytes);
    return close_printer() && sent;
}

// Only the settings and files of the test count: no default from the
// environment or this machine's lpoptions.
class CupsPrinter : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        setenv("HOME", home.root.c_str(), 1);
        setenv("CUPS_SERVERROOT", home.root.c_str(), 1);
    }

    TempDir home;
};

TEST_F(CupsPrinter, WholeJobArrivesUnchangedAndCompletes) {
    CupsServer server(FOLDER, ALL_QUEUES);
    std::string bytes = job_bytes();
    ASSERT_TRUE(print_job(server.setting("printer"), "in.txt", bytes));
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_COMPLETED});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].name, "bandix: in.txt");
    EXPECT_EQ(jobs[0].user, cupsUser());
    EXPECT_TRUE(server.wait_for_state(jobs[0].id, JOB_COMPLETED)) << server.log();
    EXPECT_EQ(server.received("printer"), bytes);
}

// cupsd puts a finished job's attributes out of memory soon after its end,
// unless a client has asked for the job since: the job list still names it
// and its user.
TEST_F(CupsPrinter, JobListNamesAJobTheServerHasPutAway) {
    CupsServer server(FOLDER, ALL_QUEUES);
    ASSERT_TRUE(print_job(server.setting("stopped"), "in.txt", "abc"));
    // Started once the run is over, the job ends with no client asking.
    ASSERT_TRUE(server.resume("stopped"));
    ASSERT_TRUE(server.wait_for_log("[Job 1] Unloading...")) << server.log();
    std::vector<JobOnServer> jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].name, "bandix: in.txt");
    EXPECT_EQ(jobs[0].user, cupsUser());
    EXPECT_EQ(jobs[0].state, JOB_COMPLETED);
}

// What "finished." rests on: the server holds the whole job, whatever then
// becomes of it.
struct HeldCase {
    const char* name;
    const char* queue;
    int final_state;
    bool printed;  // the backend got the bytes
};

class JobHeld : public CupsPrinter, public testing::WithParamInterface<HeldCase> {};

TEST_P(JobHeld, ClosesAsHeldAndEndsInItsState) {
    const HeldCase& c = GetParam();
    CupsServer server(FOLDER, ALL_QUEUES);
    std::string bytes = job_bytes();
    ASSERT_TRUE(print_job(server.setting(c.queue), "in.txt", bytes));
    server.let_fail(c.queue);
    std::vector<JobOnServer> jobs = server.wait_for_jobs({c.final_state});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_TRUE(server.wait_for_state(jobs[0].id, c.final_state)) << server.log();
    EXPECT_EQ(server.received(c.queue), c.printed ? bytes : "");
}

INSTANTIATE_TEST_SUITE_P(Queues, JobHeld,
                         testing::Values(HeldCase{"Stopped", "stopped", JOB_PENDING, false},
                                         HeldCase{"FailingBackend", "failing", JOB_ABORTED, true}),
                         case_name<HeldCase>);

TEST_F(CupsPrinter, CancelledJobPrintsNothing) {
    CupsServer server(FOLDER, ALL_QUEUES);
    ASSERT_TRUE(open_printer(server.setting("printer").c_str(), "in.txt", StripShape{}));
    EXPECT_TRUE(send_document(job_bytes()));
    EXPECT_TRUE(cancel_printer(0));
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_CANCELLED});
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED);
    EXPECT_EQ(server.received("printer"), "");
    EXPECT_TRUE(close_printer()) << "nothing left to close";
}

// A document that comes out other than its measured length is never taken
// for whole: the bytes past the length are never sent, and a document that
// falls short is left for the server to drop.
TEST_F(CupsPrinter, DocumentNotOfItsLengthPrintsNothing) {
    CupsServer server(FOLDER, ALL_QUEUES);
    struct Mismatch {
        std::size_t length;
        bool writes;
        const char* cause;
    };
    for (const Mismatch& c : {Mismatch{job_bytes().size() - 1, false, "longer"},
                              Mismatch{job_bytes().size() + 1, true, "shorter"}}) {
        ASSERT_TRUE(open_printer(server.setting("printer").c_str(), "in.txt", StripShape{}));
        ASSERT_TRUE(begin_printer_document(c.length));
        testing::internal::CaptureStderr();
        // Handed over whole, so that the block's end meets the length.
        EXPECT_TRUE(write_printer(job_bytes().data(), job_bytes().size()));
        EXPECT_FALSE(close_printer());
        std::string err = causes_written();
        EXPECT_NE(err.find(std::string("came out ") + c.cause + " than measured."),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("was cancelled."), std::string::npos) << err;
        EXPECT_EQ(server.received("printer"), "");
    }
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_CANCELLED, JOB_CANCELLED});
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED);
    EXPECT_EQ(jobs[1].state, JOB_CANCELLED);
}

// The server gone in the middle of the job: the job cannot be whole.
TEST_F(CupsPrinter, ServerKilledDuringTheJobFailsTheClose) {
    CupsServer server(FOLDER, ALL_QUEUES);
    ASSERT_TRUE(open_printer(server.setting("printer").c_str(), "in.txt", StripShape{}));
    ASSERT_TRUE(begin_printer_document(2 * job_bytes().size()));
    EXPECT_TRUE(send_in_blocks(job_bytes()));
    server.kill_now();
    send_in_blocks(job_bytes());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(close_printer());
    causes_written();
    EXPECT_EQ(server.received("printer"), "");
}

// Refusals when the job is opened: false, no job, and one line on standard
// error that names the cause.
struct RefusalCase {
    const char* name;
    std::vector<TestQueue> queues;  // empty: no server at all
    const char* queue;
    std::string cause;  // "{server}" stands for the socket
};

class Refused : public CupsPrinter, public testing::WithParamInterface<RefusalCase> {};

// Names one byte over what IPP allows.
const std::string LONG_QUEUE(256, 'q');
const std::string LONG_INSTANCE = "printer/" + std::string(256, 'i');

TEST_P(Refused, NoJobAndTheCauseNamed) {
    const RefusalCase& c = GetParam();
    std::string setting = "cups:" + std::string(c.queue) + "@" + FOLDER + "/cups.sock";
    std::unique_ptr<CupsServer> server;
    if (!c.queues.empty()) {
        server = std::make_unique<CupsServer>(FOLDER, c.queues);
    } else {
        std::filesystem::remove_all(FOLDER);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_printer(setting.c_str(), "in.txt", StripShape{}));
    std::string err = causes_written();
    EXPECT_EQ(err, replaced(c.cause, "{server}", FOLDER + "/cups.sock") + "\n");
    if (server) {
        EXPECT_TRUE(server->jobs().empty());
    }
    EXPECT_FALSE(write_printer("x", 1));
    EXPECT_TRUE(close_printer());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, Refused,
    testing::Values(
        RefusalCase{"MissingQueue",
                    {{"other", QueueKind::normal}},
                    "printer",
                    "bandix: The print server {server} has no queue printer."},
        RefusalCase{"NotAccepting",
                    {{"printer", QueueKind::refusing}},
                    "printer",
                    "bandix: The queue printer does not accept jobs."},
        RefusalCase{"NoServer", {}, "printer", "bandix: Cannot reach the print server {server}."},
        RefusalCase{"QueueNameTooLong",
                    {{"printer", QueueKind::normal}},
                    LONG_QUEUE.c_str(),
                    "bandix: The setting cups:" + LONG_QUEUE +
                        "@{server} names no queue of 1 to 255 bytes, or an instance over 255."},
        RefusalCase{"InstanceTooLong",
                    {{"printer", QueueKind::normal}},
                    LONG_INSTANCE.c_str(),
                    "bandix: The setting cups:" + LONG_INSTANCE +
                        "@{server} names no queue of 1 to 255 bytes, or an instance over 255."}),
    case_name<RefusalCase>);

// A redirect is a refusal, however the server answers: libcups would send
// the request again for as long as the server answers so.
TEST_F(CupsPrinter, RedirectedJobListFailsTheReset) {
    FakeServer server(FOLDER + "/cups.sock", FakeAnswer::redirects_jobs);
    auto start = Clock::now();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(reset_printer_with(("cups:printer@" + server.path).c_str(), reset_bytes(),
                                    RESET_BYTES.size()));
    EXPECT_EQ(causes_written(),
              "bandix: The print server " + server.path + " refused: Moved Permanently.\n");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(server.got(IPP_OP_CANCEL_JOB));
}

TEST_F(CupsPrinter, RedirectedDefaultLookupIsRefused) {
    FakeServer server(FOLDER + "/cups.sock", FakeAnswer::redirects_default);
    auto start = Clock::now();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_printer(("cups:@" + server.path).c_str(), "in.txt", StripShape{}));
    EXPECT_EQ(causes_written(), "bandix: The print server " + server.path + " refused: Found.\n");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(server.got(IPP_OP_CREATE_JOB));
}

TEST_F(CupsPrinter, ServerThatNeverAnswersIsGivenUpInTime) {
    SilentSocket silent(FOLDER + "/cups.sock");
    std::string setting = "cups:printer@" + silent.path;
    auto start = Clock::now();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_printer(setting.c_str(), "in.txt", StripShape{}));
    std::string err = causes_written();
    auto waited = Clock::now() - start;
    EXPECT_EQ(err, "bandix: No answer from the print server " + silent.path + " in time.\n");
    EXPECT_GE(waited, std::chrono::seconds(9));
    EXPECT_LT(waited, std::chrono::seconds(15));
}

// Fake servers that fail a job in ways cupsd seldom does, or answer its
// release strangely: the job is refused, fails, or is the server's once its
// release is known, with one cause per line, within the deadline of each wait.
// A job that may have been released is never cancelled: it may be printing.
struct FakeCase {
    const char* name;
    FakeAnswer answer;
    bool opens;       // the job is created and its document started
    bool sends;       // every block of the document goes through
    bool finishes;    // closing it says the job is on its way to print
    bool cancels;     // a Cancel-Job reached the server
    std::string err;  // "{server}" stands for the socket
    int least_seconds;
    int most_seconds;
};

class FakeServerJob : public CupsPrinter, public testing::WithParamInterface<FakeCase> {};

TEST_P(FakeServerJob, NeverTakenForPrinted) {
    const FakeCase& c = GetParam();
    FakeServer server(FOLDER + "/cups.sock", c.answer);
    std::string setting = "cups:printer@" + server.path;
    auto start = Clock::now();
    testing::internal::CaptureStderr();
    bool opened = open_printer(setting.c_str(), "in.txt", StripShape{});
    bool sent = opened && send_document(std::string(2000000, 'x'));
    bool closed = close_printer();
    std::string err = causes_written();
    auto waited = Clock::now() - start;
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(sent, c.sends);
    EXPECT_EQ(closed, c.finishes);
    EXPECT_EQ(server.got(IPP_OP_CANCEL_JOB), c.cancels);
    EXPECT_EQ(err, replaced(c.err, "{server}", server.path));
    EXPECT_GE(waited, std::chrono::seconds(c.least_seconds));
    EXPECT_LT(waited, std::chrono::seconds(c.most_seconds));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, FakeServerJob,
    testing::Values(
        FakeCase{"ClosesAfterTheDocument", FakeAnswer::closes_after_document, true, true, false,
                 true,
                 "bandix: The print server {server} closed the connection without an answer.\n"
                 "bandix: Job printer-7 was cancelled.\n",
                 0, 5},
        FakeCase{
            "NeverAnswersTheDocument", FakeAnswer::silent_after_document, true, true, false, false,
            "bandix: No answer from the print server {server} in time.\n"
            "bandix: Job printer-7 stays held on the print server {server} and does not print.\n",
            9, 15},
        FakeCase{"CancelsTheJobWhileItIsSent", FakeAnswer::cancels_job, true, true, false, true,
                 "bandix: The print server {server} cancelled or aborted the job.\n"
                 "bandix: Job printer-7 was cancelled.\n",
                 0, 5},
        FakeCase{
            "StallsAfterClosingTheConnection", FakeAnswer::closes_then_stalls, true, false, false,
            false,
            "bandix: The print server {server} took no more of the job in time.\n"
            "bandix: Job printer-7 stays held on the print server {server} and does not print.\n",
            9, 16},
        FakeCase{"TricklesItsAnswer", FakeAnswer::trickles, false, false, true, false,
                 "bandix: No answer from the print server {server} in time.\n", 9, 15},
        FakeCase{"FloodsItsAnswer", FakeAnswer::floods, false, false, true, false,
                 "bandix: No answer from the print server {server} in time.\n", 9, 15},
        FakeCase{"RefusesWithEscapeSequences", FakeAnswer::hostile_refusal, false, false, true,
                 false,
                 "bandix: The print server {server} refused: \x1b]0;PWNED\a\x1b[2J\xc2\x9b"
                 "1m.\n",
                 0, 5},
        FakeCase{"RequestTooLarge", FakeAnswer::too_large, false, false, true, false,
                 "bandix: The print server {server} refused: Request Entity Too Large.\n", 0, 5},
        FakeCase{"ReleaseUnansweredAndTheJobHeld", FakeAnswer::release_lost_job_held, true, true,
                 false, true,
                 "bandix: The print server {server} did not confirm the release of the job.\n"
                 "bandix: Job printer-7 was cancelled.\n",
                 0, 5},
        FakeCase{"ReleaseUnansweredAndTheJobPending", FakeAnswer::release_lost_job_pending, true,
                 true, true, false, "bandix: request id is printer-7\n", 0, 5},
        FakeCase{
            "ReleaseAndStateUnanswered", FakeAnswer::release_lost_state_lost, true, true, false,
            false,
            "bandix: The print server {server} did not tell whether job printer-7 was released.\n",
            0, 5},
        FakeCase{"ReleaseNeverAnsweredAndTheJobHeld", FakeAnswer::release_silent, true, true, false,
                 true,
                 "bandix: The print server {server} did not confirm the release of the job.\n"
                 "bandix: Job printer-7 was cancelled.\n",
                 9, 15},
        FakeCase{"StateUnansweredAfterTheRelease", FakeAnswer::state_lost, true, true, true, false,
                 "bandix: request id is printer-7\n", 0, 5},
        FakeCase{"StateNeverAnsweredAfterTheRelease", FakeAnswer::state_silent, true, true, true,
                 false, "bandix: request id is printer-7\n", 9, 15},
        FakeCase{"AbortedAfterTheRelease", FakeAnswer::aborted_after_release, true, true, true,
                 false,
                 "bandix: The print server {server} cancelled or aborted the job.\n"
                 "bandix: request id is printer-7\n",
                 0, 5},
        FakeCase{"IgnoresTheHold", FakeAnswer::ignores_hold, false, false, true, true,
                 "bandix: The print server {server} did not hold the job, so it was cancelled.\n",
                 0, 5},
        FakeCase{"RedirectsTheJob", FakeAnswer::redirects_create, false, false, true, false,
                 "bandix: The print server {server} refused: Moved Permanently.\n", 0, 15},
        FakeCase{"AnswersNotModified", FakeAnswer::not_modified, false, false, true, false,
                 "bandix: The print server {server} refused: Not Modified.\n", 0, 15},
        FakeCase{"ClosesEveryRequest", FakeAnswer::closes_every_request, false, false, true, false,
                 "bandix: The print server {server} closed the connection without an answer.\n", 0,
                 15},
        FakeCase{"AnswersWithGarbage", FakeAnswer::garbage_answer, false, false, true, false,
                 "bandix: The print server {server} sent an answer that is not IPP.\n", 0, 15}),
    case_name<FakeCase>);

// Job names: "bandix: " and the title, cut to the 255 bytes of an IPP name,
// with bytes that are not UTF-8 shown as "?".
TEST_F(CupsPrinter, JobNamesAreValidIppNames) {
    CupsServer server(FOLDER, ALL_QUEUES);
    const std::string long_title(300, 'n');
    const std::vector<std::pair<std::string, std::string>> titles = {
        {"caf\xc3\xa9.txt", "bandix: caf\xc3\xa9.txt"},
        {"bad\xff\xc3.txt", "bandix: bad??.txt"},
        // Controls, an overlong ESC, the C1 control CSI, a surrogate and a
        // code point beyond U+10FFFF: none is a printable character.
        {"a\x1b]2;b\x7f.txt", "bandix: a?]2;b?.txt"},
        {"c\xc0\x9b"
         "d\xc2\x9b"
         "e.txt",
         "bandix: c??d??e.txt"},
        {"f\xed\xa0\x80"
         "g\xf4\x90\x80\x80"
         "h.txt",
         "bandix: f???g????h.txt"},
        {"\xe2\x82\xac\xf0\x9f\x96\xa8.txt", "bandix: \xe2\x82\xac\xf0\x9f\x96\xa8.txt"},
        {long_title, "bandix: " + long_title.substr(0, 255 - 8)},
    };
    for (const auto& [title, name] : titles) {
        ASSERT_TRUE(open_printer(server.setting("stopped").c_str(), title.c_str(), StripShape{}));
        EXPECT_TRUE(send_document("x"));
        EXPECT_TRUE(close_printer());
        EXPECT_EQ(server.jobs().back().name, name);
    }
}

// "cups:" without a queue takes the user's default destination as lp does.
struct DefaultCase {
    const char* name;
    const char* lpdest;          // nullptr: not set
    const char* printer;         // PRINTER; nullptr: not set
    const char* user_options;    // the user's lpoptions, nullptr: none
    const char* system_options;  // the system's lpoptions, nullptr: none
    const char* server_default;  // "-": the server has none
    const char* expected;        // the queue that gets the job; nullptr: refused
    const char* cause = "No default print queue is set.";  // of the refusal
};

// A user's lpoptions whose "Default" line starts past its first 16 KiB.
std::string long_user_options() {
    std::string text;
    while (text.size() < 17100) {
        text += "Dest printer media=a4 sides=one-sided\n";
    }
    return text + "Default other\n";
}
const std::string LONG_USER_OPTIONS = long_user_options();
const std::string LONG_LPDEST(300, 'd');

class DefaultQueue : public CupsPrinter, public testing::WithParamInterface<DefaultCase> {};

TEST_P(DefaultQueue, TakenAsLpTakesIt) {
    const DefaultCase& c = GetParam();
    CupsServer server(FOLDER, ALL_QUEUES, c.server_default);
    if (c.lpdest != nullptr) {
        setenv("LPDEST", c.lpdest, 1);
    }
    if (c.printer != nullptr) {
        setenv("PRINTER", c.printer, 1);
    }
    if (c.user_options != nullptr) {
        std::filesystem::create_directory(home.path(".cups"));
        write_file(home.path(".cups/lpoptions"), c.user_options);
    }
    if (c.system_options != nullptr) {
        write_file(home.path("lpoptions"), c.system_options);
    }
    std::string setting = "cups:@" + server.socket();
    testing::internal::CaptureStderr();
    bool opened = open_printer(setting.c_str(), "in.txt", StripShape{});
    std::string err = causes_written();
    if (c.expected == nullptr) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(err, "bandix: " + std::string(c.cause) + "\n");
        EXPECT_TRUE(server.jobs().empty());
        return;
    }
    ASSERT_TRUE(opened) << err;
    EXPECT_TRUE(send_document("abc"));
    EXPECT_TRUE(close_printer());
    EXPECT_TRUE(server.wait_for_bytes(c.expected, 3));
    for (const TestQueue& queue : ALL_QUEUES) {
        EXPECT_EQ(server.received(queue.name), queue.name == c.expected ? "abc" : "") << queue.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, DefaultQueue,
    testing::Values(
        DefaultCase{"ServerDefault", nullptr, nullptr, nullptr, nullptr, "printer", "printer"},
        DefaultCase{"UserOptionsOverTheServer", nullptr, nullptr,
                    "Dest printer media=a4\nDefault other/draft copies=2\n", nullptr, "printer",
                    "other"},
        DefaultCase{"SystemOptionsOverTheServer", nullptr, nullptr, nullptr, "Default other\n",
                    "printer", "other"},
        DefaultCase{"UserOptionsOverTheSystem", nullptr, nullptr, "Default printer\n",
                    "Default other\n", "-", "printer"},
        DefaultCase{"LpdestOverAll", "other", "printer", "Default printer\n", nullptr, "printer",
                    "other"},
        DefaultCase{"LpdestNamingLp", "lp", nullptr, "Default other\n", nullptr, "printer", "lp"},
        DefaultCase{"PrinterOverTheOptions", nullptr, "other", "Default printer\n", nullptr,
                    "printer", "other"},
        DefaultCase{"PrinterNamingLpIsNoName", nullptr, "lp", nullptr, nullptr, "printer",
                    "printer"},
        DefaultCase{"NoDefaultAnywhere", nullptr, nullptr, "Dest printer\n", nullptr, "-", nullptr},
        DefaultCase{"DefaultLineBeyondTheFirstBlock", nullptr, nullptr, LONG_USER_OPTIONS.c_str(),
                    nullptr, "printer", "other"},
        DefaultCase{"LpdestNamingNoQueue", "/x", nullptr, "Default other\n", nullptr, "printer",
                    nullptr,
                    "The LPDEST environment variable names default destination that does not "
                    "exist."},
        DefaultCase{"LpdestEmpty", "", "other", nullptr, nullptr, "printer", nullptr,
                    "The LPDEST environment variable names default destination that does not "
                    "exist."},
        DefaultCase{"LpdestTooLong", LONG_LPDEST.c_str(), nullptr, nullptr, nullptr, "printer",
                    nullptr,
                    "The LPDEST environment variable names default destination that does not "
                    "exist."},
        DefaultCase{"PrinterNamingNoQueue", nullptr, "/x", "Default other\n", nullptr, "printer",
                    nullptr,
                    "The PRINTER environment variable names default destination that does not "
                    "exist."}),
    case_name<DefaultCase>);

// The options saved with lpoptions for the queue go with the job, as lp
// sends them: the user's over the system's, an instance's only for it.
struct SavedOptionsCase {
    const char* name;
    const char* queue;  // as the setting names it
    const char* user_options;
    const char* system_options;
    int priority;  // job-priority of the job; 50 is the server's own
    int copies;    // -1: none sent
};

class SavedOptions : public CupsPrinter, public testing::WithParamInterface<SavedOptionsCase> {};

TEST_P(SavedOptions, GoWithTheJob) {
    const SavedOptionsCase& c = GetParam();
    CupsServer server(FOLDER, ALL_QUEUES);
    std::filesystem::create_directory(home.path(".cups"));
    write_file(home.path(".cups/lpoptions"), c.user_options);
    write_file(home.path("lpoptions"), c.system_options);
    std::string setting = "cups:" + std::string(c.queue) + "@" + server.socket();
    ASSERT_TRUE(print_job(setting, "in.txt", "abc"));
    std::vector<JobOnServer> jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1U);
    EXPECT_EQ(server.job_integer(jobs[0].id, "job-priority"), c.priority);
    EXPECT_EQ(server.job_integer(jobs[0].id, "copies"), c.copies);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SavedOptions,
    testing::Values(
        SavedOptionsCase{"UserOverSystem", "stopped", "Dest stopped job-priority=77 copies=2\n",
                         "Dest stopped job-priority=20 copies=4\nDest other copies=5\n", 77, 2},
        SavedOptionsCase{"SystemAlone", "stopped", "", "Default stopped job-priority=20\n", 20, -1},
        SavedOptionsCase{"OtherQueuesAndInstancesLeftOut", "stopped",
                         "Dest stopped/draft copies=3\nDest other job-priority=90\n", "", 50, -1},
        SavedOptionsCase{"InstanceOverItsQueue", "stopped/draft",
                         "Dest stopped job-priority=60 copies=2\nDest stopped/draft copies=3\n", "",
                         60, 3},
        SavedOptionsCase{"HoldUntilNotTaken", "stopped",
                         "Dest stopped job-hold-until=no-hold job-priority=70\n", "", 70, -1}),
    case_name<SavedOptionsCase>);

// Outside text on standard error as a terminal shows its controls as "?":
// the server's words, and a queue named in the environment.
struct TerminalTextCase {
    const char* name;
    bool hostile_server;  // else LPDEST names a queue with escape sequences
    std::string err;      // "{server}" stands for the socket
};

class TerminalText : public CupsPrinter, public testing::WithParamInterface<TerminalTextCase> {};

TEST_P(TerminalText, ShowsControlsAsQuestionMarks) {
    const TerminalTextCase& c = GetParam();
    std::unique_ptr<FakeServer> fake;
    std::unique_ptr<CupsServer> server;
    std::string socket = FOLDER + "/cups.sock";
    if (c.hostile_server) {
        fake = std::make_unique<FakeServer>(socket, FakeAnswer::hostile_refusal);
    } else {
        server = std::make_unique<CupsServer>(FOLDER, ALL_QUEUES);
        setenv("LPDEST",
               "\x1b]0;x\a\xc2\x9b"
               "2J",
               1);
    }
    PseudoTerminal pty;
    pty.make_raw();
    int saved = dup(STDERR_FILENO);
    dup2(pty.slave, STDERR_FILENO);
    bool opened = open_printer(("cups:@" + socket).c_str(), "in.txt", StripShape{});
    if (opened) {
        close_printer();
    }
    flush_console();
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string expected = replaced(c.err, "{server}", socket);
    EXPECT_FALSE(opened);
    EXPECT_EQ(pty.read_master(200, expected.size()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, TerminalText,
    testing::Values(
        TerminalTextCase{"ServerStatusMessage", true,
                         "bandix: The print server {server} refused: ?]0;PWNED??[2J?1m.\n"},
        TerminalTextCase{"QueueFromLpdest", false,
                         "bandix: The print server {server} has no queue ?]0;x??2J.\n"}),
    case_name<TerminalTextCase>);

// "/T" on a stopped queue that holds other jobs: the reset comes first once
// the queue starts, and only this user's bandix runs are cancelled.
TEST_F(CupsPrinter, ResetPrintsBeforeEveryWaitingJob) {
    CupsServer server(FOLDER, ALL_QUEUES);
    ASSERT_TRUE(print_job(server.setting("stopped"), "run.txt", "run\n"));
    write_file(home.path("theirs.txt"), "theirs\n");
    write_file(home.path("mine.txt"), "mine\n");
    ASSERT_EQ(run_lp(server.socket(), {"-d", "stopped", "-o", "raw", "-U", "someone", "-t",
                                       "bandix: theirs.txt", "-s", home.path("theirs.txt")}),
              0);
    ASSERT_EQ(run_lp(server.socket(),
                     {"-d", "stopped", "-o", "raw", "-t", "mine", "-s", home.path("mine.txt")}),
              0);
    ASSERT_TRUE(
        reset_printer_with(server.setting("stopped").c_str(), reset_bytes(), RESET_BYTES.size()));
    std::vector<JobOnServer> jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 4U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED) << "this user's run";
    EXPECT_EQ(jobs[1].user, "someone");
    EXPECT_EQ(jobs[1].state, JOB_PENDING) << "another user's job of the same name";
    EXPECT_EQ(jobs[2].state, JOB_PENDING) << "this user's job of another program";
    EXPECT_EQ(jobs[3].name, "bandix reset");
    EXPECT_EQ(server.job_integer(jobs[3].id, "job-priority"), 100);
    ASSERT_TRUE(server.resume("stopped"));
    std::string expected = RESET_BYTES + "theirs\nmine\n";
    ASSERT_TRUE(server.wait_for_bytes("stopped", expected.size())) << server.received("stopped");
    EXPECT_EQ(server.received("stopped"), expected);
}

// The reset: this user's unfinished runs are cancelled, the one in the middle
// of printing too, other jobs are left alone, then the bytes come as a job of
// their own.
TEST_F(CupsPrinter, ResetCancelsTheRunsAndSendsItsBytes) {
    CupsServer server(FOLDER, ALL_QUEUES);
    std::string run = job_bytes();
    ASSERT_TRUE(print_job(server.setting("slow"), "first.txt", run));
    ASSERT_TRUE(server.wait_for_bytes("slow", 512)) << server.log();
    ASSERT_TRUE(print_job(server.setting("slow"), "second.txt", run));
    std::string other_run = "lp job\n";
    write_file(home.path("other.txt"), other_run);
    ASSERT_EQ(run_lp(server.socket(), {"-d", "slow", "-o", "raw", "-t", "other", "-s"},
                     home.path("other.txt")),
              0);

    EXPECT_TRUE(
        reset_printer_with(server.setting("slow").c_str(), reset_bytes(), RESET_BYTES.size()));
    ASSERT_TRUE(server.wait_for_bytes("slow", 512 + other_run.size() + 3))
        << server.received("slow");
    std::vector<JobOnServer> jobs =
        server.wait_for_jobs({JOB_CANCELLED, JOB_CANCELLED, JOB_COMPLETED, JOB_COMPLETED});
    ASSERT_EQ(jobs.size(), 4U);
    EXPECT_EQ(jobs[0].state, JOB_CANCELLED) << "the run being printed";
    EXPECT_EQ(jobs[1].state, JOB_CANCELLED) << "the run waiting";
    EXPECT_EQ(jobs[2].name, "other");
    EXPECT_TRUE(server.wait_for_state(jobs[2].id, JOB_COMPLETED));
    EXPECT_EQ(jobs[3].name, "bandix reset");
    EXPECT_TRUE(server.wait_for_state(jobs[3].id, JOB_COMPLETED));
    EXPECT_EQ(server.received("slow"), run.substr(0, 512) + RESET_BYTES + other_run)
        << "the reset prints first";
}

TEST_F(CupsPrinter, ResetRefusedByAQueueNotAcceptingJobs) {
    CupsServer server(FOLDER, ALL_QUEUES);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(
        reset_printer_with(server.setting("refusing").c_str(), reset_bytes(), RESET_BYTES.size()));
    EXPECT_EQ(causes_written(), "bandix: The queue refusing does not accept jobs.\n");
    EXPECT_TRUE(server.jobs().empty());
}

}  // namespace

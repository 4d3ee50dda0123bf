// The job's format follows the destination: the built program printing to
// queues of a private print server whose printers print bytes (a raw queue,
// text-only and dot-matrix drivers) or render pages (an IPP Everywhere
// printer that takes PDF and PWG raster only, a PostScript driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cups_server.h"
#include "test_support.h"

namespace {

const std::string FOLDER = socket_folder(BANDIX_TEST_PRINTER);
const std::string PRINTER_FOLDER = FOLDER + "-ipp";
const std::string RESET_BYTES = "\x1b@\a";

constexpr int ROWS = 120;  // more than one page holds at every width tested

// ROWS lines of letters, each two and a half strips of width long: no two
// neighbouring columns alike, and no blanks, which a text extraction could
// squeeze.
std::string wide_text(int width) {
    std::string text;
    int length = width * 5 / 2;
    for (int row = 0; row < ROWS; ++row) {
        for (int column = 0; column < length; ++column) {
            int letter = (row * 7 + column * 3 + column / 17) % 52;
            text += static_cast<char>(letter < 26 ? 'a' + letter : 'A' + letter - 26);
        }
        text += '\n';
    }
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = 0; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// The non-empty lines of a page, without the margin the layout puts before
// all of them and the blanks after each.
std::vector<std::string> page_rows(const std::string& page) {
    std::vector<std::string> rows;
    std::size_t margin = std::string::npos;
    for (const std::string& line : lines_of(page)) {
        std::size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            rows.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
            margin = std::min(margin, first);
        }
    }
    for (std::string& row : rows) {
        row.erase(0, margin);
    }
    return rows;
}

// The characters of a row read back (UTF-8 sequences). Blanks count: a
// renderer's labels may make one of the letters a blank, which the layout
// then loses at the end of a row; the row is made up to count with blanks,
// which the labels then have to match.
std::vector<std::string> characters_of(const std::string& row, std::size_t count) {
    std::vector<std::string> characters;
    for (std::size_t at = 0; at < row.size();) {
        std::size_t length = 1;
        while (at + length < row.size() &&
               (static_cast<unsigned char>(row[at + length]) & 0xC0) == 0x80) {
            ++length;
        }
        characters.push_back(row.substr(at, length));
        at += length;
    }
    while (characters.size() < count) {
        characters.emplace_back(" ");
    }
    return characters;
}

// Checks that pages print text in strips of width: each strip on pages of
// its own, as many for every strip, with the same rows on each page of
// every strip; every row of every strip whole on one line. The renderers'
// fonts number their glyphs their own way, so the text read back is a
// relabelling of the letters, one that stays the same throughout, which the
// check learns as it goes. A stack printed face up comes in reverse order.
void expect_strips(std::vector<std::string> pages, const std::string& text, int width,
                   bool reverse_order) {
    if (reverse_order) {
        std::reverse(pages.begin(), pages.end());
    }
    std::vector<std::string> lines = lines_of(text);
    std::size_t strips = (lines[0].size() + width - 1) / width;
    ASSERT_FALSE(pages.empty());
    ASSERT_EQ(pages.size() % strips, 0U) << pages.size() << " pages for " << strips << " strips";
    std::size_t pages_per_strip = pages.size() / strips;
    std::map<std::string, char> read_as;
    std::map<char, std::string> written_as;
    for (std::size_t strip = 0; strip < strips; ++strip) {
        std::vector<std::string> rows;
        for (std::size_t page = 0; page < pages_per_strip; ++page) {
            std::vector<std::string> on_page = page_rows(pages[strip * pages_per_strip + page]);
            std::vector<std::string> on_first = page_rows(pages[page]);
            EXPECT_EQ(on_page.size(), on_first.size())
                << "page " << page << " of strip " << strip << " holds other rows";
            rows.insert(rows.end(), on_page.begin(), on_page.end());
        }
        ASSERT_EQ(rows.size(), lines.size()) << "strip " << strip << ": a row wrapped or was lost";
        for (std::size_t row = 0; row < rows.size(); ++row) {
            std::string expected = lines[row].substr(strip * width, width);
            std::vector<std::string> seen_row = characters_of(rows[row], expected.size());
            ASSERT_EQ(seen_row.size(), expected.size())
                << "strip " << strip << " row " << row << ": " << rows[row];
            for (std::size_t column = 0; column < expected.size(); ++column) {
                const std::string& seen = seen_row[column];
                char wanted = expected[column];
                auto [read, fresh_read] = read_as.emplace(seen, wanted);
                auto [written, fresh_written] = written_as.emplace(wanted, seen);
                ASSERT_TRUE(read->second == wanted && written->second == seen)
                    << "strip " << strip << " row " << row << " column " << column
                    << ": not the column written there";
            }
        }
    }
}

class FormatRun : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        setenv("HOME", dir.root.c_str(), 1);
        setenv("CUPS_SERVERROOT", dir.root.c_str(), 1);
    }

    // A run of bandix with args on queue, expected to finish.
    ProgramRun print_on(const std::string& queue, const std::vector<std::string>& args) {
        setenv("BANDIX_PRINTER", server.setting(queue).c_str(), 1);
        ProgramRun run = run_bandix(args, dir.root);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_EQ(run.out, BANNER + "Printing. . . finished.");
        return run;
    }

    // The bytes the same args write to a file.
    std::string as_file(const std::vector<std::string>& args) {
        std::vector<std::string> to_file = {"/F", "reference.prn"};
        to_file.insert(to_file.end(), args.begin(), args.end());
        ProgramRun run = run_bandix(to_file, dir.root);
        EXPECT_EQ(run.status, 1) << run.out;
        return read_file(dir.path("reference.prn"));
    }

    // The one job on the server, once it is completed.
    JobOnServer completed_job() {
        std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_COMPLETED});
        EXPECT_EQ(jobs.size(), 1U) << server.log();
        return jobs.empty() ? JobOnServer{} : jobs[0];
    }

    TempDir dir;
    CupsServer server{FOLDER, {{"raw", QueueKind::normal}}};
};

struct WidthCase {
    const char* name;
    int width;
};

class RenderedStrips : public FormatRun, public testing::WithParamInterface<WidthCase> {};
class PostScriptStrips : public RenderedStrips {};

// The everywhere queue gets text, which the server renders to PDF with every
// column of every strip on the page.
TEST_P(RenderedStrips, EverywhereQueuePrintsEveryColumn) {
    int width = GetParam().width;
    IppPrinter printer(PRINTER_FOLDER);
    ASSERT_TRUE(server.add_queue("everywhere", {"-m", "everywhere"}, printer.uri()));
    std::string text = wide_text(width);
    write_file(dir.path("in.txt"), text);
    ProgramRun run = print_on("everywhere", {"/W", std::to_string(width), "in.txt"});
    JobOnServer job = completed_job();
    EXPECT_EQ(run.err, "bandix: request id is everywhere-" + std::to_string(job.id) + "\n");
    ASSERT_TRUE(printer.wait_for_documents(1)) << server.log();
    std::vector<std::string> documents = printer.documents();
    ASSERT_EQ(documents.size(), 1U);
    EXPECT_EQ(documents[0].substr(documents[0].size() - 4), ".pdf");
    bool face_up =
        server.ppd("everywhere").find("*DefaultOutputOrder: Reverse") != std::string::npos;
    expect_strips(page_texts(documents[0]), text, width, face_up);
}

// The same on a PostScript printer's driver (in portrait: Ghostscript and
// pdftotext read back landscape pages of it as one character a line).
TEST_P(PostScriptStrips, PostScriptQueuePrintsEveryColumn) {
    int width = GetParam().width;
    ASSERT_TRUE(server.add_queue("postscript", {"-m", "drv:///sample.drv/generic.ppd"}));
    std::string text = wide_text(width);
    write_file(dir.path("in.txt"), text);
    print_on("postscript", {"/W", std::to_string(width), "in.txt"});
    completed_job();
    std::string printed = server.received("postscript");
    ASSERT_EQ(printed.rfind("%!PS", 0), 0U) << server.log();
    write_file(dir.path("printed.ps"), printed);
    expect_strips(page_texts(dir.path("printed.ps")), text, width, false);
}

INSTANTIATE_TEST_SUITE_P(Widths, RenderedStrips,
                         testing::Values(WidthCase{"Width80", 80}, WidthCase{"Width132", 132},
                                         // too wide for portrait: landscape
                                         WidthCase{"Width200", 200}),
                         case_name<WidthCase>);
INSTANTIATE_TEST_SUITE_P(Widths, PostScriptStrips,
                         testing::Values(WidthCase{"Width80", 80}, WidthCase{"Width132", 132}),
                         case_name<WidthCase>);

// Queues whose printers print bytes, and the saved options that choose: the
// job's bytes reach the printer as /F writes them, or rendered.
struct BytesCase {
    const char* name;
    std::vector<std::string> model;  // lpadmin's driver; empty: a raw queue
    std::string saved_options;       // the queue's line in lpoptions
    bool rendered;
};

class QueueFormat : public FormatRun, public testing::WithParamInterface<BytesCase> {};

TEST_P(QueueFormat, BytesAsWrittenOrRendered) {
    const BytesCase& c = GetParam();
    std::string queue = "raw";
    if (!c.model.empty()) {
        queue = "driven";
        ASSERT_TRUE(server.add_queue(queue, c.model));
    }
    if (!c.saved_options.empty()) {
        std::filesystem::create_directory(dir.path(".cups"));
        write_file(dir.path(".cups/lpoptions"), "Dest " + queue + " " + c.saved_options + "\n");
    }
    write_file(dir.path("in.txt"), wide_text(100));
    std::string expected = as_file({"/W", "100", "in.txt"});
    ProgramRun run = print_on(queue, {"/W", "100", "in.txt"});
    JobOnServer job = completed_job();
    EXPECT_EQ(run.err, "bandix: request id is " + queue + "-" + std::to_string(job.id) + "\n");
    if (c.rendered) {
        EXPECT_NE(server.received(queue), expected);
        EXPECT_NE(server.received(queue), "") << server.log();
    } else {
        EXPECT_EQ(server.received(queue), expected) << server.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QueueFormat,
    testing::Values(
        BytesCase{"RawQueue", {}, "", false},
        BytesCase{"TextOnlyDriver", {"-m", "drv:///cupsfilters.drv/textonly.ppd"}, "", false},
        BytesCase{"DotMatrixDriver", {"-m", "drv:///sample.drv/epson9.ppd"}, "", false},
        BytesCase{
            "SavedRawOnAPostScriptQueue", {"-m", "drv:///sample.drv/generic.ppd"}, "raw", false},
        BytesCase{"SavedRawFormatOnAPostScriptQueue",
                  {"-m", "drv:///sample.drv/generic.ppd"},
                  "document-format=application/vnd.cups-raw",
                  false},
        BytesCase{"SavedTextFormatOnATextOnlyQueue",
                  {"-m", "drv:///cupsfilters.drv/textonly.ppd"},
                  "document-format=text/plain",
                  true}),
    case_name<BytesCase>);

// /T: the reset bytes go only to a printer that prints bytes; elsewhere the
// user's waiting runs are still cancelled, and a cause line says no reset
// was sent.
TEST_F(FormatRun, ResetOnlyWhereBytesPrint) {
    ASSERT_TRUE(server.add_queue("textonly", {"-m", "drv:///cupsfilters.drv/textonly.ppd"}));
    setenv("BANDIX_PRINTER", server.setting("textonly").c_str(), 1);
    ProgramRun reset = run_bandix({"/T"}, dir.root);
    EXPECT_EQ(reset.status, 1);
    EXPECT_EQ(reset.out, BANNER + RESETTING);
    EXPECT_EQ(reset.err, "");
    EXPECT_TRUE(server.wait_for_bytes("textonly", RESET_BYTES.size()));
    EXPECT_EQ(server.received("textonly"), RESET_BYTES);

    IppPrinter printer(PRINTER_FOLDER);
    ASSERT_TRUE(server.add_queue("everywhere", {"-m", "everywhere"}, printer.uri()));
    // A run waiting on the stopped queue, which /T cancels.
    write_file(dir.path("waiting.txt"), "waiting\n");
    ASSERT_EQ(run_lp(server.socket(), {"-d", "everywhere", "-H", "indefinite", "-t",
                                       "bandix: waiting.txt", dir.path("waiting.txt")}),
              0);
    std::vector<JobOnServer> jobs = server.wait_for_jobs({JOB_COMPLETED, JOB_HELD});
    ASSERT_EQ(jobs.size(), 2U);
    setenv("BANDIX_PRINTER", server.setting("everywhere").c_str(), 1);
    reset = run_bandix({"/T"}, dir.root);
    EXPECT_EQ(reset.status, 1);
    EXPECT_EQ(reset.out, BANNER + RESETTING);
    EXPECT_EQ(reset.err,
              "bandix: No reset was sent: the queue everywhere renders its jobs as pages.\n");
    jobs = server.wait_for_jobs({JOB_COMPLETED, JOB_CANCELLED});
    ASSERT_EQ(jobs.size(), 2U) << "a reset job was sent";
    EXPECT_EQ(jobs[1].state, JOB_CANCELLED);
    EXPECT_TRUE(printer.documents().empty());
}

}  // namespace

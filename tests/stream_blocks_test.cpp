// Lines and rows that fall across the streams' read and write blocks: the
// in-place line reading and the row writing give the same bytes as the plain
// read_line and write_text, and whole runs match a straightforward model of
// the strips.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/text_stream.h"
#include "settings.h"
#include "test_support.h"

namespace {

// A text of lines of many lengths, with carriage returns scattered through it
// and no final newline, big enough to span several read blocks. With
// long_lines, some lines are longer than a line as read.
std::string awkward_text(unsigned seed, bool long_lines) {
    std::mt19937 random(seed);
    const std::vector<std::size_t> lengths = {0,    1,    79,   80,   81,   99,   100,
                                              101,  230,  511,  512,  513,  2045, 2046,
                                              2047, 2048, 2049, 3000, 4095, 4096, 5000};
    std::string text;
    while (text.size() < 300 * 1024) {
        std::size_t length =
            long_lines && random() % 4 == 0 ? lengths[random() % lengths.size()] : random() % 240;
        for (std::size_t i = 0; i < length; ++i) {
            text += random() % 50 == 0 ? '\r' : static_cast<char>(' ' + random() % 95);
        }
        text += '\n';
    }
    text += "last line without a newline";
    return text;
}

// Empty when the two are equal; otherwise where they first differ, with a
// little of each from there (the texts are too long to show whole).
std::string first_difference(const std::string& got, const std::string& wanted) {
    if (got == wanted) {
        return "";
    }
    std::size_t at = 0;
    while (at < got.size() && at < wanted.size() && got[at] == wanted[at]) {
        ++at;
    }
    return "at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + "/" +
           std::to_string(wanted.size()) + ": got \"" + got.substr(at, 40) + "\", wanted \"" +
           wanted.substr(at, 40) + "\"";
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + '|';
    }
    return all;
}

// The strips of text as the program must print them with page length 0.
std::string model_strips(const std::string& text, int width) {
    std::string kept;
    for (char c : text.substr(0, text.find('\x1a'))) {
        if (c != '\r') {
            kept += c;
        }
    }
    std::vector<std::string> lines;  // lines as read: up to a newline, at most 2047 bytes
    for (std::size_t at = 0; at < kept.size();) {
        std::size_t newline = kept.find('\n', at);
        std::size_t end = newline == std::string::npos ? kept.size() : newline + 1;
        end = std::min(end, at + LINE_BUFFER_SIZE - 1);
        lines.push_back(kept.substr(at, end - at));
        at = end;
    }
    std::string out;
    for (int strip = 0;; ++strip) {
        std::size_t start = static_cast<std::size_t>(strip * width);
        std::size_t w = static_cast<std::size_t>(width);
        bool more = false;
        for (const std::string& line : lines) {
            std::size_t text_length = line.back() == '\n' ? line.size() - 1 : line.size();
            more = more || text_length > start + w;
            if (line.size() <= start) {
                out += "\n";
            } else if (line.size() > start + w) {
                out += line.substr(start, w) + "\n";
            } else {
                out += line.substr(start);
            }
        }
        out += "\f";
        if ((strip + 2) * width > MAX_WIDTH || !more) {
            return crlf(out);
        }
    }
}

TEST(StreamBlocks, InPlaceReadingGivesTheLinesOfReadLine) {
    TempDir dir;
    std::string before_end = awkward_text(1, true);
    std::string text = before_end + "\x1a" + "after the end of text\n";
    write_file(dir.path("in.txt"), text);
    InputStream* input = open_input(dir.path("in.txt").c_str());
    ASSERT_NE(input, nullptr);

    std::vector<std::string> plain;
    char buffer[LINE_BUFFER_SIZE];
    for (int length; (length = read_line(input, buffer, LINE_BUFFER_SIZE)) > 0;) {
        plain.emplace_back(buffer, static_cast<std::size_t>(length));
    }
    ASSERT_TRUE(rewind_input(input));
    std::vector<std::string> in_place;
    for (;;) {
        const char* line = nullptr;
        int length = read_line_in_place(input, buffer, LINE_BUFFER_SIZE, &line);
        if (length <= 0) {
            EXPECT_EQ(length, 0);
            break;
        }
        if (line == buffer) {
            EXPECT_EQ(buffer[length], '\0');
        }
        in_place.emplace_back(line, static_cast<std::size_t>(length));
    }
    close_input(input);
    std::string all_read;
    for (const std::string& line : plain) {
        all_read += line;
    }
    std::erase(before_end, '\r');
    EXPECT_EQ(first_difference(all_read, before_end), "");
    // Lines joined with a mark, so that a line cut at another place shows too.
    EXPECT_EQ(first_difference(joined(in_place), joined(plain)), "");
}

TEST(StreamBlocks, RowsAreWrittenAsWriteTextWritesThem) {
    TempDir dir;
    std::mt19937 random(2);
    std::string plain_bytes;
    std::vector<std::pair<std::string, bool>> rows;
    // Rows of every length up to a few blocks, so that rows, and the CR LF
    // of rows, end on, just before and just after every block boundary.
    for (int i = 0; i < 4000; ++i) {
        std::size_t length = i % 3 == 0 ? random() % 1500 : random() % 12;
        rows.emplace_back(std::string(length, static_cast<char>('a' + i % 26)), i % 7 != 0);
    }
    for (const auto& [text, newline] : rows) {
        plain_bytes += text + (newline ? "\n" : "");
    }
    OutputStream* plain =
        open_output(dir.path("plain.prn").c_str(), OutputOpening::create_or_truncate, nullptr);
    ASSERT_NE(plain, nullptr);
    ASSERT_TRUE(write_text(plain, plain_bytes.data(), plain_bytes.size()));
    ASSERT_TRUE(close_output(plain));

    OutputStream* by_rows =
        open_output(dir.path("rows.prn").c_str(), OutputOpening::create_or_truncate, nullptr);
    ASSERT_NE(by_rows, nullptr);
    for (const auto& [text, newline] : rows) {
        ASSERT_TRUE(write_row(by_rows, text.data(), text.size(), newline));
    }
    ASSERT_TRUE(close_output(by_rows));
    EXPECT_EQ(first_difference(read_file(dir.path("rows.prn")), crlf(plain_bytes)), "");
    EXPECT_EQ(first_difference(read_file(dir.path("plain.prn")), crlf(plain_bytes)), "");
}

TEST(StreamBlocks, WholeRunsMatchTheModelOfTheStrips) {
    TempDir dir;
    struct Case {
        bool long_lines;
        int width;
        int status;  // 0: stopped at the column limit
    };
    for (Case c : {Case{false, 100, 1}, Case{false, 7, 1}, Case{true, 100, 0}, Case{true, 300, 0},
                   Case{true, 2040, 0}}) {
        SCOPED_TRACE("width " + std::to_string(c.width) + (c.long_lines ? ", long lines" : ""));
        std::string text = awkward_text(static_cast<unsigned>(c.width), c.long_lines);
        write_file(dir.path("in.txt"), text);
        ProgramRun run =
            run_bandix({"/W", std::to_string(c.width), "/F", "out.prn", "in.txt"}, dir.root);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(first_difference(read_file(dir.path("out.prn")), model_strips(text, c.width)),
                  "");
    }
}

}  // namespace

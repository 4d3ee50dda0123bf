// Lines and rows that fall across the streams' read and write blocks, each
// checked against a straightforward model: the lines as read, the rows as
// CR LF text, the 512-byte blocks of a file, and whole runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/input.h"
#include "platform/output.h"
#include "platform/text_map.h"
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

// The lines of text as the input stream must hand them over: everything
// before the first Ctrl-Z, carriage returns dropped, cut after each newline
// and after 2047 bytes.
std::vector<std::string> model_lines(const std::string& text) {
    std::string kept;
    for (char c : text.substr(0, text.find('\x1a'))) {
        if (c != '\r') {
            kept += c;
        }
    }
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < kept.size();) {
        std::size_t newline = kept.find('\n', at);
        std::size_t end = newline == std::string::npos ? kept.size() : newline + 1;
        end = std::min(end, at + LINE_BUFFER_SIZE - 1);
        lines.push_back(kept.substr(at, end - at));
        at = end;
    }
    return lines;
}

// The strips of text as the program must print them with page length 0.
std::string model_strips(const std::string& text, int width) {
    std::vector<std::string> lines = model_lines(text);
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

// One pass over the input: the lines as read, ending at the end of the input.
std::vector<std::string> lines_of_pass(InputStream* input) {
    std::vector<std::string> lines;
    char buffer[LINE_BUFFER_SIZE];
    for (;;) {
        const char* line = nullptr;
        int length = read_line(input, buffer, LINE_BUFFER_SIZE, &line);
        if (length <= 0) {
            EXPECT_EQ(length, 0);
            return lines;
        }
        if (line == buffer) {
            EXPECT_EQ(buffer[length], '\0');
        }
        lines.emplace_back(line, static_cast<std::size_t>(length));
    }
}

TEST(StreamBlocks, LinesAreReadAsTheModelCutsThem) {
    TempDir dir;
    std::string before_end = awkward_text(1, true);
    std::string text = before_end + "\x1a" + "after the end of text\n";
    write_file(dir.path("in.txt"), text);
    InputStream* input = open_input(dir.path("in.txt").c_str());
    ASSERT_NE(input, nullptr);
    // Read twice, so that a rewind must bring back the same lines.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        ASSERT_TRUE(rewind_input(input));
        // Lines joined with a mark, so that a line cut at another place shows.
        EXPECT_EQ(first_difference(joined(lines_of_pass(input)), joined(model_lines(text))), "");
    }
    close_input(input);
}

constexpr std::size_t READ_BLOCK = 64 * 1024;  // what the input reads at a time

// Printable lines of 0 to 239 bytes, size bytes in all, the last one cut short.
std::string plain_lines(unsigned seed, std::size_t size) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text += std::string(random() % 240, static_cast<char>('!' + random() % 94)) + '\n';
    }
    text.resize(size);
    return text;
}

std::string with_byte_at(std::string text, std::size_t at, char byte) {
    text[at] = byte;
    return text;
}

// A line of length bytes, its newline included, from offset at on.
std::string with_line_at(std::string text, std::size_t at, std::size_t length) {
    text[at - 1] = '\n';
    text.replace(at, length - 1, length - 1, 'L');
    text[at + length - 1] = '\n';
    return text;
}

struct ScanCase {
    std::string what;
    std::string text;
};

// Texts where a scan of a read block can go wrong: each kind of byte the
// scans look for at every place of a 64-byte group (two 32-byte vectors) and
// around the ends of the read blocks, and lines that span blocks.
std::vector<ScanCase> scan_cases() {
    const std::string base = plain_lines(3, 2 * READ_BLOCK + 3000);
    std::vector<std::size_t> places;
    for (std::size_t at = 0; at < 64; ++at) {
        places.push_back(at);                    // every place of the block's first group
        places.push_back(640 + at);              // and of a group further in
        places.push_back(READ_BLOCK - 64 + at);  // the last group of a block
        places.push_back(READ_BLOCK + at);       // the first group of the next one
    }
    places.push_back(2 * READ_BLOCK - 1);
    places.push_back(2 * READ_BLOCK);
    std::vector<ScanCase> cases;
    const struct {
        const char* name;
        char byte;
    } kinds[] = {{"carriage return", '\r'}, {"Ctrl-Z", '\x1a'}, {"newline", '\n'}};
    for (const auto& kind : kinds) {
        for (std::size_t at : places) {
            cases.push_back({std::string(kind.name) + " at " + std::to_string(at),
                             with_byte_at(base, at, kind.byte)});
        }
    }
    std::string both = with_byte_at(with_byte_at(base, 700, '\r'), 701, '\x1a');
    cases.push_back({"carriage return just before a Ctrl-Z", both});
    cases.push_back({"Ctrl-Z just before a carriage return",
                     with_byte_at(with_byte_at(base, 700, '\x1a'), 701, '\r')});
    std::string returns = base;
    returns.replace(READ_BLOCK - 100, 200, 200, '\r');
    cases.push_back({"carriage returns across a block end", returns});
    std::string whole_block = base;
    whole_block.replace(READ_BLOCK, READ_BLOCK, READ_BLOCK, '\r');
    cases.push_back({"a block of nothing but carriage returns", whole_block});
    std::string dos;
    for (char c : base) {
        dos += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    cases.push_back({"every line ending in CR LF", dos});
    for (std::size_t length : {2U, 65U, 200U, 2047U, 2048U, 2049U, 5000U, 70000U}) {
        cases.push_back({"a line of " + std::to_string(length) + " bytes across a block end",
                         with_line_at(base, READ_BLOCK - length / 2, length)});
    }
    // A line longer than a line as read whose first 2047-byte piece ends just
    // before, at and just after the end of a block.
    for (std::size_t before_end : {2046U, 2047U, 2048U}) {
        cases.push_back(
            {"a 2047-byte piece cut " + std::to_string(before_end) + " bytes before a block end",
             with_line_at(base, READ_BLOCK - before_end, 3000)});
    }
    cases.push_back({"a newline as the last byte of a block and the first of the next",
                     with_byte_at(with_byte_at(base, READ_BLOCK - 1, '\n'), READ_BLOCK, '\n')});
    return cases;
}

TEST(StreamBlocks, LinesOfAwkwardBlocksAreFound) {
    TempDir dir;
    const std::string path = dir.path("in.txt");
    for (const ScanCase& c : scan_cases()) {
        SCOPED_TRACE(c.what);
        write_file(path, c.text);
        InputStream* input = open_input(path.c_str());
        ASSERT_NE(input, nullptr);
        ASSERT_TRUE(rewind_input(input));
        EXPECT_EQ(first_difference(joined(lines_of_pass(input)), joined(model_lines(c.text))), "");
        close_input(input);
    }
}

// The newline map of a block on every length up to three groups and a bit,
// against a byte-by-byte model: each newline found from every position, and a
// single carriage return or Ctrl-Z anywhere in the block (in either half of
// a group's vector, or in the bytes after the last whole group) turns the map
// down. Bytes past the length hold newlines and carriage returns, which must
// not count.
TEST(StreamBlocks, NewlineMapFindsEachLineEndAndEverySpecialByte) {
    constexpr std::size_t LONGEST = 3 * MAP_GROUP + 9;
    std::vector<std::uint64_t> map(LONGEST / MAP_GROUP + 1);
    for (std::size_t length = 0; length <= LONGEST; ++length) {
        std::string bytes(length, 'x');
        for (std::size_t at = 5; at < length; at += at % 7 + 3) {
            bytes[at] = '\n';
        }
        std::string block = bytes + "\n\r\x1a\n";
        ASSERT_TRUE(map_newlines(block.data(), length, map.data())) << length;
        // The map of text known to be plain is the same map.
        std::size_t words = (length + MAP_GROUP - 1) / MAP_GROUP;
        std::vector<std::uint64_t> plain_map(map.size(), ~std::uint64_t{0});
        map_newlines_only(block.data(), length, plain_map.data());
        EXPECT_TRUE(std::equal(map.begin(), map.begin() + static_cast<std::ptrdiff_t>(words),
                               plain_map.begin()))
            << length;
        for (std::size_t from = 0; from < length; ++from) {
            std::size_t expected = bytes.find('\n', from);
            EXPECT_EQ(next_newline(map.data(), from, length),
                      expected == std::string::npos ? length : expected)
                << "length " << length << ", from " << from;
        }
        for (char special : {'\r', '\x1a'}) {
            for (std::size_t at = 0; at < length; ++at) {
                std::string with_special = block;
                with_special[at] = special;
                EXPECT_FALSE(map_newlines(with_special.data(), length, map.data()))
                    << "length " << length << ", byte " << int{special} << " at " << at;
            }
        }
    }
}

// A row of length bytes and its newline, as write_row takes it.
struct Row {
    std::string text;
    bool newline;
};

TEST(StreamBlocks, RowsReachTheFileAsCrLfText) {
    TempDir dir;
    std::mt19937 random(2);
    std::vector<Row> rows;
    std::string expected;
    // Rows of every length up to a few blocks, so that rows, and the CR LF
    // of rows, end on, just before and just after every block boundary.
    for (int i = 0; i < 4000; ++i) {
        std::size_t length = i % 3 == 0 ? random() % 1500 : random() % 12;
        Row row{std::string(length, static_cast<char>('a' + i % 26)), i % 7 != 0};
        expected += row.text + (row.newline ? "\r\n" : "");
        rows.push_back(row);
    }
    OutputStream* output = open_output(dir.path("rows.prn").c_str(), nullptr);
    ASSERT_NE(output, nullptr);
    for (const Row& row : rows) {
        ASSERT_EQ(write_row(output, row.text.data(), row.text.size(), row.newline),
                  WriteResult::ok);
    }
    ASSERT_EQ(close_output(output), WriteResult::ok);
    EXPECT_EQ(first_difference(read_file(dir.path("rows.prn")), expected), "");
}

// A file gets its bytes a whole block of 512 at a time: nothing before the
// block is full, the block when it is, and the rest only when flushed.
TEST(StreamBlocks, AFileIsWrittenIn512ByteBlocks) {
    TempDir dir;
    std::string path = dir.path("out.prn");
    OutputStream* output = open_output(path.c_str(), nullptr);
    ASSERT_NE(output, nullptr);
    const std::string row(509, 'r');  // 511 bytes with its CR LF
    ASSERT_EQ(write_row(output, row.data(), row.size(), true), WriteResult::ok);
    EXPECT_EQ(read_file(path).size(), 0U) << "after 511 bytes";
    ASSERT_EQ(write_row(output, "x", 1, false), WriteResult::ok);
    EXPECT_EQ(read_file(path), row + "\r\nx") << "after 512 bytes";
    ASSERT_EQ(write_row(output, "y", 1, false), WriteResult::ok);
    EXPECT_EQ(read_file(path).size(), 512U) << "after 513 bytes";
    // A row that crosses two block boundaries at once.
    ASSERT_EQ(write_row(output, std::string(1100, 'z').data(), 1100, true), WriteResult::ok);
    EXPECT_EQ(read_file(path).size(), 1536U) << "after 1615 bytes";
    ASSERT_EQ(flush_output(output), WriteResult::ok);
    EXPECT_EQ(read_file(path).size(), 1615U) << "flushed";
    ASSERT_EQ(close_output(output), WriteResult::ok);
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

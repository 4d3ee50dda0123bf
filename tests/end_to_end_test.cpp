// The built program run as a process: console text, exit status, output bytes.
#include <gtest/gtest.h>

#include "test_support.h"

TEST(EndToEnd, TypicalRunPrintsThreeStripsOfAWideReport) {
    TempDir dir;
    std::string wide(230, 'x');
    write_file(dir.path("report.txt"), "short\n" + wide + "\n");
    ProgramRun run = run_bandix({"/W", "100", "/F", "out.prn", "report.txt"}, dir.root);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "BANDIX 1.0\n\nPrinting. . . finished.");
    EXPECT_EQ(run.err, "");
    std::string expected = crlf("short\n" + wide.substr(0, 100) + "\n") + "\f" +
                           crlf("\n" + wide.substr(100, 100) + "\n") + "\f" +
                           crlf("\n" + wide.substr(200) + "\n") + "\f";
    EXPECT_EQ(read_file(dir.path("out.prn")), expected);
}

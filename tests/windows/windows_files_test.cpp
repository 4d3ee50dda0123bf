// The program on Windows's own names and files, run as a process: the forms
// a path takes, devices that stay devices, the input named as the output by
// another name (found by volume serial number and file index), and the text
// of a pipe kept in a temporary file that goes with the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using ::PrintTo;

// The folder's path with backslashes, as Windows writes it.
std::string backslashed(std::string path) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

std::string forward_slashed(std::string path) {
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

struct PathCase {
    const char* name;
    // The arguments, with @DIR@ for the run's folder as Windows writes it
    // (backslashes) and @FWD@ for it with forward slashes.
    std::vector<std::string> args;
};

const PathCase PATH_CASES[] = {
    {"Relative", {"/F", "out.prn", "in.txt"}},
    {"DotBackslash", {"/F", ".\\out.prn", ".\\in.txt"}},
    {"DriveBackslashes", {"/F", "@DIR@\\out.prn", "@DIR@\\in.txt"}},
    {"DriveForwardSlashes", {"/F", "@FWD@/out.prn", "@FWD@/in.txt"}},
    {"AttachedToF", {"/F@DIR@\\out.prn", "@FWD@/in.txt"}},
    {"SubfolderDotDot", {"/F", "sub\\..\\out.prn", "sub\\..\\in.txt"}},
    {"MixedSlashes", {"/F", "sub/..\\out.prn", "@DIR@/sub\\..\\in.txt"}},
    {"ExtendedLengthPrefix", {"/F", "\\\\?\\@DIR@\\out.prn", "in.txt"}},
};

// The names of the files (not folders) in dir.
std::vector<std::string> files_in(const TempDir& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA(dir.path("*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.emplace_back(found.cFileName);
            }
        } while (FindNextFileA(search, &found) != 0);
        FindClose(search);
    }
    return names;
}

std::vector<std::string> in_folder(const std::vector<std::string>& args, const TempDir& dir) {
    std::vector<std::string> result;
    for (const std::string& arg : args) {
        result.push_back(replaced(replaced(arg, "@DIR@", backslashed(dir.root)), "@FWD@",
                                  forward_slashed(dir.root)));
    }
    return result;
}

class PathForms : public testing::TestWithParam<PathCase> {};

TEST_P(PathForms, NameTheFilesTheyName) {
    TempDir dir;
    CreateDirectoryA(dir.path("sub").c_str(), nullptr);
    write_file(dir.path("in.txt"), TWO_STRIPS);
    ProgramRun run = run_bandix(in_folder(GetParam().args, dir), dir.root);
    EXPECT_EQ(run.status, 1U) << run.out << run.err;
    EXPECT_EQ(run.out, BANNER + FINISHED);
    EXPECT_EQ(read_file(dir.path("out.prn")), TWO_STRIPS_PRINTED);
}

INSTANTIATE_TEST_SUITE_P(Table, PathForms, testing::ValuesIn(PATH_CASES), case_name<PathCase>);

// The output named as the input, by another form of its name: refused
// before the input could be truncated, found by the file's identity.
const PathCase SAME_FILE_CASES[] = {
    {"SameName", {"/F", "in.txt", "in.txt"}},
    {"OtherCase", {"/F", "IN.TXT", "in.txt"}},
    {"DotBackslash", {"/F", ".\\in.txt", "in.txt"}},
    {"FullPath", {"/F", "@DIR@\\in.txt", "in.txt"}},
    {"ForwardSlashes", {"/F", "@FWD@/in.txt", ".\\in.txt"}},
    {"ThroughSubfolder", {"/F", "sub\\..\\in.txt", "in.txt"}},
    {"HardLink", {"/F", "link.txt", "in.txt"}},
};

class SameFile : public testing::TestWithParam<PathCase> {};

TEST_P(SameFile, IsRefusedAndLeftAsItWas) {
    TempDir dir;
    CreateDirectoryA(dir.path("sub").c_str(), nullptr);
    write_file(dir.path("in.txt"), TWO_STRIPS);
    ASSERT_NE(CreateHardLinkA(dir.path("link.txt").c_str(), dir.path("in.txt").c_str(), nullptr),
              0);
    std::vector<std::string> args = in_folder(GetParam().args, dir);
    ProgramRun run = run_bandix(args, dir.root);
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out, BANNER + "Invalid output file " + args[1] + ". BANDIX/? for help.");
    EXPECT_EQ(run.err, "bandix: " + args[1] + ": is the input file\n");
    EXPECT_EQ(read_file(dir.path("in.txt")), TWO_STRIPS);
}

INSTANTIATE_TEST_SUITE_P(Table, SameFile, testing::ValuesIn(SAME_FILE_CASES), case_name<PathCase>);

// Two files of the same size and time are still two files: the identity is
// the file's, not its size or name.
TEST(Identity, AnotherFileOfTheSameBytesIsWritten) {
    TempDir dir;
    write_file(dir.path("in.txt"), TWO_STRIPS);
    write_file(dir.path("copy.txt"), TWO_STRIPS);
    ProgramRun run = run_bandix({"/F", "copy.txt", "in.txt"}, dir.root);
    EXPECT_EQ(run.status, 1U) << run.out << run.err;
    EXPECT_EQ(read_file(dir.path("copy.txt")), TWO_STRIPS_PRINTED);
}

// Names that start with a backslash or a drive are names, never switches:
// "/" alone introduces a switch. A share that is not there is refused as
// the name it was given.
TEST(Names, AShareThatIsNotThereIsAnInvalidFile) {
    TempDir dir;
    ProgramRun run = run_bandix({"\\\\nowhere\\share\\f.txt"}, dir.root);
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out, BANNER + "Invalid file \\\\nowhere\\share\\f.txt. BANDIX/? for help.");
}

TEST(Names, AnOutputOnAShareThatIsNotThereIsAnInvalidOutputFile) {
    TempDir dir;
    write_file(dir.path("in.txt"), TWO_STRIPS);
    ProgramRun run = run_bandix({"/F\\\\nowhere\\share\\out.prn", "in.txt"}, dir.root);
    EXPECT_EQ(run.status, 0U);
    EXPECT_EQ(run.out,
              BANNER + "Invalid output file \\\\nowhere\\share\\out.prn. BANDIX/? for help.");
}

// A device's name reaches the device wherever the run is: no file of that
// name is made in the folder. NUL takes everything; this prefix has no
// printer port, so LPT1 cannot be opened and is refused.
TEST(Devices, NulTakesTheStripsAndNoFileIsMade) {
    TempDir dir;
    write_file(dir.path("in.txt"), TWO_STRIPS);
    ProgramRun run = run_bandix({"/F", "NUL", "in.txt"}, dir.root);
    EXPECT_EQ(run.status, 1U) << run.out << run.err;
    EXPECT_EQ(run.out, BANNER + FINISHED);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"in.txt"});
}

TEST(Devices, APortIsNeverCreatedAsAFile) {
    for (const char* port : {"LPT1", "\\\\.\\LPT1", "lpt2"}) {
        SCOPED_TRACE(port);
        TempDir dir;
        write_file(dir.path("in.txt"), TWO_STRIPS);
        ProgramRun run = run_bandix({"/F", port, "in.txt"}, dir.root);
        EXPECT_EQ(run.status, 0U);
        EXPECT_EQ(run.out,
                  BANNER + "Invalid output file " + std::string(port) + ". BANDIX/? for help.");
        EXPECT_EQ(files_in(dir), std::vector<std::string>{"in.txt"});
    }
}

// A named pipe's text is read to its end once and kept in a temporary file
// (in %TMP%) for every strip; that file is gone once the run has ended.
TEST(Pipes, TextFromANamedPipeIsPrintedAndItsCopyGoes) {
    TempDir dir;
    TempDir temporary;
    CreateDirectoryA(temporary.root.c_str(), nullptr);
    std::string pipe_name = "\\\\.\\pipe\\bandix-test-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND,
                                   PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::string text = numbered_lines(2000) + std::string(90, 'p') + "\n";
    std::thread writer([&] {
        if (ConnectNamedPipe(pipe, nullptr) != 0 || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        }
        // Closed, not disconnected: the reader then finds the end of the text.
        FlushFileBuffers(pipe);
        CloseHandle(pipe);
    });
    ProgramRun run = run_bandix({"/F", "out.prn", pipe_name}, dir.root,
                                {"TMP=" + temporary.root, "TEMP=" + temporary.root});
    writer.join();
    EXPECT_EQ(run.status, 1U) << run.out << run.err;
    std::string rows = crlf(numbered_lines(2000) + std::string(80, 'p') + "\n") + "\f";
    std::string second = crlf(std::string(2000, '\n') + std::string(10, 'p') + "\n") + "\f";
    EXPECT_EQ(read_file(dir.path("out.prn")), rows + second);
    WIN32_FIND_DATAA found{};
    HANDLE search = FindFirstFileA((temporary.root + "\\*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "left behind: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
}

}  // namespace

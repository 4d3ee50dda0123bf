// Runs a program and prints its peak resident memory in KiB (ru_maxrss).
//
//     peak_rss PROGRAM [ARGUMENT...]
//
// The kernel counts the memory of the process that calls exec in the peak of
// the program it starts, so this launcher stays as small as it can (linked
// statically, nothing allocated) to keep its own share far below the
// program's. Standard input is /dev/null and there is no controlling terminal.
// Address randomization is off for the program, so that the libraries land at
// the same places in every run and map the same number of pages: with it on,
// the peak moves by a few hundred KiB from run to run whatever the program does.
#include <cstdio>

#include <fcntl.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: peak_rss PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child < 0) {
        return 2;
    }
    if (child == 0) {
        setsid();
        (void)personality(ADDR_NO_RANDOMIZE);
        int nothing = open("/dev/null", O_RDWR);
        dup2(nothing, STDIN_FILENO);
        dup2(nothing, STDOUT_FILENO);
        execv(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        return 2;
    }
    std::printf("%ld %d\n", usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}

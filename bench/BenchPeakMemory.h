#pragma once

// The peak resident memory a piece of work adds, measured in a forked child so that nothing
// else of the benchmark is counted.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

inline long procStatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// prepare runs first and is not counted; work's peak above the child's start is returned in
// KiB (-1 when it cannot be had).
template <class Prepare, class Work>
long childPeakKb(Prepare&& prepare, Work&& work) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        prepare();
        // Freed set-up memory would otherwise be reused without showing in the peak.
        malloc_trim(0);
        mallopt(M_MMAP_THRESHOLD, 64 * 1024);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long base = procStatusKb("VmRSS:");
        work();
        const long peak = procStatusKb("VmHWM:") - base;
        (void)!write(pipefd[1], &peak, sizeof peak);
        _exit(0);
    }
    long peak = -1;
    close(pipefd[1]);
    (void)!read(pipefd[0], &peak, sizeof peak);
    close(pipefd[0]);
    waitpid(pid, nullptr, 0);
    return peak;
}

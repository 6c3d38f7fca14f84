// Keeps a benchmark's standard output for its report alone. Everything else
// that writes there (the engine's and renderer's logs, the programs a row
// starts) goes to standard error, so a report asked for as JSON parses.
#include "bench/bench_run.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <iostream>

namespace {

// Runs before main and every benchmark's registration.
__attribute__((constructor(101))) void KeepStandardOutputForTheReport(void) {
    static std::ios_base::Init streams;
    fflush(stdout);
    int report = dup(STDOUT_FILENO);
    if (report < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        return;
    }
    // Never destroyed: the streams flush it at exit, after every static.
    auto *buffer = new __gnu_cxx::stdio_filebuf<char>(report, std::ios::out);
    std::cout.rdbuf(buffer);
}

}  // namespace

int Bench_Short(void) {
    const char *value = getenv("CORVELLA_BENCH_SHORT");
    return value != nullptr && strcmp(value, "1") == 0;
}

int Bench_Rounds(int rounds) { return Bench_Short() ? 1 : rounds; }

double Bench_Seconds(double seconds) { return Bench_Short() ? 0.001 : seconds; }

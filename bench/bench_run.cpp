// Keeps a benchmark's standard output for its report alone. Everything else
// that writes there (the engine's and renderer's logs, the programs a row
// starts) goes to standard error, so a report asked for as JSON parses.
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

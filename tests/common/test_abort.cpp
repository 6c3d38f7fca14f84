// Linked into every test binary. An assertion report nobody expects must end
// the test at once: the platform's panic handler would restart the test
// binary with --panic, which runs the tests again and fails again, for ever.
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>

#include "tests/common/test_env.h"
#include "utilities/assertion.h"

// A report names no caller (a "Bad magic" block cannot name its owner
// either), and one that comes once in many runs may not come again under
// a debugger: the stack goes out with it, for addr2line on the binary.
static int AbortOnReport(const char *text) {
    fprintf(stderr, "unexpected assertion report: %s\n", text);
    void *frames[64];
    backtrace_symbols_fd(frames, backtrace(frames, 64), 2);
    abort();
}

static const int abort_hook_installed = (win_assert_hook = AbortOnReport, 1);

// Before any test runs, nothing the process or its children start can wait
// for a person (tests/common/test_env).
static const int stand_ins_first = (TestEnv_NoPersonNeeded(), 1);

// Blocks the system's libraries keep for the life of the process, which the
// leak checker would otherwise blame on whichever test started them: SDL's
// video start opens a D-Bus connection whose library keeps a buffer, and the
// software GL driver keeps per-context state it frees only at unload.
extern "C" __attribute__((used)) const char *__lsan_default_suppressions(void) {
    return "leak:libdbus-1.so\n"
           "leak:swrast_dri.so\n";
}

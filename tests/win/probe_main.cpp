// Started by the process tests. Modes:
//   record ARGS...  append the argument vector to $PROBE_OUT
//   panic TEXT      fail an assertion with TEXT under the default hook
//   library-out-of-memory  an allocation of a library that throws
//   --panic TEXT    (as a restarted process) record, then, with
//                   $PROBE_PANIC_AGAIN set, fail once more
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "win/win_misc.h"
#include "utilities/mt_path.h"

static void Record(int argc, char **argv) {
    const char *out = getenv("PROBE_OUT");
    FILE *f = out ? fopen(out, "a") : nullptr;
    if (!f) {
        return;
    }
    fprintf(f, "argc=%d\n", argc);
    for (int i = 0; i < argc; i++) {
        fprintf(f, "%s\n", argv[i]);
    }
    fclose(f);
}

int main(int argc, char **argv) {
    // The platform's panic handler, as the program installs it at its start.
    win_assert_hook = Win_PanicHandler;
    if (argc >= 2 && strcmp(argv[1], "record") == 0) {
        Record(argc, argv);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "panic") == 0) {
        if (!getenv("PROBE_NO_FOLDERS")) {
            MT_CreateFolders();
        }
        Win_ReportAssert("%s", argv[2]);
        return 3;  // never reached: the panic handler ends the process
    }
    if (argc >= 2 && strcmp(argv[1], "library-out-of-memory") == 0) {
        // As a library's allocation that fails: the standard allocator
        // throws, and nothing here catches it.
        Win_CatchLibraryTermination();
        void *(*volatile allocate)(size_t) = ::operator new;
        void *block = allocate((size_t)1 << 62);
        return block ? 3 : 4;  // never reached
    }
    if (argc >= 2 && strcmp(argv[1], "--panic") == 0) {
        Win_SetPanicProcess(1);
        Record(argc, argv);
        if (getenv("PROBE_PANIC_AGAIN")) {
            Win_ReportAssert("second failure");
        }
        return 0;
    }
    return 2;
}

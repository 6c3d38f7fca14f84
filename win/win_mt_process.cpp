// Starting the program again as a separate process (the panic path).
#include "win/win_mt_process.h"

#include <stdio.h>
#include <string.h>

#include "sys/sys.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

enum { FORK_MAX_ARGS = 64, FORK_TEXT = 32768 };

// Works on the stack only: the panic handler calls it with locks possibly held.
int MT_ForkProcess(const char16_t *const *args, int count, const char16_t *executable) {
    char exe[4096];
    char text[FORK_TEXT];
    const char *argv[FORK_MAX_ARGS + 2];
    if (count < 0 || count > FORK_MAX_ARGS || Str_WideToUtf8(exe, executable, sizeof(exe)) < 0) {
        return 0;
    }
    // argv[0] is the program's file name, as the system would show it.
    argv[0] = Str_FileName(exe);
    size_t used = 0;
    for (int i = 0; i < count; i++) {
        int n = Str_WideToUtf8(text + used, args[i], (int)(sizeof(text) - used));
        if (n < 0) {
            return 0;  // an argument is never cut short
        }
        argv[i + 1] = text + used;
        used += (size_t)n + 1;
    }
    argv[count + 1] = nullptr;
    int err = Sys_Spawn(exe, argv, 0, nullptr);
    if (err != 0) {
        if (__atomic_load_n(&heap_lock, __ATOMIC_ACQUIRE) || __atomic_load_n(&print_lock, __ATOMIC_ACQUIRE)) {
            fprintf(stderr, "MT_ForkProcess: posix_spawn() failed (%i)\n", err);
        } else {
            Print_Printf("MT_ForkProcess: posix_spawn() failed (%i)\n", err);
        }
        return 0;
    }
    return 1;
}

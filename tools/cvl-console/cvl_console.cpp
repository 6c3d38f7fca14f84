// Reads console lines on standard input, runs each through the interpreter
// and writes what the console would show to standard output. Scripts and
// tests drive the console's command tables with it.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "brush/br_jobs.h"
#include "brush/sh_ant.h"
#include "server/sv_public.h"
#include "corvella/app/com_media.h"
#include "utilities/command.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

// The command tables of the subsystems that the console can drive besides
// the engine's (which registers its own).
static const cmd_def_t *const command_tables[] = {
    br_commands,
    sh_commands,
    com_media_commands,
    nullptr,
};

static void WriteOut(char *text) {
    if (text) {
        fputs(text, stdout);
        Mem_Free(text);
    }
}

// Moves the queued console text (and a last error) to standard output.
static void Flush(void) {
    WriteOut(Print_TakeLastError());
    Spin_Lock(&print_lock);
    char *text = print_console_queue.data;
    print_console_queue.data = nullptr;
    print_console_queue.length = 0;
    print_console_queue.capacity = 0;
    Spin_Unlock(&print_lock);
    WriteOut(text);
    fflush(stdout);
}

int main(int argc, char **argv) {
    // A failure is reported here, not by restarting this tool.
    win_assert_hook = Win_PanicHandler;
    Win_SetPanicProcess(1);
    Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
    // The engine's commands answer without a document: with their manual
    // page, or that no document is open.
    SV_RegisterVariables();
    SV_AddServerCommands();
    for (const cmd_def_t *const *table = command_tables; *table; table++) {
        Cmd_AddCommands(*table);
    }
    char *line = nullptr;
    size_t size = 0;
    ssize_t n;
    while ((n = getline(&line, &size, stdin)) >= 0) {
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
            line[--n] = 0;
        }
        Cmd_Execute(line);
        Flush();
    }
    free(line);
    return 0;
}

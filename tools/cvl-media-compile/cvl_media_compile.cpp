// The build's media compiler: packs the rendered interface pictures of one
// folder into the sources of the internal picture table in another, with the
// same code as the console command "mediaCompile".
//   cvl-media-compile <folder of cvl_*.png> <output folder>
#include <stdio.h>
#include <string.h>

#include "corvella/app/com_media.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "win/win_mt_file.h"

// The console text of the run: every line on failure, the summary line only
// when all went well, so that a build log stays short.
static void Report(int ok) {
    Spin_Lock(&print_lock);
    const char *text = print_console_queue.data ? print_console_queue.data : "";
    int64_t length = print_console_queue.length;
    Spin_Unlock(&print_lock);
    if (!ok) {
        fwrite(text, 1, (size_t)length, stderr);
        return;
    }
    const char *summary = strstr(text, "Compiled ");
    if (summary) {
        const char *end = strchr(summary, '\n');
        fwrite(summary, 1, end ? (size_t)(end - summary + 1) : strlen(summary), stdout);
    }
}

int main(int argc, char **argv) {
    Win_SetPanicProcess(1);
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    if (argc != 3) {
        fprintf(stderr, "usage: %s <folder of cvl_*.png> <output folder>\n", argv[0]);
        return 2;
    }
    char16_t folder[MT_MAX_PATH + 1], output[MT_MAX_PATH + 1];
    if (Str_Utf8ToWide(folder, argv[1], MT_MAX_PATH + 1) < 0 || Str_Utf8ToWide(output, argv[2], MT_MAX_PATH + 1) < 0) {
        fprintf(stderr, "%s: path too long\n", argv[0]);
        return 2;
    }
    int ok = Com_MediaCompile(folder, output);
    Report(ok);
    return ok ? 0 : 1;
}

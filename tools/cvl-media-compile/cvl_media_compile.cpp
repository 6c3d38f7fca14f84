// The build's media compiler: packs the rendered interface pictures of one
// folder into the sources of the internal picture table in another, with the
// same code as the console command "mediaCompile".
//   cvl-media-compile [--rendered] <folder of cvl_*.png> <output folder>
// --rendered says that the folder holds only pictures the build itself has
// just rendered from the repository's drawings: they are decoded in this
// process. Without it every picture is decoded apart, as any picture from
// outside is.
#include <stdio.h>
#include <string.h>

#include "corvella/app/com_media.h"
#include "utilities/im_apart.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"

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

// The build's own pictures need no helper: a helper started for each of
// hundreds of them costs most of the run, and far more under the sanitizers.
static int DecodeRendered(const uint8_t *bytes, int64_t size, const char16_t *path, const char16_t *name,
                          int32_t mode, void **out_pixels, im_header_t *out_header) {
    if (mode != IM_APART_RGBA8) {
        *out_pixels = nullptr;
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    return Im_DecodeHere(bytes, size, name, out_pixels, out_header);
}

int main(int argc, char **argv) {
    win_assert_hook = Win_PanicHandler;
    Win_SetPanicProcess(1);
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    int first = 1;
    if (argc > 1 && strcmp(argv[1], "--rendered") == 0) {
        Im_SetApartDecoder(DecodeRendered);
        first = 2;
    }
    if (argc - first != 2) {
        fprintf(stderr, "usage: %s [--rendered] <folder of cvl_*.png> <output folder>\n", argv[0]);
        return 2;
    }
    char16_t folder[MT_MAX_PATH + 1], output[MT_MAX_PATH + 1];
    if (Str_Utf8ToWide(folder, argv[first], MT_MAX_PATH + 1) < 0 ||
        Str_Utf8ToWide(output, argv[first + 1], MT_MAX_PATH + 1) < 0) {
        fprintf(stderr, "%s: path too long\n", argv[0]);
        return 2;
    }
    int ok = Com_MediaCompile(folder, output);
    Report(ok);
    return ok ? 0 : 1;
}

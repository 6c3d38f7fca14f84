// Media path and media compile: the two developer commands that name a
// folder of "cvl_*.png" pictures and pack it into the sources of the
// internal picture table (com_media_pack does the packing).
#include "corvella/app/com_media.h"

#include <string.h>
#include <strings.h>

#include "corvella/app/com_console.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_variable.h"

#define MEDIA_SETTING "media_path"
#define MEDIA_PATH_UNITS 255

// The developer folders that "H" and "H2" stand for: the pictures this build
// tree renders, and the folder "media" in the current directory (the
// program's documents folder while it runs).
#ifndef CORVELLA_MEDIA_PNG_DIR
#define CORVELLA_MEDIA_PNG_DIR "media/png"
#endif
static const char *const media_folder_h = CORVELLA_MEDIA_PNG_DIR;
static const char *const media_folder_h2 = "media";

/*
==============================================================================
Commands
==============================================================================
*/

void MediaPath_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Set the current media path (only for development)", "    %s <path>");
        Print_Printfln("EXAMPLE");
        Print_Printfln("    %s H    (H: the pictures this build renders; H2: the folder 'media' here)", argv[0]);
        return;
    }
    if (argc < 2 || !argv[1][0]) {
        const char *path = MT_GetVariableString(MEDIA_SETTING, nullptr);
        Print_Printfln("%s", path ? path : "(not set)");
        return;
    }
    const char *path = argv[1];
    if (strcasecmp(path, "H") == 0) {
        path = media_folder_h;
    } else if (strcasecmp(path, "H2") == 0) {
        path = media_folder_h2;
    }
    // The 8-bit path is kept byte for byte; a longer one than the setting
    // holds is refused rather than cut into another folder's name.
    char16_t value[MEDIA_PATH_UNITS + 1];
    int n = 0;
    for (; path[n]; n++) {
        if (n >= MEDIA_PATH_UNITS) {
            Print_Printfln("Error: Media path is too long");
            return;
        }
        value[n] = (unsigned char)path[n];
    }
    value[n] = 0;
    Spin_Lock(&settings_lock);
    MT_SetVariable(MEDIA_SETTING, value);
    Spin_Unlock(&settings_lock);
}

void MediaCompile_f(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Com_PrintManual(argv[0], "    %s -- Compile internal versions of the media folder", "    %s");
        return;
    }
    const char *path = MT_GetVariableString(MEDIA_SETTING, nullptr);
    char16_t folder[MT_MAX_PATH + 1];
    if (!path || !path[0]) {
        Print_Printfln("Error: No media path set (use mediaPath command)");
        return;
    }
    // The setting holds the path's own bytes, which are UTF-8 on this system.
    if (Str_Utf8ToWide(folder, path, MT_MAX_PATH + 1) < 0) {
        Print_Printfln("Error: Media path is too long");
        return;
    }
    Com_MediaCompile(folder, u".");
}

const cmd_def_t com_media_commands[] = {
    {"mediaPath", MediaPath_f},
    {"mediaCompile", MediaCompile_f},
    {nullptr, nullptr},
};

// The program's entry point: start-up in its fixed order.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "sys/sys.h"
#include "sys/sys_bus.h"
#include "sys/sys_ending.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_hunk.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "win_version.h"
#include "corvella/frame/win_init.h"
#include "corvella/frame/win_program.h"
#include "corvella/frame/win_start.h"
#include "corvella/texts/text.h"
#include "utilities/mt_sprintf.h"
#include "win/win_language.h"

enum { MAX_ARGS = 128, ARG_UNITS = 1024 };

static char16_t *win_argv[MAX_ARGS];
static int win_argc;

// Slot 0 holds the executable's path; every argument reaches us whole from
// the system, so nothing is joined or split again.
static void BuildArguments(int argc, char **argv) {
    static char16_t storage[MAX_ARGS][ARG_UNITS];
    char exe[4096];
    if (!Sys_GetExecutablePath(exe, sizeof(exe)) || Str_Utf8ToWide(storage[0], exe, ARG_UNITS) < 0) {
        storage[0][0] = 0;
    }
    win_argv[0] = storage[0];
    win_argc = 1;
    for (int i = 1; i < argc && win_argc < MAX_ARGS; i++) {
        if (Str_Utf8ToWide(storage[win_argc], argv[i], ARG_UNITS) < 0) {
            // Too long to hold: the argument is kept empty rather than cut.
            storage[win_argc][0] = 0;
        }
        win_argv[win_argc] = storage[win_argc];
        win_argc++;
    }
}

static int Equals(const char16_t *a, const char16_t *b) {
    return Str_WideLength(a) == Str_WideLength(b) && Str_WideEndsWith(a, b) == 0;
}

static int HasArgument(const char16_t *name) {
    for (int i = 1; i < win_argc; i++) {
        if (Equals(win_argv[i], name)) {
            return 1;
        }
    }
    return 0;
}

static int IsDebuggerAttached(void) {
    FILE *f = fopen("/proc/self/status", "r");
    if (!f) {
        return 0;
    }
    char line[256];
    int tracer = 0;
    while (fgets(line, sizeof(line), f)) {
        if (strncmp(line, "TracerPid:", 10) == 0) {
            tracer = atoi(line + 10);
            break;
        }
    }
    fclose(f);
    return tracer != 0;
}

static void PrintBanner(void) {
    char build[256];
    // The compiler's date and time of this file alone: a stamp in the
    // version header, which most of the program includes, rebuilt all of it
    // at every configure.
    Str_Printf(build, sizeof(build), "%i.%i.%i %s desktop release %s %s", CORVELLA_VERSION_MAJOR,
               CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE, CORVELLA_PLATFORM, __DATE__, __TIME__);
    Print_Printfln("Corvella %s", build);

    char now[128], process[256];
    Std_FormatTime(now, sizeof(now), (int64_t)time(nullptr));
    Str_Printf(process, sizeof(process), "%d%s | %s", Sys_ProcessId(), IsDebuggerAttached() ? "-DEBUGGER" : "", now);
    Print_Printfln("...Process:  %s", process);

    uint64_t avail_phys, total_phys, avail_swap, total_swap;
    Sys_GetMemory(&avail_phys, &total_phys, &avail_swap, &total_swap);
    char memory[128];
    Str_Printf(memory, sizeof(memory), "phys: %d/%d  page: %d/%d (MB)", (int)(avail_phys >> 20), (int)(total_phys >> 20),
               (int)(avail_swap >> 20), (int)(total_swap >> 20));
    Print_Printfln("...Memory:   %s", memory);

    int cpus, mhz, sse2;
    char vendor[64], cpu[160];
    Sys_GetProcessor(&cpus, vendor, sizeof(vendor), &mhz, &sse2);
    Str_Printf(cpu, sizeof(cpu), "%d %s %d MHz %s", cpus, vendor, mhz, sse2 ? "SSE2" : "");
    Print_Printfln("...CPU:      %s", cpu);

    char release[128], os[256];
    char16_t release16[128];
    int major = 0, minor = 0;
    Sys_GetOsRelease(release, sizeof(release));
    const char *digits = strchr(release, ' ');
    if (digits) {
        sscanf(digits + 1, "%d.%d", &major, &minor);
    }
    Str_Utf8ToWide(release16, release, 128);
    Str_Printf(os, sizeof(os), "%s %d.%d %ls", CORVELLA_PLATFORM, major, minor, release16);
    Print_Printfln("...OS:       %s", os);

    Print_Printfln("Initializing file system...");
    char cwd[4096];
    char16_t cwd16[4096];
    if (!getcwd(cwd, sizeof(cwd)) || Str_Utf8ToWide(cwd16, cwd, 4096) < 0) {
        cwd16[0] = 0;
    }
    Print_Printfln("....current path: %ls", cwd16);
    static const struct {
        const char *label;
        int kind;
    } paths[] = {
        {"........app path: %ls", PATH_APP},     {".......font path: %ls", PATH_FONTS},
        {".......temp path: %ls", PATH_TEMP},    {"...recovery path: %ls", PATH_RECOVERY},
        {"........log path: %ls", PATH_LOG},     {"......brush path: %ls", PATH_BRUSH},
        {"......color path: %ls", PATH_COLOR},   {".....config path: %ls", PATH_CONFIG},
        {".....export path: %ls", PATH_EXPORT},
    };
    for (const auto &p : paths) {
        char16_t path[MT_PATH_SIZE];
        Print_Printfln(p.label, MT_GetPathEx(p.kind, nullptr, path) ? path : u"");
    }
}

// Same folder when both name the same directory on disk.
static int SameFolder(const char *a, const char16_t *b16) {
    char b[4096];
    struct stat sa, sb;
    return Str_WideToUtf8(b, b16, sizeof(b)) >= 0 && stat(a, &sa) == 0 && stat(b, &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every running process of the program holds a shared lock on the log
// folder for its whole life (the descriptor is closed on exec, so children
// do not inherit it). "console.txt" is emptied only by a process that finds
// no other one running: a window started from another (a new document, a
// file opened from the recent list) never empties the log that the other
// one is writing. The log is emptied before this process writes a line, so
// a start that slips in while the lock changes hands costs nothing.
static void EmptyConsoleLogWhenAlone(void) {
    char16_t folder16[MT_PATH_SIZE], console16[MT_PATH_SIZE];
    char folder[4096], console[4096];
    if (!MT_GetPathEx(PATH_LOG, nullptr, folder16) || Str_WideToUtf8(folder, folder16, sizeof(folder)) < 0) {
        return;
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && MT_GetPathEx(PATH_LOG, u"console.txt", console16) &&
        Str_WideToUtf8(console, console16, sizeof(console)) >= 0 && stat(console, &st) == 0) {
        FILE *f = fopen(console, "w");
        if (f) {
            fclose(f);
        }
    }
    while (flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
}

// What a start that cannot keep work says before anything else starts: in
// the person's language (the one chosen for the program, else the
// session's), the words and the way on, in a message box.
static void RefuseStart(const char16_t *words, const char16_t *help) {
    char text[6144];
    Str_Printf(text, sizeof(text), "%ls\n\n%ls", words, help);
    Sys_MessageBox("Corvella Error", text);
}

static void SpeakPersonLanguage(void) {
    win_dictionary = dictionary_list;
    Win_ApplyDictionary(Win_ChosenLanguage());
}

// Documents, settings and recovery files all lie in folders below HOME (or
// the XDG folders): a start that cannot name them could keep no work, and
// every later step would ask for them again. It says why, in words the
// person can act on and in their language (the settings that could name
// another one lie in those folders), and ends before anything asks.
static int FoldersFound(void) {
    static const int kinds[] = {SYS_FOLDER_DOCUMENTS, SYS_FOLDER_LOCAL_DATA, SYS_FOLDER_ROAMING_DATA};
    char folder[4096];
    for (int kind : kinds) {
        int error = Sys_GetFolder(kind, folder, sizeof(folder));
        if (error == 0) {
            continue;
        }
        win_dictionary = dictionary_list;
        Win_ApplyDictionary(Win_UserLanguage());
        const char *home = getenv("HOME");
        char16_t why[1200];
        if (!home || !home[0]) {
            MT_SnPrintfWide(why, 1200, u"%ls", textHomeNotSet);
        } else if (home[0] != '/') {
            MT_SnPrintfWide(why, 1200, textHomeNotFullPath, home);
        } else {
            MT_SnPrintfWide(why, 1200, u"%ls", Std_SystemErrorWords(error));
        }
        char16_t words[2048];
        MT_SnPrintfWide(words, 2048, textFoldersNotFound, why);
        RefuseStart(words, textFoldersNotFoundHelp);
        return 0;
    }
    return 1;
}

// A file where one of the program's folders belongs, or a folder it may
// not write, is named with why and the way on; the folders this start made
// are gone again (the recovery folder's users tell of it themselves).
static int FoldersMade(void) {
    mt_folder_refusal_t refusal;
    if (MT_CreateFolders(&refusal)) {
        return 1;
    }
    SpeakPersonLanguage();
    char16_t why[4400], words[8800];
    Win_FolderRefusalWhy(&refusal, why, 4400);
    MT_SnPrintfWide(words, 8800, textFolderRefuses, refusal.folder, why);
    RefuseStart(words, refusal.in_the_way[0] ? textFolderInTheWayHelp : textFolderHelp);
    return 0;
}

int main(int argc, char **argv) {
    // Before any thread allocates: under an address-space limit the space
    // goes to the document, not to reserves of malloc's arenas.
    Sys_FitMallocToAddressLimit();
    // Before any thread reads the environment, and before SDL joins the
    // session bus: a session without one gets none launched for it.
    Sys_NameSessionBus();
    // Before any thread starts: every thread inherits the signal mask that
    // leaves SIGTERM and SIGINT to the ending thread.
    Sys_StartEnding();
    // A failed check from here on writes "panic.txt" and starts the program
    // again showing it.
    win_assert_hook = Win_PanicHandler;
    Win_CatchLibraryTermination();
    // A box taller than the screen leaves lines out and says where they are.
    sys_box_cut_hook = Win_BoxCutWords;
    // 1. The hunk.
    Hunk_Init(HUNK_SIZE);
    // 2. The argument vector. A process started to show a failure must never
    // start another one, whatever fails before it reads its options.
    BuildArguments(argc, argv);
    int panic = HasArgument(u"--panic");
    Win_SetPanicProcess(panic);
    // 3. From here on nothing goes to standard output.
    Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
    // 4. Folders, and the documents folder as the working folder when the
    // program was started from its own folder.
    if (!FoldersFound()) {
        return WIN_EXIT_ASSERT;
    }
    // A process that shows a failure shows it whatever its folders are.
    if (panic) {
        MT_CreateFolders();
    } else if (!FoldersMade()) {
        return WIN_EXIT_ASSERT;
    } else {
        // What a save or an export ended by force left beside its file.
        MT_SweepNotedTemps();
    }
    char cwd[4096];
    char16_t app[MT_PATH_SIZE], documents[MT_PATH_SIZE];
    if (getcwd(cwd, sizeof(cwd)) && MT_GetPathEx(PATH_APP, nullptr, app) && SameFolder(cwd, app) &&
        MT_GetPathEx(PATH_DOCUMENTS, nullptr, documents)) {
        char target[4096];
        if (Str_WideToUtf8(target, documents, sizeof(target)) >= 0 && chdir(target) != 0) {
            // The working folder stays where it was.
        }
    }
    // 5. Empty "console.txt", unless another process writes it. A panic
    // restart keeps it: it holds what the failing process did last.
    if (!panic) {
        EmptyConsoleLogWhenAlone();
    }
    // 6. Logging to the file.
    if (HasArgument(u"--log-console") || Sys_IsShiftDown()) {
        Print_SetFlags(print_flags | PRINT_FILE);
    }
    // 7. The banner.
    PrintBanner();
    // 8. A panic restart shows its text and nothing else.
    for (int i = 1; i + 1 < win_argc; i++) {
        if (Equals(win_argv[i], u"--panic")) {
            char text[4096];
            Str_WideToUtf8(text, win_argv[i + 1], sizeof(text));
            Sys_MessageBox("Corvella Error", text);
            return 0;
        }
    }
    return Win_RunProgram(win_argc, win_argv);
}

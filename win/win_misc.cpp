// Opening files and folders with the system, showing a file in the file
// manager, and the panic handler.
#include "win/win_misc.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "sys/sys.h"
#include "sys/sys_ending.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "win/win_mt_process.h"
#include "utilities/mt_sprintf.h"

static int32_t panic_process;

// The words at a shortage of memory: with the limit set on the process, and
// without one.
const char16_t *textMemoryLimitReached =
    u"Corvella ran out of memory: this process may use at most %lli MiB (a limit set on it, by its container, its "
    u"service or prlimit). Give Corvella more memory, then start it again.";
const char16_t *textMemoryShort =
    u"Corvella ran out of memory. Close other programs to give it more, then start it again.";

void Win_SetPanicProcess(int on) { panic_process = on; }

int Win_IsEnding(void) { return Sys_IsEnding(); }

static void LibraryTerminated(void) {
    std::type_info *type = abi::__cxa_current_exception_type();
    const char *name = type ? type->name() : nullptr;
    if (name && strcmp(name, "St9bad_alloc") == 0) {
        Win_ReportShortage("A library the program uses ran out of memory (Out of memory)");
    } else {
        Win_ReportAssert("A library the program uses ended it (%s)", name ? name : "terminate");
    }
    _exit(WIN_EXIT_ASSERT);
}

void Win_CatchLibraryTermination(void) { std::set_terminate(LibraryTerminated); }

static FILE **panic_files[WIN_PANIC_FILES];

int Win_RegisterPanicFile(FILE **file) {
    for (int i = 0; i < WIN_PANIC_FILES; i++) {
        if (panic_files[i] == file) {
            return 1;
        }
    }
    for (int i = 0; i < WIN_PANIC_FILES; i++) {
        if (panic_files[i] == nullptr) {
            panic_files[i] = file;
            return 1;
        }
    }
    return 0;
}

// Everything here works on the stack: the failing thread may hold the heap
// lock or the print lock. A check that fails while the handler runs (the log
// folder cannot be found when HOME is unset) returns to it: reported again,
// it recursed until the stack ran out, and the person saw a crash instead of
// the text.
static thread_local int panicking;

int Win_PanicHandler(const char *text) {
    if (panicking) {
        return 1;
    }
    panicking = 1;
    // The open logs first, so that what they hold reaches the disk: the
    // engine's session log (registered, the engine sits above this layer)
    // and the slow-frame log.
    for (int i = 0; i < WIN_PANIC_FILES; i++) {
        if (panic_files[i] != nullptr && *panic_files[i] != nullptr) {
            fclose(*panic_files[i]);
            *panic_files[i] = nullptr;
        }
    }
    FrameLog_CloseSlowLog();
    Win_LogEndReason(text);
    if (panic_process) {
        // A process that only shows a failure must not start another one:
        // a failure before it could show its text would restart for ever.
        fprintf(stderr, "%s\n", text);
        fflush(nullptr);
        _exit(WIN_EXIT_ASSERT);
    }
    // A shortage of memory is told in the person's words alone: the report
    // is the log's.
    char words[2048];
    if (__atomic_load_n(&win_assert_shortage, __ATOMIC_ACQUIRE)) {
        Win_ShortageWords(words, sizeof(words));
        text = words;
    }
    Win_ShowAfterExit(text);
    fflush(nullptr);
    // Whoever started the program learns that it failed (a document that
    // could not be opened, a start that stopped): the restart only shows it.
    _exit(WIN_EXIT_ASSERT);
}

static void WriteLogFile(const char16_t *name, const char *mode, const char *text) {
    char16_t path16[261];
    char path[1024];
    if (MT_GetPathEx(PATH_LOG, name, path16) && Str_WideToUtf8(path, path16, sizeof(path)) >= 0) {
        FILE *f = fopen(path, mode);
        if (f) {
            fputs(text, f);
            if (text[0] == 0 || text[strlen(text) - 1] != '\n') {
                fputs("\n", f);
            }
            fclose(f);
        }
    }
}

const char16_t *textBoxCut = u"\u2026 The whole text is in console.txt in Corvella's log folder.";

const char *Win_BoxCutWords(const char *whole) {
    WriteLogFile(u"console.txt", "a", whole);
    // A box shows at a time on its own thread; each has its own words.
    static thread_local char words[512];
    if (Str_WideToUtf8(words, textBoxCut, (int)sizeof(words)) < 0) {
        words[0] = 0;
    }
    return words;
}

void Win_LogEndReason(const char *text) {
    WriteLogFile(u"panic.txt", "w", text);
    // The console's own log holds the lines before the end: whoever reads
    // it for why the program ended finds it there too.
    WriteLogFile(u"console.txt", "a", text);
}

void Win_ShortageWords(char *out, size_t size) {
    uint64_t limit = 0, room = 0;
    char16_t words[2048];
    if (Sys_GetMemoryLimit(&limit, &room)) {
        MT_SnPrintfWide(words, 2048, textMemoryLimitReached, (long long)(limit >> 20));
    } else {
        MT_SnPrintfWide(words, 2048, textMemoryShort);
    }
    if (Str_WideToUtf8(out, words, (int)size) < 0) {
        snprintf(out, size, "Corvella ran out of memory.");
    }
}

void Win_ShowAfterExit(const char *text) {
    // The argument text of the restart: "--panic", a blank and six quotes
    // take 14 of the 1024 characters. Words in any language pass whole.
    char16_t argument[1024 - 14];
    if (Str_Utf8ToWide(argument, text, (int)(sizeof(argument) / sizeof(argument[0]))) < 0) {
        int n = 0;
        for (; text[n] && n < (int)(sizeof(argument) / 2) - 1; n++) {
            argument[n] = (unsigned char)text[n] < 0x80 ? (unsigned char)text[n] : u'?';
        }
        argument[n] = 0;
    }
    char exe[4096];
    char16_t exe16[4096];
    if (!Sys_GetExecutablePath(exe, sizeof(exe)) || Str_Utf8ToWide(exe16, exe, 4096) < 0) {
        if (__atomic_load_n(&heap_lock, __ATOMIC_ACQUIRE) || __atomic_load_n(&print_lock, __ATOMIC_ACQUIRE)) {
            fprintf(stderr, "MT_ForkProcess: readlink() failed (%i)\n", 0);
        } else {
            Print_Printf("MT_ForkProcess: readlink() failed (%i)\n", 0);
        }
        return;
    }
    const char16_t *args[2] = {u"--panic", argument};
    MT_ForkProcess(args, 2, exe16);
}

// Asks the file manager over D-Bus to show the item (ShowItems) or its
// properties (ShowItemProperties); 1 when it answered.
static int FileManagerCall(const char *method, const char *file) {
    char uri[12400], item[12500], member[128];
    if (!Sys_FileUri(uri, sizeof(uri), file)) {
        return 0;
    }
    snprintf(item, sizeof(item), "array:string:%s", uri);
    snprintf(member, sizeof(member), "org.freedesktop.FileManager1.%s", method);
    const char *dbus[] = {"dbus-send",
                          "--session",
                          "--print-reply",
                          "--reply-timeout=2000",
                          "--dest=org.freedesktop.FileManager1",
                          "/org/freedesktop/FileManager1",
                          member,
                          item,
                          "string:",
                          nullptr};
    int pid = 0;
    return Sys_Spawn("dbus-send", dbus, SYS_SPAWN_SEARCH | SYS_SPAWN_QUIET, &pid) == 0 && Sys_WaitChild(pid) == 0;
}

static void OpenFolderOf(const char *file) {
    char folder[4096];
    snprintf(folder, sizeof(folder), "%s", file);
    char *slash = strrchr(folder, '/');
    if (slash && slash != folder) {
        *slash = 0;
    }
    Win_OpenAddress(folder);
}

void Win_ShowInExplorer(const char16_t *path) {
    char file[4096];
    if (Str_WideToUtf8(file, path, sizeof(file)) < 0 || FileManagerCall("ShowItems", file)) {
        return;
    }
    OpenFolderOf(file);
}

void Win_ShowFileProperties(const char16_t *path) {
    char file[4096];
    if (Str_WideToUtf8(file, path, sizeof(file)) < 0 || FileManagerCall("ShowItemProperties", file)) {
        return;
    }
    OpenFolderOf(file);
}

void Win_OpenWithSystem(const char16_t *path) {
    char file[4096];
    if (Str_WideToUtf8(file, path, sizeof(file)) < 0) {
        return;
    }
    Win_OpenAddress(file);
}

const char16_t *textOpenNoOpener = u"No program could open it: install xdg-utils (xdg-open)";
const char16_t *textOpenNoProgram = u"No program was found to open \"%ls\": install a web browser or a file manager";
const char16_t *textOpenFailedStatus =
    u"\"%ls\" could not be opened (xdg-open failed with status %i). Open it yourself in your file manager "
    u"or web browser.";
const char16_t *textOpenStopped =
    u"\"%ls\" could not be opened (xdg-open stopped unexpectedly). Open it yourself in your file manager "
    u"or web browser.";

// The openers still running: each one's end is looked at once a frame, so
// that one that failed is told without the frame waiting for it.
enum { OPENERS = 8, OPENER_ADDRESS = 1024 };
struct opener_t {
    int pid;
    char address[OPENER_ADDRESS];
};
static opener_t openers[OPENERS];

static void TellOpenerEnded(const char *address, int status) {
    if (status == 0) {
        return;
    }
    char16_t name[OPENER_ADDRESS];
    if (Str_Utf8ToWide(name, address, OPENER_ADDRESS) < 0) {
        name[0] = 0;
    }
    Print_Printf("xdg-open %s answered %i\n", address, status);
    if (status == 3) {
        // xdg-utils' status for "a required tool could not be found": no
        // browser or file manager for this kind of address.
        Print_ErrorWide(textOpenNoProgram, name);
    } else if (status < 0) {
        Print_ErrorWide(textOpenStopped, name);
    } else {
        Print_ErrorWide(textOpenFailedStatus, name, status);
    }
}

void Win_FollowOpeners(void) {
    for (opener_t &o : openers) {
        if (o.pid == 0) {
            continue;
        }
        int status = Sys_WaitChildFor(o.pid, 0);
        if (status == SYS_STILL_RUNNING) {
            continue;
        }
        o.pid = 0;
        TellOpenerEnded(o.address, status);
    }
}

int Win_OpenAddress(const char *address) {
    const char *open[] = {"xdg-open", address, nullptr};
    opener_t *slot = nullptr;
    for (opener_t &o : openers) {
        if (o.pid == 0) {
            slot = &o;
            break;
        }
    }
    int pid = 0;
    // With every slot taken, the opener is left to the reaper: its end goes
    // untold rather than the frame waiting for one.
    if (Sys_Spawn("xdg-open", open, SYS_SPAWN_SEARCH | SYS_SPAWN_QUIET, slot ? &pid : nullptr) == 0) {
        if (slot) {
            slot->pid = pid;
            snprintf(slot->address, sizeof(slot->address), "%s", address);
        }
        return 1;
    }
    // A request that ends in nothing would leave the user waiting for a
    // window that never comes. The notice stays short enough for one line of
    // a small screen; the console names what was asked for.
    Print_Printf("Nothing could open %s: no xdg-open\n", address);
    Print_ErrorWide(u"%ls", textOpenNoOpener);
    return 0;
}

// The program's life after the banner.
//
// Every part starts in one fixed order because each one reads what the
// ones before it set up: the settings before everything that reads a
// setting, the engine before the window (the window shows its document),
// the renderer before the pictures. Shut-down runs the other way and
// touches only what start-up reached, so an exit that happens early (an
// unknown option, another window already showing the document) leaves the
// user's stored choices exactly as they were.
#include "corvella/frame/win_program.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <sched.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "brush/br_init.h"
#include "brush/sh_ant.h"
#include "brush/sh_span.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/app/com_update.h"
#include "corvella/settings/host.h"
#include "corvella/frame/win_brush.h"
#include "corvella/render/r_public.h"
#include "corvella/render/r_text.h"
#include "corvella/shell/ui_public.h"
#include "corvella/view/vi_paint.h"
#include "corvella/view/vi_public.h"
#include "corvella/widgets/metric.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_public.h"
#include "sys/sys.h"
#include "sys/sys_dialog.h"
#include "sys/sys_gx.h"
#include "sys/sys_display.h"
#include "sys/sys_ending.h"
#include "sys/sys_osk.h"
#include "sys/sys_window.h"
#include "utilities/color.h"
#include "utilities/command.h"
#include "utilities/file.h"
#include "utilities/framelog.h"
#include "utilities/im_info.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_file.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"
#include "corvella/frame/win_commands.h"
#include "corvella/frame/win_cursor.h"
#include "corvella/frame/win_frame.h"
#include "corvella/frame/win_init.h"
#include "win/win_clipboard.h"
#include "win/win_input.h"
#include "win/win_misc.h"
#include "win/win_path_limit.h"
#include "win/win_mt_http.h"
#include "win/win_priority.h"
#include "utilities/mt_reserve.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"
#include "corvella/app/com_console.h"
#include "corvella/texts/text.h"
#include "corvella/panels/p_public.h"
#include "corvella/frame/win_pointer.h"
#include "corvella/frame/win_start.h"
#include "corvella/frame/win_window.h"
#include "corvella/frame/win_wintab.h"
#include "win_version.h"

int32_t win_started;

static double Seconds(uint32_t since) { return (double)(Std_Milliseconds() - since) / 1000.0; }

static void LoadColorHistory(void) {
    Color_HistoryLoad();
    File_HistoryLoad();
}

static void ShowError(const char *text) { Sys_MessageBox("Corvella Error", text); }

// An interface text with its arguments, in the 8-bit text of a message box.
static void FormatText(char *text, int size, const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    char16_t *wide = MT_VaPrintfWide(format, args);
    va_end(args);
    Str_Printf(text, size, "%ls", wide);
    Heap_LockedFree(wide);
}

// "Couldn't open file" with the document and the reason for `refusal` (an
// error code), when there is one.
static void CouldntOpenFile(char *text, int size, const char16_t *path, int32_t refusal) {
    FormatText(text, size, textCouldntOpenFile, path);
    if (refusal != 0) {
        // Beside the full-width characters of Chinese and Japanese a
        // reason stands in full-width brackets, with no space before.
        const int wide = win_language == LANGUAGE_CHINESE || win_language == LANGUAGE_JAPANESE;
        int n = (int)strlen(text);
        Str_Printf(text + n, size - n, wide ? "\xEF\xBC\x88%ls\xEF\xBC\x89" : " (%ls)", Std_ErrorWords(refusal));
    }
}

// The engine's last error, else "Couldn't open file" with the document and
// the way on; and when another process holds the file, that it does (the
// way on then is to close it there): its window may be on another display,
// where this start cannot find it. The engine and the
// storage word their errors in English: a person who chose another
// language reads "Couldn't open file" in it, with the storage's reason in
// their words when it gave one.
static void ShowOpenFailure(const char16_t *path, int held) {
    char text[2048];
    char *error = Print_TakeLastError();
    if (error && error[0] && win_language == LANGUAGE_ENGLISH) {
        Str_Printf(text, sizeof(text), "%s", error);
    } else {
        CouldntOpenFile(text, (int)sizeof(text), path, SV_GetOpenRefusal());
        if (!held && SV_GetOpenRefusal() != ERR_DOWNLOAD_LATEST_VERSION) {
            // The way on, as every refusal of a document gives it; a newer
            // version's reason says its own.
            int n = (int)strlen(text);
            Str_Printf(text + n, (int)sizeof(text) - n, "\n\n%ls", textDocumentRefusedHelp);
        }
    }
    if (error) {
        Heap_LockedFree(error);
    }
    if (held) {
        int n = (int)strlen(text);
        while (n > 0 && text[n - 1] == '\n') {
            text[--n] = 0;
        }
        Str_Printf(text + n, (int)sizeof(text) - n, "\n%ls", textFileHeldElsewhere);
    }
    ShowError(text);
}

// The system's reason for an error, in the person's words, as 8-bit text.
struct reason_t {
    char c[512];
};

static reason_t Reason(int error) {
    reason_t reason;
    if (Str_WideToUtf8(reason.c, Std_SystemErrorWords(error), (int)sizeof(reason.c)) < 0) {
        reason.c[0] = 0;
    }
    return reason;
}

// A new document (and a picture opened as one) lives in the recovery folder
// until it is saved elsewhere: when that folder takes no file, the engine's
// own "Could not open" names neither the folder nor a way out. Fills `text`
// and gives 1 then.
static int RecoveryFolderRefuses(const win_document_t *document, char *text, int size) {
    const char16_t *path = document->path;
    char16_t folder16[MT_PATH_SIZE];
    char folder[4096];
    if (!MT_GetPathEx(PATH_RECOVERY, nullptr, folder16) || Str_WideToUtf8(folder, folder16, sizeof(folder)) < 0) {
        return 0;
    }
    int n = Str_WideLength(folder16);
    int inside_recovery = Str_WideLength(path) > n && memcmp(path, folder16, (size_t)n * sizeof(char16_t)) == 0;
    if (!(Str_WideCompareNoCase(path, u"*") == 0 || Im_IsSupportedExtension(path) || inside_recovery)) {
        return 0;
    }
    size_t length = strlen(folder);
    while (length > 1 && folder[length - 1] == '/') {
        folder[--length] = 0;
    }
    mt_folder_refusal_t refusal;
    if (MT_FolderRefusal(folder, &refusal) == 0) {
        return 0;
    }
    char16_t why[4400];
    Win_FolderRefusalWhy(&refusal, why, 4400);
    char why8[8800];
    if (Str_WideToUtf8(why8, why, (int)sizeof(why8)) < 0) {
        why8[0] = 0;
    }
    FormatText(text, size, textRecoveryFolderRefuses, folder, why8);
    int told = (int)strlen(text);
    Str_Printf(text + told, size - told, "\n\n%ls",
               refusal.in_the_way[0] ? textRecoveryFolderInTheWayHelp : textRecoveryFolderHelp);
    return 1;
}

// A document is saved into its own file as the work goes, so one whose file
// cannot be written (its folder, or the file itself, read-only) is not
// opened: the engine's own "Could not open" names neither why nor a way
// out. Fills `text` and gives 1 then.
static int DocumentCannotBeWritten(const win_document_t *document, char *text, int size) {
    char name[4096];
    if (!MT_PathToSystem(name, sizeof(name), document->path)) {
        return 0;
    }
    int error = Sys_FileWriteError(name);
    if (error != EACCES && error != EROFS && error != EPERM) {
        return 0;
    }
    FormatText(text, size, textDocumentCannotBeWritten, name, Reason(error).c);
    int told = (int)strlen(text);
    Str_Printf(text + told, size - told, "\n\n%ls", textDocumentCannotBeWrittenHelp);
    return 1;
}

// What the storage's refusal of a document file (its code) tells the
// person, or null when it tells nothing the engine's own words do not: a
// refusal of the engine's (a newer head, say) or of a newer format.
static const char16_t *DocumentFault(int32_t refusal) {
    if (refusal == ERR_FILE_IS_EMPTY) {
        return textDocumentIsEmpty;
    }
    if (refusal <= ERR_FILE_IS_CORRUPT && refusal >= ERR_FILE_IS_CORRUPT_8) {
        return textDocumentIsDamaged;
    }
    return refusal == ERR_UNKNOWN_FILE_FORMAT ? textDocumentIsNotCorvella : nullptr;
}

// A document file that is there and readable and was refused for what it
// holds: the engine's own "Could not open" and its code ("File is
// corrupt", "Unknown file format") name neither the fault in the person's
// words nor a way on. Told by the storage's code, which read the file: no
// bytes, the start of a document's mark and no more (a copy cut short) or
// no save that reads, something else than a document. A document of a
// newer version keeps the engine's own words, which say what to do.
// Fills `text` and gives 1 then.
static int DocumentRefusedForItsContent(const win_document_t *document, char *text, int size) {
    char name[4096];
    if (!MT_PathToSystem(name, sizeof(name), document->path)) {
        return 0;
    }
    const char16_t *extension = Str_WideExtension(document->path);
    int own = extension != nullptr && Str_WideCompareNoCase(extension, u"cvl") == 0;
    const char16_t *format = nullptr;
    if (!own) {
        if (Im_IsSupportedExtension(document->path)) {
            return 0;
        }
        format = SV_GetOpenRefusal() != 0 ? textDocumentIsNotCorvella : nullptr;
    }
    int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) {
        return 0;
    }
    if (own) {
        format = DocumentFault(SV_GetOpenRefusal());
    }
    if (format == nullptr) {
        return 0;
    }
    FormatText(text, size, format, name);
    int told = (int)strlen(text);
    Str_Printf(text + told, size - told, "\n\n%ls", textDocumentRefusedHelp);
    return 1;
}

// A picture given at the start that is not there, cannot be read, or does
// not decode: the engine's own "Could not open" names neither the fault
// nor a way on, and the storage gives no reason for a picture. Told from
// what the start finds itself: the system's answer for the file, then the
// decoder's verdict (a format it knows by the file's first bytes that does
// not decode is damaged; bytes of no format it knows are no picture it
// reads; a picture too big for the machine is told with that reason). A
// picture that decodes keeps the engine's own words. Fills `text` and
// gives 1 then.
static int PictureRefused(const win_document_t *document, char *text, int size) {
    char name[4096];
    if (!Im_IsSupportedExtension(document->path) || !MT_PathToSystem(name, sizeof(name), document->path)) {
        return 0;
    }
    struct stat st;
    const char16_t *why = nullptr, *help = nullptr;
    if (stat(name, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        FormatText(text, size, textPictureIsMissing, name);
        help = textPictureMissingHelp;
    } else {
        int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            FormatText(text, size, textPictureCannotBeRead, name, Reason(errno).c);
            help = textPictureUnreadableHelp;
        } else {
            uint8_t head[64];
            ssize_t got = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? read(fd, head, sizeof(head)) : -1;
            close(fd);
            if (got < 0) {
                return 0;  // no file, or one the other refusals tell
            }
            im_info_t info;
            int verdict = Im_GetInfo(document->path, &info);
            if (verdict == 0) {
                return 0;
            }
            const int32_t format = Im_DetectFormat(head, (int64_t)got, nullptr);
            if (verdict == ERR_IMAGE_TOO_BIG || verdict == ERR_ALLOCATING_MEMORY_FOR_IMAGE_FAILED) {
                CouldntOpenFile(text, size, document->path, verdict);
                help = textDocumentRefusedHelp;
            } else {
                why = verdict == ERR_FILE_FORMAT_IS_NOT_SUPPORTED || format == IM_FORMAT_UNKNOWN ||
                              format == IM_FORMAT_OTHER
                          ? textDocumentIsNotCorvella
                          : textPictureIsDamaged;
                FormatText(text, size, why, name);
                help = textPictureRefusedHelp;
            }
        }
    }
    int told = (int)strlen(text);
    Str_Printf(text + told, size - told, "\n\n%ls", help);
    return 1;
}

// A document given as a folder, a pipe or a device (a link to one) is no
// document: the engine's own "Could not read from file" names neither that
// nor a way on. Fills `text` and gives 1 then.
static int DocumentIsNoFile(const win_document_t *document, char *text, int size) {
    char name[4096];
    struct stat st;
    if (Str_WideCompare(document->path, u"*") == 0 || !MT_PathToSystem(name, sizeof(name), document->path) ||
        stat(name, &st) != 0 || S_ISREG(st.st_mode)) {
        return 0;
    }
    FormatText(text, size, S_ISDIR(st.st_mode) ? textDocumentIsFolder : textDocumentIsNotAFile, name);
    int told = (int)strlen(text);
    Str_Printf(text + told, size - told, "\n\n%ls", textDocumentRefusedHelp);
    return 1;
}

// A document named by a path longer than the one limit a path has, or
// with a name longer than its folder takes: the engine's own "Could not
// open" names neither that nor a way on. A relative name is told joined to
// the working folder, the path that passed the limit. Fills `text` and
// gives 1 then.
static int DocumentPathPassesLimit(const win_document_t *document, const char16_t *shown, char *text, int size) {
    char16_t joined[8192], folder16[4096], words[3072];
    const char16_t *path = document->path;
    char folder[4096];
    if (document->refused) {
        path = shown;
        if (shown[0] != u'/' && getcwd(folder, sizeof(folder)) != nullptr &&
            Str_Utf8ToWide(folder16, folder, (int)(sizeof(folder16) / sizeof(folder16[0]))) >= 0 &&
            MT_SnPrintfWide(joined, (int)(sizeof(joined) / sizeof(joined[0])), u"%ls/%ls", folder16, shown) >= 0) {
            path = joined;
        }
    }
    if (!Win_PathRefusal(words, (int)(sizeof(words) / sizeof(words[0])), path, WIN_PATH_OPEN)) {
        return 0;
    }
    Str_Printf(text, size, "%ls", words);
    return 1;
}

// A document that cannot be opened ends the start with the reason. A most
// recent file that cannot be opened is not tried at every start; one that
// another process holds open is not at fault.
static void RefuseDocument(const win_document_t *document, const char16_t *shown) {
    int held = !document->refused && Win_IsDocumentHeld(document->path);
    if (document->auto_opened && !held) {
        host_values.auto_open_most_recent = 0;
        Host_SaveSettings();
    }
    char text[4096];
    if (!held && (DocumentPathPassesLimit(document, shown, text, (int)sizeof(text)) ||
                  RecoveryFolderRefuses(document, text, (int)sizeof(text)) ||
                  PictureRefused(document, text, (int)sizeof(text)) ||
                  DocumentCannotBeWritten(document, text, (int)sizeof(text)) ||
                  DocumentIsNoFile(document, text, (int)sizeof(text)) ||
                  DocumentRefusedForItsContent(document, text, (int)sizeof(text)))) {
        char *error = Print_TakeLastError();
        if (error) {
            Heap_LockedFree(error);
        }
        ShowError(text);
        return;
    }
    ShowOpenFailure(shown, held);
}

// The first view: a bounded page is fitted into the window; an endless
// canvas opens where it was left. Closer than one canvas pixel to a screen
// pixel is never where a document opens.
static void SetFirstView(void) {
    snapshot_t *s = sv_current_snapshot;
    if (!s) {
        return;
    }
    camera_t c = com.target;
    if (s->frameSet) {
        int32_t min[2], max[2];
        Com_GetContentBounds(min, max);
        Com_ZoomToRect(&c, min[0], min[1], max[0], max[1], 0x10);
    } else {
        c.x = s->viewPosition[0];
        c.y = s->viewPosition[1];
        c.zoom = s->viewLogscale;
        c.rotation = s->viewAngle;
        c.flip_x = s->viewFlip != 0.0f ? s->viewFlip : 1.0f;
        c.flip_y = s->viewFlop != 0.0f ? s->viewFlop : 1.0f;
    }
    if (c.zoom < 0.0f) {
        c.zoom = 0.0f;
    }
    Com_SetCamera(&c);
}

// Another process finds this window by the file it shows: the window names
// the file from its creation on, and again whenever the file changes (an
// untitled document saved under a name).
static char16_t published_document[MT_PATH_SIZE];

static void PublishDocument(void) {
    const char16_t *path = SV_GetDocumentPath();
    if (Str_WideLength(path) == Str_WideLength(published_document) &&
        memcmp(path, published_document, (size_t)Str_WideLength(path) * sizeof(char16_t)) == 0) {
        return;
    }
    char utf8[4096];
    if (Str_WideToUtf8(utf8, path, sizeof(utf8)) >= 0) {
        Str_WideCopy(published_document, path, MT_PATH_SIZE);
        Sys_SetMainWindowDocument(utf8);
    }
}

static int GetWindowState(void) { return Win_GetWindowState(); }
static void SetWindowState(int state) { Win_SetWindowState(state); }
static void SetWindowOpacity(float opacity) { Win_SetWindowOpacity(opacity); }

void Win_Shutdown(void) {
    if (win_started & WIN_STARTED_WINDOW) {
        UI_ForgetWindow();
        // The widgets and the toolkit's off-screen targets give their images
        // back while the renderer still owns them.
        if (win_started & WIN_STARTED_TOOLKIT) {
            WG_Shutdown();
            win_started &= ~(int32_t)WIN_STARTED_TOOLKIT;
        }
        VI_ShutdownCanvasTextures();
        Win_DisconnectBrushEngine();
        R_Shutdown();
        Win_CloseWintabContext();
        // The cursors go while the video they were made on still runs, and a
        // screen capture of the magnifier still running while the job worker
        // can finish it.
        Win_FreeCursors();
    }
    if (win_started & WIN_STARTED_ENGINE && SV_IsRunning()) {
        SV_Shutdown();
    }
    sv_show_message = nullptr;
    sv_dismiss_message = nullptr;
    if (win_started & WIN_STARTED_TOOLKIT) {
        WG_Shutdown();
    }
    // The view widgets are gone with the toolkit.
    VI_Shutdown();
    if (win_started & WIN_STARTED_BRUSHES) {
        BR_SaveSettings();
    }
    if (win_started & WIN_STARTED_SETTINGS) {
        Cvar_SaveArchived();
        Color_HistorySave();
        File_HistorySave();
        Host_SaveSettings();
        Win_SaveRestartSettings();
    }
    if (win_started & WIN_STARTED_CORE) {
        // A fetch or download still running stops now; a download's
        // temporary file never carries a build's name.
        MT_HttpStopAll();
        DT_Shutdown();
        Com_Shutdown();
    }
    // The engine has stopped painting with the brushes; a tip still being
    // built for one is waited for while the job worker runs.
    if (win_started & WIN_STARTED_BRUSHES) {
        BR_Shutdown();
        SH_RemoveCommands();
    }
    if (win_started & WIN_STARTED_JOBS) {
        OS_ShutdownJobs();
    }
    // Nothing is copied any more: the thread serving the clipboard ends.
    Win_ClipboardShutdown();
    Sys_SetDialogFrame(nullptr);
    FrameLog_CloseSlowLog();
    Sys_OskDisconnect();
    if (win_started & WIN_STARTED_WINDOW) {
        Sys_StopVideo();
    }
    Gx_FinishDriverLoad();
    int32_t settings = win_started & WIN_STARTED_SETTINGS;
    win_started = 0;
    if (win_quit.text[0]) {
        ShowError(win_quit.text);
    }
    // Everything that read the settings and the scaled metrics has stopped.
    if (settings) {
        Host_ShutdownSettings();
    }
    Metric_Shutdown();
    Win_ResetPriority();
    MT_ReleaseDiskReserve(nullptr);
}

// A start with too little memory to draw its window is an end the program
// chose, not a crash: a new document nobody changed goes as at any end of an
// untouched document (the next start has nothing to offer), the room kept on
// the disk is given back, and an untitled document with work in it stays,
// marked as left by an ended run. The person reads what ran short and what
// to do; the logs say why.
static int EndStartForShortage(void) {
    char words[2048];
    Win_ShortageWords(words, sizeof(words));
    Win_LogEndReason("Corvella ended for want of memory: there is not enough memory to draw its window");
    if (SV_IsRunning()) {
        if (Com_IsUnchangedNewDocument()) {
            SV_Shutdown();
        } else {
            if (!SV_HasFileName()) {
                Com_MarkEndedRun(SV_GetDocumentPath());
            }
            SV_ShutdownLeavingFile();
        }
    }
    Win_Shutdown();
    Win_ShowAfterExit(words);
    return WIN_EXIT_FAILED;
}

int Win_RunProgram(int argc, char16_t *const *argv) {
    win_started = 0;
    published_document[0] = 0;
    // The texts of the interface language are in place before anything shows one.
    win_dictionary = dictionary_list;
    com_text_identifiers = text_identifiers;
    // The driver loads while the settings are read and the document opened.
    Gx_StartDriverLoad();
    if (!Win_Init()) {
        Gx_FinishDriverLoad();
        return WIN_EXIT_FAILED;
    }
    uint32_t start = Std_Milliseconds();
    Host_RegisterSettings();
    Host_LoadSettings();
    win_started |= WIN_STARTED_SETTINGS;
    srand((unsigned)time(nullptr) ^ start);
    OS_InitJobs();
    win_started |= WIN_STARTED_JOBS;
    Com_Init();
    win_started |= WIN_STARTED_CORE;
    com_window = {GetWindowState, SetWindowState, SetWindowOpacity};

    win_options_t options = {};
    options.unit = host_values.last_unit;
    options.resolution = host_values.last_resolution;
    memcpy(options.background, host_values.last_background_v2, sizeof(options.background));
    options.grid = host_values.last_grid_show;
    if (!Win_ParseOptions(argc, argv, &options)) {
        char text[1200];
        Str_Printf(text, sizeof(text), "Unknown argument \"%ls\"\n", options.unknown);
        ShowError(text);
        Win_Shutdown();
        return WIN_EXIT_FAILED;
    }
    Win_ApplyLogOptions(&options);
    LoadColorHistory();

    win_document_t document;
    if (!Win_ChooseDocument(options.document, options.force_new, host_values.auto_open_most_recent, &document)) {
        Sys_ActivateWindow(document.window);
        Win_Shutdown();
        return WIN_EXIT_OK;
    }
    if (document.refused) {
        RefuseDocument(&document, options.document ? options.document : document.path);
        Win_Shutdown();
        return WIN_EXIT_FAILED;
    }
    Cmd_AddCommands(win_commands);
    Cmd_AddCommands(win_input_commands);
    Cmd_AddCommands(com_console_commands);

    WG_Init();
    win_started |= WIN_STARTED_TOOLKIT;
    int32_t previous_version =
        Win_VersionNumber(host_values.version_major, host_values.version_minor, host_values.version_maintenance);
    host_values.version_major = CORVELLA_VERSION_MAJOR;
    host_values.version_minor = CORVELLA_VERSION_MINOR;
    host_values.version_maintenance = CORVELLA_VERSION_MAINTENANCE;
    // The engine's messages are notices on the canvas; before the window
    // exists they show nothing.
    sv_show_message = UI_ShowTitleNotice;
    sv_dismiss_message = UI_HideNotice;

    int32_t side = win_scale_level >= 3 ? 4096 : 2048;
    int32_t tiles = Win_GetTileCacheFactor() * (side / 128) * (side / 128);
    // Under a limit on its memory the renderer made fewer: the engine hands
    // out only slots that exist.
    if (R_GetTileSlotCount() > 0 && R_GetTileSlotCount() < tiles) {
        tiles = R_GetTileSlotCount();
    }
    // A new document made for the name the user gave is painted on at once,
    // like an untitled one: the background alone takes no stroke.
    int32_t flags = SV_INIT_CREATE | SV_INIT_EMPTY_LAYER | (options.grid ? SV_INIT_GRID : 0) | (options.log_storage ? SV_INIT_LOG : 0) |
                    (options.transparent ? SV_INIT_TRANSPARENT : 0);
    // A grid shown from the start is sized for the screen: the engine has the
    // interface's density (96 pixels at 96 dpi, scaled) before it starts. The
    // scale is fixed for the run, so this is the only time it is passed.
    SV_SetInterfaceDpi(Metric_Scale(96, win_scale_level));
    if (!SV_Init(document.path, options.width, options.height, options.unit, options.resolution, options.background,
                 tiles, flags)) {
        RefuseDocument(&document, document.path);
        // The engine never started: nothing of it is saved.
        win_started &= ~(int32_t)WIN_STARTED_ENGINE;
        Win_Shutdown();
        return WIN_EXIT_FAILED;
    }
    win_started |= WIN_STARTED_ENGINE;
    // While the disk has room, some of it is kept for the end of the run.
    MT_KeepDiskReserve();
    // This run holds the document now: how an earlier one ended no longer
    // tells what becomes of it.
    Com_ForgetEndedRun(SV_GetDocumentPath());
    wg.pre_hook = Com_PreMessageHook;
    wg.post_hook = Com_PostMessageHook;

    // The interface language is fixed before the renderer loads its faces.
    R_SetLanguage(win_language);
    if (!Win_CreateWindow()) {
        return EndStartForShortage();
    }
    win_started |= WIN_STARTED_WINDOW;
    PublishDocument();
    Win_LoadPointerApi();
    Win_LoadWintab();
    Win_ReadWintabDevices();
    Win_PrintWintabInfo();
    Win_LoadWintabContext();
    Win_PrintWintabContext();
    Win_LoadCursors();
    R_LoadMedia(win_tablet.status != 0);
    // The canvas textures exist before the first frame draws a view.
    VI_InitCanvasTextures();

    Win_ConnectBrushEngine();
    BR_Init();
    SH_InitSpanCache();
    win_started |= WIN_STARTED_BRUSHES;
    SH_AddCommands();

    // The pages stand above the shell: its panel framework learns them here,
    // before the window it builds can open a panel.
    UI_InstallPages();
    UI_CreateWindow(WG_GetRoot());

    uint32_t tiles_start = Std_Milliseconds();
    int ok = Com_UpdateServerFrame(SV_FRAME_NO_PREFETCH | SV_FRAME_UNION_NO_LIMIT | SV_FRAME_UNION_AUX);
    while (ok && SV_CountViewRequests() != 0 && !Sys_IsEnding()) {
        ok = Com_UpdateServerFrame(SV_FRAME_NO_FRAME);
        usleep(10000);
    }
    if (!ok) {
        ShowOpenFailure(document.path, 0);
        Win_Shutdown();
        return WIN_EXIT_FAILED;
    }
    Print_Printfln("Loaded tiles in %.3f seconds", Seconds(tiles_start));
    SetFirstView();

    uint32_t frame_start = Std_Milliseconds();
    Win_StartFrame();
    Print_Printfln("Executed frame in %.3f seconds", Seconds(frame_start));
    if (!Win_ShowWindow(host_values.corvella_window_maximized)) {
        ShowError("Failed executing ShowWindowAsync() on init");
    }
    Win_Input();

    Win_OpenStartPages(previous_version, &document);
    DT_Init(win_device_id);
    Print_Printfln("-------------------------------------");
    Print_Printfln("Initialized Corvella in %.3f seconds", Seconds(start));

    while (!win_quit.quit) {
        if (Sys_IsEnding()) {
            // Asked to end: whatever waited gave up, and the session ends
            // keeping the work, as when the window system ends it. What the
            // person painted before the signal may still wait with the
            // window system: it is work too, taken before the end.
            Sys_ServeEnding();
            Win_Input();
            if (!win_quit.quit) {
                Com_EndSession();
            }
            break;
        }
        Win_Frame();
        PublishDocument();
        sched_yield();
    }
    // The run ended on an error when it has a text to show.
    int status = win_quit.text[0] ? WIN_EXIT_FAILED : WIN_EXIT_OK;
    // Ended for want of memory, with the work kept: the person reads what
    // ran short and what to do, and nothing else; what the end could not
    // keep is in the log.
    char shortage[2048] = "";
    if (Sys_EndedForShortage()) {
        Win_ShortageWords(shortage, sizeof(shortage));
        win_quit.text[0] = 0;
        status = WIN_EXIT_FAILED;
        // The person's words say what to do; the logs keep what ran short.
        char reason[1024];
        Str_Printf(reason, (int)sizeof(reason), "Corvella ended for want of memory: %s",
                   Sys_ShortageReason()[0] ? Sys_ShortageReason() : "(no reason given)");
        Win_LogEndReason(reason);
    }
    Win_Shutdown();
    if (shortage[0]) {
        Win_ShowAfterExit(shortage);
    }
    return status;
}

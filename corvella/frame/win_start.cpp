// Start-up's decisions: the options and the document.
//
// One document is shown by one process. Whether another window already
// shows the file is decided by the file itself (device and inode), never by
// the letters of a window title: two folders may hold files of one name,
// and names that differ only in case are different files here. A recovery
// file that another process holds open is never offered a second time.
#include "corvella/frame/win_start.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/texts/text.h"
#include "server/sv_public.h"
#include "sys/sys_window.h"
#include "utilities/color.h"
#include "utilities/command.h"
#include "utilities/file.h"
#include "utilities/framelog.h"
#include "utilities/mem_heap.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"
#include "utilities/print.h"
#include "win_version.h"

// ---- options --------------------------------------------------------------------------

static int Is(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++, b++;
    }
    return *a == *b;
}

// A decimal integer with an optional sign after optional blanks; 0 when it
// holds no digits.
static int32_t DecimalValue(const char16_t *text) {
    while (*text == u' ' || *text == u'\t') {
        text++;
    }
    int negative = 0;
    if (*text == u'-' || *text == u'+') {
        negative = *text == u'-';
        text++;
    }
    int64_t value = 0;
    while (*text >= u'0' && *text <= u'9') {
        value = value * 10 + (*text - u'0');
        if (value > INT32_MAX) {
            value = INT32_MAX;
        }
        text++;
    }
    return (int32_t)(negative ? -value : value);
}

static int32_t UnitOfName(const char16_t *name) {
    if (Str_WideCompareNoCase(name, u"in") == 0) {
        return UNIT_INCH;
    }
    if (Str_WideCompareNoCase(name, u"mm") == 0) {
        return UNIT_MILLIMETER;
    }
    if (Str_WideCompareNoCase(name, u"cm") == 0) {
        return UNIT_CENTIMETER;
    }
    return UNIT_PIXEL;
}

int Win_ParseOptions(int argc, char16_t *const *argv, win_options_t *o) {
    o->unknown = nullptr;
    for (int i = 1; i < argc; i++) {
        const char16_t *a = argv[i];
        int has_value = i + 1 < argc;
        if (Is(a, u"--force-new")) {
            o->force_new = 1;
        } else if (Is(a, u"--log-se")) {
            o->log_storage = 1;
        } else if (Is(a, u"--log-console")) {
            // Applied before the banner.
        } else if (Is(a, u"--log-session")) {
            o->log_session = 1;
        } else if (Is(a, u"--log-slow-frame")) {
            o->log_slow_frame = 1;
        } else if (Is(a, u"--width") && has_value) {
            o->width = DecimalValue(argv[++i]);
        } else if (Is(a, u"--height") && has_value) {
            o->height = DecimalValue(argv[++i]);
        } else if (Is(a, u"--resolution") && has_value) {
            o->resolution = DecimalValue(argv[++i]);
        } else if (Is(a, u"--transparent")) {
            o->transparent = 1;
        } else if (Is(a, u"--background") && has_value) {
            float rgb[3];
            Color_RgbToHsv(o->background, Color_ParseHexWide(rgb, argv[++i]));
        } else if (Is(a, u"--unit") && has_value) {
            o->unit = UnitOfName(argv[++i]);
        } else if (Is(a, u"--panic") && has_value) {
            i++;  // shown before anything started
        } else if (a[0] == u'-' && a[1] == u'-') {
            o->unknown = a;
            return 0;
        } else {
            o->document = a;
        }
    }
    return 1;
}

void Win_ApplyLogOptions(const win_options_t *o) {
    if (o->log_session) {
        SV_EnableSessionLog();
    }
    if (o->log_slow_frame) {
        Cvar_Set(&logSlowFrame, "1");
    }
}

// ---- paths ----------------------------------------------------------------------------

int Win_SameDocument(const char16_t *a, const char16_t *b) {
    char na[4096], nb[4096];
    struct stat sa, sb;
    if (MT_PathToSystem(na, sizeof(na), a) && MT_PathToSystem(nb, sizeof(nb), b) && stat(na, &sa) == 0 &&
        stat(nb, &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    char16_t fa[MT_PATH_SIZE], fb[MT_PATH_SIZE];
    return MT_FullPath(a, fa) && MT_FullPath(b, fb) && Is(fa, fb);
}

// ---- other windows --------------------------------------------------------------------

struct document_search_t {
    const char16_t *path;
    unsigned long found;
};

static int VisitWindow(void *data, const char *window_class, const char *title, unsigned long id) {
    document_search_t *search = (document_search_t *)data;
    if (strcasecmp(window_class, "CorvellaWindow") != 0 || title[0] == 0 || id == Sys_GetMainWindowId()) {
        return 1;
    }
    char shown[4096];
    char16_t shown16[MT_PATH_SIZE];
    if (Sys_GetWindowDocument(id, shown, sizeof(shown)) && Str_Utf8ToWide(shown16, shown, MT_PATH_SIZE) >= 0 &&
        Win_SameDocument(shown16, search->path)) {
        search->found = id;  // the last one found counts
    }
    return 1;
}

unsigned long Win_FindDocumentWindow(const char16_t *full_path) {
    document_search_t search = {full_path, 0};
    Sys_EnumerateWindows(VisitWindow, &search);
    return search.found;
}

// ---- recovery -----------------------------------------------------------------------

// What another process does with a file: the storage thread holds its
// document with an exclusive lock for as long as it is open.
enum { FILE_UNREADABLE = -1, FILE_FREE = 0, FILE_HELD = 1 };

static int HoldState(const char16_t *path) {
    char name[4096];
    if (!MT_PathToSystem(name, sizeof(name), path)) {
        return FILE_UNREADABLE;
    }
    int fd = open(name, O_RDWR | O_CLOEXEC | O_NONBLOCK);  // never wait on a FIFO of that name
    if (fd < 0) {
        return FILE_UNREADABLE;
    }
    int locked;
    while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    int held = locked != 0 && errno == EWOULDBLOCK;
    if (locked == 0) {
        flock(fd, LOCK_UN);
    }
    close(fd);
    return held ? FILE_HELD : FILE_FREE;
}

int Win_IsDocumentHeld(const char16_t *path) { return HoldState(path) == FILE_HELD; }

// 1: free to take; 0: another process holds it. A file that cannot be
// opened but is still there belongs to someone else as well; one that went
// away while it was tried is taken, as listed.
static int NotHeldOpen(const char16_t *path) {
    int state = HoldState(path);
    char name[4096];
    struct stat st;
    return state == FILE_FREE ||
           (state == FILE_UNREADABLE && MT_PathToSystem(name, sizeof(name), path) && stat(name, &st) != 0);
}

int Win_FindRecoveryFile(char16_t out[MT_PATH_SIZE]) {
    char16_t pattern[MT_PATH_SIZE];
    if (!MT_GetPathEx(PATH_RECOVERY, u"*.cvl", pattern)) {
        return 0;
    }
    int count = 0;
    char16_t **list = MT_ListFolder(pattern, &count, 0);
    int taken = 0;
    for (int i = 0; list && i < count && !taken; i++) {
        if (Str_WideLength(list[i]) < MT_PATH_SIZE && NotHeldOpen(list[i])) {
            Str_WideCopy(out, list[i], MT_PATH_SIZE);
            taken = 1;
        }
    }
    if (list) {
        Heap_LockedFree(list);
    }
    return taken;
}

// ---- the document -------------------------------------------------------------------

int32_t win_document_window_wait_ms = 10000;

static void Pause(int32_t milliseconds) { usleep((useconds_t)milliseconds * 1000); }
void (*win_document_pause)(int32_t milliseconds) = Pause;

// A file another process holds open is shown by that process, or is about
// to be: its window names the file as soon as it is created. Waiting a
// bounded time for that window turns a quick second start into a hand-over
// instead of a failure to open a file in use; a file nobody holds is
// opened at once.
static int Named(const char16_t *argument, win_document_t *out) {
    // A name too long to open is refused: a new untitled document in its
    // place would look as if the file had been opened, empty.
    if (!MT_FullPath(argument, out->path)) {
        int fits = Str_WideLength(argument) < MT_PATH_SIZE;
        Str_WideCopy(out->path, fits ? argument : u"*", MT_PATH_SIZE);
        out->refused = 1;
        return 1;
    }
    uint32_t start = Std_Milliseconds();
    while ((out->window = Win_FindDocumentWindow(out->path)) == 0 && Win_IsDocumentHeld(out->path) &&
           (int32_t)(Std_Milliseconds() - start) < win_document_window_wait_ms) {
        win_document_pause(50);
    }
    return out->window == 0;
}

int Win_ChooseDocument(const char16_t *argument, int force_new, int auto_open_most_recent, win_document_t *out) {
    memset(out, 0, sizeof(*out));
    if (argument) {
        return Named(argument, out);
    }
    if (Win_FindRecoveryFile(out->recovery)) {
        out->recovery_found = 1;
        Str_WideCopy(out->path, u"*", MT_PATH_SIZE);
        return 1;
    }
    file_history_t *newest = file_history.prev;
    if (!force_new && auto_open_most_recent && File_HistoryCount() > 0 && newest != &file_history) {
        char name[4096];
        struct stat st;
        // A file another process holds is shown there (or soon will be),
        // even before its window names it.
        if (MT_PathToSystem(name, sizeof(name), newest->path) && stat(name, &st) == 0 &&
            Win_FindDocumentWindow(newest->path) == 0 && !Win_IsDocumentHeld(newest->path)) {
            out->auto_opened = 1;
            char16_t path[MT_PATH_SIZE];
            Str_WideCopy(path, newest->path, MT_PATH_SIZE);
            return Named(path, out);
        }
    }
    Str_WideCopy(out->path, u"*", MT_PATH_SIZE);
    return 1;
}

const char16_t *textCouldntOpenFile = u"Couldn't open file %ls";
const char16_t *textFileHeldElsewhere = u"Another program has this file open (Corvella on another display, perhaps). "
                                        u"Close it there, then open the file again.";
const char16_t *textDocumentCannotBeWritten =
    u"Corvella cannot open \"%hs\": the file cannot be written (%hs). Its folder, or the file itself, is read-only.";
const char16_t *textDocumentCannotBeWrittenHelp =
    u"Corvella saves a document into its own file as you work. Copy the document to a folder you can write to, such "
    u"as Documents, and open it from there; or make its folder and the file writable for your user (on a read-only "
    u"disk, mount it writable).";
const char16_t *textRecoveryFolderRefuses =
    u"Corvella cannot make a new document: its recovery folder \"%hs\" cannot be written (%hs).";
const char16_t *textRecoveryFolderHelp = u"Corvella keeps every new document in that folder until you save it. Make "
                                         u"the folder writable for your user (on a read-only disk, mount it "
                                         u"writable), then start Corvella again.";
const char16_t *textDocumentIsEmpty = u"Corvella cannot open \"%hs\": the file is empty, so it holds no picture.";
const char16_t *textDocumentIsDamaged =
    u"Corvella cannot open \"%hs\": the file is damaged, and no save in it can be read.";
const char16_t *textDocumentIsNotCorvella = u"Corvella cannot open \"%hs\": it is neither a Corvella document (.cvl) "
                                            u"nor a picture Corvella reads (PNG, JPEG, TIFF, TGA or BMP).";
const char16_t *textDocumentRefusedHelp =
    u"The file is left as it is. To go on, start Corvella without a document to begin a new one; from there, File > "
    u"Open opens another document, or an earlier copy of this one from a backup.";
const char16_t *textDocumentIsFolder = u"Corvella cannot open \"%hs\": it is a folder, not a document.";
const char16_t *textDocumentIsNotAFile =
    u"Corvella cannot open \"%hs\": it is not a file but a pipe or a device, which holds no picture.";
const char16_t *textPictureIsMissing = u"Corvella cannot open the picture \"%hs\": there is no such file.";
const char16_t *textPictureMissingHelp =
    u"Check the picture's name and folder, then start Corvella again with its full path; or start Corvella without "
    u"a picture and choose File > Open to find it.";
const char16_t *textPictureCannotBeRead = u"Corvella cannot open the picture \"%hs\": the file cannot be read (%hs).";
const char16_t *textPictureUnreadableHelp = u"The file is left as it is. Make it readable for your user, or copy it "
                                            u"to a folder of yours, then open it again.";
const char16_t *textPictureIsDamaged =
    u"Corvella cannot open the picture \"%hs\": the file is damaged, and its pixels cannot be read.";
const char16_t *textPictureRefusedHelp =
    u"The file is left as it is. Open the picture in another program that reads it, save it there as a PNG file "
    u"and open that; or start Corvella without a picture and choose File > Open.";
const char16_t *textFoldersNotFound = u"Corvella cannot find its folders: %ls.";
const char16_t *textFoldersNotFoundHelp =
    u"Corvella keeps your documents, settings and recovery files in folders below your home folder. Start "
    u"Corvella again with HOME set to the full path of your home folder (such as /home/yourname).";
const char16_t *textHomeNotSet = u"the environment variable HOME is not set";
const char16_t *textHomeNotFullPath = u"the environment variable HOME is \"%hs\", which is not a full path";
const char16_t *textFolderRefuses = u"Corvella cannot start: its folder \"%hs\" cannot be written (%ls).";
const char16_t *textFolderInTheWay = u"\"%hs\" is a file, where a folder belongs";
const char16_t *textFolderHelp =
    u"Corvella keeps your brushes, colors, exports and its log in that folder. Make the folder writable for your "
    u"user (on a read-only disk, mount it writable), then start Corvella again.";
const char16_t *textRecoveryFolderInTheWayHelp = u"Corvella keeps every new document in that folder until you "
                                                 u"save it. Move or rename that file, then start Corvella again.";
const char16_t *textFolderInTheWayHelp =
    u"Corvella keeps your brushes, colors, exports and its log in that folder. Move or rename that file, then start "
    u"Corvella again.";

void Win_FolderRefusalWhy(const mt_folder_refusal_t *refusal, char16_t *why, int size) {
    if (refusal->in_the_way[0]) {
        MT_SnPrintfWide(why, size, textFolderInTheWay, refusal->in_the_way);
    } else {
        MT_SnPrintfWide(why, size, u"%ls", Std_SystemErrorWords(refusal->error));
    }
}

// ---- the first pages ----------------------------------------------------------------

int32_t Win_VersionNumber(int32_t major, int32_t minor, int32_t maintenance) {
    return (major * 10000 + minor) * 10000 + maintenance;
}

// A message about the open document: its file's name, then what the engine
// found.
static void ShowAboutDocument(const char16_t *title, const char16_t *format, const char16_t *what) {
    char16_t text[MT_PATH_SIZE + 1024];
    if (MT_SnPrintfWide(text, (int)(sizeof(text) / sizeof(text[0])), format, Str_WideFileName(SV_GetDocumentPath()),
                        what) >= 0) {
        Shell_ShowMessage(title, text);
    }
}

const char16_t *textUnsavedWorkTitle = u"Your last changes were not saved";
const char16_t *textUnsavedWorkDiskFull =
    u"The disk was full when Corvella was last ended: \"%ls\" lacks your last changes, which the disk could not take. "
    u"Make room on that disk, or save the document on another disk, before you go on.";
const char16_t *textUnsavedWorkNoTime = u"Corvella was last ended before all of its work was saved: \"%ls\" lacks the "
                                        u"changes of the last seconds before the end.";
const char16_t *textUnsavedWorkInNoFile =
    u"When Corvella was last ended, your work on \"%ls\" was in no file: the document's file was damaged or had gone "
    u"away, and no copy could be made. The changes made since it was opened are lost.";
const char16_t *textUnsavedPaste = u"Corvella was last ended while it was still reading a picture you pasted into "
                                   u"\"%ls\": the picture is not in the document. Paste it again.";

// Told once, by the first start after a session whose end could not keep
// all of its work: which document lacks what, and why.
static void TellUnsavedWork(void) {
    char16_t note[SETTING_VALUE_SIZE], text[SETTING_VALUE_SIZE + 1024];
    if (MT_GetVariable(COM_UNSAVED_WORK_SETTING, note, SETTING_VALUE_SIZE) == nullptr) {
        return;
    }
    MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
    if (note[0] == 0 || note[1] != u':' || note[2] == 0) {
        return;
    }
    const char16_t *format = note[0] == COM_UNSAVED_DISK_FULL  ? textUnsavedWorkDiskFull
                             : note[0] == COM_UNSAVED_IN_NO_FILE ? textUnsavedWorkInNoFile
                             : note[0] == COM_UNSAVED_PASTE      ? textUnsavedPaste
                                                                 : textUnsavedWorkNoTime;
    if (MT_SnPrintfWide(text, (int)(sizeof(text) / sizeof(text[0])), format, note + 2) >= 0) {
        Shell_ShowMessage(textUnsavedWorkTitle, text);
    }
}

const char16_t *textChangeDateTime = u"%Y %b %-d %H:%M:%S";

// A moment in the local time, written as the interface's language writes a
// date and time.
static void FormatChangeTime(char16_t *out, int32_t size, int64_t when) {
    char pattern[64], text[128];
    Str_WideToUtf8(pattern, textChangeDateTime, (int)sizeof(pattern));
    time_t t = (time_t)when;
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || strftime(text, sizeof(text), pattern, &tm) == 0) {
        Std_FormatTime(text, (int)sizeof(text), when);
    }
    Str_Utf8ToWide(out, text, size);
}

const char16_t *textDamagedHeaderTitle = u"The file's header is damaged";
const char16_t *textDamagedHeader = u"The header of \"%ls\" is damaged, so Corvella opened the newest save it could read "
                                    u"whole, with the changes up to %ls. The file is kept as it is: to go on with this "
                                    u"work, save it under a new name.";
const char16_t *textDamagedPartTitle = u"Part of the document is damaged";

// What the storage found of the file the document opened from, as its
// record names it: which save opened instead of a damaged newest one (the
// person knows it by the last change it holds), what the open mended, or
// the part found damaged while the document opened.
static void ShowFileDamage(void) {
    sv_file_record_t record;
    SV_GetFileRecord(&record);
    char16_t what[512];
    // What the open mended is named first: the mends say more than the
    // first damage met.
    if (SV_WasRepaired()) {
        SV_DescribeRepairs(what, (int32_t)(sizeof(what) / sizeof(what[0])));
        ShowAboutDocument(textRepairedDocumentTitle, textRepairedDocument, what);
        return;
    }
    if (record.state != SV_FILE_DAMAGED) {
        return;
    }
    switch (record.cause) {
    case SV_CAUSE_DAMAGED_PIECE: {
        char16_t text[MT_PATH_SIZE + 1024];
        if (MT_SnPrintfWide(text, (int)(sizeof(text) / sizeof(text[0])),
                            record.background ? textBackgroundTileDamaged : textTileDamaged,
                            record.layer[0] != 0 ? record.layer : u"?", record.step[0] != 0 ? record.step : u"?",
                            Str_WideFileName(SV_GetDocumentPath())) >= 0) {
            Shell_ShowMessage(textDamagedPartTitle, text);
        }
        break;
    }
    case SV_CAUSE_HEADER:
        FormatChangeTime(what, (int32_t)(sizeof(what) / sizeof(what[0])), SV_GetNewestStepTime());
        ShowAboutDocument(textDamagedHeaderTitle, textDamagedHeader, what);
        break;
    default:
        FormatChangeTime(what, (int32_t)(sizeof(what) / sizeof(what[0])), SV_GetNewestStepTime());
        ShowAboutDocument(textDamagedSaveTitle, textDamagedSave, what);
        break;
    }
}

void Win_OpenStartPages(int32_t previous_version, const win_document_t *document) {
    int32_t version =
        Win_VersionNumber(CORVELLA_VERSION_MAJOR, CORVELLA_VERSION_MINOR, CORVELLA_VERSION_MAINTENANCE);
    if (previous_version != 0 && previous_version < version) {
        Shell_OpenPanel(PANEL_NEW_VERSION);
    } else if (Com_IsInCloudFolder(document->path)) {
        Shell_ShowMessage(textOpenCloudWarningTitle, textOpenCloudWarning);
    }
    if (document->recovery_found) {
        Str_WideCopy(com_recovery_path, document->recovery, COM_RECOVERY_PATH_SIZE);
        Shell_OpenPanel(PANEL_RECOVERY);
    }
    char16_t kept[MT_PATH_SIZE], text[2 * MT_PATH_SIZE + 512];
    ShowFileDamage();
    // Parts nothing showed, let go while the file goes on in place.
    if (SV_GetLetGoParts()[0] != 0) {
        char16_t what[256];
        Str_Utf8ToWide(what, SV_GetLetGoParts(), 256);
        ShowAboutDocument(textLetGoPartsTitle, SV_LetGoOne() ? textLetGoPartsOne : textLetGoParts, what);
    }
    // Told once, by the first start after the session that kept it.
    if (MT_GetVariable(COM_KEPT_DOCUMENT_SETTING, kept, MT_PATH_SIZE) != nullptr) {
        MT_DeleteVariable(COM_KEPT_DOCUMENT_SETTING);
        if (kept[0] != 0 && MT_SnPrintfWide(text, (int)(sizeof(text) / sizeof(text[0])), textKeptWork, kept) >= 0) {
            Shell_ShowMessage(textKeptWorkTitle, text);
        }
    }
    TellUnsavedWork();
}

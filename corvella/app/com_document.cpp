// Document and process commands. One process shows one document: a new
// document or another file opens in a new process, started from an
// argument vector so that no file name can add options to it, and this
// window closes itself only when all it shows is a new document that was
// never changed. Saving waits for the storage thread a bounded time and then
// hands over to a waiting page, so the interface never freezes and work is
// never given up on.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_file.h"
#include "server/sv_sample.h"
#include "server/storage/x9_daemon.h"
#include "utilities/color.h"
#include "utilities/file.h"
#include "utilities/im_write.h"
#include "utilities/msg.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_reserve.h"
#include "sys/sys_ending.h"
#include "win/win_mt_process.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"
#include "utilities/spin.h"

#define SAVE_WAIT_MS 150
#define ACK_WAIT_MS 200
// The session manager gives a program a few seconds after it asks it to
// end. Work still on its way to the file is waited for beyond them for as
// long as the engine or the storage moves it (a desktop gives a session's
// programs far longer at a logout, and one that will not wait kills the
// program anyway, and what was committed stays); the end gives up once
// nothing has moved for END_STILL_MS.
#define END_STILL_MS 4000
// How long the end asks the storage about another program's writes before
// it keeps anything.
#define END_OTHER_WRITES_MS 1000
// How long, from the end's start, the copy of a document whose file went
// away may take.
#define END_LOST_COPY_MS 4000
// How long writes a full disk held get to reach the room the end gave back,
// before the work is copied into the recovery folder.
#define END_FULL_DISK_MS 2000
// The longest a frame that moved nothing waits for the storage's reply.
#define END_REPLY_WAIT_MS 100
// The quoted path of the original command line held 1024 characters.
#define OPEN_PATH_LIMIT 1022

char16_t com_process_executable[4096];
int32_t com_paste_cut_by_end;

// ---------------------------------------------------------------------------
// State tests

int32_t Com_IsUnchangedNewDocument(void) { return SV_IsUnchangedNewDocument(); }

// The engine's one layer limit: commands that add layers for the user stop
// one below what a snapshot can hold.
int32_t Com_CanAddLayer(void) {
    snapshot_t *s = Com_Snapshot();
    return s != nullptr && s->layerCount < SV_USER_LAYER_LIMIT;
}

// ---------------------------------------------------------------------------
// New processes

static int ExecutablePath(char16_t *out, int size) {
    if (com_process_executable[0] != 0) {
        Str_WideCopy(out, com_process_executable, size);
        return 1;
    }
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0) {
        Print_Printf("MT_ForkProcess: readlink() failed (%i)\n", errno);
        return 0;
    }
    exe[n] = 0;
    if (Str_Utf8ToWide(out, exe, size) < 0) {
        Print_Printf("MT_ForkProcess: readlink() failed (%i)\n", ENAMETOOLONG);
        return 0;
    }
    return 1;
}

// What the end could not keep, in the person's words: the end's message
// and the console line say the same.
const char16_t *textEndedBeforeExportWritten = u"Corvella was ended before the export \"%ls\" was written";
const char16_t *textEndedBeforeWorkSaved =
    u"Corvella was ended before all of its work was saved: \"%ls\" lacks the changes of the last seconds";
const char16_t *textEndedWithWorkInNoFile = u"Corvella was ended while its work on \"%ls\" was in no file: no copy "
                                            u"could be made, and the changes since it was opened are lost";
const char16_t *textEndedWhilePasteRead =
    u"Corvella was ended while a picture being pasted was still read: it is not in \"%ls\"";

static void EndWords(char *out, size_t size, const char16_t *format, const char16_t *name) {
    char16_t words[1024];
    MT_SnPrintfWide(words, 1024, format, name);
    Str_WideToUtf8(out, words, (int)size);
}

static void RequestExit(const char *text) {
    win_quit.quit = 1;
    Str_Printf(win_quit.text, (int)sizeof(win_quit.text), "%s", text ? text : "");
}

// Starts the program again with these arguments; this window then closes
// when it shows nothing worth keeping. A process that did not start leaves
// this window as it is.
static void StartProcess(const char16_t *const *args, int count) {
    char16_t exe[4096];
    if (!ExecutablePath(exe, 4096) || !MT_ForkProcess(args, count, exe)) {
        return;
    }
    if (Com_IsUnchangedNewDocument()) {
        Com_CloseWindow();
    }
}

const char16_t *textComCouldntOpenFile = u"Couldn't open file %ls";

void Com_OpenFileInNewProcess(const char16_t *path) {
    if (path == nullptr || path[0] == 0 || Str_WideLength(path) > OPEN_PATH_LIMIT) {
        Print_ErrorWide(textComCouldntOpenFile, path ? path : u"");
        return;
    }
    const char16_t *args[1] = {path};
    StartProcess(args, 1);
}

const char16_t *Com_UnitText(int32_t unit) {
    switch (unit) {
    case COM_UNIT_PX:
        return u"px";
    case COM_UNIT_IN:
        return u"in";
    case COM_UNIT_MM:
        return u"mm";
    case COM_UNIT_CM:
        return u"cm";
    default:
        return u"";
    }
}

// A side for the new process's command line: at least one pixel and never
// more than the engine can hold, whoever asked for it.
static int32_t BoundSide(int32_t side) {
    return side < 1 ? 1 : side > COM_MAX_DOCUMENT_SIDE ? COM_MAX_DOCUMENT_SIDE : side;
}

void Com_StartNewDocumentProcess(int32_t width, int32_t height, int32_t unit, int32_t resolution, const float *hsv,
                                 int32_t transparent) {
    char16_t width_text[16], height_text[16], resolution_text[16], color_text[16];
    const char16_t *args[12];
    int n = 0;
    args[n++] = u"--force-new";
    if (width > 0 || height > 0) {
        MT_SnPrintfWide(width_text, 16, u"%i", BoundSide(width));
        MT_SnPrintfWide(height_text, 16, u"%i", BoundSide(height));
        args[n++] = u"--width";
        args[n++] = width_text;
        args[n++] = u"--height";
        args[n++] = height_text;
    }
    args[n++] = u"--unit";
    args[n++] = Com_UnitText(unit);
    MT_SnPrintfWide(resolution_text, 16, u"%i", resolution);
    args[n++] = u"--resolution";
    args[n++] = resolution_text;
    const float white[3] = {0.0f, 0.0f, 1.0f};
    float rgb[3];
    Color_HsvToRgb(rgb, hsv ? hsv : white);
    Str_WideCopy(color_text, Color_ToHexText("#", rgb), 16);
    args[n++] = u"--background";
    args[n++] = color_text;
    if (transparent) {
        args[n++] = u"--transparent";
    }
    StartProcess(args, n);
}

void Com_StartNewInfiniteProcess(int32_t unit, int32_t resolution, const float *hsv, int32_t transparent) {
    Com_StartNewDocumentProcess(0, 0, unit, resolution, hsv, transparent);
}

void Com_StartNewDocumentOfSize(int32_t width, int32_t height, int32_t unit) {
    const float white[3] = {0.0f, 0.0f, 1.0f};
    Com_StartNewDocumentProcess(width, height, unit, 300, white, 0);
}

// ---------------------------------------------------------------------------
// Saving

static int32_t Since(uint32_t start) { return (int32_t)(Std_Milliseconds() - start); }

int32_t Com_RunEngineWhile(int32_t (*pending)(void), int32_t limit, int32_t frame_flags) {
    uint32_t start = Std_Milliseconds();
    while (pending()) {
        if (!SV_IsRunning() || SV_HasFailed() || Since(start) > limit) {
            return 0;
        }
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, frame_flags)) {
            return 0;
        }
    }
    return 1;
}

// An export's sampling asks the storage thread for tiles and can go on only
// as the replies come: between the engine frames it sleeps until the next
// reply instead of running empty frames, which would take the processor from
// the storage thread on a busy machine and leave the sampling to the pace of
// whoever calls next.
int32_t Com_RunSampling(int32_t limit) {
    uint32_t start = Std_Milliseconds();
    while (SV_GetSampleState() == SV_SAMPLE_SAMPLING) {
        if (!SV_IsRunning() || SV_HasFailed() || Since(start) > limit) {
            return 0;
        }
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, 0)) {
            return 0;
        }
        int32_t left = limit - Since(start);
        if (left > 0) {
            SV_AwaitSampleReads(left);
        }
    }
    return 1;
}

static int32_t Unsynchronized(void) { return !SV_IsSynchronized(); }

// Runs engine frames for the end of the session while `pending` holds, for
// as long as the work moves: on a machine that leaves the program little
// time the end takes longer than the session manager's few seconds, and
// giving up then would drop finished work. A frame that moved nothing
// waits in `await` instead of taking the processor from the thread doing
// the work. Only progress renews the time: work under way that shows none
// (a write that never returns) is given up on once it has been still for
// END_STILL_MS. 0 when the work was still pending as it stopped moving or
// the time ran out.
static int32_t RunWhileMoving(int32_t (*pending)(void), int64_t (*progress)(void),
                              void (*await)(int32_t milliseconds)) {
    int64_t seen = progress();
    uint32_t still_since = Std_Milliseconds();
    while (pending() && SV_IsRunning() && !SV_HasFailed()) {
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY)) {
            break;
        }
        int64_t moved = progress();
        if (moved != seen) {
            seen = moved;
            still_since = Std_Milliseconds();
            Sys_EndingMoves();
            continue;
        }
        int32_t left = END_STILL_MS - Since(still_since);
        if (left <= 0) {
            break;
        }
        await(left < END_REPLY_WAIT_MS ? left : END_REPLY_WAIT_MS);
    }
    return !pending();
}

static void AwaitStorage(int32_t milliseconds) { SV_AwaitReply(milliseconds); }

// Until the file holds everything.
static void SaveWhileMoving(void) {
    RunWhileMoving(Unsynchronized, SV_CountProgress, AwaitStorage);
}

// The export's progress: the share of its tiles sampled, in millionths,
// and then the pieces its writer has written. A writer at work shows no
// share of its own, so its looks at its stop (after each row or block of
// the file) are what moves; a write that never returns moves nothing, and
// the end gives up on it in its time.
static int64_t ExportProgress(void) {
    return (int64_t)(SV_GetSampleProgress() * 1000000.0f) + Im_ExportLooks() * 2000000;
}

static void AwaitExport(int32_t milliseconds) {
    if (SV_GetSampleState() == SV_SAMPLE_WRITING) {
        SV_AwaitSampleWriting(milliseconds);
    } else {
        SV_AwaitSampleReads(milliseconds);
    }
}

// An export the person started is finished at the end as the save is: it
// is their work too. 0 when it still runs as the time runs out (the end
// then says so).
static int32_t ExportWhileMoving(void) {
    SV_SetSampleStoragePace(1);
    int32_t done = RunWhileMoving(Com_IsExporting, ExportProgress, AwaitExport);
    SV_SetSampleStoragePace(0);
    return done;
}

// A paste under way is the person's work: its picture is waited for while
// its pieces come and its rows are decoded, and goes into the document
// before it is kept. One whose owner stopped answering is given up in the
// end's time, and named.
static void PasteWhileMoving(void) {
    if (!SV_PasteUnderWay()) {
        return;
    }
    RunWhileMoving(SV_PasteRunning, SV_PasteMoves, SV_AwaitPaste);
    if (SV_PasteRunning()) {
        SV_CancelPaste();
        com_paste_cut_by_end = 1;
    } else {
        Com_FinishPaste();
    }
}

static int32_t HeldByAFullDisk(void) { return !SV_IsSynchronized() && SV_IsDiskFull(); }

static int32_t Unacknowledged(void) {
    for (int i = SV_COUNT_BYTES; i <= SV_COUNT_CLONES; i++) {
        if (SV_CountUnacknowledged(i) > 0) {
            return 1;
        }
    }
    return 0;
}

static void WaitForSave(void) {
    if (!Com_RunEngineWhile(Unsynchronized, SAVE_WAIT_MS, SV_FRAME_NO_SAVE_DELAY) && SV_IsRunning() && !SV_HasFailed()) {
        Shell_OpenPanel(PANEL_WAIT_SAVING);
    }
}

void Com_SaveAndWait(const char16_t *path) {
    if (path != nullptr) {
        SV_Rename(path);
    }
    WaitForSave();
}

// Two paths name one file when they reach the same inode; names that differ
// only in case are different files here.
static int SameFile(const char16_t *a, const char16_t *b) {
    char na[4096], nb[4096];
    struct stat sa, sb;
    if (!MT_PathToSystem(na, sizeof(na), a) || !MT_PathToSystem(nb, sizeof(nb), b)) {
        return 0;
    }
    if (stat(na, &sa) != 0 || stat(nb, &sb) != 0) {
        return 0;
    }
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void Com_SaveDialogStart(char16_t *out) {
    if (SV_GetFileName(out)) {
        return;
    }
    // An untitled document lives in the recovery folder under a made-up name,
    // a kept one there under its own: that folder is not where a person looks
    // for it again.
    char16_t folder[MT_PATH_SIZE], kept[MT_PATH_SIZE], name[MT_PATH_SIZE];
    if (SV_GetDocumentName(kept)) {
        Str_WideCopy(name, Str_WideFileName(kept), MT_PATH_SIZE);
    } else {
        MT_SnPrintfWide(name, MT_PATH_SIZE, u"%ls.cvl", textUntitled);
    }
    const char16_t *format = u"%ls%ls";
    if (!MT_GetPathEx(PATH_DOCUMENTS, nullptr, folder)) {
        folder[0] = 0;
    } else if (Str_WideEndsWith(folder, u"/") != 0) {
        format = u"%ls/%ls";
    }
    if (MT_SnPrintfWide(out, MT_PATH_SIZE, format, folder, name) < 0) {
        Str_WideCopy(out, name, MT_PATH_SIZE);
    }
}

void Com_SaveCopyAs(const char16_t *path) {
    if (!SV_HasFileName()) {
        if (Win_ReportAssert("Assert fail in %s @ %i", "sv_init", 834) == 0) {
            WIN_STOP();
        }
        return;
    }
    char16_t full[MT_PATH_SIZE];
    if (path == nullptr || !MT_FullPath(path, full)) {
        Print_ErrorWide(textCouldntSaveFile, path ? path : u"");
        return;
    }
    if (!SameFile(full, SV_GetDocumentPath())) {
        File_HistoryAdd(full);
        SV_SendClone(full);
    }
    if (!Com_RunEngineWhile(Unacknowledged, ACK_WAIT_MS, SV_FRAME_NO_SAVE_DELAY)) {
        if (SV_IsRunning() && !SV_HasFailed()) {
            Shell_OpenPanel(PANEL_WAIT_COPY_FILE);
        }
        return;
    }
    WaitForSave();
}

// A name a lost document can take back: nothing is there, and the folder it
// was in still is (a folder renamed under it leaves nowhere to put it).
static int NameIsFree(const char16_t *path) {
    char name[4096];
    struct stat st;
    if (!MT_PathToSystem(name, sizeof(name), path) || lstat(name, &st) == 0 || errno != ENOENT) {
        return 0;
    }
    char *slash = strrchr(name, '/');
    if (slash == nullptr) {
        return 0;
    }
    *slash = 0;
    return stat(slash == name ? "/" : name, &st) == 0 && S_ISDIR(st.st_mode);
}

enum { COPY_REFUSED = 0, COPY_DONE = 1, COPY_UNDER_WAY = 2 };

// The copy comes from the file the storage thread still holds, with
// everything written to it, and the document goes on in the copy. Refused:
// the document stays lost. A large file may still be copying after `limit`.
static int CopyLostDocument(const char16_t *path, int32_t limit) {
    SV_SendClone(path);
    if (!Com_RunEngineWhile(Unacknowledged, limit, SV_FRAME_NO_SAVE_DELAY)) {
        return SV_IsRunning() && !SV_HasFailed() ? COPY_UNDER_WAY : COPY_REFUSED;
    }
    return SV_GetFileState() == SV_FILE_IN_PLACE ? COPY_DONE : COPY_REFUSED;
}

int Com_LostDocumentCanGoBack(char16_t *out) {
    return SV_GetFileState() == SV_FILE_LOST && SV_GetFileName(out) && NameIsFree(out);
}

int Com_SaveAgain(void) {
    char16_t path[MT_PATH_SIZE];
    if (!Com_LostDocumentCanGoBack(path)) {
        return 0;
    }
    int copied = CopyLostDocument(path, ACK_WAIT_MS);
    if (copied == COPY_UNDER_WAY) {
        Shell_OpenPanel(PANEL_WAIT_COPY_FILE);
    } else if (copied == COPY_DONE) {
        WaitForSave();
    }
    return copied != COPY_REFUSED || !SV_IsRunning() || SV_HasFailed();
}

// The first start after this session says where the work is.
static void TellNextStartWhereKept(const char16_t *path) {
    Spin_Lock(&settings_lock);
    MT_SetVariable(COM_KEPT_DOCUMENT_SETTING, path);
    Spin_Unlock(&settings_lock);
}

// The work is in no file: the document's file went away, or is damaged and
// kept as it is and the changes found no file of their own.
static int32_t WorkInNoFile(void) {
    int32_t state = SV_GetFileState();
    return state == SV_FILE_LOST || state == SV_FILE_IN_NO_FILE;
}

// The first start after this session says what of the work it could not
// keep, and why.
static void TellNextStartUnsaved(char cause) {
    const char16_t *path = SV_GetDocumentPath();
    char16_t value[SETTING_VALUE_SIZE] = {(char16_t)cause, u':'};
    if (Str_WideLength(path) + 2 >= SETTING_VALUE_SIZE) {
        return;
    }
    Str_WideCopy(value + 2, path, SETTING_VALUE_SIZE - 2);
    Spin_Lock(&settings_lock);
    MT_SetVariable(COM_UNSAVED_WORK_SETTING, value);
    Spin_Unlock(&settings_lock);
}

// When nobody can be asked, a document whose file went away is put back
// under its own name when that is free, else into the recovery folder under
// that name (an untitled one's under a new untitled name), which the next
// start offers; the setting tells the next start where. Everything waits
// within the time `start` began.
static void KeepLostDocument(uint32_t start) {
    char16_t path[MT_PATH_SIZE];
    Str_WideCopy(path, SV_GetDocumentPath(), MT_PATH_SIZE);
    int copied = NameIsFree(path) ? CopyLostDocument(path, END_LOST_COPY_MS - Since(start)) : COPY_REFUSED;
    if (copied == COPY_REFUSED && SV_IsRunning() && !SV_HasFailed() &&
        SV_RecoveryName(path, Str_WideFileName(SV_GetDocumentPath()))) {
        copied = CopyLostDocument(path, END_LOST_COPY_MS - Since(start));
    }
    if (copied != COPY_REFUSED) {
        TellNextStartWhereKept(path);
    }
}

// ---------------------------------------------------------------------------
// Importing

im_q14_t *Com_LoadImageForLayer(const char16_t *path, int32_t *width, int32_t *height) {
    if (Com_Snapshot() == nullptr) {
        return nullptr;
    }
    if (!Com_CanAddLayer()) {
        Print_ErrorWide(textTooManyLayers, SV_USER_LAYER_LIMIT);
        return nullptr;
    }
    return SV_LoadImportImage(path, width, height);
}

void Com_ImportImageAsLayer(const char16_t *path) {
    int32_t width = 0, height = 0;
    im_q14_t *pixels = Com_LoadImageForLayer(path, &width, &height);
    if (pixels == nullptr) {
        return;
    }
    int32_t min[2], max[2];
    int32_t x, y;
    if (Com_GetCanvasBounds(min, max)) {
        if (width < max[0] - min[0] && height < max[1] - min[1]) {
            x = (int32_t)floorf(com.target.x) - width / 2;
            y = (int32_t)floorf(com.target.y) - height / 2;
            x = x < min[0] ? min[0] : x > max[0] - width ? max[0] - width : x;
            y = y < min[1] ? min[1] : y > max[1] - height ? max[1] - height : y;
        } else {
            x = min[0];
            y = min[1];
        }
    } else {
        x = (int32_t)floorf(com.target.x) - width / 2;
        y = (int32_t)floorf(com.target.y) - height / 2;
    }
    SV_ImportImageAsLayer(path, width, height, pixels, x, y);
}

char16_t com_recovery_path[COM_RECOVERY_PATH_SIZE];

const char16_t *textDamagedSaveTitle = u"The newest save is damaged";
const char16_t *textDamagedSave = u"The newest save of \"%ls\" is damaged, so Corvella opened the save before it, with "
                                  u"the changes up to %ls. The file is kept as it is: to go on with this work, save it "
                                  u"under a new name.";
const char16_t *textRepairedDocumentTitle = u"The document is damaged";
const char16_t *textRepairedDocument = u"Part of \"%ls\" is damaged (%ls), so Corvella opened the rest. The file is kept "
                                       u"as it is: to go on with this work, save it under a new name.";
const char16_t *textLetGoPartsTitle = u"Parts of the document were let go";
const char16_t *textLetGoParts = u"\"%ls\" held %ls, which nothing in the document showed, so Corvella let them go. "
                                 u"Your work is as it was, and the next save takes them out of the file.";
// The same, of one thing let go.
const char16_t *textLetGoPartsOne = u"\"%ls\" held %ls, which nothing in the document showed, so Corvella let it go. "
                                    u"Your work is as it was, and the next save takes it out of the file.";
const char16_t *textKeptWorkTitle = u"Your work was kept";
const char16_t *textKeptWork = u"While your document was open, its file went away, was written over by another "
                               u"program or was found damaged, and Corvella was ended before your work was saved "
                               u"again. Your work was kept in \"%ls\".";
// The note's name: the document's with ".ended" added, which no search for
// "*.cvl" finds.
static int EndedRunNote(const char16_t *document, char *out, size_t size) {
    char name[4096];
    return document && document[0] && MT_PathToSystem(name, sizeof(name), document) &&
           (size_t)snprintf(out, size, "%s.ended", name) < size;
}

void Com_MarkEndedRun(const char16_t *document) {
    char note[4200];
    if (EndedRunNote(document, note, sizeof(note))) {
        int fd = open(note, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
        }
    }
}

int32_t Com_WasEndedRun(const char16_t *document) {
    char note[4200];
    struct stat st;
    return EndedRunNote(document, note, sizeof(note)) && lstat(note, &st) == 0 && S_ISREG(st.st_mode);
}

void Com_ForgetEndedRun(const char16_t *document) {
    char note[4200];
    if (EndedRunNote(document, note, sizeof(note))) {
        unlink(note);
    }
}

// ---------------------------------------------------------------------------
// Closing and quitting

static int32_t OtherWritesUnanswered(void) { return !SV_OtherWritesAnswered(); }

// An end that leaves the file as it is first hears from the storage whether
// another program wrote into it since the storage last looked: the work
// would otherwise go with the program. Its frames read the replies however
// late they start, as a save's do: on a busy machine an ordinary frame
// reaches its deadline before it reads anything.
static void LookForOtherWrites(int32_t limit) {
    if (SV_IsRunning() && !SV_HasFailed()) {
        SV_AskForOtherWrites();
        Com_RunEngineWhile(OtherWritesUnanswered, limit, SV_FRAME_NO_SAVE_DELAY);
    }
}

int32_t Com_IsExporting(void) {
    return SV_IsRunning() && SV_SampleRunning() && SV_SampleIsExport();
}

void Com_CloseWindow(void) {
    tool_t *tool = Com_GetTool(com.selected_tool);
    if (tool != nullptr && (tool->flags & TOOLF_MODAL)) {
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
    }
    // An export still running is work the person asked for, as unsaved
    // changes are: the window waits for it, or stops it on their word.
    if (Com_IsExporting()) {
        Shell_OpenPanel(PANEL_WAIT_SAVING_AND_QUIT);
        return;
    }
    if (SV_HasFileName() && SV_IsSynchronized()) {
        LookForOtherWrites(ACK_WAIT_MS);
    }
    if (!SV_IsRunning() || Com_IsUnchangedNewDocument()) {
        RequestExit(nullptr);
    } else if (SV_HasFileName() && SV_IsSynchronized()) {
        Win_Quit();
    } else {
        // A lost or damaged file is never synchronised: the person is asked
        // instead. Work moving away from another program's write is waited
        // for.
        Shell_OpenPanel(SV_HasFileName() && host_values.auto_save && !SV_WorkWaitsForSave()
                            ? PANEL_WAIT_SAVING_AND_QUIT
                            : PANEL_SAVE);
        return;
    }
    SV_Shutdown();
}

// Nobody is there to answer a question: the session ends or a signal asks
// the program to end. Everything the store can commit in the time a
// session manager gives is committed (a named document without automatic
// saving too: its changes are the person's work), and an untitled document
// stays in the recovery folder, where the next start offers it. A modal
// edit is cancelled first, so what is kept is a state the person made.
void Com_EndSession(void) {
    // Pointer input that arrived before the end still waits in the queue
    // (the window system's end comes in the middle of a frame's messages),
    // and a stroke may still be under the pen: both are the person's work,
    // so the queue is taken and the stroke finished where the pen stands.
    WG_PumpInput();
    tool_t *tool = Com_GetTool(com.selected_tool);
    if (tool != nullptr && (tool->flags & TOOLF_MODAL)) {
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
    } else {
        WG_SendPointerUp();
    }
    PasteWhileMoving();
    uint32_t start = Std_Milliseconds();
    LookForOtherWrites(END_OTHER_WRITES_MS);
    int32_t keep = SV_IsRunning() && !SV_HasFailed() && !Com_IsUnchangedNewDocument();
    // A damaged file the person has not changed still holds all of it.
    if (keep && WorkInNoFile()) {
        KeepLostDocument(start);
    }
    // The room kept for this moment goes back first. Where it lay on the
    // document's own disk, the writes a full disk held go there, and a copy
    // into the recovery folder on that same disk would only eat it; should
    // they still find no room (more was held than was kept), the copy is
    // made after all.
    int32_t room = MT_ReleaseDiskReserve(SV_GetDocumentPath());
    // Work held back by a full disk, or in no file at all, may still be
    // lost: the next start hears of it unless it reaches a file after all.
    // Noted now, while the room just given back still takes the note.
    int32_t at_risk = keep && (WorkInNoFile() || (!SV_IsSynchronized() && SV_IsDiskFull()));
    if (at_risk) {
        TellNextStartUnsaved(WorkInNoFile() ? COM_UNSAVED_IN_NO_FILE : COM_UNSAVED_DISK_FULL);
    }
    if (keep) {
        if (room) {
            Com_RunEngineWhile(HeldByAFullDisk, END_FULL_DISK_MS, SV_FRAME_NO_SAVE_DELAY);
        }
        SV_CopyWorkToRecovery();
        SaveWhileMoving();
    }
    char unwritten[1024] = "";
    if (!ExportWhileMoving()) {
        EndWords(unwritten, sizeof(unwritten), textEndedBeforeExportWritten, Str_WideFileName(SV_GetSamplePath()));
        Print_Printf("%s\n", unwritten);
    }
    // Work moved away from a file another program wrote into: nobody sees
    // the message the engine ends with now.
    if (keep && SV_WasMovedAfterChange()) {
        TellNextStartWhereKept(SV_GetDocumentPath());
    }
    if (keep && SV_IsRunning() && !SV_HasFileName()) {
        Com_MarkEndedRun(SV_GetDocumentPath());
    }
    // Work the machine left no time to save is neither in the file nor in
    // the recovery folder, nor is work in no file at all (a damaged or
    // vanished file of which no copy could be made), nor a picture whose
    // paste the end cut short: the end says so, does not pass for a
    // success, and the next start names it.
    char lost[1024] = "";
    char cause = 0;
    if (keep && SV_IsRunning() && !SV_WorkWaitsForSave() && !SV_IsSynchronized()) {
        EndWords(lost, sizeof(lost), textEndedBeforeWorkSaved, Str_WideFileName(SV_GetDocumentPath()));
        Print_Printf("%s\n", lost);
        cause = SV_IsDiskFull() ? COM_UNSAVED_DISK_FULL : COM_UNSAVED_NO_TIME;
    } else if (keep && SV_IsRunning() && WorkInNoFile()) {
        EndWords(lost, sizeof(lost), textEndedWithWorkInNoFile, Str_WideFileName(SV_GetDocumentPath()));
        Print_Printf("%s\n", lost);
        cause = COM_UNSAVED_IN_NO_FILE;
    }
    if (com_paste_cut_by_end) {
        size_t length = strlen(lost);
        if (length > 0 && length + 1 < sizeof(lost)) {
            lost[length] = '\n';
            lost[length + 1] = 0;
        }
        EndWords(lost + strlen(lost), sizeof(lost) - strlen(lost), textEndedWhilePasteRead,
                 Str_WideFileName(SV_GetDocumentPath()));
        Print_Printf("%s\n", lost + length + (length ? 1 : 0));
        cause = cause != 0 ? cause : COM_UNSAVED_PASTE;
        com_paste_cut_by_end = 0;
    }
    if (cause != 0) {
        TellNextStartUnsaved(cause);
    } else if (at_risk) {
        MT_DeleteVariable(COM_UNSAVED_WORK_SETTING);
    }
    if (unwritten[0]) {
        size_t length = strlen(lost);
        Str_Printf(lost + length, (int)(sizeof(lost) - length), "%s%s", length ? "\n" : "", unwritten);
    }
    if (keep && SV_IsRunning()) {
        SV_ShutdownLeavingFile();
    } else {
        SV_Shutdown();
    }
    RequestExit(lost[0] ? lost : nullptr);
}

// The person chose to end without saving: work that lives in the recovery
// folder goes with the program, a kept document's as an untitled one's.
void Com_Quit(void) {
    SV_ShutdownDiscarding();
    RequestExit(nullptr);
}

void Com_QuitWithError(const char *text) {
    SV_Shutdown();
    RequestExit(text);
}

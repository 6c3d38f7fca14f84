// What start-up decides before anything is built: the options of the
// command line, and which document this process shows (or which window of
// another process already shows it).
#pragma once

#include <stdint.h>

#include "utilities/mt_path.h"

// The start options. The caller fills the defaults from the settings first.
struct win_options_t {
    int32_t width;  // 0: the engine chooses
    int32_t height;
    int32_t unit;  // UNIT_*
    int32_t resolution;
    float background[3];  // hue, saturation, value
    int32_t transparent;
    int32_t grid;
    int32_t force_new;
    int32_t log_storage;     // --log-se
    int32_t log_session;     // --log-session
    int32_t log_slow_frame;  // --log-slow-frame
    const char16_t *document;  // the last argument that is not an option; null for none
    const char16_t *unknown;   // the argument that stopped the parse
};

// Reads the arguments from index 1 on. 0 when an argument begins with "--"
// and is no option (or an option whose value is missing): `unknown` names it.
int Win_ParseOptions(int argc, char16_t *const *argv, win_options_t *options);
// The logs the options ask for: the engine's session log ("session.txt",
// from the engine's start on) and the slow-frame log ("slow.txt").
void Win_ApplyLogOptions(const win_options_t *options);

// 1 when both paths name the same file: the same file on disk when both
// exist, else the same normalised text (case kept).
int Win_SameDocument(const char16_t *a, const char16_t *b);

// The window of another process of the program that shows this file (the
// last one found), 0 when none does.
unsigned long Win_FindDocumentWindow(const char16_t *full_path);

// 1 when another process holds the document open (its storage thread
// keeps an exclusive lock on it).
int Win_IsDocumentHeld(const char16_t *path);

// The first "*.cvl" of the recovery folder that no other process holds
// open (or that went away while it was tried). 1 when one was taken.
int Win_FindRecoveryFile(char16_t out[MT_PATH_SIZE]);

// The document of this run.
struct win_document_t {
    char16_t path[MT_PATH_SIZE];      // a full path, or "*" for a new untitled document
    char16_t recovery[MT_PATH_SIZE];  // the recovery file found, when recovery_found
    int32_t auto_opened;              // the most recent file, chosen without being asked for
    int32_t recovery_found;
    unsigned long window;             // another window that shows it (then this process gives way)
    int32_t refused;                  // the named file has no full path that fits: it is not opened
                                      // (`path` is then its name as given, when that fits, else "*")
};

// Chooses the document from the argument (or null) and the force-new flag.
// 0 when another window already shows it: `window` names that window. A
// named file that another process holds open but no window names yet is
// waited for, at most `win_document_window_wait_ms`.
extern int32_t win_document_window_wait_ms;
// One pause of that wait (tests replace it to act while the start waits).
extern void (*win_document_pause)(int32_t milliseconds);
int Win_ChooseDocument(const char16_t *argument, int force_new, int auto_open_most_recent, win_document_t *out);

// What a start that cannot open its document says.
extern const char16_t *textCouldntOpenFile;
extern const char16_t *textFileHeldElsewhere;
extern const char16_t *textDocumentCannotBeWritten;
extern const char16_t *textDocumentCannotBeWrittenHelp;
extern const char16_t *textRecoveryFolderRefuses;
extern const char16_t *textRecoveryFolderHelp;
extern const char16_t *textRecoveryFolderInTheWayHelp;
// What a folder of the program's that takes no file (from MT_FolderRefusal
// or MT_CreateFolders) says of why: the file in its way, else the system's
// reason, in the person's words.
struct mt_folder_refusal_t;
void Win_FolderRefusalWhy(const mt_folder_refusal_t *refusal, char16_t *why, int size);
extern const char16_t *textDocumentIsEmpty;
extern const char16_t *textDocumentIsDamaged;
extern const char16_t *textDocumentIsNotCorvella;
extern const char16_t *textDocumentRefusedHelp;
extern const char16_t *textPictureIsMissing;
extern const char16_t *textPictureMissingHelp;
extern const char16_t *textPictureCannotBeRead;
extern const char16_t *textPictureUnreadableHelp;
extern const char16_t *textPictureIsDamaged;
extern const char16_t *textPictureRefusedHelp;
// What the start after a session that could not keep all of its work says.
extern const char16_t *textUnsavedWorkTitle;
extern const char16_t *textUnsavedWorkDiskFull;
extern const char16_t *textUnsavedWorkNoTime;
extern const char16_t *textUnsavedWorkInNoFile;
extern const char16_t *textUnsavedPaste;

// A version number as the settings of the previous run and the build list
// compare them: (major x 10000 + minor) x 10000 + maintenance.
int32_t Win_VersionNumber(int32_t major, int32_t minor, int32_t maintenance);

// The pages the start opens once the window shows: what is new after an
// update from an older build, else the warning for a document in a cloud
// folder; then the recovery page when a recovery file was found.
void Win_OpenStartPages(int32_t previous_version, const win_document_t *document);

// File helpers over the system's file functions. Paths are UTF-16 of at most
// 260 units; a longer path is refused, never cut.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define MT_MAX_PATH 260

enum {
    MT_LIST_FOLDERS = 1,  // list folders too
    MT_LIST_NO_FILES = 2, // skip files
};

int MT_IsDirectory(const char16_t *path);
int64_t MT_GetFileTime(const char16_t *path);
// A null-terminated array of full paths in one block of the default heap.
char16_t **MT_ListFolder(const char16_t *pattern, int *out_count, int flags);
// Deletes the files of a folder, then the folder; 1 when the folder is gone.
// Subfolders are not entered, so a folder that holds one stays. A link is
// never followed: a path that is a link is refused whole.
int MT_DeleteFolder(const char16_t *path);
char16_t *MT_UniqueFileName(char16_t *out, char16_t *folder, const char16_t *pattern);
// The first free name of "stem" + extension, "stem (2)" + extension, ... in
// the folder (a name a person gave, kept as it is); null when none is free
// or the path would be too long.
char16_t *MT_FreeFileName(char16_t *out, char16_t *folder, const char16_t *stem, const char16_t *extension);
int64_t MT_WriteFile(const char16_t *path, int64_t size, const void *data);
// Writes the whole file under a temporary name beside it (readable by its
// owner only) and renames it over `path`, so a reader never sees it half
// written and a link planted at `path` is replaced, not followed. 1 when done.
int MT_ReplaceFile(const char16_t *path, int64_t size, const void *data);
// The name of a temporary file beside `final_name` (a system path) that
// takes its name once complete: "<name>.<tag>.tmp". Where that would pass
// the longest name the folder takes, the temporary name is shortened, never
// the file's own: "<front of the name>~<CRC-32 of the whole name, 8 hex
// digits><extension>.<tag>.tmp", the front cut between characters. 0 when
// it does not fit `size` or the folder takes no name that long.
int MT_NameBeside(char *temp, size_t size, const char *final_name, const char *tag);
// A file a person asked for (an export) is written whole or not at all: the
// bytes go to a temporary name beside the file the path names (beside the
// file a link at the path leads to, so the link stays), which takes the name
// only once everything is written. What was there before stays when the
// write fails. A path naming something other than a regular file (a device,
// a FIFO) is written in place: `temp` is then empty. 0 when the path is too
// long; the names are system paths (UTF-8). The temporary files of writes
// ended by force that the folder still holds ("<name>.<pid>.tmp", or its
// shortened form, of a file of the same extension, from a process no longer
// running) are taken away first.
int MT_WholeFileNames(const char *path, char *final_name, char *temp, size_t size);
// Takes away the temporary files of writes ended by force that the folder
// of `final_name` holds, of a file of the same extension: "<name>.<pid>.tmp"
// (or its shortened form) and a document copy's "<name>.<pid>-<n>.tmp", of
// a process no longer running.
void MT_SweepDeadWritersTemps(const char *final_name);
// Notes a temporary file this process makes beside a file it writes, so
// that the next start takes it away when this process ends by force before
// the file takes its name or goes.
void MT_NoteTempFile(const char *temp);
// What the start does: takes away the temporary files that the notes of
// ended processes name and that are still left (of this user, of the forms
// above, held by nobody), and those notes.
void MT_SweepNotedTemps(void);
// Gives the temporary file its name when `written` (fsync first), else
// removes it; the result is whether the file now holds the new bytes.
int MT_FinishWholeFile(const char *final_name, const char *temp, int written);
// MT_WriteFile written whole or not at all, as above.
int64_t MT_WriteWholeFile(const char16_t *path, int64_t size, const void *data);
// The same, given up (the file left as it was, -1) once `stopped` says so;
// it is asked between pieces of some megabytes and before the file takes
// its name.
int64_t MT_WriteWholeFileUnless(const char16_t *path, int64_t size, const void *data, int (*stopped)(void));
void *MT_MapFile(const char16_t *path, int32_t *out_size);
void *MT_MapFilePart(const char16_t *path, int64_t *out_size, int64_t limit);
void MT_UnmapFile(void *view);
// The text of a regular file of at most MT_TEXT_FILE_LIMIT bytes, or null:
// a folder, a FIFO or a device of that name is never read.
#define MT_TEXT_FILE_LIMIT (64 * 1024 * 1024)
char *MT_ReadTextFile(const char16_t *path);
// The UTF-8 form of a path for the system; 0 when it is too long.
// Reads up to size bytes, through interruptions, until the end of the file
// or an error; the bytes read. A file that shrinks meanwhile gives what is
// left; one that grows is read up to size.
size_t MT_ReadFull(int fd, void *buffer, size_t size);
int MT_PathToSystem(char *buffer, int size, const char16_t *path);
// Where a file the person chose could not be written, and why, for the
// words they read: its folder (the path up to its last '/'), and what the
// folder says when a file is tried in it, else the words of `err`, the
// writer's ERR_* code. A save and an export tell it alike.
void MT_FolderOf(char16_t *out, int32_t size, const char16_t *path);
const char16_t *MT_WriteRefusedWhy(const char16_t *path, int err);

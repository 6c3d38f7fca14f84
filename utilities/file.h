// The history of recently opened documents, kept in the settings store.
#pragma once

#include <stdint.h>

#define FILE_HISTORY_MAX 8
#define FILE_HISTORY_PATH_SIZE 261  // 260 units and the terminator

struct file_history_t {
    file_history_t *next;
    file_history_t *prev;
    char16_t path[FILE_HISTORY_PATH_SIZE];
    int32_t serial;
    int64_t time;  // seconds since 1970 of the last use
};

// The sentinel of the circular list; its prev end is the newest.
extern file_history_t file_history;

int File_HistoryCount(void);
// Paths are compared exactly: the file system tells case apart.
file_history_t *File_HistoryFind(const char16_t *path);
// The entry of the path (new or found) becomes the newest, with the current
// time. A path longer than 260 units is refused (null).
file_history_t *File_HistoryAdd(const char16_t *path);
// Forgets every entry, in memory and in the settings store.
void File_HistoryClear(void);
// Writes the list to the settings store, after taking in what other
// windows stored there since (File_HistoryReload).
void File_HistorySave(void);
void File_HistoryLoad(void);
// Takes in the entries another window stored since this one read them: a
// file this window never saw joins the list, a later use moves an entry
// on, and the eight used last stay. The store itself is read, not what
// this process remembers of it.
void File_HistoryReload(void);

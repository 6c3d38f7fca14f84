// The list of recent files, kept in the settings.
#include "utilities/file.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"
#include "utilities/mt_variable.h"

file_history_t file_history = {&file_history, &file_history, {0}, 0, 0};
static int32_t file_history_serial;

static void Unlink(file_history_t *entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
}

static void LinkNewest(file_history_t *entry) {
    entry->prev = file_history.prev;
    entry->next = &file_history;
    file_history.prev->next = entry;
    file_history.prev = entry;
}

static void LinkOldest(file_history_t *entry) {
    entry->next = file_history.next;
    entry->prev = &file_history;
    file_history.next->prev = entry;
    file_history.next = entry;
}

static file_history_t *NewEntry(const char16_t *path, int64_t time) {
    file_history_t *entry = (file_history_t *)Heap_LockedMalloc(nullptr, "file", 57, sizeof(file_history_t));
    memset(entry, 0, sizeof(file_history_t));
    Str_WideCopy(entry->path, path, FILE_HISTORY_PATH_SIZE);
    entry->serial = file_history_serial++;
    entry->time = time;
    return entry;
}

static int SamePath(const char16_t *a, const char16_t *b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

int File_HistoryCount(void) {
    int count = 0;
    for (file_history_t *e = file_history.next; e != &file_history; e = e->next) {
        count++;
    }
    return count;
}

file_history_t *File_HistoryFind(const char16_t *path) {
    for (file_history_t *e = file_history.prev; e != &file_history; e = e->prev) {
        if (SamePath(e->path, path)) {
            return e;
        }
    }
    return nullptr;
}

file_history_t *File_HistoryAdd(const char16_t *path) {
    // A longer path would be cut short and then name another file.
    if (!path || Str_WideLength(path) >= FILE_HISTORY_PATH_SIZE) {
        return nullptr;
    }
    file_history_t *entry = File_HistoryFind(path);
    if (entry) {
        Unlink(entry);
        entry->time = (int64_t)time(nullptr);
    } else {
        entry = NewEntry(path, (int64_t)time(nullptr));
    }
    LinkNewest(entry);
    while (File_HistoryCount() > FILE_HISTORY_MAX) {
        file_history_t *oldest = file_history.next;
        Unlink(oldest);
        Mem_Free(oldest);
    }
    return entry;
}

void File_HistoryClear(void) {
    while (file_history.next != &file_history) {
        file_history_t *oldest = file_history.next;
        Unlink(oldest);
        Mem_Free(oldest);
    }
    MT_BeginVariableBatch();
    for (int i = 0; i < FILE_HISTORY_MAX; i++) {
        char name[64];
        snprintf(name, sizeof(name), "file_history_path_%i", i);
        MT_DeleteVariable(name);
        snprintf(name, sizeof(name), "file_history_time_%i", i);
        MT_DeleteVariable(name);
    }
    MT_EndVariableBatch();
}

static int FileExists(const char16_t *path) {
    char system_path[4 * FILE_HISTORY_PATH_SIZE];
    if (!MT_PathToSystem(system_path, (int)sizeof(system_path), path)) {
        return 0;
    }
    struct stat st;
    return stat(system_path, &st) == 0;
}

// The stored entry of index i, when both of its settings exist and its
// file still does; from the key itself with `fresh`, so that what another
// window stored since counts.
static int ReadStoredEntry(int i, int fresh, char16_t path[FILE_HISTORY_PATH_SIZE], int64_t *used) {
    char path_name[64], time_name[64];
    snprintf(path_name, sizeof(path_name), "file_history_path_%i", i);
    snprintf(time_name, sizeof(time_name), "file_history_time_%i", i);
    char16_t time_text[64];
    char16_t *(*read)(const char *, char16_t *, int) = fresh ? MT_ReadStoredVariable : MT_GetVariable;
    if (!read(path_name, path, FILE_HISTORY_PATH_SIZE) || !read(time_name, time_text, 64) || !FileExists(path)) {
        return 0;
    }
    char narrow[64];
    for (int k = 0; k < 64; k++) {
        narrow[k] = time_text[k] > 255 ? '?' : (char)time_text[k];
        if (!time_text[k]) {
            break;
        }
    }
    narrow[63] = 0;
    char *end = nullptr;
    long long value = strtoll(narrow, &end, 10);
    // A time before 1970 or after now was never stored by this program:
    // the age shown from it would be negative or overflow.
    int64_t now = (int64_t)time(nullptr);
    *used = end == narrow || value < 0 ? 0 : value > now ? now : (int64_t)value;
    return 1;
}

// Orders the list by the time of last use, oldest first, keeping the order
// of equal times, and drops the oldest beyond the limit.
static void SortAndTrim(void) {
    file_history_t sorted = {&sorted, &sorted, {0}, 0, 0};
    while (file_history.next != &file_history) {
        file_history_t *e = file_history.next;
        Unlink(e);
        file_history_t *after = sorted.prev;
        while (after != &sorted && after->time > e->time) {
            after = after->prev;
        }
        e->prev = after;
        e->next = after->next;
        after->next->prev = e;
        after->next = e;
    }
    if (sorted.next != &sorted) {
        file_history.next = sorted.next;
        file_history.prev = sorted.prev;
        sorted.next->prev = &file_history;
        sorted.prev->next = &file_history;
    }
    while (File_HistoryCount() > FILE_HISTORY_MAX) {
        file_history_t *oldest = file_history.next;
        Unlink(oldest);
        Mem_Free(oldest);
    }
}

void File_HistoryReload(void) {
    for (int i = 0; i < FILE_HISTORY_MAX; i++) {
        char16_t path[FILE_HISTORY_PATH_SIZE];
        int64_t used = 0;
        if (!ReadStoredEntry(i, 1, path, &used)) {
            continue;
        }
        file_history_t *entry = File_HistoryFind(path);
        if (!entry) {
            LinkOldest(NewEntry(path, used));
        } else if (used > entry->time) {
            entry->time = used;
        }
    }
    SortAndTrim();
}

void File_HistorySave(void) {
    // Another window may have stored its own since this one read the list:
    // its entries are kept, not written over.
    File_HistoryReload();
    MT_BeginVariableBatch();
    int i = 0;
    for (file_history_t *e = file_history.prev; e != &file_history; e = e->prev, i++) {
        char name[64];
        snprintf(name, sizeof(name), "file_history_path_%i", i);
        Spin_Lock(&settings_lock);
        MT_SetVariable(name, e->path);
        Spin_Unlock(&settings_lock);
        snprintf(name, sizeof(name), "file_history_time_%i", i);
        MT_SetVariableInt64(name, e->time);
    }
    MT_EndVariableBatch();
}

void File_HistoryLoad(void) {
    for (int i = 0; i < FILE_HISTORY_MAX; i++) {
        char16_t path[FILE_HISTORY_PATH_SIZE];
        int64_t used = 0;
        // A missing index is skipped, not the end: later ones still load.
        if (ReadStoredEntry(i, 0, path, &used) && !File_HistoryFind(path)) {
            LinkOldest(NewEntry(path, used));
        }
    }
}

// Completion of a console line from the commands and variables.
#include "utilities/complete.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "utilities/command.h"
#include "utilities/print.h"
#include "utilities/spin.h"

// Completes the word at the cursor of a console line from the names of commands and visible
// variables. Complete_Line works on a copy of the line and gathers the names afresh on each call.
// With cursor and anchor together it completes the word; with them apart it swaps the name there
// for the next match. An ambiguous completion normally leaves them apart, so repeated calls step
// through the matches.
#define WORK_SIZE 1024

// names points into bytes, so a copy of this struct would still refer to the original's text.
struct complete_pool_t {
    char bytes[COMPLETE_POOL_BYTES];
    int32_t used;
    const char *names[COMPLETE_POOL_NAMES];
    int32_t count;
};

// Large and used on the main thread only.
static complete_pool_t pool;

// A full pool is cut short: completion then misses some names, which is
// better than ending the program on a Tab press.
static void AddName(const char *name) {
    size_t n = strlen(name) + 1;
    if (pool.count >= COMPLETE_POOL_NAMES || pool.used + (int64_t)n > COMPLETE_POOL_BYTES) {
        return;
    }
    // The text is copied so that variable names can be read after cvar_lock is released.
    memcpy(pool.bytes + pool.used, name, n);
    pool.names[pool.count++] = pool.bytes + pool.used;
    pool.used += (int32_t)n;
}

static int CompareNames(const void *a, const void *b) {
    return strcmp(*(const char *const *)a, *(const char *const *)b);
}

// Sorting gives a stable order for cycling; the command list itself changes order whenever
// Cmd_Find is used.
static void CollectNames(void) {
    pool.used = 0;
    pool.count = 0;
    for (cmd_t *c = cmd_list.next; c != &cmd_list; c = c->next) {
        AddName(c->name);
    }
    Spin_Lock(&cvar_lock);
    for (cvar_t *v = cvar_list.next; v != &cvar_list; v = v->next) {
        if (!(v->flags & CVAR_HIDDEN)) {
            AddName(v->name);
        }
    }
    Spin_Unlock(&cvar_lock);
    // strcmp compares as unsigned bytes.
    qsort(pool.names, (size_t)pool.count, sizeof(pool.names[0]), CompareNames);
}

static int StartsWithNoCase(const char *name, const char *prefix, size_t n) {
    return strncasecmp(name, prefix, n) == 0;
}

// Start of the word that ends at `end`: after the last blank or ';'.
static int WordStart(const char *work, int end) {
    int start = end;
    while (start > 0 && work[start - 1] != ' ' && work[start - 1] != ';') {
        start--;
    }
    return start;
}

// Replaces work[from, to) by `text`; the work buffer keeps a terminator.
static void Replace(char *work, int from, int to, const char *text) {
    size_t tail = strlen(work + to);
    size_t n = strlen(text);
    // A text that does not fit leaves the line unchanged; if only the tail is too long, the tail
    // is cut.
    if (from + n >= WORK_SIZE) {
        return;
    }
    if (from + n + tail >= WORK_SIZE) {
        tail = WORK_SIZE - 1 - from - n;
    }
    // The tail must move first, since a longer text would overwrite it, and its old and new places
    // may overlap.
    memmove(work + from + n, work + to, tail);
    memcpy(work + from, text, n);
    work[from + n + tail] = 0;
}

// Inserts the first match in full and marks where the matches part. With "cl_fov" and "cl_fps",
// typing "cl" inserts "cl_fov " with the anchor after 4 characters and the cursor after 7.
static void CompleteWord(char *work, int32_t *cursor, int32_t *anchor) {
    int end = *cursor;
    int start = WordStart(work, end);
    size_t length = (size_t)(end - start);
    if (length == 0) {
        return;
    }
    const char *first = nullptr;
    size_t common = 0;
    int matches = 0;
    for (int i = 0; i < pool.count; i++) {
        const char *name = pool.names[i];
        if (!StartsWithNoCase(name, work + start, length)) {
            continue;
        }
        if (!first) {
            first = name;
            common = strlen(name);
        } else {
            size_t k = 0;
            // common can only shrink, so it ends as the length shared by all matches, ignoring
            // case.
            while (k < common && name[k] && tolower((unsigned char)name[k]) == tolower((unsigned char)first[k])) {
                k++;
            }
            common = k;
        }
        matches++;
    }
    if (!first) {
        return;
    }
    char inserted[WORK_SIZE];
    size_t n = strlen(first);
    memcpy(inserted, first, n);
    // There is no blank when several names match and the first is itself their shared beginning.
    // Cursor and anchor then coincide, and typing can continue the word.
    if (matches == 1 || n > common) {
        inserted[n++] = ' ';
    }
    inserted[n] = 0;
    Replace(work, start, end, inserted);
    if (matches == 1) {
        *cursor = *anchor = start + (int32_t)n;
        return;
    }
    *anchor = start + (int32_t)common;
    *cursor = start + (int32_t)n;
    Print_Printf("]%s\n", work);
    for (int i = 0; i < pool.count; i++) {
        // work now holds the inserted name, but its first characters still equal the typed ones
        // apart from case, so the same names match.
        if (StartsWithNoCase(pool.names[i], work + start, length)) {
            Print_Printf("    %s\n", pool.names[i]);
        }
    }
}

// The word up to the anchor is the fixed prefix, the rest is replaced. For "cl_fov " with anchor 4
// and cursor 7, the prefix is "cl_f" and the next name is "cl_fps".
static void Cycle(char *work, int32_t *cursor, int32_t *anchor) {
    int early = *cursor < *anchor ? *cursor : *anchor;
    int late = *cursor < *anchor ? *anchor : *cursor;
    int name_end = late;
    while (name_end > 0 && work[name_end - 1] == ' ') {
        name_end--;
    }
    int start = WordStart(work, name_end);
    // Keeping early within the name ensures that prefix is neither negative nor longer than
    // current.
    if (early < start) {
        early = start;
    }
    if (early > name_end) {
        early = name_end;
    }
    char current[WORK_SIZE];
    memcpy(current, work + start, (size_t)(name_end - start));
    current[name_end - start] = 0;
    size_t prefix = (size_t)(early - start);
    int at = -1;
    for (int i = 0; i < pool.count; i++) {
        if (strcasecmp(pool.names[i], current) == 0) {
            at = i;
            break;
        }
    }
    // The word must be a complete known name; otherwise the line stays as it is.
    if (at < 0) {
        return;
    }
    const char *next = nullptr;
    // Starts after the current name and wraps round, stopping before it comes back to it.
    for (int k = 1; k < pool.count; k++) {
        const char *name = pool.names[(at + k) % pool.count];
        if (StartsWithNoCase(name, current, prefix)) {
            next = name;
            break;
        }
    }
    if (!next) {
        return;
    }
    char inserted[WORK_SIZE];
    size_t n = strlen(next);
    memcpy(inserted, next, n);
    inserted[n++] = ' ';
    inserted[n] = 0;
    // Takes in the blank after the old name, so repeated cycling does not pile up blanks.
    int to = name_end + (work[name_end] == ' ' ? 1 : 0);
    Replace(work, start, to, inserted);
    *anchor = early;
    *cursor = start + (int32_t)n;
}

// The line buffer must hold COMPLETE_LINE_SIZE bytes, since the result may be longer than the
// input.
void Complete_Line(char *line, int32_t *cursor, int32_t *anchor) {
    char work[WORK_SIZE];
    size_t length = strnlen(line, COMPLETE_LINE_SIZE - 1);
    memcpy(work, line, length);
    work[length] = 0;
    // Positions from the interface are kept inside the line.
    if (*cursor < 0 || *cursor > (int32_t)length) {
        *cursor = (int32_t)length;
    }
    // An anchor outside the line joins the cursor, which selects plain completion.
    if (*anchor < 0 || *anchor > (int32_t)length) {
        *anchor = *cursor;
    }
    CollectNames();
    if (*cursor == *anchor) {
        CompleteWord(work, cursor, anchor);
    } else {
        Cycle(work, cursor, anchor);
    }
    size_t n = strnlen(work, COMPLETE_LINE_SIZE - 1);
    memcpy(line, work, n);
    line[n] = 0;
    // Cutting the result to the line size can leave the positions past its end, so they are pulled
    // back.
    if (*cursor > (int32_t)n) {
        *cursor = (int32_t)n;
    }
    if (*anchor > (int32_t)n) {
        *anchor = (int32_t)n;
    }
}

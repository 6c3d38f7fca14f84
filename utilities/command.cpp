// Console commands and variables: registration, lookup and setting.
#include "utilities/command.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "utilities/assertion.h"
#include "utilities/mt_variable.h"
#include "utilities/mt_sprintf.h"

// Runs console lines and keeps the commands and variables they name in circular lists around
// sentinels. Cmd_Execute cuts a line at ';', Cmd_ExecuteText cuts each part into arguments, and
// Cmd_ExecuteArgs redirects the output, handles a variable or calls a command's handler. Handlers
// may run further lines, so this path can nest. Lookups of variables take cvar_lock, while the
// command list has no lock and is reordered even by a lookup.
cmd_t cmd_list = {&cmd_list, &cmd_list, nullptr, nullptr};
cvar_t cvar_list = {&cvar_list, &cvar_list, 0, 0, 0, 0, {0}, {0}};
volatile int32_t cvar_lock;
// Counts the Cmd_Execute calls now in progress, including those made from within handlers.
int32_t cmd_execute_depth;
void (*cmd_written_file_hook)(const char16_t *path);

// Released nodes, linked through prev; never given back to the heap.
static cmd_t *cmd_free;

#define CMD_MAX_DEPTH 32
#define REDIRECT_MAX_ARGS 128
#define REDIRECT_PATH_UNITS 261

static void Unlink(cmd_t *c) {
    c->prev->next = c->next;
    c->next->prev = c->prev;
}

static void LinkAtEnd(cmd_t *c) {
    c->prev = cmd_list.prev;
    c->next = &cmd_list;
    cmd_list.prev->next = c;
    cmd_list.prev = c;
}

// Searches from the end because Cmd_Find moves what it finds there, so recently used commands are
// met first.
static cmd_t *FindFromEnd(const char *name) {
    for (cmd_t *c = cmd_list.prev; c != &cmd_list; c = c->prev) {
        if (strcasecmp(c->name, name) == 0) {
            return c;
        }
    }
    return nullptr;
}

// The caller must hold cvar_lock. Names are compared by their 128-bit hash alone, which already
// ignores case.
static cvar_t *FindVariableLocked(uint64_t low, uint64_t high) {
    for (cvar_t *v = cvar_list.next; v != &cvar_list; v = v->next) {
        if (!(v->flags & CVAR_HIDDEN) && v->hash_low == low && v->hash_high == high) {
            return v;
        }
    }
    return nullptr;
}

// Refuses a name held by another command or by a visible variable. Cmd_ExecuteArgs looks for
// variables first, so a command sharing a variable's name could not be reached.
void Cmd_AddCommand(const char *name, cmd_handler_t handler) {
    if (FindFromEnd(name)) {
        ASSERT(!"command name already registered");
        return;
    }
    uint64_t low, high;
    Cvar_HashName(name, &low, &high);
    Spin_Lock(&cvar_lock);
    cvar_t *v = FindVariableLocked(low, high);
    Spin_Unlock(&cvar_lock);
    if (v) {
        ASSERT(!"command name already used by a variable");
        return;
    }
    // Takes a released node if there is one. The memset below also clears the free-list link left
    // in prev.
    cmd_t *c = cmd_free;
    if (c) {
        cmd_free = c->prev;
    } else {
        c = (cmd_t *)Mem_Alloc(sizeof(cmd_t));
    }
    memset(c, 0, sizeof(*c));
    c->name = name;
    c->handler = handler;
    LinkAtEnd(c);
}

void Cmd_AddCommands(const cmd_def_t *table) {
    for (; table->name; table++) {
        Cmd_AddCommand(table->name, table->handler);
    }
}

// Removes by name alone, without comparing handlers, and skips names that are not registered.
// Released nodes are used again by Cmd_AddCommand, so a kept cmd_t pointer may later describe
// another command.
void Cmd_RemoveCommands(const cmd_def_t *table) {
    for (; table->name; table++) {
        cmd_t *c = FindFromEnd(table->name);
        if (c) {
            Unlink(c);
            c->next = nullptr;
            c->prev = cmd_free;
            cmd_free = c;
        }
    }
}

// Moves the found command to the end of the list, so this must not be called while walking
// cmd_list.
cmd_t *Cmd_Find(const char *name) {
    cmd_t *c = FindFromEnd(name);
    if (c && c != cmd_list.prev) {
        Unlink(c);
        LinkAtEnd(c);
    }
    return c;
}

int Cmd_IsHelpRequested(int argc, char **argv) {
    static const char *switches[] = {"--help", "--h", "--?", "-help", "-h", "-?"};
    // A bare "?" asks for help only as the first argument; the switches below count at any
    // position.
    if (argc > 1 && strcmp(argv[1], "?") == 0) {
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        for (const char *s : switches) {
            if (strcmp(argv[i], s) == 0) {
                return 1;
            }
        }
    }
    return 0;
}

// Unused parts point to an empty string. With room for four parts, "a;b;;c" gives "a", "b" and "c"
// and returns 3, because a run of ';' is skipped before each part.
int Str_SplitCommands(char **parts, int n, char *text) {
    static char empty[1] = {0};
    for (int i = 0; i < n; i++) {
        parts[i] = empty;
    }
    if (n < 1 || !text || !*text) {
        return 0;
    }
    int count = 0, quote = 0, triple = 0;
    char *p = text;
    while (count < n) {
        while (*p == ';') {
            p++;
        }
        parts[count++] = p;
        for (;;) {
            if (!*p) {
                return count;
            }
            if (p[0] == '"' && p[1] == '"' && p[2] == '"') {
                // One step only: the next two quotes are scanned again.
                triple = !triple;
            } else if (!triple) {
                if (*p == '"') {
                    quote = !quote;
                } else if (*p == '\n') {
                    // A line end closes an open quote, so a forgotten quote hides ';' only up to
                    // the end of its line.
                    quote = 0;
                } else if (*p == ';' && !quote) {
                    *p++ = 0;
                    break;
                }
            }
            p++;
        }
    }
    // Reached when all n parts are used; text after the last cut is dropped. Cmd_Execute avoids
    // this by allowing one part more than there are ';' characters.
    return count;
}

void Cvar_HashName(const char *name, uint64_t *out_low, uint64_t *out_high) {
    char lower[CVAR_NAME_SIZE];
    int n = 0;
    // Only the first 63 characters count, as many as Cvar_Register stores, so longer names that
    // agree that far are the same variable.
    for (; n < CVAR_NAME_SIZE - 1 && name[n]; n++) {
        lower[n] = (char)tolower((unsigned char)name[n]);
    }
    MD5_Hash(out_low, out_high, lower, (size_t)n);
}

// Text without a leading number gives 0, and "12abc" gives 12. Values beyond 32 bits are held to
// the nearest limit.
static int32_t DecimalValue(const char *text) {
    long v = strtol(text, nullptr, 10);
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return (int32_t)v;
}

void Cvar_Set(cvar_t *variable, const char *text) {
    if (!text) {
        text = "";
    }
    size_t n = strnlen(text, CVAR_TEXT_SIZE - 1);
    // memmove, because the text may lie inside the variable's own buffer. The value is then read
    // from the stored copy, so it always matches the text after cutting.
    memmove(variable->text, text, n);
    variable->text[n] = 0;
    variable->value = DecimalValue(variable->text);
}

cvar_t *Cvar_Find(const char *name) {
    uint64_t low, high;
    Cvar_HashName(name, &low, &high);
    Spin_Lock(&cvar_lock);
    cvar_t *v = FindVariableLocked(low, high);
    Spin_Unlock(&cvar_lock);
    return v;
}

// Links the caller's own storage into the list, so the variable must outlive its use there.
void Cvar_Register(cvar_t *variable, const char *name, const char *text, int flags) {
    uint64_t low, high;
    Cvar_HashName(name, &low, &high);
    // Cvar_Find would try to take cvar_lock again, which the caller already holds.
    cvar_t *other = FindVariableLocked(low, high);
    if (other) {
        // Registering the same variable twice is allowed and leaves its current value alone.
        if (other != variable) {
            Print_Printf("<ERROR>Variable '%s' already exist\n", name);
        }
        return;
    }
    size_t n = strnlen(name, CVAR_NAME_SIZE - 1);
    memcpy(variable->name, name, n);
    variable->name[n] = 0;
    variable->hash_low = low;
    variable->hash_high = high;
    variable->flags = flags;
    variable->prev = &cvar_list;
    variable->next = cvar_list.next;
    cvar_list.next->prev = variable;
    cvar_list.next = variable;
    // A stored setting wins over the default text. If it exists but cannot be read, the variable
    // becomes empty with value 0.
    if ((flags & CVAR_ARCHIVE) && MT_VariableExists(variable->name)) {
        char16_t stored[SETTING_VALUE_SIZE];
        char narrow[CVAR_TEXT_SIZE] = {0};
        if (MT_GetVariable(variable->name, stored, SETTING_VALUE_SIZE)) {
            int i = 0;
            for (; i < CVAR_TEXT_SIZE - 1 && stored[i]; i++) {
                narrow[i] = stored[i] > 255 ? '?' : (char)stored[i];
            }
            narrow[i] = 0;
        }
        Cvar_Set(variable, narrow);
        return;
    }
    Cvar_Set(variable, text);
}

void Cvar_SaveArchived(void) {
    MT_BeginVariableBatch();
    Spin_Lock(&cvar_lock);
    for (cvar_t *v = cvar_list.next; v != &cvar_list; v = v->next) {
        if (v->flags & CVAR_ARCHIVE) {
            MT_SetVariableString(v->name, v->text);
        }
    }
    Spin_Unlock(&cvar_lock);
    MT_EndVariableBatch();
}

static void VariableHelp(cvar_t *v) {
    Print_Printfln("NAME");
    Print_Printfln("    %s -- Is a variable", v->name);
    Print_Printfln("SYNOPSIS");
    Print_Printfln("    %s [value]", v->name);
    Print_Printfln("CURRENT-VALUE");
    Print_Printfln("    %i", v->value);
}

// Needs at least three arguments, which Cmd_ExecuteArgs checks. For "echo hi > out.txt" count is
// 4, so the command gets two arguments and the name is argv[3].
void Cmd_ExecuteRedirected(int argc, char **argv) {
    char *args[REDIRECT_MAX_ARGS];
    int count = argc < REDIRECT_MAX_ARGS ? argc : REDIRECT_MAX_ARGS;
    static char empty[1] = {0};
    for (int i = 0; i < REDIRECT_MAX_ARGS; i++) {
        // The remaining slots hold an empty string, so a handler that reads past argc within the
        // array finds text, not a stray pointer.
        args[i] = i < count - 2 ? argv[i] : empty;
    }
    const char *name = argv[count - 1];
    Print_BeginCapture();
    Cmd_ExecuteArgs(count - 2, args);
    char *text = Print_EndCapture();
    if (text && text[0] && strcasecmp(name, ":blackhole:") != 0) {
        // The name is the user's own typing: a UTF-8 path as it stands. A
        // name longer than the path limit is refused, never cut.
        char16_t wide[REDIRECT_PATH_UNITS];
        FILE *f = nullptr;
        // The conversion serves as the length test and also supplies the path for the hook. On
        // failure f stays null and the message below covers both cases.
        if (Str_Utf8ToWide(wide, name, REDIRECT_PATH_UNITS) >= 0) {
            f = fopen(name, "w");
        }
        if (!f) {
            Print_Printfln("Could not open file '%s'", name);
        } else {
            size_t length = strlen(text);
            int ok = fwrite(text, 1, length, f) == length;
            // Buffered output may fail only on closing, so that result counts too. With &= the
            // file is closed even after a short write.
            ok &= fclose(f) == 0;
            if (!ok) {
                Print_Printfln("Could not write to file '%s'", name);
            } else {
                Print_Printfln("Wrote %i lines to '%s'", Str_CountLines(text), name);
                if (cmd_written_file_hook) {
                    cmd_written_file_hook(wide);
                }
            }
        }
    }
    // The captured text belongs to this function and is freed on every path, also when it was
    // discarded.
    if (text) {
        Mem_Free(text);
    }
}

void Cmd_ExecuteArgs(int argc, char **argv) {
    // Redirection is tested before any lookup, so it works for variables too. The ">" must be an
    // argument of its own, just before the last.
    if (argc > 2 && strcmp(argv[argc - 2], ">") == 0) {
        Cmd_ExecuteRedirected(argc, argv);
        return;
    }
    cvar_t *v = Cvar_Find(argv[0]);
    if (v) {
        if (Cmd_IsHelpRequested(argc, argv)) {
            VariableHelp(v);
        } else if (argc != 1) {
            // Only the first value is used; further arguments are ignored.
            Cvar_Set(v, argv[1]);
        } else if (!(v->flags & CVAR_BOOL)) {
            // A bare name prints the value of an ordinary variable, but flips a CVAR_BOOL one,
            // where any value other than 0 counts as on.
            Print_Printfln("%i", v->value);
        } else if (v->value) {
            Print_Printfln("%s OFF", v->name);
            Cvar_Set(v, "0");
        } else {
            Print_Printfln("%s ON", v->name);
            Cvar_Set(v, "1");
        }
        return;
    }
    cmd_t *c = Cmd_Find(argv[0]);
    if (c) {
        c->handler(argc, argv);
        return;
    }
    Print_Printfln("Unknown command '%s'", argv[0]);
}

void Cmd_ExecuteText(const char *command) {
    size_t length = strlen(command);
    // There are more slots than characters, so the number of arguments cannot exceed the array.
    char **argv = (char **)Mem_Alloc((int64_t)(length + 2) * (int64_t)sizeof(char *));
    char *copy = (char *)Mem_Alloc((int64_t)length + 1);
    memcpy(copy, command, length + 1);
    int argc = Str_SplitArgs(argv, (int)(length + 2), copy);
    Cmd_ExecuteArgs(argc, argv);
    // Both blocks go once the command returns, so a handler must copy any argument it wants to
    // keep.
    Mem_Free(copy);
    Mem_Free(argv);
}

void Cmd_Execute(const char *line) {
    // Stops a command that keeps running itself. The test is made before counting, so depths 0 to
    // 32 run and the 34th nested call is refused.
    if (cmd_execute_depth > CMD_MAX_DEPTH) {
        Print_Printfln("Cmd_Execute: Found likely infinite recursion, exiting loop");
        return;
    }
    cmd_execute_depth++;
    size_t length = strlen(line);
    int n = 1;
    for (const char *p = line; *p; p++) {
        // Quoted ';' characters are counted too, so n may be larger than needed but not too small.
        n += *p == ';';
    }
    char **parts = (char **)Mem_Alloc((int64_t)n * (int64_t)sizeof(char *));
    char *copy = (char *)Mem_Alloc((int64_t)length + 1);
    memcpy(copy, line, length + 1);
    int count = Str_SplitCommands(parts, n, copy);
    for (int i = 0; i < count; i++) {
        Cmd_ExecuteText(parts[i]);
    }
    Mem_Free(copy);
    Mem_Free(parts);
    cmd_execute_depth--;
}

void Cmd_ExecuteFormat(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *line = MT_VaPrintf(format, args);
    va_end(args);
    Cmd_Execute(line);
    Mem_Free(line);
}

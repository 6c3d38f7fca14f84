// The console: command tables, the command-line interpreter and console
// variables.
#pragma once
#include <stdint.h>

typedef void (*cmd_handler_t)(int argc, char **argv);

// A row of a command table; a row with a null name ends the table. The
// name is kept, not copied: the table must outlive its registration.
struct cmd_def_t {
    const char *name;
    cmd_handler_t handler;
};

struct cmd_t {
    cmd_t *next;
    cmd_t *prev;
    const char *name;
    cmd_handler_t handler;
};

#define CVAR_BOOL 1     // typing the bare name toggles it
#define CVAR_ARCHIVE 2  // kept in the settings store between runs
#define CVAR_HIDDEN 4   // invisible to lookups, completion and duplicate tests

#define CVAR_NAME_SIZE 64
#define CVAR_TEXT_SIZE 262

struct cvar_t {
    cvar_t *next;
    cvar_t *prev;
    int32_t flags;
    int32_t value;
    uint64_t hash_low;
    uint64_t hash_high;
    char name[CVAR_NAME_SIZE];
    char text[CVAR_TEXT_SIZE];
};

extern cmd_t cmd_list;
extern cvar_t cvar_list;
extern volatile int32_t cvar_lock;
extern int32_t cmd_execute_depth;

// Called with the UTF-16 path of a file a redirected command has written,
// so that the interface can offer it; null when nobody listens.
extern void (*cmd_written_file_hook)(const char16_t *path);

void Cmd_AddCommand(const char *name, cmd_handler_t handler);
void Cmd_AddCommands(const cmd_def_t *table);
void Cmd_RemoveCommands(const cmd_def_t *table);
cmd_t *Cmd_Find(const char *name);
void Cmd_Execute(const char *line);
// Never format outside text (file or layer names) into the line: it could
// add commands or redirect output over the user's files.
void Cmd_ExecuteFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Cmd_ExecuteText(const char *command);
void Cmd_ExecuteArgs(int argc, char **argv);
// Runs the command of argv[0 .. argc - 3] (at most 128 arguments are taken)
// with its output captured and written to the file named by the last
// argument taken; ":blackhole:" discards it. A command that prints nothing
// writes no file.
void Cmd_ExecuteRedirected(int argc, char **argv);
int Cmd_IsHelpRequested(int argc, char **argv);
// Splits a line into commands at ';' outside quotes, in place.
int Str_SplitCommands(char **parts, int n, char *text);

// The caller holds cvar_lock.
void Cvar_Register(cvar_t *variable, const char *name, const char *text, int flags);
cvar_t *Cvar_Find(const char *name);
void Cvar_Set(cvar_t *variable, const char *text);
// Stores every archived variable's text in the settings store under its
// name (at shut-down). A text longer than a setting can hold is not stored.
void Cvar_SaveArchived(void);
void Cvar_HashName(const char *name, uint64_t *out_low, uint64_t *out_high);

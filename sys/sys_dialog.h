// Child programs whose standard output is the answer (the file dialogs).
#pragma once

#include <stddef.h>

// What became of a child program other than an exit status of its own.
enum {
    SYS_RUN_NOT_STARTED = -1,  // it could not be started
    SYS_RUN_SIGNALLED = -2,    // a signal ended it
    SYS_RUN_TOO_MUCH = -3,     // it wrote more than the answer may hold
    SYS_RUN_ENDING = -4,       // the program is ending: the child was ended
};

// Starts `program` (looked up on PATH) with the argument vector `argv`
// (argv[0] included, null terminated), no shell, and collects its standard
// output into `out` (always terminated; output beyond size - 1 bytes makes
// the call fail). Returns the child's exit status, or a SYS_RUN_* value.
// While it runs, the frame hook (when set) is called every frame, so the
// window keeps drawing, and the window takes no input.
int Sys_RunForOutput(const char *program, const char *const *argv, char *out, size_t size);
// The frame a window draws while a child program's dialog is up; null for
// none (the wait then blocks).
typedef void (*sys_dialog_frame_fn)(void);
void Sys_SetDialogFrame(sys_dialog_frame_fn frame);
// 1 when an executable of this name is found on PATH.
int Sys_FindProgram(const char *program);
// The environment a child program runs in: the program's own, or, where the
// session's locale is not installed or not UTF-8, a copy whose LC_ALL names
// the UTF-8 locale and whose LANGUAGE names the session's language (where
// the session names none itself), so the child speaks it; its entries in
// `kept` (`room` of them), valid on the calling thread until its next call.
// An environment too large for the copy is taken as it is.
char **Sys_Utf8ChildEnvironment(char **kept, size_t room);

// Child programs whose standard output is the answer (the file dialogs).
#pragma once

#include <stddef.h>

// Starts `program` (looked up on PATH) with the argument vector `argv`
// (argv[0] included, null terminated), no shell, and collects its standard
// output into `out` (always terminated; output beyond size - 1 bytes makes
// the call fail). Returns the child's exit status, or -1 when it could not
// be started, ended abnormally or wrote too much.
int Sys_RunForOutput(const char *program, const char *const *argv, char *out, size_t size);
// 1 when an executable of this name is found on PATH.
int Sys_FindProgram(const char *program);

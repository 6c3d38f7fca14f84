// The launcher: finds the newest build of corvella for this machine beside
// itself and starts it with the launcher's own arguments. It links only the
// C library and shares nothing with the program.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LAUNCHER_PATH_SIZE 4096

// A build file name NAME.A.B.C.ARCH.REST (split at its first five dots):
// NAME "corvella" and ARCH `arch`, both exact; REST at least three
// characters ending in "exe" in any case; A below 2. Gives 1 and the key
// A x 100,000,000 + B x 10,000 + C (64-bit, the numbers read like atoi but
// saturated), else 0.
int Launcher_ParseBuildName(const char *name, const char *arch, int64_t *key);
// 1 for a file that may be started: a regular file (after links) owned by
// this user, writable by nobody else and executable by this user.
int Launcher_IsTrustedFile(const char *path);
// The architecture tag of this machine ("linux64", "linux64arm"), or null.
const char *Launcher_GetArch(void);
// The folder of the launcher's own file, without a trailing '/'.
int Launcher_GetDirectory(char *out, size_t size);
struct dirent;
// 1 for the folder entries a file list leaves out: folders, "." and "..".
// An entry whose kind the folder does not tell stays in the list.
int Launcher_IsSkippedEntry(const struct dirent *entry);
// The files whose names match a wildcard pattern (case ignored) in the
// folder the pattern names before its last '/' (the current folder when
// it names none): one heap block, freed with free(), of count + 1 pointers,
// the last null, followed by the paths, each the folder part, '/' and the
// name (the name alone when the pattern has no folder part). Null when the
// folder cannot be read.
char **Launcher_ListFiles(int *out_count, const char *pattern);
// The full path of the newest trusted build in `directory`; the number of
// times a better build was found (0 for none).
int Launcher_FindNewestExecutable(const char *directory, const char *arch, char *out_path, size_t size,
                                  int64_t *out_key);
// Starts the build with argv {its file name, arguments...}; never waits.
// 1 on success.
int Launcher_StartExecutable(const char *path, char *const *arguments, int count);
// The launcher's whole run; the process's exit status: 0 when a build
// started, 1 when it reported why none did.
int Launcher_Main(int argc, char **argv);

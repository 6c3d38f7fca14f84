// The settings key of the current user: named UTF-16 text values kept in one
// file, $XDG_CONFIG_HOME/Corvella/v1.settings (else ~/.config/Corvella/).
//
// Value names compare without regard to letter case. Every change locks the
// key (flock on a lock file beside it), reads the file again, changes the one
// value and replaces the file atomically, so processes running side by side
// keep each other's values. The file is readable by its owner only.
//
// File format, UTF-8, one value per line:  name=value
// Lines that are empty or begin with '#' are comments. In names and values
// the characters  \  =  and the control characters are escaped:
//   \\  \n  \r  \t  \xHH (any other unit below 0x100)  \uHHHH (a lone
//   UTF-16 surrogate, which UTF-8 cannot carry)
// A name that begins with '#' has it written as \x23. A line that cannot be
// read (no '=', a bad escape, bad UTF-8) is skipped; the next change of the
// key rewrites the file with every value that could be read.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Reads the value `name` into `value` (count units with the terminator).
// Returns 0, ENOENT when the key or the value does not exist, ERANGE when the
// value does not fit, or the errno of a failure to read the key.
int Sys_RegistryRead(const char16_t *name, char16_t *value, int count);
// Creates or changes the value; a value that already holds exactly this text
// is left alone (no file is written). Returns 0 or an errno.
int Sys_RegistryWrite(const char16_t *name, const char16_t *value);
// Creates or changes several values (a null value removes one) under one
// lock of the key, with one replacement of the file when any of them really
// changes; a reader sees all of them or none. Returns 0 or an errno.
int Sys_RegistryWriteBatch(const char16_t *const *names, const char16_t *const *values, int count);
// Removes the value. A missing value or key is not an error. Returns 0 or an
// errno.
int Sys_RegistryDelete(const char16_t *name);
// The file that holds the key (UTF-8). 0 on success or an errno.
int Sys_RegistryPath(char *buffer, size_t size);
// What stands in the way of a write that failed: the settings file, or
// where the link in its place leads (a circle of links, a folder that is
// not there), or the system's reason. The caller words it for the person.
enum {
    SYS_REGISTRY_UNNAMED,            // no path for the file: `error`
    SYS_REGISTRY_LINK_CIRCLE,        // `path` is a link that leads round in a circle
    SYS_REGISTRY_UNWRITABLE,         // `path` cannot be written: `error`
    SYS_REGISTRY_FOLDER_MISSING,     // the link `path` leads into the folder `target`, which is not there
    SYS_REGISTRY_TARGET_UNWRITABLE,  // the link `path` leads to `target`, which cannot be written: `error`
};
struct sys_registry_refusal_t {
    int kind;  // SYS_REGISTRY_*
    int error;
    char path[4096];
    char target[4096];
};
void Sys_RegistryDescribeWriteError(int error, sys_registry_refusal_t *refusal);
// 1 when a folder stands where the settings file is written (the file's
// name, or where the link in its place leads), its path in `folder`.
int Sys_RegistryFolderInTheWay(char *folder, size_t size);
// How many times this process has replaced the key's file.
int64_t Sys_RegistryWriteCount(void);

// The settings store: every persistent preference of the program is a named
// text value of the user's settings key. A cache keeps each setting that was
// read or written, so it is read from the key at most once per process;
// writes go through at once, and a value written again unchanged costs no
// access to the key.
#pragma once

#include <stdint.h>

#define SETTING_NAME_SIZE 128   // 8-bit name, 127 characters and the terminator
#define SETTING_VALUE_SIZE 256  // UTF-16 value, 255 units and the terminator

// One cached setting, a block of the default heap; the cache is a circular
// list whose head is static. A record is freed only by MT_DeleteVariable.
struct setting_t {
    setting_t *next;
    setting_t *prev;
    char name[SETTING_NAME_SIZE];
    char16_t value[SETTING_VALUE_SIZE];
};

// Guards the cache and every access to the key. Taken before heap_lock,
// never after it.
extern volatile int32_t settings_lock;

// Reads the setting into a buffer of `count` units; returns the buffer, or
// null when the setting does not exist. Takes the settings lock.
char16_t *MT_GetVariable(const char *name, char16_t *buffer, int count);
// Stores a value. The caller holds settings_lock. A name of 128 or more
// characters or a value of 256 or more is refused.
void MT_SetVariable(const char *name, const char16_t *value);
// A batch: between these two calls the values that this thread stores or
// deletes reach the cache at once and the key together at the end, under one
// lock of the key and one replacement of its file (a save of many settings
// costs one write to the disk). Under that lock the file is read again and
// only the batch's own changes are applied, so values stored meanwhile by
// another process stay. A batch begun inside another joins it: the outermost
// end writes. The end returns 0 or the errno of a key that could not be
// written; the cache keeps the new values either way. Both take the settings
// lock.
void MT_BeginVariableBatch(void);
int MT_EndVariableBatch(void);
// As MT_GetVariable, but read from the key itself rather than the cache,
// which takes in what another process stored since: the cache keeps the
// value read. Null when the key has no such value. Takes the settings lock.
char16_t *MT_ReadStoredVariable(const char *name, char16_t *buffer, int count);
// 1 when the setting exists. Takes the settings lock.
int MT_VariableExists(const char *name);
// Forgets the setting and removes it from the key. Takes the settings lock.
void MT_DeleteVariable(const char *name);
// Internal, under settings_lock: the cache record of a name, and creating or
// updating one.
setting_t *MT_FindCachedVariable(const char *name);
setting_t *MT_CacheVariable(const char *name, const char16_t *value);

// Typed helpers. The returned text of MT_GetVariableString and
// MT_GetVariableWide lives in a ring of eight buffers: it stays valid until
// eight more calls of the same function. An absent setting returns the very
// default pointer given. These two are for the main thread.
const char *MT_GetVariableString(const char *name, const char *default_value);
const char16_t *MT_GetVariableWide(const char *name, const char16_t *default_value);
// 0 when absent.
int32_t MT_GetVariableInt(const char *name);
// 0 when absent; a ',' is read as the decimal point.
float MT_GetVariableFloat(const char *name);
void MT_SetVariableString(const char *name, const char *value);
void MT_SetVariableInt64(const char *name, int64_t value);
void MT_SetVariableFloat(const char *name, float value);

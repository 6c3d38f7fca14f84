// Platform initialisation: the checks and the process-wide values that the
// rest of the program reads for the whole run (language, interface scale,
// largest monitor, device identifier), and the settings that take effect at
// the next start.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "win/win_language.h"

// SHA-256 of one network adapter address and the system volume's serial;
// all zero when it could not be computed. Its first four bytes are the
// device number of the update's rollout.
extern uint8_t win_device_id[32];
// 1 after a successful Win_Init, until Win_SaveRestartSettings.
extern int32_t win_initialised;

// 1: the program may go on; 0: it must end (the user has been told why).
int Win_Init(void);
// Writes "dppx_after_restart" and "language_after_restart" once.
void Win_SaveRestartSettings(void);
void Win_ComputeDeviceId(void);

// The value of a key of the executable's version section, or "" after a
// report. The text lives until the next call.
const char *GetFileVersionInfoVariable(const char *key);
// How many times this process has read its program file for the version
// section: once at most, however many keys are asked.
extern int32_t win_version_file_reads;

// The parts of Win_Init that the tests check on their own.
//
// Enough memory to start: the total divided by 1,024,000 reaches 1000.
int Win_HasEnoughMemory(uint64_t total_bytes);
// The language of a locale name ("de_DE.UTF-8", "zh_CN"...): LANGUAGE_*.
int Win_LanguageOfLocale(const char *locale);
// The user's interface language as the C library would choose it for
// messages: LANGUAGE's first entry, then LC_ALL, LC_MESSAGES and LANG.
int Win_UserLanguage(void);
// The language chosen for the program (to take effect at this start), else the session's.
int Win_ChosenLanguage(void);
// The scale level of a "dppx_after_restart" text, or -1 for another text.
int Win_ScaleLevelOfName(const char *name);
const char *Win_ScaleLevelName(int level);

// A network adapter of the device identifier.
struct win_adapter_t {
    uint8_t address[6];
    int32_t type;  // 6 ethernet, 71 IEEE 802.11, other values other kinds
};
// The adapter the identifier is made from: the highest kind (ethernet, then
// 802.11, then others); among equals a later one replaces the chosen one
// when any of its bytes is greater at the same place.
int Win_ChooseAdapter(const win_adapter_t *adapters, int count);
// The 32-byte identifier of an address and a volume serial.
void Win_MakeDeviceId(const uint8_t address[6], uint32_t serial, uint8_t out[32]);

// Reads a key of the version section in an executable's bytes. 0 and the
// value in `out`; 1 no section, 2 no such key, 3 an empty value.
int Win_ReadVersionValue(const uint8_t *file, size_t size, const char *key, char *out, int out_size);

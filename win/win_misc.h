// Assertion reports, the panic restart, and showing a file in its folder.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "utilities/assertion.h"

// The status of a process that ended on a failed assertion.
#define WIN_EXIT_ASSERT 1
// The platform's hook, which the program's start installs: writes "panic.txt", starts the program again with
// --panic and the text, and ends the process with WIN_EXIT_ASSERT. Never returns.
int Win_PanicHandler(const char *text);
// The words a person reads when memory ran short: what happened and what to
// do, in the language of the run (UTF-8). Works on the stack.
void Win_ShortageWords(char *out, size_t size);
// Writes why the process ends for good into the log folder: "panic.txt"
// takes `text` alone, "console.txt" gets it added. Works on the stack, with
// any lock held.
void Win_LogEndReason(const char *text);
// The words a message box shows in place of the lines it cannot (UTF-8, in
// the language of the run), once `whole` is added to "console.txt", which
// they name.
const char *Win_BoxCutWords(const char *whole);
// Starts the program again to show `text` (UTF-8) in a message box once
// this process has gone.
void Win_ShowAfterExit(const char *text);
// Marks this process as one that only shows a failure text: its own panic
// never starts another process.
void Win_SetPanicProcess(int on);
// Nothing in this program throws, but a library may (the software OpenGL
// driver's compiler throws when it runs out of memory): what reaches the
// end uncaught goes to the panic handler with its words, "Out of memory" for
// a failed allocation, instead of aborting without any.
void Win_CatchLibraryTermination(void);
// Log files that the panic handler closes first, so that what they hold
// reaches the disk: the handler closes each open one and clears the pointer.
// Returns 0 when the table is full.
#define WIN_PANIC_FILES 4
int Win_RegisterPanicFile(FILE **file);
void Win_ShowInExplorer(const char16_t *path);
// The file manager's properties window of a file (else its folder).
void Win_ShowFileProperties(const char16_t *path);
// Opens a file in the program the desktop chose for it.
void Win_OpenWithSystem(const char16_t *path);
// Opens a file, folder or web address (UTF-8) with the desktop's opener,
// xdg-open. Where the system has none, says so as an error notice, as the
// file dialogs do without zenity, and gives 0. An opener that fails later
// (no browser or file manager: status 3) is told by Win_FollowOpeners.
int Win_OpenAddress(const char *address);
// Looks, without waiting, at the openers still running; one that ended with
// a failure is told as an error notice in the person's words. Once a frame.
void Win_FollowOpeners(void);
// 1 once the program was asked to end (the session ends): a long loop on
// the main thread gives up, so the end is served while the work is kept.
int Win_IsEnding(void);

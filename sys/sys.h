// The stand-in for the operating system's services on Linux. Only the
// platform layer (win/) and the renderer's back end include this header.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- processes ----------------------------------------------------------

// Full path of the running executable (UTF-8); 0 on failure.
int Sys_GetExecutablePath(char *buffer, size_t size);
// Starts `path` with the argument vector `argv` (argv[0] included, null
// terminated). No shell runs and nothing is split again. Returns 0 or the
// errno of the failure; the child is reaped by a background thread unless
// `out_pid` asks for it.
enum {
    SYS_SPAWN_SEARCH = 1,  // look `path` up on PATH
    SYS_SPAWN_QUIET = 2,   // the child's standard output and error go to /dev/null
};
int Sys_Spawn(const char *path, const char *const *argv, int flags, int *out_pid);
// As Sys_Spawn with out_pid, and the child finds the `count` descriptors
// of `files` as its descriptors 3, 4, ...; every other descriptor above 2
// is closed in the child. Returns 0 or the errno of the failure.
int Sys_SpawnWithFiles(const char *path, const char *const *argv, const int *files, int count, int flags,
                       int *out_pid);
// Waits for a child started with out_pid; returns its exit status or -1.
int Sys_WaitChild(int pid);
// As Sys_WaitChild for at most `milliseconds`: the exit status, -1 when a
// signal ended it, SYS_STILL_RUNNING when it has not ended (it is left).
#define SYS_STILL_RUNNING (-2)
int Sys_WaitChildFor(int pid, int milliseconds);
// Ends a child started with out_pid at once and collects it.
void Sys_KillChild(int pid);
int Sys_ProcessId(void);
int Sys_ThreadId(void);

// ---- folders ------------------------------------------------------------

enum {
    SYS_FOLDER_DOCUMENTS,     // XDG documents directory
    SYS_FOLDER_PICTURES,      // XDG pictures directory
    SYS_FOLDER_DESKTOP,       // XDG desktop directory
    SYS_FOLDER_LOCAL_DATA,    // $XDG_DATA_HOME
    SYS_FOLDER_ROAMING_DATA,  // $XDG_CONFIG_HOME
    SYS_FOLDER_TEMP,          // $TMPDIR, else /tmp
    SYS_FOLDER_FONTS,         // the system's font folder
    SYS_FOLDER_CACHE,         // $XDG_CACHE_HOME, else ~/.cache
};
// Writes the folder (UTF-8, no trailing separator) into the buffer.
// Returns 0 on success or an errno value.
int Sys_GetFolder(int kind, char *buffer, size_t size);
// Creates a folder and its missing parents (mode 0700 for new ones).
// Returns 0 or errno.
int Sys_CreateFolderTree(const char *path);
// What calls of Sys_CreateFolderTreeNoting made, in the order made, so a
// start that cannot go on takes them away again.
enum { SYS_MADE_FOLDERS = 24 };
struct sys_made_folders_t {
    int count;
    int overflowed;  // more were made than the record holds
    char path[SYS_MADE_FOLDERS][4096];
};
// Sys_CreateFolderTree, noting in `made` each folder it makes.
int Sys_CreateFolderTreeNoting(const char *path, sys_made_folders_t *made);
// 1 with the first leading part of the folder's path that is there and is
// no folder (a file where a folder belongs) in `in_the_way`; else 0.
int Sys_FileInTheWay(const char *folder, char *in_the_way, size_t size);
// Removes the noted folders, the last made first; one something was put in
// meanwhile stays.
void Sys_RemoveMadeFolders(sys_made_folders_t *made);
// Whether a file can be made in the folder, by making one and removing it:
// 0, or the errno of the refusal (a read-only mount refuses root too).
int Sys_FolderWriteError(const char *folder);
// Whether the file can be opened for writing, by opening it (nothing is
// written): 0, or the errno of the refusal (a read-only mount refuses root
// too).
int Sys_FileWriteError(const char *path);
// "file://" and the path with every byte outside the unreserved set
// percent-encoded, so no character of a name can change how a receiver splits
// its input; 0, and nothing cut short, when it does not fit in size.
int Sys_FileUri(char *out, size_t size, const char *path);
// Creates the folder with its parents when missing and makes sure it is a
// real folder (not a link) of this user that nobody else can enter (mode
// 0700). Returns 0 or errno.
int Sys_MakePrivateFolder(const char *path);

// ---- message boxes ------------------------------------------------------

// Shows a modal message box. Without a display, or when CORVELLA_MESSAGE_LOG
// names a file, the title and text are appended there (or to standard error)
// and the call returns at once; with CORVELLA_MESSAGE_HOLD set as well, a
// logged box waits as one nobody answers. A program asked to end closes the
// box it shows and shows no other.
void Sys_MessageBox(const char *title, const char *text);
// The text with each line longer than `columns` characters broken at its
// last space that fits, else after the last '/' of a path that fits, else
// (a run with neither) where the line is full, always between whole
// characters; never inside a quoted name that fits a line while the line
// may end before it: the system's box neither wraps nor scrolls, so one long line
// runs off a small screen. A new text to free, or null when there is no
// memory.
char *Sys_WrapText(const char *text, int columns);
// How many columns a line of a message box may have on the screen it shows
// on, measured in the box's own font (a wide character takes two).
int Sys_MessageBoxColumns(void);
// How many lines of text a message box may have on the screen it shows on,
// beside its title, margins and button, in the box's own font.
int Sys_MessageBoxRows(void);
// `wrapped` (lines as Sys_WrapText gives them) in at most `rows` lines: the
// system's box neither scrolls nor shrinks, and a box taller than the
// screen hides its button. Where more lines are given, the first lines
// stay, then `cut` (its own lines, saying where the whole text is), then
// the last paragraph whole (the way on, after the last empty line), else
// the last line. A new text to free, or null when there is no memory.
char *Sys_FitTextToRows(const char *wrapped, int rows, const char *cut);
// Set by the program: the words that stand for the lines a box leaves out
// (in the person's language, saying where the whole text is), once the
// whole text was kept there. Null: the box leaves its lines out with an
// ellipsis alone.
extern const char *(*sys_box_cut_hook)(const char *whole);

// ---- synchronisation ----------------------------------------------------

// An auto-reset event: a wait consumes the signal.
typedef struct sys_event_s sys_event_t;
sys_event_t *Sys_CreateEvent(void);
void Sys_DestroyEvent(sys_event_t *event);
void Sys_SetEvent(sys_event_t *event);
// Returns 1 when signalled, 0 on time-out. A negative time-out waits for ever.
int Sys_WaitEvent(sys_event_t *event, int milliseconds);

// A re-entrant mutex, as the critical sections it stands in for.
typedef struct sys_mutex_s sys_mutex_t;
sys_mutex_t *Sys_CreateMutex(void);
void Sys_DestroyMutex(sys_mutex_t *mutex);
void Sys_LockMutex(sys_mutex_t *mutex);
void Sys_UnlockMutex(sys_mutex_t *mutex);

// ---- clock and system facts ------------------------------------------------

uint64_t Sys_MonotonicMilliseconds(void);
// Memory in bytes from /proc/meminfo; 0 when unknown.
void Sys_GetMemory(uint64_t *avail_phys, uint64_t *total_phys, uint64_t *avail_swap, uint64_t *total_swap);
// Where something other than the machine's memory bounds this process: the
// address-space limit (RLIMIT_AS, against which everything mapped counts)
// and the memory limit of its control group and those above it. *limit is
// all the process may take, *room what it may still take; 0 (and both
// UINT64_MAX) when nothing bounds it.
int Sys_GetMemoryLimit(uint64_t *limit, uint64_t *room);
// The address-space limit's part alone: what may still be mapped, reserved
// or not; 0 (and *room UINT64_MAX) when there is no such limit.
int Sys_AddressSpaceRoom(uint64_t *room);
// The control group's part alone, read from a /proc/self/cgroup and a
// /proc/self/mountinfo (other files for tests).
int Sys_CgroupMemoryLimit(const char *cgroup_file, const char *mountinfo_file, uint64_t *limit, uint64_t *room);
// What a thread's stack reserves of the address space: enough for the
// deepest of the program's threads, a quarter of the system's default. The
// sanitizers' frames are several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SYS_THREAD_STACK (8u << 20)
#else
#define SYS_THREAD_STACK (2u << 20)
#endif
// First thing in main: under an address-space limit malloc keeps fewer
// arenas, each of which reserves 64 MiB of address space, and the threads
// the libraries start (the renderer's, the window system's) take stacks of
// SYS_THREAD_STACK.
void Sys_FitMallocToAddressLimit(void);
// Under an address-space limit that function also keeps a reserve of the
// space; a request the heap refused gets it back once, so that the session
// can end keeping its work. 1 when it was there to give.
int Sys_ReleaseMemoryReserve(void);
// Processor description from /proc/cpuinfo.
void Sys_GetProcessor(int *count, char *vendor, size_t vendor_size, int *mhz, int *sse2);
// Processor time used so far, in nanoseconds: by every processor of the
// machine (busy and idle, all processors summed) and by this process
// (user and system). 1 when both could be read.
int Sys_GetProcessorTimes(uint64_t *machine, uint64_t *process);
// Kernel release text (uname).
void Sys_GetOsRelease(char *buffer, size_t size);

// ---- keyboard ------------------------------------------------------------

// 1 when a Shift key is held down on the X display; 0 without a display.
int Sys_IsShiftDown(void);

// ---- threads ----------------------------------------------------------------

// Enters the mutex only when that needs no waiting; 1 when entered.
int Sys_TryLockMutex(sys_mutex_t *mutex);
// Starts a detached thread running entry(argument). Returns 0 or the errno of
// the failure.
int Sys_StartThread(void *(*entry)(void *), void *argument);
// Names the calling thread (cut to the system's 15 characters).
void Sys_SetThreadName(const char *name);
// A thread's nice value (-20 highest .. 19 lowest); 0 when it cannot be read.
int Sys_GetThreadNice(int thread_id);
// Sets a thread's nice value: 0, or the errno of the refusal (EACCES or
// EPERM when the system does not allow this user so high a priority).
int Sys_SetThreadNice(int thread_id, int nice);
// The highest priority (lowest nice value) RLIMIT_NICE lets this process
// give itself without privileges: 20 - the soft limit.
int Sys_LowestAllowedNice(void);
void Sys_SleepMilliseconds(int milliseconds);
// Resident set size of the process in bytes (/proc/self/statm); 0 when unknown.
int64_t Sys_GetWorkingSetSize(void);

// ---- screen pixels ------------------------------------------------------------

// Reads a rectangle of the screen (root window coordinates) on a private X
// connection into `out` as 8-bit red, green, blue, alpha 255, rows top-down.
// Parts of the rectangle outside the screen read as opaque black. Returns 1;
// 0 when there is no display and -1 when the screen could not be read (`out`
// is then not to be used).
int Sys_ReadScreen(int x, int y, int width, int height, uint8_t *out);
// Draws one line of text straight onto the screen (the root window, over
// the windows there) in the server's default font, black on white, centred
// in the rectangle (root window coordinates). A null text takes the last
// line away again (the windows under it repaint) and lets the connection
// go. Main thread only. 1 when drawn (or taken away); 0 without a display.
int Sys_DrawScreenText(int x, int y, int width, int height, const char *text);

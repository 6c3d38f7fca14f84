// The end of the session: SIGTERM and SIGINT are served by the main thread
// whatever it waits for, and SIGPIPE never ends the program.
#pragma once

#include <spawn.h>
#include <stdint.h>

// Ignores SIGPIPE, blocks SIGTERM and SIGINT in the calling thread (and so
// in every thread started after it) and starts the thread "ENDING" that
// takes them. Called first thing in main, before any other thread starts.
// 0 when the thread could not start (the signals then act as by default).
int Sys_StartEnding(void);
// 1 once the program was asked to end.
int Sys_IsEnding(void);
// A descriptor that turns readable once the program is asked to end, for a
// wait that polls; never read it. -1 before Sys_StartEnding.
int Sys_EndingFd(void);
// The main thread ends the session now: the process is ended by force only
// after the longer grace a commit of the document may need.
void Sys_ServeEnding(void);
// The program cannot go on for want of memory: the session ends as SIGTERM
// ends it (the work is kept), and Sys_EndedForShortage tells the end why.
// `why` names what ran short, for the logs; the first one is kept. Safe
// with any lock held: it neither allocates nor prints.
void Sys_EndForShortage(const char *why);
int Sys_EndedForShortage(void);
// What the first call of Sys_EndForShortage named; "" before one.
const char *Sys_ShortageReason(void);
// The end still moves (work reaches the file): the force waits a whole
// grace from now.
void Sys_EndingMoves(void);
// Spawn attributes that give a child the default signal state (nothing
// blocked, SIGTERM, SIGINT and SIGPIPE at their default actions); the
// caller destroys them.
void Sys_ChildSignals(posix_spawnattr_t *attributes);
// Waits until `fd` is readable: 1 when it is, 0 on time-out (a negative
// time-out waits for ever), -1 once the program is asked to end.
int Sys_WaitReadable(int fd, int milliseconds);
// Waits on `fd` for work the person waits for apart from the window (a
// paste read or decoded on the job worker): at most `milliseconds`, and
// while `cancel` is given only a short look at a time, so that a stop asked
// through it is seen at once. Once the program is asked to end, a wait that
// `outlasts_end` goes on (the end waits for such work while it moves, and
// stops it through `cancel`); a signal that interrupts it is no reason to
// give up. 1 when `fd` is readable, 0 when not yet, -1 when the wait gave
// up: the program is asked to end and the wait does not outlast it, or
// `fd` cannot be waited on.
int Sys_WaitWatched(int fd, int milliseconds, const volatile int32_t *cancel, int outlasts_end);

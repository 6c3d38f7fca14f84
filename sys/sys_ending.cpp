// The end of the session. What must never happen: a program asked to end
// (SIGTERM from a logout, SIGINT from a terminal) lives on because its main
// thread waits for something, until a session manager kills it and the
// unsaved work with it; or a program dies of SIGPIPE because a reader went
// away.
//
// So the two ending signals are blocked in every thread (the mask is set
// before the first thread starts and every thread inherits it) and one
// thread, "ENDING", takes them with sigwait. It only raises a flag and makes
// a descriptor readable: every wait that can hold the main thread (a message
// box, a file dialog, the clipboard, a decoder, a long loop) looks at the
// flag or polls the descriptor, gives up, and the main thread ends the
// session the ordinary way, keeping the work. Should the main thread never
// come back, the thread ends the process itself after a grace period, a
// longer one once the main thread is committing the document. SIGPIPE is
// ignored: a write to a reader that went away is an error of that write.
// Children get the default signal state back, as if started by a shell.
#include "sys/sys_ending.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "sys/sys.h"

// The grace the main thread has to serve the signal, and the one it has
// once it commits the document.
static const int ENDING_GRACE_MS = 10000;
static const int ENDING_COMMIT_GRACE_MS = 30000;

static std::atomic<int> ending_signal;
static std::atomic<int> ending_grace_ms{ENDING_GRACE_MS};
// When the main thread last showed that the end moves on; the grace counts
// from then.
static std::atomic<uint64_t> ending_moved_ms;
static int ending_fd = -1;
static int ending_started;

static void EndingSignals(sigset_t *set) {
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
}

static void *EndingThread(void *) {
    Sys_SetThreadName("ENDING");
    sigset_t set;
    EndingSignals(&set);
    int signal_number = 0;
    while (sigwait(&set, &signal_number) != 0) {
    }
    ending_signal.store(signal_number);
    uint64_t one = 1;
    // Never read: the descriptor stays readable for every poll from now on.
    while (write(ending_fd, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    // The last resort. A further signal changes nothing: the first one is
    // being served. Work still being saved pushes the last resort on: a
    // large document may take longer than any one grace, and a session
    // manager that will not wait kills the program by itself.
    ending_moved_ms.store(Sys_MonotonicMilliseconds());
    for (;;) {
        int64_t left =
            (int64_t)ending_grace_ms.load() - (int64_t)(Sys_MonotonicMilliseconds() - ending_moved_ms.load());
        if (left <= 0) {
            break;
        }
        struct timespec wait = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
        sigtimedwait(&set, nullptr, &wait);
    }
    // The session manager hears how the process ended.
    signal(signal_number, SIG_DFL);
    sigset_t one_signal;
    sigemptyset(&one_signal);
    sigaddset(&one_signal, signal_number);
    pthread_sigmask(SIG_UNBLOCK, &one_signal, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

int Sys_StartEnding(void) {
    if (ending_started) {
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    EndingSignals(&set);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ending_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (ending_fd < 0 || Sys_StartThread(EndingThread, nullptr) != 0) {
        // Without the thread the signals end the process as they always do.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        if (ending_fd >= 0) {
            close(ending_fd);
            ending_fd = -1;
        }
        return 0;
    }
    ending_started = 1;
    return 1;
}

int Sys_IsEnding(void) { return ending_signal.load() != 0; }

int Sys_EndingFd(void) { return ending_fd; }

void Sys_ServeEnding(void) {
    ending_grace_ms.store(ENDING_COMMIT_GRACE_MS);
    ending_moved_ms.store(Sys_MonotonicMilliseconds());
}

static std::atomic<int> ending_for_shortage;
static std::atomic<int> shortage_claimed, shortage_named;
static char shortage_reason[512];

void Sys_EndForShortage(const char *why) {
    // Only the first reason is written: a second thread that runs short
    // meanwhile would write over the text while the end reads it.
    if (why != nullptr && shortage_claimed.exchange(1) == 0) {
        size_t n = strnlen(why, sizeof(shortage_reason) - 1);
        memcpy(shortage_reason, why, n);
        shortage_reason[n] = 0;
        shortage_named.store(1);
    }
    // Without the ending thread a signal would end the process at once.
    // The end gets the room kept for it.
    Sys_ReleaseMemoryReserve();
    if (ending_started && ending_for_shortage.exchange(1) == 0) {
        kill(getpid(), SIGTERM);
    }
}

int Sys_EndedForShortage(void) { return ending_for_shortage.load(); }

const char *Sys_ShortageReason(void) { return shortage_named.load() ? shortage_reason : ""; }

void Sys_EndingMoves(void) { ending_moved_ms.store(Sys_MonotonicMilliseconds()); }

void Sys_ChildSignals(posix_spawnattr_t *attributes) {
    posix_spawnattr_init(attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    EndingSignals(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(attributes, &none);
    posix_spawnattr_setsigdefault(attributes, &defaults);
    posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int Sys_WaitReadable(int fd, int milliseconds) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {ending_fd, POLLIN, 0}};
    int n = ending_fd >= 0 ? 2 : 1;
    int ready;
    while ((ready = poll(p, (nfds_t)n, milliseconds)) < 0 && errno == EINTR) {
    }
    if (Sys_IsEnding()) {
        return -1;
    }
    return ready > 0 && p[0].revents != 0 ? 1 : 0;
}

// A stop asked of a watched wait is seen within this time.
#define CANCEL_LOOK_MS 50

int Sys_WaitWatched(int fd, int milliseconds, const volatile int32_t *cancel, int outlasts_end) {
    if (cancel != nullptr && (milliseconds < 0 || milliseconds > CANCEL_LOOK_MS)) {
        milliseconds = CANCEL_LOOK_MS;
    }
    int ready = Sys_WaitReadable(fd, milliseconds);
    if (ready >= 0 || !outlasts_end) {
        return ready;
    }
    // The end's descriptor stays readable from now on: the wait is on `fd`
    // alone, for the time it was given.
    const uint64_t until = Sys_MonotonicMilliseconds() + (uint64_t)(milliseconds > 0 ? milliseconds : 0);
    struct pollfd p = {fd, POLLIN, 0};
    int left = milliseconds;
    while ((ready = poll(&p, 1, left)) < 0 && errno == EINTR) {
        if (milliseconds >= 0) {
            const uint64_t now = Sys_MonotonicMilliseconds();
            left = now < until ? (int)(until - now) : 0;
        }
    }
    return ready < 0 ? -1 : ready > 0 ? 1 : 0;
}

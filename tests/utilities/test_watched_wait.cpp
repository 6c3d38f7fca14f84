// The wait of a paste read or decoded apart from the window, once the
// program is asked to end: the end waits for that work while it moves, so
// a signal that interrupts the wait is no reason to give the picture up.
// The end is a real SIGTERM taken by the ending thread, in a child of the
// test, which the end would otherwise end as well.
#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <time.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "sys/sys_ending.h"
#include "tests/common/test_env.h"

namespace {

std::atomic<int> interrupted;
std::atomic<pid_t> waiter;
int readable[2];

void Interrupted(int) { interrupted++; }

void *WaitPastTheEnd(void *result) {
    waiter = (pid_t)syscall(SYS_gettid);
    // No time-out: only the pipe, or giving up, ends the wait.
    *(int *)result = Sys_WaitWatched(readable[0], -1, nullptr, 1);
    return nullptr;
}

// The thread's state as /proc gives it: 'S' while it sleeps in its wait.
char StateOf(pid_t thread) {
    const std::string stat = TestEnv_ReadFile("/proc/self/task/" + std::to_string(thread) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

// 0 when the wait went on through the signal and saw the pipe readable.
int InterruptTheWaitAfterTheEnd(void) {
    if (!Sys_StartEnding() || kill(getpid(), SIGTERM) != 0) {
        return 2;
    }
    struct pollfd asked = {Sys_EndingFd(), POLLIN, 0};
    if (poll(&asked, 1, -1) != 1 || !Sys_IsEnding() || pipe(readable) != 0) {
        return 3;
    }
    struct sigaction action = {};
    action.sa_handler = Interrupted;  // no SA_RESTART: the wait sees EINTR
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, nullptr) != 0) {
        return 4;
    }
    int result = -2;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, WaitPastTheEnd, &result) != 0) {
        return 5;
    }
    while (waiter.load() == 0 || StateOf(waiter.load()) != 'S') {
        sched_yield();
    }
    pthread_kill(thread, SIGUSR1);
    while (interrupted.load() == 0) {
        sched_yield();
    }
    char byte = 1;
    if (write(readable[1], &byte, 1) != 1) {
        return 6;
    }
    pthread_join(thread, nullptr);
    return result == 1 ? 0 : 1;
}

TEST(WatchedWait, ASignalAfterTheEndDoesNotGiveTheWorkUp) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(InterruptTheWaitAfterTheEnd());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the interrupted wait gave up, 2-6: the child failed";
}

// What a thread sleeps in as /proc gives it: the system call's number and
// its first four arguments; false while it is not in one.
bool SleepingCall(pid_t thread, long *number, unsigned long arguments[4]) {
    const std::string line = TestEnv_ReadFile("/proc/self/task/" + std::to_string(thread) + "/syscall");
    return StateOf(thread) == 'S' &&
           sscanf(line.c_str(), "%ld %lx %lx %lx %lx", number, &arguments[0], &arguments[1], &arguments[2],
                  &arguments[3]) == 5;
}

std::atomic<int32_t> look_cancel;
int look_pipe[2];

void *WaitForAPaste(void *) {
    waiter = (pid_t)syscall(SYS_gettid);
    // As a paste's decoder is waited for: a minute at most, and a stop the
    // person asks for (Escape, a new paste) seen on the way.
    while (Sys_WaitWatched(look_pipe[0], 60000, (const volatile int32_t *)&look_cancel, 0) == 0 &&
           look_cancel.load() == 0) {
    }
    return nullptr;
}

// A wait a person can stop sleeps only a short look at a time, so that a
// cancelled paste is seen at once, not when its minute is over: the time
// the sleeping system call was given is read from /proc while it sleeps.
TEST(WatchedWait, AWaitThatCanBeStoppedSleepsOnlyAShortLookAtATime) {
    ASSERT_EQ(pipe(look_pipe), 0);
    waiter = 0;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, nullptr, WaitForAPaste, nullptr), 0);
    long number = -1;
    unsigned long arguments[4] = {};
    while (waiter.load() == 0 || !SleepingCall(waiter.load(), &number, arguments) ||
           (number != SYS_poll && number != SYS_ppoll)) {
        sched_yield();
    }
    long slept_ms;
    if (number == SYS_poll) {
        slept_ms = (long)(int)arguments[2];
    } else {
        // ppoll: a time the waiting thread keeps on its stack while it sleeps.
        const struct timespec *limit = (const struct timespec *)arguments[2];
        slept_ms = limit == nullptr ? -1 : (long)(limit->tv_sec * 1000 + limit->tv_nsec / 1000000);
    }
    EXPECT_GE(slept_ms, 0) << "the wait sleeps until the pipe answers";
    EXPECT_LE(slept_ms, 1000) << "a stop is seen only after " << slept_ms << " ms";
    look_cancel = 1;
    char byte = 1;
    ASSERT_EQ(write(look_pipe[1], &byte, 1), 1);
    pthread_join(thread, nullptr);
    close(look_pipe[0]);
    close(look_pipe[1]);
}

}  // namespace

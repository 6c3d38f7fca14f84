// Child processes: spawning with an argument vector, waiting, ending, and
// the ids of this process and thread.
#include "sys/sys.h"
#include "sys/sys_ending.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int Sys_GetExecutablePath(char *buffer, size_t size) {
    if (size < 2) {
        return 0;
    }
    ssize_t n = readlink("/proc/self/exe", buffer, size - 1);
    if (n <= 0 || (size_t)n >= size - 1) {
        buffer[0] = 0;
        return 0;
    }
    buffer[n] = 0;
    return 1;
}

static void *ReapChild(void *arg) {
    pid_t pid = (pid_t)(intptr_t)arg;
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

enum { SPAWN_MAX_FILES = 8, SPAWN_FIRST_FILE = 3 };

// Starts the child; `files` (already out of the way of the numbers they
// are to get) become its descriptors 3, 4, ... and nothing else above 2
// reaches it.
static int StartChild(const char *path, const char *const *argv, const int *files, int count, int flags,
                      pid_t *out_pid) {
    // posix_spawn takes char *const[] for historical reasons; it never writes.
    char *const *args = const_cast<char *const *>(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (flags & SYS_SPAWN_QUIET) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    for (int i = 0; i < count; i++) {
        posix_spawn_file_actions_adddup2(&actions, files[i], SPAWN_FIRST_FILE + i);
    }
    if (files) {
        posix_spawn_file_actions_addclosefrom_np(&actions, SPAWN_FIRST_FILE + count);
    }
    posix_spawnattr_t attributes;
    Sys_ChildSignals(&attributes);
    int err = (flags & SYS_SPAWN_SEARCH) ? posix_spawnp(out_pid, path, &actions, &attributes, args, environ)
                                         : posix_spawn(out_pid, path, &actions, &attributes, args, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return err;
}

int Sys_SpawnWithFiles(const char *path, const char *const *argv, const int *files, int count, int flags,
                       int *out_pid) {
    if (count < 0 || count > SPAWN_MAX_FILES || !out_pid) {
        return EINVAL;
    }
    // A descriptor may already carry a number another one is to get:
    // copies above that range keep each dup2 from overwriting a source.
    int moved[SPAWN_MAX_FILES] = {};
    int err = 0, made = 0;
    for (; made < count; made++) {
        moved[made] = fcntl(files[made], F_DUPFD_CLOEXEC, SPAWN_FIRST_FILE + SPAWN_MAX_FILES);
        if (moved[made] < 0) {
            err = errno;
            break;
        }
    }
    pid_t pid = 0;
    if (err == 0) {
        err = StartChild(path, argv, moved, count, flags, &pid);
    }
    for (int i = 0; i < made; i++) {
        close(moved[i]);
    }
    if (err == 0) {
        *out_pid = pid;
    }
    return err;
}

int Sys_Spawn(const char *path, const char *const *argv, int flags, int *out_pid) {
    pid_t pid;
    int err = StartChild(path, argv, nullptr, 0, flags, &pid);
    if (err != 0) {
        return err;
    }
    if (out_pid) {
        *out_pid = pid;
        return 0;
    }
    // The parent never waits for the child, so a detached thread collects
    // its exit status and no zombie stays behind.
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    if (pthread_create(&thread, &attr, ReapChild, (void *)(intptr_t)pid) != 0) {
        ReapChild((void *)(intptr_t)pid);
    }
    pthread_attr_destroy(&attr);
    return 0;
}

int Sys_WaitChild(int pid) {
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Sys_WaitChildFor(int pid, int milliseconds) {
    int handle = (int)syscall(SYS_pidfd_open, (pid_t)pid, 0);
    if (handle < 0) {
        return Sys_WaitChild(pid); // a kernel without process handles
    }
    struct pollfd p = {handle, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    close(handle);
    return ready > 0 ? Sys_WaitChild(pid) : SYS_STILL_RUNNING;
}

void Sys_KillChild(int pid) {
    kill((pid_t)pid, SIGKILL);
    Sys_WaitChild(pid);
}

int Sys_ProcessId(void) { return (int)getpid(); }

// The frame profiler asks for the thread's id in every section of every
// frame, so the id is read from the kernel once per thread. A forked child
// runs on its own id: its copy of the forking thread forgets the parent's.
static thread_local int thread_id;
static pthread_once_t thread_id_once = PTHREAD_ONCE_INIT;

static void ForgetThreadIdInChild(void) { thread_id = 0; }

static void WatchForks(void) { pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild); }

int Sys_ThreadId(void) {
    if (thread_id == 0) {
        pthread_once(&thread_id_once, WatchForks);
        thread_id = (int)syscall(SYS_gettid);
    }
    return thread_id;
}

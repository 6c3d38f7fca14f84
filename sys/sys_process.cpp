#include "sys/sys.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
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

int Sys_Spawn(const char *path, const char *const *argv, int flags, int *out_pid) {
    pid_t pid;
    // posix_spawn takes char *const[] for historical reasons; it never writes.
    char *const *args = const_cast<char *const *>(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (flags & SYS_SPAWN_QUIET) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    int err = (flags & SYS_SPAWN_SEARCH) ? posix_spawnp(&pid, path, &actions, nullptr, args, environ)
                                         : posix_spawn(&pid, path, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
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

int Sys_ProcessId(void) { return (int)getpid(); }

int Sys_ThreadId(void) { return (int)syscall(SYS_gettid); }

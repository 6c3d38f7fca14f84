// Running a helper program (the file dialogs) and reading what it prints, and
// finding programs on PATH.
#include "sys/sys_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int Sys_RunForOutput(const char *program, const char *const *argv, char *out, size_t size) {
    if (size == 0) {
        return -1;
    }
    out[0] = 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid;
    char *const *args = const_cast<char *const *>(argv);
    int err = posix_spawnp(&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return -1;
    }
    size_t used = 0;
    int overflow = 0;
    for (;;) {
        char chunk[512];
        ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (used + (size_t)n >= size) {
            overflow = 1;
            continue;  // keep draining so that the child can end
        }
        memcpy(out + used, chunk, (size_t)n);
        used += (size_t)n;
    }
    out[used] = 0;
    close(fds[0]);
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (overflow || !WIFEXITED(status)) {
        out[0] = 0;
        return -1;
    }
    return WEXITSTATUS(status);
}

int Sys_FindProgram(const char *program) {
    const char *path = getenv("PATH");
    if (!path) {
        return 0;
    }
    while (*path) {
        const char *end = strchr(path, ':');
        size_t n = end ? (size_t)(end - path) : strlen(path);
        char candidate[4096];
        if (n > 0 && n + strlen(program) + 2 < sizeof(candidate)) {
            memcpy(candidate, path, n);
            candidate[n] = '/';
            strcpy(candidate + n + 1, program);
            struct stat st;
            if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0) {
                return 1;
            }
        }
        if (!end) {
            break;
        }
        path = end + 1;
    }
    return 0;
}

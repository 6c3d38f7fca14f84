// Runs Debian's ImageMagick (never a shell, never a stand-in found on PATH)
// as an independent reader of the files our writers produce.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

// Standard output of the program; `ok` is false when it did not exit 0.
inline std::string Magick_Run(const std::vector<std::string> &args, bool *ok) {
    *ok = false;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        return "";
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    std::string out;
    if (spawned == 0) {
        char buffer[65536];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
            out.append(buffer, (size_t)n);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    close(pipe_fds[0]);
    return out;
}

#define MAGICK_CONVERT "/usr/bin/convert"
#define MAGICK_IDENTIFY "/usr/bin/identify"

inline bool Magick_Available(void) { return access(MAGICK_CONVERT, X_OK) == 0 && access(MAGICK_IDENTIFY, X_OK) == 0; }

// The pixels of one picture (a scene index for files holding several) as
// 8-bit RGBA bytes, top row first.
inline std::string Magick_Rgba(const std::string &file, bool *ok) {
    // A file's orientation tag (TGA stores rows bottom-up) is applied.
    return Magick_Run({MAGICK_CONVERT, file, "-auto-orient", "-depth", "8", "rgba:-"}, ok);
}

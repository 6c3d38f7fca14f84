// Message boxes. A box waits for a person; a program asked to end while one
// shows must not wait with it. The box runs on a thread of its own (the
// system's box shows in a child process of that thread), and the caller
// waits for either the answer or the end: then the box's process is ended
// and the caller goes on without an answer.
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "sys/sys.h"
#include "sys/sys_ending.h"

struct message_box_t {
    char *title;
    char *text;
    std::atomic<int> thread_id;  // the thread that shows the box, once known
    int answered[2];             // a pipe: the thread writes once the box is closed
};

// A box's lines: wide enough for a sentence or a path, narrow enough for
// the box's own fixed font on a screen 1280 pixels wide.
#define BOX_COLUMNS 90

char *Sys_WrapText(const char *text, int columns) {
    size_t length = strlen(text);
    char *out = (char *)malloc(length + 1);
    if (!out) {
        return nullptr;
    }
    memcpy(out, text, length + 1);
    // Only spaces become line ends, so the text keeps its length.
    int column = 0;
    char *last_space = nullptr;
    int column_after_space = 0;
    for (char *c = out; *c; c++) {
        if (*c == '\n' || (*c == ' ' && column >= columns)) {
            *c = '\n';  // a space just past a full line ends it
            column = 0;
            last_space = nullptr;
            continue;
        }
        if (((unsigned char)*c & 0xC0) == 0x80) {
            continue;  // a UTF-8 continuation byte: the same character
        }
        if (column >= columns && last_space) {
            *last_space = '\n';
            column -= column_after_space;
            last_space = nullptr;
        }
        if (*c == ' ') {
            last_space = c;
            column_after_space = column + 1;
        }
        column++;
    }
    return out;
}

static void *ShowBox(void *argument) {
    message_box_t *box = (message_box_t *)argument;
    box->thread_id.store((int)syscall(SYS_gettid));
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, box->title, box->text, nullptr) != 0) {
        fprintf(stderr, "%s\n%s\n", box->title, box->text);
    }
    char done = 1;
    while (write(box->answered[1], &done, 1) < 0 && errno == EINTR) {
    }
    return nullptr;
}

// The children of one task, listed by the system; `count` grows.
static void AddChildren(const char *list, int *pids, int *count, int max) {
    FILE *f = fopen(list, "r");
    if (!f) {
        return;
    }
    int pid;
    while (*count < max && fscanf(f, "%d", &pid) == 1) {
        if (pid > 0) {
            pids[(*count)++] = pid;
        }
    }
    fclose(f);
}

// The box's processes end now: the thread's children and theirs (the box
// may show in a program the child starts). The whole tree is listed before
// anything is ended, so no grandchild slips away to a new parent.
static void EndBoxProcesses(int thread_id) {
    enum { MAX_PROCESSES = 64 };
    int pids[MAX_PROCESSES];
    int count = 0;
    char name[96];
    snprintf(name, sizeof(name), "/proc/self/task/%d/children", thread_id);
    AddChildren(name, pids, &count, MAX_PROCESSES);
    for (int i = 0; i < count; i++) {
        snprintf(name, sizeof(name), "/proc/%d/task/%d/children", pids[i], pids[i]);
        AddChildren(name, pids, &count, MAX_PROCESSES);
    }
    for (int i = 0; i < count; i++) {
        kill((pid_t)pids[i], SIGKILL);
    }
}

static void ShowAndWait(const char *title, const char *text) {
    message_box_t *box = (message_box_t *)calloc(1, sizeof(message_box_t));
    if (!box || pipe2(box->answered, O_CLOEXEC) != 0) {
        free(box);
        fprintf(stderr, "%s\n%s\n", title, text);
        return;
    }
    box->title = strdup(title);
    box->text = Sys_WrapText(text, BOX_COLUMNS);
    if (!box->title || !box->text || Sys_StartThread(ShowBox, box) != 0) {
        fprintf(stderr, "%s\n%s\n", title, text);
        free(box->title);
        free(box->text);
        close(box->answered[0]);
        close(box->answered[1]);
        free(box);
        return;
    }
    if (Sys_WaitReadable(box->answered[0], -1) >= 0) {
        close(box->answered[0]);
        close(box->answered[1]);
        free(box->title);
        free(box->text);
        free(box);
        return;
    }
    // Asked to end: the box goes. A box that failed makes the system try
    // its next kind of box, so its processes are ended until the thread
    // gives up; its record stays with it should it never come back.
    uint64_t until = Sys_MonotonicMilliseconds() + 2000;
    struct pollfd answer = {box->answered[0], POLLIN, 0};
    while (Sys_MonotonicMilliseconds() < until) {
        if (box->thread_id.load() != 0) {
            EndBoxProcesses(box->thread_id.load());
        }
        if (poll(&answer, 1, 10) > 0) {
            break;
        }
    }
}

void Sys_MessageBox(const char *title, const char *text) {
    const char *log = getenv("CORVELLA_MESSAGE_LOG");
    const char *display = getenv("DISPLAY");
    const char *wayland = getenv("WAYLAND_DISPLAY");
    int headless = !(display && display[0]) && !(wayland && wayland[0]);
    if ((log && log[0]) || headless || Sys_IsEnding()) {
        FILE *f = (log && log[0]) ? fopen(log, "a") : nullptr;
        FILE *out = f ? f : stderr;
        fprintf(out, "%s\n%s\n", title, text);
        if (f) {
            fclose(f);
        }
        // A logged box can stand for one nobody answers: it stays until the
        // program is asked to end.
        const char *hold = getenv("CORVELLA_MESSAGE_HOLD");
        if (log && log[0] && hold && hold[0] && Sys_EndingFd() >= 0) {
            Sys_WaitReadable(-1, -1);
        }
        return;
    }
    ShowAndWait(title, text);
}

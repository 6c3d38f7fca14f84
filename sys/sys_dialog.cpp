// Running a helper program (the file dialogs) and reading what it prints, and
// finding programs on PATH.
#include "sys/sys_dialog.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sys/sys.h"
#include "sys/sys_ending.h"
#include "sys/sys_window.h"

extern char **environ;

// ---- the keyboard for the dialog ---------------------------------------------

// On a server without a window manager nobody gives a new window the
// keyboard: the dialog would show while what the person types for it goes to
// the main window. So the first window the dialog's process maps (known by
// its _NET_WM_PID) is given the input focus here; the main window takes it
// back when the dialog is done.
struct dialog_focus_t {
    Display *display;
    int given;  // the focus went to the dialog, or a window manager does it
};

static int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

static Window DialogWindow(Display *d, Window root, pid_t pid) {
    Atom pid_atom = XInternAtom(d, "_NET_WM_PID", True);
    Window parent, *children = nullptr;
    unsigned int count = 0;
    if (pid_atom == None || !XQueryTree(d, root, &root, &parent, &children, &count)) {
        return None;
    }
    Window found = None;
    for (unsigned int i = 0; i < count && found == None; i++) {
        XWindowAttributes attributes;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *value = nullptr;
        if (XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable &&
            XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &value) == Success &&
            value && format == 32 && items == 1 && (pid_t) * (unsigned long *)value == pid) {
            found = children[i];
        }
        if (value) {
            XFree(value);
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

static void GiveDialogFocus(dialog_focus_t *focus, pid_t pid) {
    if (focus->given) {
        return;
    }
    if (!focus->display) {
        const char *name = getenv("DISPLAY");
        focus->display = name && name[0] ? XOpenDisplay(name) : nullptr;
        if (!focus->display) {
            focus->given = 1;
            return;
        }
    }
    Display *d = focus->display;
    int (*old)(Display *, XErrorEvent *) = XSetErrorHandler(IgnoreErrors);
    char selection[32];
    snprintf(selection, sizeof(selection), "WM_S%d", DefaultScreen(d));
    if (XGetSelectionOwner(d, XInternAtom(d, selection, False)) != None) {
        focus->given = 1;  // the window manager gives it
    } else {
        Window window = DialogWindow(d, DefaultRootWindow(d), pid);
        if (window != None) {
            XSetInputFocus(d, window, RevertToParent, CurrentTime);
            focus->given = 1;
        }
    }
    XSync(d, False);
    XSetErrorHandler(old);
}

// ---- running the dialog ----------------------------------------------------------

// Ends a dialog nobody will answer any more and collects it.
static void EndChild(pid_t pid) {
    kill(pid, SIGTERM);
    if (Sys_WaitChildFor(pid, 1000) == SYS_STILL_RUNNING) {
        Sys_KillChild(pid);
    }
}

#define DIALOG_FRAME_MS 16

// ---- a child's locale -----------------------------------------------------------

// What a dialog prints is read as UTF-8, and a message box draws its text
// in the locale it finds. In a session whose locale is not installed (or is
// not UTF-8) a child runs in the C locale: a dialog prints every character
// of a chosen name outside ASCII as "?", a box shows its text only up to the
// first of them. Such a child gets the UTF-8 locale every system has
// instead, and the words arrive whole.
static int SessionLocaleIsUtf8(void) {
    locale_t session = newlocale(LC_ALL_MASK, "", (locale_t)0);
    if (session == (locale_t)0) {
        return 0;
    }
    const char *codeset = nl_langinfo_l(CODESET, session);
    int utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
    freelocale(session);
    return utf8;
}

#define CHILD_LOCALE "LC_ALL=C.UTF-8"

// The language the session speaks in: the locale its messages take (LC_ALL,
// else LC_MESSAGES, else LANG), without codeset and modifier ("fr_FR" of
// "fr_FR.UTF-8@euro"); "" for the C locale, which speaks English.
static void SessionLanguage(char *out, size_t size) {
    out[0] = 0;
    const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const char *locale = nullptr;
    for (const char *name : names) {
        const char *value = getenv(name);
        if (value && value[0]) {
            locale = value;
            break;
        }
    }
    if (!locale || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0 || strncmp(locale, "C.", 2) == 0) {
        return;
    }
    size_t length = strcspn(locale, ".@");
    if (length == 0 || length >= size) {
        return;
    }
    memcpy(out, locale, length);
    out[length] = 0;
}

char **Sys_Utf8ChildEnvironment(char **kept, size_t room) {
    if (SessionLocaleIsUtf8()) {
        return environ;
    }
    // In the UTF-8 locale every system has, a child speaks English: the
    // session's language goes with it (LANGUAGE, which the message
    // catalogs read before the locale), unless the session chose the
    // languages its programs speak itself.
    static thread_local char language[64];
    char named[48];
    SessionLanguage(named, sizeof(named));
    const char *chosen = getenv("LANGUAGE");
    int give_language = named[0] && !(chosen && chosen[0]);
    snprintf(language, sizeof(language), "LANGUAGE=%s", named);
    size_t n = 0;
    for (char **e = environ; *e; e++) {
        if (strncmp(*e, "LC_ALL=", 7) == 0 || (give_language && strncmp(*e, "LANGUAGE=", 9) == 0)) {
            continue;
        }
        if (n + 3 >= room) {
            return environ;
        }
        kept[n++] = *e;
    }
    kept[n++] = const_cast<char *>(CHILD_LOCALE);
    if (give_language) {
        kept[n++] = language;
    }
    kept[n] = nullptr;
    return kept;
}

static sys_dialog_frame_fn dialog_frame;

void Sys_SetDialogFrame(sys_dialog_frame_fn frame) { dialog_frame = frame; }

int Sys_RunForOutput(const char *program, const char *const *argv, char *out, size_t size) {
    if (size == 0) {
        return SYS_RUN_TOO_MUCH;
    }
    out[0] = 0;
    if (Sys_IsEnding()) {
        return SYS_RUN_ENDING;  // nobody is there to answer
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return SYS_RUN_NOT_STARTED;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    Sys_ChildSignals(&attributes);
    pid_t pid;
    char *const *args = const_cast<char *const *>(argv);
    char *environment[512];
    int err = posix_spawnp(&pid, program, &actions, &attributes, args,
                           Sys_Utf8ChildEnvironment(environment, sizeof(environment) / sizeof(environment[0])));
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return SYS_RUN_NOT_STARTED;
    }
    // A frame hook that started a second dialog from its frame would stack
    // one wait in the other: the inner one blocks.
    sys_dialog_frame_fn frame = dialog_frame;
    dialog_frame = nullptr;
    if (frame) {
        Sys_RefuseWindowInput(1);
    }
    dialog_focus_t focus = {};
    size_t used = 0;
    int overflow = 0, ended = 0;
    for (;;) {
        int ready = Sys_WaitReadable(fds[0], frame ? DIALOG_FRAME_MS : focus.given ? -1 : 50);
        if (ready < 0) {
            ended = 1;
            break;
        }
        if (ready == 0) {
            GiveDialogFocus(&focus, pid);
            if (frame) {
                frame();
            }
            continue;
        }
        char chunk[512];
        ssize_t n = read(fds[0], chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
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
    if (focus.display) {
        XCloseDisplay(focus.display);
    }
    if (frame) {
        Sys_RefuseWindowInput(0);
        dialog_frame = frame;
    }
    if (ended) {
        EndChild(pid);
        out[0] = 0;
        return SYS_RUN_ENDING;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return SYS_RUN_SIGNALLED;
        }
    }
    if (!WIFEXITED(status)) {
        out[0] = 0;
        return SYS_RUN_SIGNALLED;
    }
    if (overflow) {
        out[0] = 0;
        return SYS_RUN_TOO_MUCH;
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

// The end-to-end helpers: one X connection of the test's own carries the
// input (XTest), the frame requests and the screenshots (XGetImage), so the
// X server sees them in the order the test sent them.
#include "tests/e2e/e2e_lib.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"

// Handed to posix_spawn for the window manager and the program, so both inherit what setenv put
// here, such as the path of the message log.
extern char **environ;

namespace {

// How often a wait that has no frame to wait for looks again.
const int POLL_MS = 20;

// One state for the whole test process. A null display means no server connection, and a zero
// target means no program window to ask for frames; the waits then fall back to sleeping.
struct e2e_state_t {
    Display *display = nullptr;
    std::string home;
    Atom frame_request = None;
    Atom frame_done = None;
    // The window that input goes to and that answers frame requests.
    Window target = 0;
    // Raised before each request is sent, so the first request carries 1. It keeps counting when
    // the target or the server changes.
    uint32_t last_request = 0;
    // The window a request failed on: it went away.
    int window_gone = 0;
} e2e;

// Seconds on the monotonic clock, so that setting the wall clock during a test neither shortens
// nor stretches a deadline.
double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// A window that went away answers with an error; it is noted, never fatal.
int NoteError(Display *, XErrorEvent *error) {
    // Only a BadWindow on the current target counts. Errors on other windows, such as one that
    // closes while the window tree is being walked, are dropped, and the failed Xlib call reports
    // them by its own return value. Xlib's default handler would end the test process instead.
    if (error->error_code == BadWindow && error->resourceid == e2e.target) {
        e2e.window_gone = 1;
    }
    return 0;
}

// Waits until the connection has something to read or `seconds` passed.
void WaitOnConnection(double seconds) {
    // XPending also flushes the output and sees events Xlib has already read from the socket.
    // Polling the socket alone would sleep past those.
    if (XPending(e2e.display) > 0) {
        return;
    }
    int ms = (int)(seconds * 1000);
    pollfd fd = {ConnectionNumber(e2e.display), POLLIN, 0};
    // One wait lasts at most POLL_MS, however far off the deadline is: 5 s left gives 20 ms, 0.005
    // s gives 5 ms, and a deadline already passed gives 0, which only looks.
    poll(&fd, 1, ms < POLL_MS ? (ms > 0 ? ms : 0) : POLL_MS);
}

// Events serve only to wake the waits; the answer itself is read from the window's property.
// Events left in the queue would make WaitOnConnection return at once each time and turn the wait
// into a busy loop.
void DropEvents(void) {
    while (XPending(e2e.display) > 0) {
        XEvent e;
        XNextEvent(e2e.display, &e);
    }
}

// The window's answer: the last request taken and the frames rendered;
// false while it has none (or the window is gone).
bool ReadAnswer(Window window, uint32_t *request, uint32_t *rendered) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // The call waits for the server's reply, so an error from a request sent earlier has reached
    // NoteError by the time it returns. RequestFrame relies on this when it looks at window_gone
    // straight afterwards.
    bool found = XGetWindowProperty(e2e.display, window, e2e.frame_done, 0, 2, False, XA_CARDINAL, &type, &format,
                                    &count, &after, &data) == Success &&
                 data && format == 32 && count == 2;
    if (found) {
        // Xlib hands out format 32 data as an array of long, even where long has 64 bits, so the
        // words cannot be read as uint32_t directly.
        const long *words = (const long *)data;
        *request = (uint32_t)words[0];
        *rendered = (uint32_t)words[1];
    }
    if (data) {
        XFree(data);
    }
    return found;
}

// Sends a frame request behind everything sent so far and waits for its
// answer: the number of frames the program has rendered then.
bool RequestFrame(uint32_t *rendered) {
    if (!e2e.display || !e2e.target) {
        return false;
    }
    uint32_t number = ++e2e.last_request;
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = e2e.target;
    e.xclient.message_type = e2e.frame_request;
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)number;
    // Cleared before sending, so that only an error raised from here on can say that the window
    // went away.
    e2e.window_gone = 0;
    // With no event mask the server delivers the message to the client that created the window,
    // which is the program. It travels on the same connection as the XTest input and so stays
    // behind it.
    XSendEvent(e2e.display, e2e.target, False, NoEventMask, &e);
    XFlush(e2e.display);
    double end = Now() + E2E_DEADLINE_S;
    for (;;) {
        uint32_t answered = 0, frames = 0;
        bool found = ReadAnswer(e2e.target, &answered, &frames);
        // Checked before the answer is used. Clearing the target makes later requests fail at once
        // and lets SyncAfterInput tell an ended program from a silent one.
        if (e2e.window_gone) {
            e2e.target = 0;
            return false;
        }
        // The signed difference accepts this answer or a later one and survives the counter's
        // wrap: request 5 answered with 4 gives -1 and waits on, while request 0xFFFFFFFF answered
        // with 1 gives 2 and is done.
        if (found && (int32_t)(answered - number) >= 0) {
            *rendered = frames;
            return true;
        }
        if (Now() > end) {
            ADD_FAILURE() << "the program answered no frame request for " << E2E_DEADLINE_S << " s";
            return false;
        }
        // The answer comes as a property change on the window.
        WaitOnConnection(end - Now());
        // Events are dropped before the property is read again, not after. A change that comes
        // after the read then leaves its event in the queue and ends the next wait early.
        DropEvents();
    }
}

// The window's text property, UTF-8.
std::string TextProperty(Window window, const char *name) {
    Atom property = XInternAtom(e2e.display, name, False);
    Atom utf8 = XInternAtom(e2e.display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string text;
    // The length is in 32-bit units, so up to 16384 bytes are read. A property that is missing or
    // of another type leaves the text empty.
    if (XGetWindowProperty(e2e.display, window, property, 0, 4096, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8) {
        text.assign((const char *)data, count);
    }
    if (data) {
        XFree(data);
    }
    return text;
}

// A window counts when it is viewable, which takes its ancestors being mapped too, and its class
// matches. It may vanish between the listing and this look; the Xlib calls then return zero and
// the answer is false.
bool IsProgramWindow(Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(e2e.display, window, &attributes) || attributes.map_state != IsViewable) {
        return false;
    }
    XClassHint hint = {};
    bool named = XGetClassHint(e2e.display, window, &hint) && hint.res_class &&
                 strcmp(hint.res_class, "CorvellaWindow") == 0;
    if (hint.res_name) {
        XFree(hint.res_name);
    }
    if (hint.res_class) {
        XFree(hint.res_class);
    }
    return named;
}

// The keys of "ctrl+shift+z", modifiers first.
std::vector<KeyCode> KeyCodes(const std::string &keys) {
    std::vector<KeyCode> codes;
    size_t at = 0;
    // The comparison includes the end so that an empty last name is still looked at. "ctrl+z"
    // gives "ctrl" and moves on to 5, then gives "z" and moves to 7, past the size of 6. An empty
    // string or a trailing plus ends in the failure below.
    while (at <= keys.size()) {
        size_t plus = keys.find('+', at);
        std::string name = keys.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        at = plus == std::string::npos ? keys.size() + 1 : plus + 1;
        static const struct {
            const char *alias, *keysym;
        } aliases[] = {{"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
        for (const auto &a : aliases) {
            // Names that are no alias pass through unchanged and must be X keysym names, such as
            // "Return".
            name = name == a.alias ? a.keysym : name;
        }
        KeySym sym = XStringToKeysym(name.c_str());
        KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(e2e.display, sym);
        if (code == 0) {
            ADD_FAILURE() << "no key for \"" << name << "\"";
            // One unknown name discards the keys found before it, so that no part of a chord is
            // pressed.
            return {};
        }
        codes.push_back(code);
    }
    return codes;
}

// The last XTest argument is a delay in milliseconds; CurrentTime is 0, so there is none. The
// request may stay in Xlib's buffer until something flushes it, which lets callers build a batch.
void SendKey(KeyCode code, bool down) { XTestFakeKeyEvent(e2e.display, code, down ? True : False, CurrentTime); }

// Screen -1 means the screen the pointer is already on; x and y are root window coordinates.
void SendMotion(int x, int y) { XTestFakeMotionEvent(e2e.display, -1, x, y, CurrentTime); }

void SendButton(int button, bool down) {
    XTestFakeButtonEvent(e2e.display, (unsigned int)button, down ? True : False, CurrentTime);
}

// Input is only ever followed by a frame; a window that went away (a click
// that ended the program) is no failure.
void SyncAfterInput(void) {
    // With no target nothing would flush the input, so XSync makes the server take it. If the
    // target is still there, RequestFrame has already reported the missed answer and nothing more
    // is done.
    if (!E2E_Sync() && !e2e.target) {
        XSync(e2e.display, False);
    }
}

}  // namespace

// ---- the X server and the fixture ---------------------------------------------

bool E2E_StartServer(void) { return E2E_StartServerSized(E2E_SCREEN_W, E2E_SCREEN_H); }

bool E2E_StartServerSized(int width, int height) {
    if (!TestX11_StartXvfbSized(width, height)) {
        return false;
    }
    // A server without a usable connection is stopped again, so that a false return leaves no Xvfb
    // running.
    if (!E2E_ConnectServer()) {
        E2E_StopServer();
        return false;
    }
    return true;
}

// Connects to the display named by the environment; calling it again while connected changes
// nothing. The home comes from HOME only if the fixture has not set one already.
bool E2E_ConnectServer(void) {
    if (e2e.display) {
        return true;
    }
    if (e2e.home.empty() && getenv("HOME")) {
        e2e.home = getenv("HOME");
    }
    int event = 0, error = 0, major = 0, minor = 0;
    e2e.display = XOpenDisplay(nullptr);
    // Input depends on XTest, so a server without it is treated like no server at all.
    if (e2e.display && !XTestQueryExtension(e2e.display, &event, &error, &major, &minor)) {
        XCloseDisplay(e2e.display);
        e2e.display = nullptr;
    }
    if (!e2e.display) {
        return false;
    }
    XSetErrorHandler(NoteError);
    // Atoms belong to one server, so they are looked up again on each new connection. False
    // creates the name if the server does not know it yet.
    e2e.frame_request = XInternAtom(e2e.display, "_CORVELLA_FRAME_REQUEST", False);
    e2e.frame_done = XInternAtom(e2e.display, "_CORVELLA_FRAME_DONE", False);
    return true;
}

// The connection is closed before the server is stopped, because Xlib ends the process when it
// finds a connection broken. The target is cleared too, since window ids mean nothing on the next
// server.
void E2E_StopServer(void) {
    if (e2e.display) {
        XCloseDisplay(e2e.display);
        e2e.display = nullptr;
    }
    e2e.target = 0;
    TestX11_StopXvfb();
}

const std::string &E2E_Home(void) { return e2e.home; }

std::string E2E_Messages(void) { return TestEnv_ReadFile(e2e.home + "/messages.log"); }

std::string E2E_ConsoleLog(const std::string &home) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(home, error), end;
    // Directory errors land in `error` instead of throwing, so a missing home gives an empty
    // string. The first match wins, and directory order is unspecified.
    for (; !error && it != end; it.increment(error)) {
        if (it->path().filename() == "console.txt" && it->path().parent_path().filename() == "Log") {
            return TestEnv_ReadFile(it->path().string());
        }
    }
    return "";
}

bool E2E_PrivateMounts(std::string *why) { return TestEnv_PrivateMounts(why); }

// Set once for a suite and read by each test's SetUp, which skips the test when no server came up.
bool EndToEnd::server_up;

void EndToEnd::SetUpTestSuite() { SetUpTestSuiteSized(E2E_SCREEN_W, E2E_SCREEN_H); }

void EndToEnd::SetUpTestSuiteSized(int width, int height) {
    // The home and the environment are set before anything is started, because a child process
    // gets its copy of the environment when it is spawned.
    e2e.home = TestEnv_Home();
    setenv("CORVELLA_MESSAGE_LOG", (e2e.home + "/messages.log").c_str(), 1);
    // In the sanitizer build the program's exit status must say how it
    // ended, not what the GL driver and D-Bus keep after SDL unloads them
    // (memory errors still end it); the modules' own tests check leaks.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 0);
    server_up = E2E_StartServerSized(width, height);
}

void EndToEnd::TearDownTestSuite() {
    E2E_StopServer();
    unsetenv("CORVELLA_MESSAGE_LOG");
    unsetenv("LSAN_OPTIONS");
}

void EndToEnd::SetUp() {
    if (!server_up) {
        GTEST_SKIP() << "no Xvfb with XTest";
    }
    home = e2e.home;
}

// ---- a window manager -------------------------------------------------------------

namespace {

const char *const WINDOW_MANAGER = "/usr/bin/openbox";
// The process id of the window manager, 0 while none runs.
pid_t window_manager;

// By convention a window manager owns the selection WM_S followed by the screen number, WM_S0 for
// the first screen. An owner there shows that a manager has taken the screen, not merely that a
// process exists.
bool ManagerOwnsScreen(void) {
    std::string name = "WM_S" + std::to_string(DefaultScreen(e2e.display));
    return XGetSelectionOwner(e2e.display, XInternAtom(e2e.display, name.c_str(), False)) != None;
}

}  // namespace

bool E2E_StartWindowManager(std::string *why) {
    if (access(WINDOW_MANAGER, X_OK) != 0) {
        *why = std::string(WINDOW_MANAGER) + " is missing (tools/setup installs openbox)";
        return false;
    }
    if (!e2e.display) {
        *why = "no X server";
        return false;
    }
    std::string log = e2e.home + "/openbox.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is appended to the log and standard error is then joined to it; the order
    // matters, as the second action copies the descriptor opened by the first.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char *argv[] = {(char *)WINDOW_MANAGER, (char *)"--sm-disable", nullptr};
    int failed = posix_spawn(&window_manager, WINDOW_MANAGER, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) {
        window_manager = 0;
        *why = "openbox did not start";
        return false;
    }
    bool ended = false;
    bool up = E2E_WaitFor([&] {
        // waitpid gives 0 while the child runs. Any other value means it has ended, and asking has
        // then also reaped it.
        ended = waitpid(window_manager, nullptr, WNOHANG) != 0;
        return ended || ManagerOwnsScreen();
    });
    if (ended || !up) {
        if (ended) {
            // The process is already reaped, so its id may belong to another process soon.
            // Forgetting it keeps the stop below from signalling that one; a manager that still
            // runs but did not take the screen is stopped there.
            window_manager = 0;
        }
        E2E_StopWindowManager();
        *why = "openbox did not take the screen:\n" + TestEnv_ReadFile(log);
        return false;
    }
    return true;
}

void E2E_StopWindowManager(void) {
    // The guard matters because kill with 0 would signal the test's whole process group. Waiting
    // afterwards reaps the child and makes sure it is gone before the next step.
    if (window_manager > 0) {
        kill(window_manager, SIGTERM);
        waitpid(window_manager, nullptr, 0);
        window_manager = 0;
    }
}

bool E2E_WindowManagerSync(void) {
    // A window the manager does not manage asks for the frame it would
    // get; the manager answers with a property on it.
    Window root = DefaultRootWindow(e2e.display);
    Window probe = XCreateSimpleWindow(e2e.display, root, 0, 0, 1, 1, 0, 0, 0);
    Atom extents = XInternAtom(e2e.display, "_NET_FRAME_EXTENTS", False);
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = probe;
    e.xclient.message_type = XInternAtom(e2e.display, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    // Requests to a window manager go to the root window with these two masks, which is what the
    // manager listens to there. The probe is never mapped, so it does not appear on the screen.
    XSendEvent(e2e.display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(e2e.display, False);
    bool answered = false;
    double end = Now() + E2E_DEADLINE_S;
    while (!answered && Now() < end) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        // Any type and value will do: the probe starts without the property, so its mere existence
        // is the answer. A type of None means it is not there yet.
        answered = XGetWindowProperty(e2e.display, probe, extents, 0, 4, False, AnyPropertyType, &type, &format,
                                      &count, &after, &data) == Success &&
                   type != None;
        if (data) {
            XFree(data);
        }
        if (!answered) {
            // Property changes are not selected on the probe, so this only paces the questions at
            // about 20 ms.
            pollfd fd = {ConnectionNumber(e2e.display), POLLIN, 0};
            poll(&fd, 1, POLL_MS);
        }
    }
    XDestroyWindow(e2e.display, probe);
    XSync(e2e.display, False);
    return answered;
}

// ---- the program ------------------------------------------------------------------

bool e2e_program_t::Start(const std::vector<std::string> &args) {
    std::vector<std::string> all = {CORVELLA_E2E_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) {
        // The pointers refer into the strings of `all`, so that vector must be complete before the
        // first one is taken and must live until posix_spawn returns.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    // Forgets the window of an earlier run, which WaitForWindow would otherwise take for the new
    // one.
    window = 0;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
}

bool e2e_program_t::WaitForWindow(void) {
    bool ended = false;
    E2E_WaitFor([&] {
        for (unsigned long w : E2E_ProgramWindows()) {
            // The class alone would also match another running copy of the program; the process id
            // tells them apart.
            if (E2E_WindowPid(w) == pid) {
                window = w;
            }
        }
        ended = !Running();
        return ended || window != 0;
    });
    // A program that has ended counts as failed even if its window was seen in the same round.
    if (ended || window == 0) {
        return false;
    }
    // Its answers come as property changes.
    XSelectInput(e2e.display, window, PropertyChangeMask);
    // Set before the sync, which sends its request to the target. Success therefore means that the
    // window exists and the program has answered a frame request.
    e2e.target = window;
    return E2E_Sync();
}

std::string e2e_program_t::Title(void) const { return window ? TextProperty(window, "_NET_WM_NAME") : ""; }

e2e_window_box_t e2e_program_t::Geometry(void) const { return E2E_WindowGeometry(window); }

bool e2e_program_t::HasFocus(void) const { return window != 0 && E2E_FocusWindow() == window; }

// A child that still runs gives 0. The call that sees the end also collects the exit status, which
// no later waitpid can read again.
bool e2e_program_t::Running(void) { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }

int e2e_program_t::WaitForExit(void) { return WaitForEnd(false); }

int e2e_program_t::WaitForRefusal(void) { return WaitForEnd(true); }

int e2e_program_t::WaitForEnd(bool refusing) {
    int status = 0;
    pid_t done = 0;
    // Nothing of the program's own shows its end but the process; a start
    // that must refuse and shows its window instead waits on a page nobody
    // answers, and fails at once.
    double end = Now() + E2E_DEADLINE_S;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Now() < end) {
        if (refusing) {
            for (unsigned long w : E2E_ProgramWindows()) {
                if (E2E_WindowPid(w) == pid) {
                    // Zero doubles as the mark for "a window was shown": it stops the loop here
                    // and picks the return value at the end.
                    end = 0;
                }
            }
        }
        if (end == 0) {
            break;
        }
        usleep(POLL_MS * 1000);
    }
    // Covers both the deadline and the unwanted window. The program is killed and reaped, so that
    // it cannot outlive the test or hold the display.
    if (done != pid) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        status = -1;
    }
    if (e2e.target == window) {
        e2e.target = 0;
    }
    // The process is reaped by now; 0 keeps Running and the destructor from touching an id that
    // may be reused.
    pid = 0;
    if (refusing && end == 0) {
        return E2E_SHOWED_A_WINDOW;
    }
    // An exit with code 3 gives 3. Ending by a signal, or being killed here, gives -1.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lets a test return early on a failed assertion without leaving its program behind. SIGKILL gives
// the program no chance to ask about unsaved changes.
e2e_program_t::~e2e_program_t() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (window && e2e.target == window) {
        e2e.target = 0;
    }
}

::testing::AssertionResult E2E_StartReady(e2e_program_t &program, const std::string &argument) {
    if (!program.Start(argument)) {
        return ::testing::AssertionFailure() << "the program did not start";
    }
    if (!program.WaitForWindow()) {
        return ::testing::AssertionFailure() << "no window: " << E2E_Messages();
    }
    // Either ending shows that the title is complete. The two trailing spaces are what E2E_Saved
    // looks for, so this wait does not depend on the document being saved.
    if (!E2E_WaitFor([&] { return E2E_EndsWith(program.Title(), "%  ") || E2E_EndsWith(program.Title(), "%"); })) {
        return ::testing::AssertionFailure() << "title " << program.Title();
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult E2E_StartOnDocument(e2e_program_t &program, const std::string &document) {
    ::testing::AssertionResult started = E2E_StartReady(program, document);
    if (!started) {
        return started;
    }
    // Keys go to whichever window has the focus, so a test that typed before this could lose them.
    if (!E2E_WaitFor([&] { return program.HasFocus(); })) {
        return ::testing::AssertionFailure() << "the window never took the focus";
    }
    if (!E2E_WaitFor([&] { return E2E_Saved(program); })) {
        return ::testing::AssertionFailure() << "not saved: " << program.Title();
    }
    return ::testing::AssertionSuccess();
}

bool E2E_Saved(const e2e_program_t &program) { return E2E_EndsWith(program.Title(), "%  "); }

// ---- waiting ------------------------------------------------------------------------

bool E2E_Sync(void) {
    uint32_t rendered = 0;
    // The rendered count is not needed here; the answer alone shows that the program has taken the
    // input sent before it.
    return RequestFrame(&rendered);
}

bool E2E_WaitFor(const std::function<bool()> &condition, double seconds) {
    double end = Now() + seconds;
    while (Now() < end) {
        if (condition()) {
            return true;
        }
        // With a window to ask, each round lasts as long as the program takes to answer. Without
        // one, or when the request fails, the sleep keeps the loop from spinning.
        if (!e2e.target || !E2E_Sync()) {
            usleep(POLL_MS * 1000);
        }
    }
    // A last look, because the final frame may have run past the deadline. It also means the
    // condition is tried once when `seconds` is 0.
    if (condition()) {
        return true;
    }
    // What the screen showed when the wait gave up.
    static int failed_waits;
    // Null outside a running test, for instance during suite setup. The counter keeps several
    // failed waits of one test from overwriting each other's pictures.
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    E2E_Keep(E2E_Screenshot(), std::string(test ? test->name() : "wait") + "-" + std::to_string(++failed_waits));
    return false;
}

// ---- what the screen shows ----------------------------------------------------------

e2e_rgb_t e2e_screen_t::At(int x, int y) const {
    e2e_rgb_t c;
    size_t i = 4 * ((size_t)y * E2E_SCREEN_W + (size_t)x);
    // The index is used only once the coordinates are known to be on the screen, as a negative one
    // would wrap. The size test covers an empty screenshot. Otherwise the colour stays as
    // constructed, which Luma recognises by a negative red.
    if (x >= 0 && y >= 0 && x < E2E_SCREEN_W && y < E2E_SCREEN_H && i + 3 < rgba.size()) {
        c.r = (uint8_t)rgba[i], c.g = (uint8_t)rgba[i + 1], c.b = (uint8_t)rgba[i + 2];
    }
    return c;
}

int e2e_screen_t::Luma(int x, int y) const {
    e2e_rgb_t c = At(x, y);
    // The plain mean of the channels, rounded down: 255, 128, 0 gives 127. Off the screen it is
    // -1, so a "darker than" test must also ask for 0 or more, as E2E_PaintedOnRow does.
    return c.r < 0 ? -1 : (c.r + c.g + c.b) / 3;
}

e2e_screen_t E2E_Screenshot(void) {
    e2e_screen_t s;
    if (!e2e.display) {
        return s;
    }
    // The size is fixed, and the server refuses an area that reaches beyond the root window. The
    // result is then null and the screenshot empty.
    XImage *image = XGetImage(e2e.display, DefaultRootWindow(e2e.display), 0, 0, E2E_SCREEN_W, E2E_SCREEN_H,
                              AllPlanes, ZPixmap);
    if (!image) {
        return s;
    }
    s.rgba.resize((size_t)E2E_SCREEN_W * E2E_SCREEN_H * 4);
    uint8_t *out = (uint8_t *)s.rgba.data();
    for (int y = 0; y < E2E_SCREEN_H; y++) {
        for (int x = 0; x < E2E_SCREEN_W; x++, out += 4) {
            // The common 32-bit layout is read straight from the row, since a call to XGetPixel
            // for each pixel is slow; other layouts still go through it.
            unsigned long pixel = image->bits_per_pixel == 32 && image->byte_order == LSBFirst
                                      ? ((const uint32_t *)(image->data + (size_t)y * image->bytes_per_line))[x]
                                      : XGetPixel(image, x, y);
            // The shifts fit red, green and blue masks of 0xFF0000, 0xFF00 and 0xFF: the pixel
            // 0x336699 gives 51, 102, 153.
            out[0] = (uint8_t)((pixel & image->red_mask) >> 16);
            out[1] = (uint8_t)((pixel & image->green_mask) >> 8);
            out[2] = (uint8_t)(pixel & image->blue_mask);
            out[3] = 255;
        }
    }
    XDestroyImage(image);
    return s;
}

e2e_screen_t E2E_Still(void) {
    // Two answers in a row with the rendered count of the one before: two
    // whole frames drew nothing.
    uint32_t last = 0, now = 0;
    int unchanged = -1;
    double end = Now() + E2E_DEADLINE_S;
    while (unchanged < 2 && Now() < end && RequestFrame(&now)) {
        // The first answer has nothing to compare with and only moves the count from -1 to 0.
        // Rendered counts of 7, 8, 8, 8 give 0, 0, 1, 2 and end the loop.
        unchanged = unchanged >= 0 && now == last ? unchanged + 1 : 0;
        last = now;
    }
    if (unchanged < 2) {
        ADD_FAILURE() << "the window never stood still";
    }
    // Taken even after the failure above, so callers still get a picture to look at.
    return E2E_Screenshot();
}

void E2E_Keep(const e2e_screen_t &screen, const std::string &name) {
    const char *folder = getenv("CORVELLA_E2E_SHOTS");
    // Pictures are kept only when the environment names a folder for them.
    if (folder == nullptr || screen.Empty()) {
        return;
    }
    std::string raw = std::string(folder) + "/" + name + ".rgba";
    TestEnv_WriteFile(raw, screen.rgba);
    // The raw file has no header, so convert must be told its size and depth. Only the PNG stays.
    TestX11_Run({"/usr/bin/convert", "-size", std::to_string(E2E_SCREEN_W) + "x" + std::to_string(E2E_SCREEN_H),
                 "-depth", "8", "rgba:" + raw, std::string(folder) + "/" + name + ".png"});
    unlink(raw.c_str());
}

// x1 and y1 are not included. Points off the screen still reach `match`, with the colour At gives
// for them.
int E2E_Count(const e2e_screen_t &s, int x0, int y0, int x1, int y1, const std::function<bool(e2e_rgb_t)> &match) {
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            n += match(s.At(x, y)) ? 1 : 0;
        }
    }
    return n;
}

int E2E_Differing(const e2e_screen_t &a, const e2e_screen_t &b, int x0, int y0, int x1, int y1) {
    if (a.Empty() || b.Empty()) {
        // -1 keeps a missing screenshot from passing for "nothing changed", which is 0.
        return -1;
    }
    int n = 0;
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            e2e_rgb_t p = a.At(x, y), q = b.At(x, y);
            n += p.r != q.r || p.g != q.g || p.b != q.b;
        }
    }
    return n;
}

// Both ends belong to the box. The first point sets all four only if the box began inside out, its
// low ends above its high ones; adding (3, 5) and (7, 5) then gives columns 3 to 7 and row 5.
void e2e_rect_t::Add(int x, int y) {
    x0 = x < x0 ? x : x0;
    x1 = x > x1 ? x : x1;
    y0 = y < y0 ? y : y0;
    y1 = y > y1 ? y : y1;
}

e2e_rect_t E2E_ChangedBox(const e2e_screen_t &a, const e2e_screen_t &b, int x0, int y0, int x1, int y1) {
    e2e_rect_t box;
    if (a.Empty() || b.Empty()) {
        return box;
    }
    for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
            e2e_rgb_t p = a.At(x, y), q = b.At(x, y);
            if (p.r != q.r || p.g != q.g || p.b != q.b) {
                box.Add(x, y);
            }
        }
    }
    return box;
}

int E2E_PaintedOnRow(const e2e_screen_t &s, int x0, int x1, int y) {
    int n = 0;
    // Unlike in E2E_Count, the last column is included.
    for (int x = x0; x <= x1; x++) {
        n += s.Luma(x, y) >= 0 && s.Luma(x, y) < 200;
    }
    return n;
}

// ---- input -----------------------------------------------------------------------------

void E2E_Move(int x, int y) {
    SendMotion(x, y);
    SyncAfterInput();
}

void E2E_Click(int x, int y, int button) {
    // Coming from 20 pixels to the right makes the pointer move even if it already rests on the
    // spot, so the program sees it arrive before the press.
    E2E_Move(x + 20, y);
    E2E_Move(x, y);
    E2E_ButtonDown(button);
    E2E_ButtonUp(button);
}

void E2E_QuickClick(int x, int y, int button) {
    E2E_Move(x + 20, y);
    E2E_Move(x, y);
    // Press and release go out together, so the program may find both in the same frame; E2E_Click
    // lets it answer a frame between them.
    SendButton(button, true);
    SendButton(button, false);
    SyncAfterInput();
}

void E2E_DoubleClick(int x, int y, bool hold) {
    E2E_Move(x + 20, y);
    E2E_Move(x, y);
    // One batch: waiting for a frame between the clicks could part them by
    // more than the double-click time on a loaded machine.
    SendButton(1, true);
    SendButton(1, false);
    SendButton(1, true);
    // With `hold` the second press stays down, and the caller must let it go with E2E_ButtonUp.
    if (!hold) {
        SendButton(1, false);
    }
    SyncAfterInput();
}

void E2E_ButtonDown(int button) {
    SendButton(button, true);
    SyncAfterInput();
}

void E2E_ButtonUp(int button) {
    SendButton(button, false);
    SyncAfterInput();
}

namespace {

// The held button moved through the points after the first in one movement
// without a rest (waiting for a frame between them would part them by whole
// frames on a loaded machine, and a pen that rests on the canvas half a
// second asks for a straight line), and let go when `lift`.
void SendHeldPath(const std::vector<std::pair<int, int>> &points, bool lift) {
    // Starts at the second point, because the button went down on the first. Nothing is flushed
    // here; the caller syncs after the whole path.
    for (size_t i = 1; i < points.size(); i++) {
        SendMotion(points[i].first, points[i].second);
    }
    if (lift) {
        SendButton(1, false);
    }
}

}  // namespace

void E2E_Drag(const std::vector<std::pair<int, int>> &points) {
    if (points.empty()) {
        return;
    }
    E2E_Move(points[0].first, points[0].second);
    E2E_ButtonDown(1);
    SendHeldPath(points, true);
    SyncAfterInput();
}

namespace {

std::vector<std::pair<int, int>> StrokePoints(int x0, int x1, int y) {
    std::vector<std::pair<int, int>> points;
    // Steps of 12 pixels, and x1 is met only if it falls on a step: 100 to 130 gives 100, 112 and
    // 124. If x1 is less than x0 the list is empty, so callers that use its first point need x0 <=
    // x1.
    for (int x = x0; x <= x1; x += 12) {
        points.push_back({x, y});
    }
    return points;
}

// The keys pressed together, modifiers first, and let go in reverse.
void SendKeyChord(const std::string &keys) {
    std::vector<KeyCode> codes = KeyCodes(keys);
    for (KeyCode code : codes) {
        SendKey(code, true);
    }
    // Testing before the decrement lets an unsigned index reach 0 and stop: three keys are
    // released as 2, 1, 0.
    for (size_t i = codes.size(); i-- > 0;) {
        SendKey(codes[i], false);
    }
}

}  // namespace

void E2E_Stroke(int x0, int x1, int y) { E2E_Drag(StrokePoints(x0, x1, y)); }

void E2E_SendStroke(int x0, int x1, int y, bool lift) {
    std::vector<std::pair<int, int>> points = StrokePoints(x0, x1, y);
    SendMotion(points[0].first, points[0].second);
    SendButton(1, true);
    SendHeldPath(points, lift);
    // Waits for the server only, not for a frame, so the test goes on while the program may still
    // have the stroke ahead of it. Without `lift` button 1 stays held.
    XSync(e2e.display, False);
}

void E2E_KeyThenStroke(const std::string &keys, int x0, int x1, int y) {
    std::vector<std::pair<int, int>> points = StrokePoints(x0, x1, y);
    // The pointer is settled first with a frame of its own. Chord and stroke then follow in one
    // batch, so the press comes right behind the keys.
    E2E_Move(points[0].first, points[0].second);
    SendKeyChord(keys);
    SendButton(1, true);
    SendHeldPath(points, true);
    SyncAfterInput();
}

void E2E_KeyDown(const std::string &keys) {
    for (KeyCode code : KeyCodes(keys)) {
        SendKey(code, true);
    }
    SyncAfterInput();
}

void E2E_KeyUp(const std::string &keys) {
    std::vector<KeyCode> codes = KeyCodes(keys);
    // Released in reverse, so the modifiers go last. The same string as for E2E_KeyDown must be
    // given, or keys stay held on the server.
    for (size_t i = codes.size(); i-- > 0;) {
        SendKey(codes[i], false);
    }
    SyncAfterInput();
}

void E2E_Key(const std::string &keys) {
    E2E_KeyDown(keys);
    E2E_KeyUp(keys);
}

void E2E_Type(const std::string &text) {
    KeyCode shift = XKeysymToKeycode(e2e.display, XK_Shift_L);
    for (char c : text) {
        // Printable ASCII keysyms are the characters themselves.
        KeySym sym = (KeySym)(unsigned char)c;
        KeyCode code = XKeysymToKeycode(e2e.display, sym);
        if (code == 0) {
            ADD_FAILURE() << "no key types '" << c << "'";
            continue;
        }
        // The character needs shift when the key's unshifted symbol is another one: "a" and "A"
        // share a key whose plain symbol is "a", so only "A" gets shift around it.
        bool shifted = XkbKeycodeToKeysym(e2e.display, code, 0, 0) != sym;
        if (shifted) {
            SendKey(shift, true);
        }
        SendKey(code, true);
        SendKey(code, false);
        if (shifted) {
            SendKey(shift, false);
        }
    }
    SyncAfterInput();
}

void E2E_TypeLine(const std::string &line) {
    E2E_Type(line);
    E2E_Key("Return");
}

// ---- other windows and programs ------------------------------------------------------

void E2E_ClickClose(const e2e_window_box_t &box) { E2E_KeyThenClickClose("", box); }

void E2E_KeyThenClickClose(const std::string &keys, const e2e_window_box_t &box) {
    // The pointer comes from inside the window, so the button sees it arrive.
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    // The close button is aimed at from the window's top right corner: a window at (0, 0) and 1000
    // wide gets the click at (981, 18).
    E2E_Move(box.x + box.width - 19, box.y + 18);
    if (keys.empty()) {
        E2E_ButtonDown(1);
        E2E_ButtonUp(1);
        return;
    }
    // Keys and click go out in one batch, so the program may still be busy with the keys when the
    // close arrives. Without keys, each half of the click gets its own frame.
    SendKeyChord(keys);
    SendButton(1, true);
    SendButton(1, false);
    SyncAfterInput();
}

namespace {

// The program's windows among the children of `parent`, oldest first; a
// window manager's frame holds its window a level or two further down.
void FindProgramWindows(Window parent, int depth, std::vector<unsigned long> *windows) {
    Window root = 0, above = 0, *children = nullptr;
    unsigned int count = 0;
    // Fails for a window that vanished since its parent was listed; that branch is then simply
    // skipped.
    if (!XQueryTree(e2e.display, parent, &root, &above, &children, &count)) {
        return;
    }
    for (unsigned int i = 0; i < count; i++) {
        if (IsProgramWindow(children[i])) {
            windows->push_back(children[i]);
        } else if (depth < 2) {
            // Depth 0 is the root's children, so the search ends at the third level. The inside of
            // a matching window is not searched.
            FindProgramWindows(children[i], depth + 1, windows);
        }
    }
    if (children) {
        XFree(children);
    }
}

}  // namespace

std::vector<unsigned long> E2E_ProgramWindows(void) {
    std::vector<unsigned long> windows;
    if (e2e.display) {
        FindProgramWindows(DefaultRootWindow(e2e.display), 0, &windows);
    }
    return windows;
}

std::string E2E_BoxText(const e2e_window_box_t &b) {
    return std::to_string(b.width) + "x" + std::to_string(b.height) + " at (" + std::to_string(b.x) + "," +
           std::to_string(b.y) + ")";
}

bool E2E_SameBox(const e2e_window_box_t &a, const e2e_window_box_t &b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

e2e_window_box_t E2E_WindowMinimumSize(unsigned long window) {
    e2e_window_box_t min;
    XSizeHints hints = {};
    long supplied = 0;
    // A window without a minimum size in its hints gives the box as constructed.
    if (XGetWMNormalHints(e2e.display, window, &hints, &supplied) && (hints.flags & PMinSize)) {
        min.width = hints.min_width;
        min.height = hints.min_height;
    }
    return min;
}

e2e_window_box_t E2E_WindowGeometry(unsigned long window) {
    e2e_window_box_t box;
    XWindowAttributes attributes;
    Window child;
    // The attributes give a position relative to the parent, which under a window manager is its
    // frame. Translating the window's own corner to the root gives the place on the screen.
    if (window && XGetWindowAttributes(e2e.display, window, &attributes) &&
        XTranslateCoordinates(e2e.display, window, DefaultRootWindow(e2e.display), 0, 0, &box.x, &box.y, &child)) {
        box.width = attributes.width;
        box.height = attributes.height;
    }
    return box;
}

pid_t E2E_WindowPid(unsigned long window) {
    uint32_t pid = 0;
    // A window that does not state its process gives 0, which matches no started program.
    return E2E_WindowCardinal(window, "_NET_WM_PID", &pid) ? (pid_t)pid : 0;
}

bool E2E_WindowCardinal(unsigned long window, const char *name, uint32_t *value) {
    Atom property = XInternAtom(e2e.display, name, False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = XGetWindowProperty(e2e.display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                    &after, &data) == Success &&
                 data && format == 32 && count == 1;
    if (found) {
        *value = (uint32_t)*(const long *)data;
    }
    if (data) {
        XFree(data);
    }
    return found;
}

unsigned long E2E_OpenOtherWindow(const e2e_window_box_t &box) {
    // X refuses windows with a zero width or height, so such a box is turned away here with 0, "no
    // window".
    if (!e2e.display || box.width <= 0 || box.height <= 0) {
        return 0;
    }
    Display *d = e2e.display;
    Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), box.x, box.y, (unsigned)box.width,
                                        (unsigned)box.height, 0, BlackPixel(d, DefaultScreen(d)),
                                        WhitePixel(d, DefaultScreen(d)));
    // Without a window manager the map is done once the server has it.
    XMapRaised(d, window);
    XSync(d, False);
    // The server refuses the focus to a window that is not viewable, hence the sync after the map.
    // The second sync makes sure the focus request has been handled before the test goes on.
    XSetInputFocus(d, window, RevertToPointerRoot, CurrentTime);
    XSync(d, False);
    return window;
}

void E2E_CloseOtherWindow(unsigned long window) {
    if (e2e.display && window) {
        XDestroyWindow(e2e.display, window);
        XSync(e2e.display, False);
    }
}

unsigned long E2E_FocusWindow(void) {
    Window focus = 0;
    int revert = 0;
    if (!e2e.display) {
        return 0;
    }
    XGetInputFocus(e2e.display, &focus, &revert);
    // The root window and the "follows the pointer" value are reported as 0, so a result other
    // than 0 names a real window.
    return focus == PointerRoot || focus == DefaultRootWindow(e2e.display) ? 0 : focus;
}

bool E2E_IsAbove(unsigned long window, unsigned long other) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!e2e.display || !XQueryTree(e2e.display, DefaultRootWindow(e2e.display), &root, &parent, &children, &count)) {
        return false;
    }
    // Bottom to top.
    int at = -1, other_at = -1;
    for (unsigned int i = 0; i < count; i++) {
        at = children[i] == window ? (int)i : at;
        other_at = children[i] == other ? (int)i : other_at;
    }
    if (children) {
        XFree(children);
    }
    // Only direct children of the root are compared. A window inside a window manager's frame is
    // not among them, and the answer is then false.
    return at >= 0 && other_at >= 0 && at > other_at;
}

std::string E2E_Output(const std::vector<std::string> &args) {
    std::string out = e2e.home + "/out.txt";
    // A command that fails gives the same empty string as one that prints nothing. The output file
    // is shared by all calls, so it is read back right away.
    if (TestX11_Run(args, "", out) != 0) {
        return "";
    }
    std::string text = TestEnv_ReadFile(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

bool E2E_EndsWith(const std::string &text, const std::string &end) {
    // The size is compared first, because the unsigned subtraction would wrap for a text shorter
    // than `end`.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> E2E_ListDocuments(const std::string &folder) {
    std::vector<std::string> found;
    DIR *dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list. The names come in directory order, so a
    // caller that needs a fixed order must sort them.
    for (dirent *e = dir ? readdir(dir) : nullptr; e; e = readdir(dir)) {
        if (E2E_EndsWith(e->d_name, ".cvl")) {
            found.push_back(folder + "/" + e->d_name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return found;
}

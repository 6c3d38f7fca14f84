/*
 * Runs a private dbus-daemon and an onboard process as children of the test, steers onboard over
 * D-Bus and reads its state back from the bus and the X server. The two processes and the two bus
 * connections live in file-level variables, so there is one bus and one onboard at a time.
 * TestOnboard_StartBus has to come first, because starting onboard, asking it anything and
 * watching requests all need the connection it opens. TestOnboard_StopBus takes everything down
 * again and does no harm when nothing is running. Starting, stopping, showing and hiding each wait
 * through TestOnboard_WaitFor until the effect can be seen from outside.
 */
#include "tests/common/test_onboard.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace {

const char *kName = "org.onboard.Onboard";
const char *kPath = "/org/onboard/Onboard/Keyboard";
const char *kInterface = "org.onboard.Onboard.Keyboard";

// 0 means there is no child; End puts it back to 0 after reaping, so a second stop does not signal
// a process id that may belong to another program by then.
pid_t bus_pid;
pid_t onboard_pid;
DBusConnection *connection;  // the test's own, to ask as any client would
DBusConnection *monitor;     // sees the requests any client sends onboard

// Seconds on the monotonic clock, so a change of the system time neither cuts a deadline short nor
// stretches it. Only differences between two calls mean anything.
double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// Ends a child: SIGTERM, then SIGKILL when it has not gone within seconds.
void End(pid_t *pid, double seconds) {
    if (*pid <= 0) {
        return;
    }
    kill(*pid, SIGTERM);
    double end = Now() + seconds;
    // waitpid gives 0 only while the child still runs. Its process id once it has ended, or -1 on
    // an error, leaves the loop, and the child is reaped by then.
    while (waitpid(*pid, nullptr, WNOHANG) == 0) {
        if (Now() > end) {
            kill(*pid, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it also keeps the killed child
            // from staying behind as a zombie.
            waitpid(*pid, nullptr, 0);
            break;
        }
        usleep(5000);
    }
    *pid = 0;
}

// Starts a program found on PATH with its output appended to a file; a
// descriptor of ours that it must not hold (-1: none) is closed in it. 0
// when it could not be started.
pid_t Spawn(const std::vector<std::string> &args, const std::string &output, int not_inherited = -1) {
    std::vector<char *> argv;
    for (const std::string &a : args) {
        // The pointers lead into the strings of `args`, which outlive the spawn call; the const is
        // cast away only because argv is declared without it.
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (not_inherited >= 0) {
        posix_spawn_file_actions_addclose(&actions, not_inherited);
    }
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Standard error shares the open file of standard output, so the two streams land in the log
    // in the order they were written.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    // The child gets the environment as it is at this moment, which is how onboard learns the
    // DBUS_SESSION_BUS_ADDRESS that TestOnboard_StartBus set. The return value is an error number,
    // not -1, and `pid` counts only when it is 0.
    int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// HOME is looked up on each call, so the logs follow a test that has moved HOME to a folder of its
// own.
std::string LogPath(const char *name) {
    const char *home = getenv("HOME");
    return std::string(home ? home : "/tmp") + "/" + name;
}

// Sends one method call with up to two string arguments and blocks for the answer, 10 seconds at
// most. Null stands for no bus, a timeout and an error reply alike, and the reason is dropped. The
// caller must unref a reply that is not null.
DBusMessage *Call(const char *destination, const char *path, const char *interface, const char *method,
                  const char *arg0 = nullptr, const char *arg1 = nullptr) {
    if (!connection) {
        return nullptr;
    }
    DBusMessage *call = dbus_message_new_method_call(destination, path, interface, method);
    if (!call) {
        return nullptr;
    }
    // A question to onboard must never start it: the tests decide that.
    dbus_message_set_auto_start(call, FALSE);
    if (arg0) {
        dbus_message_append_args(call, DBUS_TYPE_STRING, &arg0, DBUS_TYPE_INVALID);
    }
    if (arg1) {
        dbus_message_append_args(call, DBUS_TYPE_STRING, &arg1, DBUS_TYPE_INVALID);
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(connection, call, 10000, &error);
    dbus_error_free(&error);
    dbus_message_unref(call);
    return reply;
}

// Xlib's default handler ends the process on an error; TestOnboard_Window puts this one in its
// place while it asks about windows that may vanish at any moment.
int IgnoreErrors(Display *, XErrorEvent *) { return 0; }

}  // namespace

// The deadline is looked at between two checks, so a slow condition can overrun it. The check
// after the loop gives the condition a last chance, and makes a wait of 0 seconds still look once.
bool TestOnboard_WaitFor(const std::function<bool()> &condition, double seconds) {
    double end = Now() + seconds;
    while (Now() < end) {
        if (condition()) {
            return true;
        }
        usleep(10000);
    }
    return condition();
}

bool TestOnboard_StartBus(void) {
    // Clears away a bus left from an earlier call, whose process id and connections would
    // otherwise be overwritten and lost.
    TestOnboard_StopBus();
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    // The daemon writes its address on the pipe, its complaints to a log.
    bus_pid = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])},
                    LogPath("dbus-daemon.log"), fds[0]);
    // The daemon has its own copy of the write end. With ours closed, a daemon that ends early
    // shows up as end of file in the loop below instead of costing the whole deadline.
    close(fds[1]);
    if (bus_pid <= 0) {
        close(fds[0]);
        bus_pid = 0;
        return false;
    }
    std::string address;
    double end = Now() + TEST_ONBOARD_DEADLINE_S;
    // A read may bring only part of the address, so the pieces are gathered until the newline that
    // ends it. Each poll waits 100 ms at most, which keeps the deadline in force.
    while (Now() < end && address.find('\n') == std::string::npos) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[512];
            ssize_t n = read(fds[0], buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            address.append(buffer, (size_t)n);
        }
    }
    close(fds[0]);
    size_t line = address.find('\n');
    if (line == std::string::npos) {
        End(&bus_pid, 10);
        return false;
    }
    address.resize(line);
    // Set before onboard or any other program is started, since children take their environment
    // from here.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    DBusError error;
    dbus_error_init(&error);
    // A private connection is not shared with other users of libdbus in this process, so it can be
    // closed here. It has to be closed before its last reference is dropped.
    connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection) {
        // Losing the bus must not make libdbus end the test process.
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        if (!dbus_bus_register(connection, &error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    }
    dbus_error_free(&error);
    return connection != nullptr;
}

void TestOnboard_StopBus(void) {
    // Onboard goes first: waiting for its name to leave the bus needs both the daemon and
    // `connection`.
    TestOnboard_Stop();
    if (monitor) {
        dbus_connection_close(monitor);
        dbus_connection_unref(monitor);
        monitor = nullptr;
    }
    if (connection) {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
        connection = nullptr;
    }
    End(&bus_pid, 10);
    const char *home = getenv("HOME");
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + std::string(home ? home : "/tmp") + "/no-session-bus").c_str(),
           1);
}

// Asks the bus daemon, not onboard, so the answer comes even when onboard is busy or absent.
// Without a connection or a reply it is false.
bool TestOnboard_Running(void) {
    DBusMessage *reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              kName);
    dbus_bool_t has = FALSE;
    if (reply) {
        if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &has, DBUS_TYPE_INVALID)) {
            has = FALSE;
        }
        dbus_message_unref(reply);
    }
    return has;
}

bool TestOnboard_Start(int x, int y, int width, int height) {
    if (!connection) {
        return false;
    }
    // The size is passed as one word: a width of 800 and a height of 300 become "800x300".
    onboard_pid = Spawn({"onboard", "-x", std::to_string(x), "-y", std::to_string(y), "-s",
                         std::to_string(width) + "x" + std::to_string(height)},
                        LogPath("onboard.log"));
    if (onboard_pid <= 0) {
        return false;
    }
    bool up = TestOnboard_WaitFor([] {
        // The cheapest test comes first: waitpid gives 0 while onboard is alive, and the bus and
        // the X server are asked only then.
        return waitpid(onboard_pid, nullptr, WNOHANG) == 0 && TestOnboard_Running() && TestOnboard_Window().found;
    });
    return up && TestOnboard_Show(false);
}

void TestOnboard_Stop(void) {
    if (onboard_pid <= 0) {
        return;
    }
    End(&onboard_pid, 10);
    // Without a connection TestOnboard_Running is false, so this wait ends at once.
    TestOnboard_WaitFor([] { return !TestOnboard_Running(); });
}

bool TestOnboard_Show(bool show) {
    DBusMessage *reply = Call(kName, kPath, kInterface, show ? "Show" : "Hide");
    if (!reply) {
        return false;
    }
    dbus_message_unref(reply);
    return TestOnboard_WaitFor([&] {
        test_onboard_window_t w = TestOnboard_Window();
        // The window and the property change separately, so both must agree before the request
        // counts as followed. An unreadable property is -1 and matches neither 1 nor 0.
        return w.found && w.mapped == show && TestOnboard_Visible() == (show ? 1 : 0);
    });
}

bool TestOnboard_WatchRequests(void) {
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    // A watch that already runs counts as success and is kept; without a bus the answer is false.
    if (monitor || !connection || !address) {
        return monitor != nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    monitor = dbus_connection_open_private(address, &error);
    bool watching = false;
    if (monitor && dbus_bus_register(monitor, &error)) {
        dbus_connection_set_exit_on_disconnect(monitor, FALSE);
        DBusMessage *call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
        // The requests, and the mark TestOnboard_TakeRequests sends.
        const std::string requests = std::string("type='method_call',interface='") + kInterface + "'";
        // The first rule matches on onboard's keyboard interface, so the property reads of
        // TestOnboard_Visible, which use another interface, are not recorded.
        const char *rules[] = {requests.c_str(), "type='method_call',interface='org.freedesktop.DBus',member='GetId'"};
        DBusMessageIter it, array;
        dbus_message_iter_init_append(call, &it);
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &array);
        for (const char *rule : rules) {
            dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &rule);
        }
        dbus_message_iter_close_container(&it, &array);
        dbus_uint32_t flags = 0;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &flags);
        // From a successful reply on, this connection may only receive. That is why the mark is
        // sent over `connection` instead.
        DBusMessage *reply = dbus_connection_send_with_reply_and_block(monitor, call, 10000, &error);
        dbus_message_unref(call);
        watching = reply != nullptr;
        if (reply) {
            dbus_message_unref(reply);
        }
    }
    dbus_error_free(&error);
    if (!watching && monitor) {
        dbus_connection_close(monitor);
        dbus_connection_unref(monitor);
        monitor = nullptr;
    }
    return watching;
}

// The mark is a GetId call to the bus, which the monitor sees behind the earlier requests. With
// Show, Hide and GetId waiting, the result is "Show", "Hide"; the mark is consumed, so the next
// call starts after it. Without a watch or an answer to the mark the result is empty, and at the
// deadline it is whatever has arrived.
std::vector<std::string> TestOnboard_TakeRequests(void) {
    std::vector<std::string> requests;
    DBusMessage *mark = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
    if (!monitor || !mark) {
        if (mark) {
            dbus_message_unref(mark);
        }
        return requests;
    }
    dbus_message_unref(mark);
    bool marked = false;
    double end = Now() + TEST_ONBOARD_DEADLINE_S;
    while (!marked && Now() < end) {
        DBusMessage *m = dbus_connection_pop_message(monitor);
        if (!m) {
            // Nothing is queued yet: wait up to 100 ms for data, then look at the queue and the
            // deadline again.
            dbus_connection_read_write(monitor, 100);
            continue;
        }
        if (dbus_message_is_method_call(m, "org.freedesktop.DBus", "GetId")) {
            // Other messages the bus sends the monitor, such as signals, fall through and are
            // dropped.
            marked = true;
        } else if (dbus_message_get_type(m) == DBUS_MESSAGE_TYPE_METHOD_CALL && dbus_message_get_member(m)) {
            requests.push_back(dbus_message_get_member(m));
        }
        dbus_message_unref(m);
    }
    return requests;
}

int TestOnboard_Visible(void) {
    DBusMessage *reply = Call(kName, kPath, "org.freedesktop.DBus.Properties", "Get", kInterface, "Visible");
    if (!reply) {
        return -1;
    }
    int visible = -1;
    DBusMessageIter it, variant;
    // Properties.Get wraps its value in a variant, so the boolean lies one level down. A reply of
    // another shape leaves -1.
    if (dbus_message_iter_init(reply, &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT) {
        dbus_message_iter_recurse(&it, &variant);
        if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
            dbus_bool_t b = FALSE;
            dbus_message_iter_get_basic(&variant, &b);
            visible = b ? 1 : 0;
        }
    }
    dbus_message_unref(reply);
    return visible;
}

test_onboard_window_t TestOnboard_Window(void) {
    test_onboard_window_t found;
    Display *d = XOpenDisplay(nullptr);
    if (!d) {
        return found;
    }
    // The handler is global to the process, so the previous one is kept and put back below.
    int (*previous)(Display *, XErrorEvent *) = XSetErrorHandler(IgnoreErrors);
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int count = 0;
    // Onboard may own several windows with the same class, and the one with the largest area is
    // taken as the keyboard: 800 by 300 (240000) wins over 50 by 50 (2500), in whichever order
    // they are listed.
    long best = 0;
    if (XQueryTree(d, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; i++) {
            XClassHint hint = {};
            // A window without a class, or one gone since the query, is passed over; there is
            // nothing to free then.
            if (!XGetClassHint(d, children[i], &hint)) {
                continue;
            }
            bool keyboard = hint.res_name && hint.res_class && strcmp(hint.res_name, "onboard") == 0 &&
                            strcmp(hint.res_class, "Onboard") == 0;
            if (hint.res_name) {
                XFree(hint.res_name);
            }
            if (hint.res_class) {
                XFree(hint.res_class);
            }
            XWindowAttributes a;
            Window child;
            int x = 0, y = 0;
            if (keyboard && XGetWindowAttributes(d, children[i], &a) && a.c_class == InputOutput &&
                (long)a.width * a.height > best &&
                XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child)) {
                best = (long)a.width * a.height;
                found.found = true;
                found.mapped = a.map_state == IsViewable;
                found.x = x;
                found.y = y;
                found.width = a.width;
                found.height = a.height;
            }
        }
        if (children) {
            XFree(children);
        }
    }
    // Makes the server answer everything sent so far while IgnoreErrors is still in place; a late
    // error would otherwise reach the restored handler.
    XSync(d, False);
    XSetErrorHandler(previous);
    XCloseDisplay(d);
    return found;
}

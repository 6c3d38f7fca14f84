/*
 * Writes an Xorg configuration for a dummy screen and socket-fed input devices, runs that server
 * as a child process, and turns calls in screen pixels into binary messages for the devices. One
 * file-wide record holds the folder, the child's pid and the sockets; Start fills it, the input
 * calls read it and Stop resets it, so input needs a successful Start first. An input call builds
 * a zeroed message, sets its axes and hands it to Send, which writes it and then blocks on a wait
 * request. That round trip keeps events in call order even across devices, which have separate
 * sockets.
 */
#include "tests/pen/pen_server.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"

namespace {

const char *const XORG = "/usr/lib/xorg/Xorg";
const char *const DUMMY_DRIVER = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
const char *const INPUT_DRIVER = "/usr/lib/xorg/modules/input/inputtest_drv.so";
// The user and group "nobody" of Debian: the server needs no root.
const uid_t NOBODY = 65534;
const gid_t NOGROUP = 65534;

// The test input driver's socket protocol, version 1.1: every message
// starts with its whole length and its kind; the server answers the
// version and each request to wait until it has handled what came before.
enum { MSG_VERSION, MSG_WAIT, MSG_MOTION, MSG_PROXIMITY, MSG_BUTTON, MSG_KEY, MSG_TOUCH };
enum { ANSWER_VERSION, ANSWER_WAITED };
const int AXES = 64;

// These structs go over the socket as raw memory, so field order, widths and padding are part of
// the protocol.
struct header_t {
    uint32_t length;
    uint32_t kind;
};
// A value counts where its mask bit is set, so a message can carry position without pressure. The
// 4-byte flag and 8 mask bytes are followed by 4 bytes of padding that align the doubles, giving
// 16 + 512 + 512 = 1040 bytes.
struct axes_t {
    uint32_t has_unaccelerated;
    uint8_t mask[AXES / 8];
    double values[AXES];
    double unaccelerated[AXES];
};
struct version_t {
    header_t header;
    uint16_t major;
    uint16_t minor;
};
struct motion_t {
    header_t header;
    uint32_t absolute;
    axes_t axes;
};
struct proximity_t {
    header_t header;
    uint32_t in;
    axes_t axes;
};
struct button_t {
    header_t header;
    int32_t absolute;
    int32_t button;
    uint32_t press;
    axes_t axes;
};
struct touch_t {
    header_t header;
    uint32_t id;
    uint32_t phase;  // the XInput 2 touch event kind
    axes_t axes;
};
// Pins the layout at build time: motion is 12 bytes padded to 16 plus 1040 of axes, 1056 in all,
// while button's 20 bytes pad to 24 and give 1064. A changed field or alignment fails here instead
// of garbling the stream.
static_assert(sizeof(version_t) == 12 && sizeof(motion_t) == 1056 && sizeof(proximity_t) == 1056 &&
              sizeof(button_t) == 1064 && sizeof(touch_t) == 1056);

// The devices' axes as the driver makes them: x and y over 0..65535 of
// the whole screen, the pen's pressure 0..1000 on axis 4.
const double POSITION_MAX = 65535.0;
const double PRESSURE_MAX = 1000.0;
const int XI_TOUCH_BEGIN = 18;

struct device_config_t {
    const char *name;
    const char *type;
    const char *extra;
};
// Indexed by pen_device_t, so the rows must keep the enum's order. The names matter too: the
// proximity tests look the pen up by its exact name.
const device_config_t devices[PEN_DEVICES] = {
    {"Corvella test pen", "PointerAbsoluteProximity", "  Option \"PointerHasPressure\" \"true\"\n"},
    {"Corvella test pen eraser", "PointerAbsoluteProximity", "  Option \"PointerHasPressure\" \"true\"\n"},
    {"Corvella test touch screen", "Touch", "  Option \"TouchCount\" \"5\"\n"},
    {"Corvella test mouse", "PointerAbsolute", ""},
};

// Unused sockets hold -1 because 0 is a valid descriptor; a pid of 0 means no server is running.
struct server_t {
    pid_t pid;
    std::string folder;
    int sockets[PEN_DEVICES + 1];  // and the keyboard's, held so it stays quiet
} server = {0, "", {-1, -1, -1, -1, -1}};

std::string SocketPath(int i) { return server.folder + "/device" + std::to_string(i) + ".socket"; }

// Reads server.folder through SocketPath, so the folder must be set before this is called.
std::string Config(void) {
    // Without AutoAddDevices the machine's own mouse and keyboard stay out of the tests, and the
    // zero times keep the screen from blanking. The mode's 1280 by 800 must match PEN_SCREEN_WIDTH
    // and PEN_SCREEN_HEIGHT, by which SetPosition scales.
    std::string c =
        "Section \"ServerFlags\"\n"
        "  Option \"AutoAddDevices\" \"false\"\n"
        "  Option \"AutoAddGPU\" \"false\"\n"
        "  Option \"DontVTSwitch\" \"true\"\n"
        "  Option \"BlankTime\" \"0\"\n"
        "  Option \"StandbyTime\" \"0\"\n"
        "  Option \"SuspendTime\" \"0\"\n"
        "  Option \"OffTime\" \"0\"\n"
        "EndSection\n"
        "Section \"Device\"\n  Identifier \"card\"\n  Driver \"dummy\"\n  VideoRam 32768\nEndSection\n"
        "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0-1000.0\n  VertRefresh 5.0-200.0\n"
        "  Modeline \"screen\" 83.46 1280 1344 1480 1680 800 801 804 828\nEndSection\n"
        "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"card\"\n  Monitor \"monitor\"\n  DefaultDepth 24\n"
        "  SubSection \"Display\"\n    Depth 24\n    Modes \"screen\"\n  EndSubSection\nEndSection\n";
    // Runs one past the pen devices: index PEN_DEVICES is the keyboard, which has no enum value of
    // its own.
    for (int i = 0; i <= PEN_DEVICES; i++) {
        const char *name = i < PEN_DEVICES ? devices[i].name : "Corvella test keyboard";
        const char *type = i < PEN_DEVICES ? devices[i].type : "Keyboard";
        c += std::string("Section \"InputDevice\"\n  Identifier \"") + name + "\"\n  Driver \"inputtest\"\n" +
             "  Option \"SocketPath\" \"" + SocketPath(i) + "\"\n  Option \"DeviceType\" \"" + type + "\"\n" +
             (i < PEN_DEVICES ? devices[i].extra : "") + "EndSection\n";
    }
    c += "Section \"ServerLayout\"\n  Identifier \"layout\"\n  Screen \"screen\"\n";
    for (int i = 0; i <= PEN_DEVICES; i++) {
        const char *name = i < PEN_DEVICES ? devices[i].name : "Corvella test keyboard";
        // The layout names the mouse as core pointer and the keyboard as core keyboard; the other
        // devices get no role.
        const char *role = i == PEN_MOUSE ? " \"CorePointer\"" : i == PEN_DEVICES ? " \"CoreKeyboard\"" : "";
        c += std::string("  InputDevice \"") + name + "\"" + role + "\n";
    }
    return c + "EndSection\n";
}

// Moves all `size` bytes through the socket, one way or the other.
bool Transfer(int fd, void *data, size_t size, bool writing) {
    char *p = (char *)data;
    while (size > 0) {
        // A stream socket may move fewer bytes than asked, so the loop goes on from where the last
        // call stopped.
        ssize_t n = writing ? write(fd, p, size) : read(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero from read means the server closed its end, which counts as failure just as an error
        // does.
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool WriteAll(int fd, const void *data, size_t size) { return Transfer(fd, (void *)data, size, true); }
bool ReadAll(int fd, void *data, size_t size) { return Transfer(fd, data, size, false); }

// The driver makes its socket once it has turned the device on.
int Connect(int i) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = SocketPath(i);
    // The path must fit with its terminating zero, so a length equal to the array's size is
    // already too long.
    if (path.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (sockaddr *)&address, sizeof(address)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    // The version exchange comes before any other message. A different major version is refused;
    // the minor one is not compared.
    version_t hello = {{sizeof(version_t), MSG_VERSION}, 1, 1};
    version_t answer = {};
    if (!WriteAll(fd, &hello, sizeof(hello)) || !ReadAll(fd, &answer, sizeof(answer)) ||
        answer.header.kind != ANSWER_VERSION || answer.major != 1) {
        close(fd);
        return -1;
    }
    return fd;
}

// Returns once the server has handled everything sent on this socket.
void Wait(pen_device_t device) {
    int fd = server.sockets[device];
    header_t wait = {sizeof(header_t), MSG_WAIT};
    header_t done = {};
    if (fd < 0 || !WriteAll(fd, &wait, sizeof(wait)) || !ReadAll(fd, &done, sizeof(done))) {
        fprintf(stderr, "the test input driver did not answer\n");
    }
}

// Value and mask bit are set together. Axis 4, for instance, sets bit 4 of mask[0], so position
// plus pressure gives a mask byte of 0x13.
void SetAxis(axes_t *axes, int axis, double value) {
    axes->mask[axis / 8] |= (uint8_t)(1u << (axis % 8));
    axes->values[axis] = value;
}

// Screen pixels to the device's position axes, as the server maps them back.
void SetPosition(axes_t *axes, double x, double y) {
    // On the 1280 pixel width, x = 640 becomes 640 * 65535 / 1280 = 32767.5, the middle of the
    // axis.
    SetAxis(axes, 0, x * POSITION_MAX / PEN_SCREEN_WIDTH);
    SetAxis(axes, 1, y * POSITION_MAX / PEN_SCREEN_HEIGHT);
}

// Writes sizeof(T) bytes, so T must be one of the message structs with header.length set to that
// same size. Failures go to stderr, as the input calls return nothing.
template <typename T>
void Send(pen_device_t device, const T &message) {
    if (server.sockets[device] < 0 || !WriteAll(server.sockets[device], &message, sizeof(message))) {
        fprintf(stderr, "the test input driver took no message\n");
        return;
    }
    Wait(device);
}

std::string LogPath(void) { return server.folder + "/Xorg.log"; }

}  // namespace

std::string PenServer_Missing(void) {
    // Stops at the first file that cannot be read and names that one.
    for (const char *file : {XORG, DUMMY_DRIVER, INPUT_DRIVER}) {
        if (access(file, R_OK) != 0) {
            return std::string(file) + " is missing (tools/setup installs xserver-xorg-core and "
                                        "xserver-xorg-video-dummy)";
        }
    }
    return "";
}

bool PenServer_Start(const std::string &parent, std::string *why) {
    // Set first because Config, SocketPath and LogPath all build their paths from it.
    server.folder = parent + "/xorg";
    mkdir(server.folder.c_str(), 0700);
    std::string config = server.folder + "/xorg.conf";
    std::string configs = server.folder + "/xorg.conf.d";
    mkdir(configs.c_str(), 0700);
    TestEnv_WriteFile(config, Config());
    // A folder of configuration files of its own, so none of the system's
    // is read in place of it.
    TestEnv_WriteFile(configs + "/00-none.conf", "# the test's whole configuration is in xorg.conf\n");
    int root = geteuid() == 0;
    if (root) {
        // The server gives up root: it may pass through the test's folders
        // and owns its own.
        chmod(parent.c_str(), 0711);
        for (const std::string &path : {server.folder, config, configs, configs + "/00-none.conf"}) {
            if (chown(path.c_str(), NOBODY, NOGROUP) != 0) {
                *why = "cannot hand " + path + " to nobody";
                return false;
            }
        }
    }
    // The server writes its display number into this pipe. The write end is left without
    // close-on-exec so that it survives execv under the number given to -displayfd.
    int ends[2];
    if (pipe(ends) != 0) {
        *why = "no pipe";
        return false;
    }
    std::string fd = std::to_string(ends[1]);
    std::string log = LogPath();
    // With -displayfd the server picks a free display number itself, so other servers can run
    // beside it. -noreset keeps it from resetting when its last client leaves, as happens between
    // one program and the next.
    std::vector<std::string> args = {XORG,  "-displayfd", fd,     "-config", config, "-configdir", configs,
                                     "-logfile", log, "-nolisten", "tcp", "-noreset", "-keeptty", "-novtswitch"};
    // Built before the fork so that the child need not allocate memory. The pointers lead into
    // args, which must stay unchanged until execv.
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Only calls that are safe between fork and exec.
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        close(ends[0]);
        // Groups go first: after setuid the process no longer has the right to change them.
        if (root && (setgroups(0, nullptr) != 0 || setgid(NOGROUP) != 0 || setuid(NOBODY) != 0)) {
            // _exit skips the exit handlers and buffered output that the child copied from the
            // test process.
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must drop its copy of the write end, or reading would not see the end of the pipe
    // when the server dies.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        *why = "fork failed";
        return false;
    }
    server.pid = pid;
    // The number comes as one line once the server answers; a server that
    // fails closes the pipe.
    std::string number = TestX11_ReadDisplayNumber(ends[0]);
    if (number.empty()) {
        *why = "Xorg did not start:\n" + PenServer_Log();
        PenServer_Stop();
        return false;
    }
    // Programs started from here on inherit this, and Xlib in the test process uses it too; number
    // "7" gives ":7".
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // Comes after the display number because the sockets exist only once the server has turned its
    // devices on. One failed connection stops the whole server.
    for (int i = 0; i <= PEN_DEVICES; i++) {
        server.sockets[i] = Connect(i);
        if (server.sockets[i] < 0) {
            *why = "no socket for device " + std::to_string(i) + ":\n" + PenServer_Log();
            PenServer_Stop();
            return false;
        }
    }
    return true;
}

// Can be called again, or after a failed start: closed sockets are back at -1 and the pid at 0, so
// a second call does nothing.
void PenServer_Stop(void) {
    for (int &fd : server.sockets) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    // The check matters because kill with pid 0 would signal the test's own process group.
    if (server.pid > 0) {
        kill(server.pid, SIGTERM);
        // Blocks until the server has ended, which also reaps it.
        waitpid(server.pid, nullptr, 0);
        server.pid = 0;
    }
}

std::string PenServer_Log(void) {
    // The lines that say what went wrong.
    std::string text = TestEnv_ReadFile(LogPath()), out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A last line without a line end is still examined; then the position moves to the end of
        // the text and the loop stops.
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.find("(EE)") != std::string::npos || line.find("Fatal") != std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

void PenServer_Proximity(pen_device_t device, int in, double x, double y) {
    // The server makes no proximity event without axes, as drivers send them.
    proximity_t m = {};
    m.header = {sizeof(m), MSG_PROXIMITY};
    m.in = in ? 1 : 0;
    SetPosition(&m.axes, x, y);
    Send(device, m);
}

void PenServer_Move(pen_device_t device, double x, double y, double pressure) {
    motion_t m = {};
    m.header = {sizeof(m), MSG_MOTION};
    m.absolute = 1;
    SetPosition(&m.axes, x, y);
    // Axis 4 is set for the two pen ends alone, so pressure passed for the mouse or touch screen
    // is ignored. A pressure of 0.5 is sent as 500.
    if (device == PEN_STYLUS || device == PEN_ERASER) {
        SetAxis(&m.axes, 4, pressure * PRESSURE_MAX);
    }
    Send(device, m);
}

// A press carries position and pressure in the same message, so a stroke's first point needs no
// separate move.
void PenServer_Button(pen_device_t device, int button, int press, double x, double y, double pressure) {
    button_t m = {};
    m.header = {sizeof(m), MSG_BUTTON};
    m.absolute = 1;
    m.button = button;
    m.press = press ? 1 : 0;
    SetPosition(&m.axes, x, y);
    if (device == PEN_STYLUS || device == PEN_ERASER) {
        SetAxis(&m.axes, 4, pressure * PRESSURE_MAX);
    }
    Send(device, m);
}

// The finger number is the touch's id and must stay the same from begin to end, as it tells
// simultaneous fingers apart.
void PenServer_Touch(int finger, int phase, double x, double y) {
    touch_t m = {};
    m.header = {sizeof(m), MSG_TOUCH};
    m.id = (uint32_t)finger;
    // The phases follow one another in XInput 2's numbering: 0 gives 18 (begin), 1 gives 19
    // (update) and 2 gives 20 (end).
    m.phase = (uint32_t)(XI_TOUCH_BEGIN + phase);
    SetPosition(&m.axes, x, y);
    Send(PEN_TOUCH, m);
}

// Starting the program as a person does, beside a peer painting program
// started the same way in the same run: the time from exec to the first
// frame on screen, with a new document and with a 4000 x 4000 document of
// ten layers; the resident memory once started; the processor time it
// takes per second while it sits idle. And the latency of a dab: from a
// press queued at the X server to the presented frame that shows it.
// The rows Start_FirstEver, Memory and Idle do the same on a first start
// ever, with the figure as a counter: threads, resident memory ten seconds
// after the window, and processor time and wake-ups over twenty idle seconds.
//
// Everything runs on a private X server. Our first frame is the window's
// centre showing the document (it is black until the first frame is
// presented); the peer's is its window mapping (it shows nothing of its own
// until then either), so the peer's figure is, if anything, flattered.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "server/sv_file.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/im_write.h"
#include "utilities/stringz.h"
#include "win/win_mt_path.h"
#include "win/win_mt_variable.h"

extern char **environ;

namespace {

const int SCREEN_W = 1280, SCREEN_H = 800;
const double DEADLINE_S = 60.0;

std::string home;
std::string big_document;
Display *display;
bool server_up;

double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

std::u16string Wide(const std::string &s) {
    char16_t buffer[1024];
    Str_Utf8ToWide(buffer, s.c_str(), 1024);
    return buffer;
}

// A 4000 x 4000 document of ten layers, each a translucent gradient over
// the whole canvas, so that the first frame has real tiles to compose.
bool MakeBigDocument(const std::string &path) {
    const int32_t side = 4000;
    std::vector<im_rgba8_t> pixels((size_t)side * side);
    for (int32_t y = 0; y < side; y++) {
        for (int32_t x = 0; x < side; x++) {
            pixels[(size_t)y * side + x] = {(uint8_t)(x * 255 / side), (uint8_t)(y * 255 / side), 128, 160};
        }
    }
    std::u16string picture = Wide(home + "/layer.png");
    if (!Im_WriteFile(picture.c_str(), side, side, 0, 72, pixels.data())) {
        return false;
    }
    MT_CreateFolders();
    const float white[3] = {0.0f, 0.0f, 1.0f};
    std::u16string wide = Wide(path);
    if (!SV_Init(wide.c_str(), side, side, UNIT_PIXEL, 300, white, 64, SV_INIT_CREATE)) {
        return false;
    }
    for (int i = 0; i < 10; i++) {
        int32_t width = 0, height = 0;
        im_q14_t *q14 = SV_LoadImportImage(picture.c_str(), &width, &height);
        if (q14 == nullptr) {
            SV_Shutdown();
            return false;
        }
        SV_ImportImageAsLayer(picture.c_str(), width, height, q14, 0, 0);
    }
    for (int i = 0; i < 600000 && SV_GetStatus(nullptr) != SV_STATUS_SYNCED; i++) {
        if (!SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY)) {
            break;
        }
        usleep(200);
    }
    bool synced = SV_GetStatus(nullptr) == SV_STATUS_SYNCED;
    SV_Shutdown();
    return synced;
}

// The viewable top-level window whose class is `name` (empty: any
// viewable window with a class), or 0.
Window FindWindow(const char *name) {
    Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (!XQueryTree(display, root, &root, &parent, &children, &count)) {
        return 0;
    }
    for (unsigned int i = 0; i < count && !found; i++) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable) {
            continue;
        }
        XClassHint hint = {};
        if (XGetClassHint(display, children[i], &hint)) {
            if (!*name || strcmp(hint.res_name, name) == 0 || strcmp(hint.res_class, name) == 0) {
                found = children[i];
            }
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children) {
        XFree(children);
    }
    return found;
}

// 1 once the window's centre is no longer black: a frame was presented.
bool ShowsAFrame(Window window) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, window, &a)) {
        return false;
    }
    XImage *image = XGetImage(display, window, a.width / 2, a.height / 2, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return (pixel & 0xFFFFFF) != 0;
}

struct started_t {
    pid_t pid = 0;
    double seconds = -1.0;  // exec to the first frame, -1 when it never came
};

started_t Start(const std::vector<std::string> &args, const char *window_class, bool wait_for_pixels) {
    started_t s;
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    double start = Now();
    if (posix_spawnp(&s.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        s.pid = 0;
        return s;
    }
    while (Now() - start < DEADLINE_S) {
        Window w = FindWindow(window_class);
        if (w && (!wait_for_pixels || ShowsAFrame(w))) {
            s.seconds = Now() - start;
            break;
        }
        if (waitpid(s.pid, nullptr, WNOHANG) == s.pid) {
            s.pid = 0;
            break;
        }
        usleep(2000);
    }
    return s;
}

void Stop(started_t *s) {
    if (s->pid > 0) {
        kill(s->pid, SIGKILL);
        waitpid(s->pid, nullptr, 0);
        s->pid = 0;
    }
    XSync(display, False);
}

// Resident memory in MiB.
double ResidentMiB(pid_t pid) {
    std::string status = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? 0.0 : atof(status.c_str() + at + 6) / 1024.0;
}

// User and system time in seconds.
double ProcessorSeconds(pid_t pid) {
    std::string stat = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state is field 3; utime and stime are 14 and 15.
    const char *p = stat.c_str() + close + 2;
    for (int field = 3; field < 14 && *p; field++) {
        p = strchr(p, ' ');
        p = p ? p + 1 : "";
    }
    sscanf(p, "%lu %lu", &utime, &stime);
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

void Measure(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
             bool wait_for_pixels, const std::string &leftover) {
    if (!server_up) {
        state.SkipWithError("no Xvfb");
        return;
    }
    double rss = 0.0, idle = 0.0;
    for (auto _ : state) {
        started_t s = Start(args, window_class, wait_for_pixels);
        if (s.seconds < 0.0) {
            Stop(&s);
            state.SkipWithError("the window never showed");
            return;
        }
        state.SetIterationTime(s.seconds);
        // Settled after a second; then two seconds without input.
        usleep(1000000);
        rss = ResidentMiB(s.pid);
        double before = ProcessorSeconds(s.pid);
        usleep(2000000);
        idle = (ProcessorSeconds(s.pid) - before) / 2.0 * 100.0;
        Stop(&s);
        if (!leftover.empty()) {
            unlink(leftover.c_str());
        }
    }
    state.counters["rss_MiB"] = rss;
    state.counters["idle_cpu_pct"] = idle;
}

// The screen pixel at a point of the root window, as 0xRRGGBB.
unsigned long RootPixel(int x, int y) {
    XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) {
        return 0;
    }
    unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

int Xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    return TestX11_Run(all);
}

// From a press queued at the X server to the first presented frame that
// shows its dab under the pointer: one press per point of a grid round the
// window's centre, each on paper not painted before.
void MeasureDabLatency(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                       bool wait_for_pixels) {
    if (!server_up) {
        state.SkipWithError("no Xvfb");
        return;
    }
    if (access("/usr/bin/xdotool", X_OK) != 0) {
        state.SkipWithError("xdotool is not installed (tools/setup installs it)");
        return;
    }
    started_t s = Start(args, window_class, wait_for_pixels);
    if (s.seconds < 0.0) {
        Stop(&s);
        state.SkipWithError("the window never showed");
        return;
    }
    usleep(1500000);  // settled
    Window w = FindWindow(window_class);
    XWindowAttributes a;
    Window child;
    int wx = 0, wy = 0;
    if (!w || !XGetWindowAttributes(display, w, &a) ||
        !XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, &wx, &wy, &child)) {
        Stop(&s);
        state.SkipWithError("the window went away");
        return;
    }
    int point = 0, missed = 0;
    for (auto _ : state) {
        int x = wx + a.width / 2 - 150 + 30 * (point % 11), y = wy + a.height / 2 - 100 + 30 * (point / 11 % 7);
        point++;
        Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        usleep(50000);
        unsigned long before = RootPixel(x, y);
        // A press and a short move, the start of a stroke in any program.
        Xdotool({"mousedown", "1", "mousemove", std::to_string(x + 3), std::to_string(y)});
        double start = Now();
        while (RootPixel(x, y) == before && Now() - start < 2.0) {
        }
        double seconds = Now() - start;
        missed += seconds >= 2.0;
        state.SetIterationTime(seconds);
        Xdotool({"mouseup", "1"});
        usleep(50000);
    }
    state.counters["missed"] = missed;
    Stop(&s);
    if (missed == point) {
        state.SkipWithError("no press showed a dab (the program paints nothing from XTest input here)");
    }
}

void BM_Corvella_DabLatency(benchmark::State &state) {
    std::string document = home + "/dabs.cvl";
    MeasureDabLatency(state, {CORVELLA_PROGRAM, document}, "CorvellaWindow", true);
    unlink(document.c_str());
}

void BM_Peer_MyPaint_DabLatency(benchmark::State &state) {
    if (access("/usr/bin/mypaint", X_OK) != 0) {
        state.SkipWithError("mypaint is not installed (apt-get install mypaint)");
        return;
    }
    MeasureDabLatency(state, {"/usr/bin/mypaint"}, "", false);
}

void BM_Corvella_NewDocument(benchmark::State &state) {
    std::string document = home + "/new.cvl";
    Measure(state, {CORVELLA_PROGRAM, document}, "CorvellaWindow", true, document);
}

void BM_Corvella_4000x4000_10Layers(benchmark::State &state) {
    if (big_document.empty()) {
        state.SkipWithError("the big document could not be made");
        return;
    }
    Measure(state, {CORVELLA_PROGRAM, big_document}, "CorvellaWindow", true, "");
}

void BM_Peer_MyPaint_NewDocument(benchmark::State &state) {
    if (access("/usr/bin/mypaint", X_OK) != 0) {
        state.SkipWithError("mypaint is not installed (apt-get install mypaint)");
        return;
    }
    Measure(state, {"/usr/bin/mypaint"}, "", false, "");
}

BENCHMARK(BM_Corvella_NewDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Peer_MyPaint_NewDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Corvella_DabLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Peer_MyPaint_DabLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_Corvella_4000x4000_10Layers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- start, memory and idle, each on a first start ever -------------------------
//
// Every start here gets new, empty folders (home, configuration, data,
// caches and the temporary folder), so nothing a previous run left behind
// (settings, generated pictures, the driver's shader cache) helps it.
// CORVELLA_BENCH_PROGRAM names another build of the program to measure in
// its place (an older one, for a before and after in one run).

std::string Program(void) {
    const char *other = getenv("CORVELLA_BENCH_PROGRAM");
    return other && other[0] ? other : CORVELLA_PROGRAM;
}

struct fresh_start_t {
    started_t started;
    std::string folder;
};

fresh_start_t StartFresh(const std::vector<std::string> &args, const char *window_class, bool wait_for_pixels) {
    static int serial;
    fresh_start_t f;
    f.folder = home + "/fresh" + std::to_string(++serial);
    static const char *const kinds[][2] = {{"HOME", "/home"},           {"XDG_CONFIG_HOME", "/config"},
                                           {"XDG_DATA_HOME", "/data"},  {"XDG_CACHE_HOME", "/cache"},
                                           {"XDG_STATE_HOME", "/state"}, {"TMPDIR", "/tmp"}};
    std::vector<std::string> saved;
    mkdir(f.folder.c_str(), 0700);
    for (const auto &kind : kinds) {
        const char *old = getenv(kind[0]);
        saved.push_back(old ? old : "");
        std::string path = f.folder + kind[1];
        mkdir(path.c_str(), 0700);
        setenv(kind[0], path.c_str(), 1);
    }
    f.started = Start(args, window_class, wait_for_pixels);
    for (size_t i = 0; i < saved.size(); i++) {
        setenv(kinds[i][0], saved[i].c_str(), 1);
    }
    return f;
}

void StopFresh(fresh_start_t *f) {
    Stop(&f->started);
    std::vector<std::string> rm = {"/bin/rm", "-rf", f->folder};
    TestX11_Run(rm);
}

// Threads of a process, and the times all of them together went to sleep
// of their own accord (each such sleep ends in a wake-up).
int ThreadCount(pid_t pid) {
    std::string status = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("Threads:");
    return at == std::string::npos ? 0 : atoi(status.c_str() + at + 8);
}

double VoluntarySwitches(pid_t pid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR *dir = opendir(folder.c_str());
    for (dirent *d = dir ? readdir(dir) : nullptr; d; d = readdir(dir)) {
        if (d->d_name[0] == '.') {
            continue;
        }
        std::string status = TestEnv_ReadFile(folder + "/" + d->d_name + "/status");
        size_t at = status.find("\nvoluntary_ctxt_switches:");
        if (at != std::string::npos) {
            total += atof(status.c_str() + at + 25);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return total;
}

bool HasMyPaint(benchmark::State &state) {
    if (access("/usr/bin/mypaint", X_OK) != 0) {
        state.SkipWithError("mypaint is not installed (apt-get install mypaint)");
        return false;
    }
    return true;
}

// Starts the program on a first start ever once per iteration and hands it
// to `measure` once its window shows and `settle_s` have passed; the
// iteration's time is exec to the first frame.
void MeasureStarted(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                    bool wait_for_pixels, double settle_s, const std::function<void(pid_t)> &measure) {
    if (!server_up) {
        state.SkipWithError("no Xvfb");
        return;
    }
    for (auto _ : state) {
        fresh_start_t f = StartFresh(args, window_class, wait_for_pixels);
        if (f.started.seconds < 0.0) {
            StopFresh(&f);
            state.SkipWithError("the window never showed");
            return;
        }
        state.SetIterationTime(f.started.seconds);
        usleep((useconds_t)(settle_s * 1e6));
        measure(f.started.pid);
        StopFresh(&f);
    }
}

// Exec to the first frame; the threads running then.
void MeasureFirstStart(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                       bool wait_for_pixels) {
    double threads = 0;
    MeasureStarted(state, args, window_class, wait_for_pixels, 0.0, [&](pid_t pid) { threads = ThreadCount(pid); });
    state.counters["threads_at_window"] = threads;
}

// Resident memory ten seconds after the window showed.
void MeasureMemory(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                   bool wait_for_pixels) {
    double rss = 0, threads = 0;
    MeasureStarted(state, args, window_class, wait_for_pixels, 10.0, [&](pid_t pid) {
        rss = ResidentMiB(pid);
        threads = ThreadCount(pid);
    });
    state.counters["rss_MiB"] = rss;
    state.counters["threads"] = threads;
}

// Processor time and wake-ups over twenty seconds of a window that nobody
// touches, from ten seconds after it showed.
void MeasureIdle(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                 bool wait_for_pixels) {
    const double span = 20.0;
    double cpu = 0, wakeups = 0;
    MeasureStarted(state, args, window_class, wait_for_pixels, 10.0, [&](pid_t pid) {
        double cpu_before = ProcessorSeconds(pid), switches_before = VoluntarySwitches(pid);
        usleep((useconds_t)(span * 1e6));
        cpu = (ProcessorSeconds(pid) - cpu_before) / span * 100.0;
        wakeups = (VoluntarySwitches(pid) - switches_before) / span;
    });
    state.counters["idle_cpu_pct"] = cpu;
    state.counters["wakeups_per_s"] = wakeups;
}

void BM_Corvella_Start_FirstEver(benchmark::State &state) {
    MeasureFirstStart(state, {Program()}, "CorvellaWindow", true);
}

void BM_Peer_MyPaint_Start_FirstEver(benchmark::State &state) {
    if (HasMyPaint(state)) {
        MeasureFirstStart(state, {"/usr/bin/mypaint"}, "", false);
    }
}

void BM_Corvella_Memory(benchmark::State &state) { MeasureMemory(state, {Program()}, "CorvellaWindow", true); }

void BM_Peer_MyPaint_Memory(benchmark::State &state) {
    if (HasMyPaint(state)) {
        MeasureMemory(state, {"/usr/bin/mypaint"}, "", false);
    }
}

void BM_Corvella_Idle(benchmark::State &state) { MeasureIdle(state, {Program()}, "CorvellaWindow", true); }

void BM_Peer_MyPaint_Idle(benchmark::State &state) {
    if (HasMyPaint(state)) {
        MeasureIdle(state, {"/usr/bin/mypaint"}, "", false);
    }
}

BENCHMARK(BM_Corvella_Start_FirstEver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Peer_MyPaint_Start_FirstEver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Corvella_Memory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Peer_MyPaint_Memory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Corvella_Idle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Peer_MyPaint_Idle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// A window that goes away between the query and the read answers with an
// error; Xlib's default handler would end the benchmark and orphan the
// program it started.
static int IgnoreXError(Display *, XErrorEvent *) { return 0; }

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    home = TestEnv_Home();
    setenv("CORVELLA_MESSAGE_LOG", (home + "/messages.log").c_str(), 1);
    MT_SetVariableInt64("last_snapshot_limit", 30);
    std::string big = home + "/big.cvl";
    if (MakeBigDocument(big)) {
        big_document = big;
    }
    server_up = TestX11_StartXvfbSized(SCREEN_W, SCREEN_H);
    display = server_up ? XOpenDisplay(nullptr) : nullptr;
    server_up = display != nullptr;
    XSetErrorHandler(IgnoreXError);
    benchmark::RunSpecifiedBenchmarks();
    if (display) {
        XCloseDisplay(display);
    }
    TestX11_StopXvfb();
    benchmark::Shutdown();
    return 0;
}

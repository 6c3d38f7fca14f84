// Starting the program as a person does, beside a peer painting program
// started the same way in the same run: the time from exec to the first
// frame on screen, with a new document and with a 4000 x 4000 document of
// ten layers; the resident memory once started; the processor time it
// takes per second while it sits idle. And the latency of a dab: from a
// press queued at the X server to the presented frame that shows it.
// The rows Start_FirstEver, Memory and Idle do the same on a first start
// ever, with the figure as a counter: threads, resident and private memory ten seconds
// after the window, and processor time and wake-ups over twenty idle seconds.
//
// Everything runs on a private X server. Our first frame is the window's
// centre showing the document (it is black until the first frame is
// presented); the peer's is its window mapping (it shows nothing of its own
// until then either), so the peer's figure is, if anything, flattered.
// The test helpers first: the X headers define names that gtest uses.
#include "tests/e2e/e2e_find.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <png.h>
#include <poll.h>
#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <regex>
#include <string>
#include <vector>

#include "server/sv_file.h"
#include "server/sv_local.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "utilities/im_photoshop_write.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"

extern char **environ;

namespace {

const int SCREEN_W = 1280, SCREEN_H = 800;
const double DEADLINE_S = 60.0;

std::string home;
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

// A document of `width` x `height` pixels with `layers` layers, each the
// picture at `picture` imported whole, stored before it returns.
bool MakeDocumentOfLayers(const std::string &path, int32_t width, int32_t height, const std::string &picture,
                          int layers) {
    MT_CreateFolders();
    const float white[3] = {0.0f, 0.0f, 1.0f};
    std::u16string wide = Wide(path), source = Wide(picture);
    if (!SV_Init(wide.c_str(), width, height, UNIT_PIXEL, 300, white, 64, SV_INIT_CREATE)) {
        return false;
    }
    for (int i = 0; i < layers; i++) {
        int32_t w = 0, h = 0;
        im_q14_t *q14 = SV_LoadImportImage(source.c_str(), &w, &h);
        if (q14 == nullptr) {
            SV_Shutdown();
            return false;
        }
        SV_ImportImageAsLayer(source.c_str(), w, h, q14, 0, 0);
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

const int32_t BIG_SIDE = 4000, BIG_LAYERS = 10;

// Each layer of the big document: a translucent gradient over the whole
// canvas, so that the first frame has real tiles to compose.
std::vector<im_rgba8_t> BigLayerPixels(void) {
    std::vector<im_rgba8_t> pixels((size_t)BIG_SIDE * BIG_SIDE);
    for (int32_t y = 0; y < BIG_SIDE; y++) {
        for (int32_t x = 0; x < BIG_SIDE; x++) {
            pixels[(size_t)y * BIG_SIDE + x] = {(uint8_t)(x * 255 / BIG_SIDE), (uint8_t)(y * 255 / BIG_SIDE), 128, 160};
        }
    }
    return pixels;
}

// A 4000 x 4000 document of ten such layers over its white background.
bool MakeBigDocument(const std::string &path) {
    std::vector<im_rgba8_t> pixels = BigLayerPixels();
    std::u16string picture = Wide(home + "/layer.png");
    if (!Im_WriteFile(picture.c_str(), BIG_SIDE, BIG_SIDE, 0, 72, pixels.data())) {
        return false;
    }
    return MakeDocumentOfLayers(path, BIG_SIDE, BIG_SIDE, home + "/layer.png", BIG_LAYERS);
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

// The sum of fields of /proc/PID/smaps_rollup, in MiB. Private_Clean and
// Private_Dirty are the pages only this process holds, which is what it
// costs the machine beyond the shared libraries; they include a library's
// code pages that no other process has mapped at that moment, so they move
// with what else runs. Anonymous pages (heap, textures, written data of
// libraries) are the process's own.
double RollupMiB(pid_t pid, std::initializer_list<const char *> fields) {
    std::string rollup = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    double kib = 0;
    for (const char *field : fields) {
        size_t at = rollup.find(field);
        if (at != std::string::npos) {
            kib += atof(rollup.c_str() + at + strlen(field));
        }
    }
    return kib / 1024.0;
}

// User and system time in seconds, of the process or of its thread `tid`.
double ProcessorSeconds(pid_t pid, pid_t tid = 0) {
    std::string stat = TestEnv_ReadFile("/proc/" + std::to_string(pid) +
                                        (tid ? "/task/" + std::to_string(tid) : std::string()) + "/stat");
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
        state.SkipWithError("missing: Xvfb");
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

// Starts a program, lets it settle, and finds its window on the screen;
// the reason when that failed (the program is then stopped).
const char *StartSettled(const std::vector<std::string> &args, const char *window_class, bool wait_for_pixels,
                         started_t *s, XWindowAttributes *a, int *wx, int *wy) {
    if (!server_up) {
        return "missing: Xvfb";
    }
    *s = Start(args, window_class, wait_for_pixels);
    if (s->seconds < 0.0) {
        Stop(s);
        return "the window never showed";
    }
    usleep(1500000);  // settled
    Window w = FindWindow(window_class);
    Window child;
    if (!w || !XGetWindowAttributes(display, w, a) ||
        !XTranslateCoordinates(display, w, DefaultRootWindow(display), 0, 0, wx, wy, &child)) {
        Stop(s);
        return "the window went away";
    }
    return nullptr;
}

// A row reports its figure only when it timed every event. An event not
// seen within two seconds would stand in it as two seconds, and its median
// and its ratio to its peer would say nothing. A peer's row that cannot see
// its program's events says it is missing a way to time that program, as a
// row says a peer is missing; our own row fails, for the fault is the
// program's or the instrument's. The short run, which only checks that
// every row runs whole, lets our own rows miss: one press missed on a loaded
// machine says nothing of the program.
void RequireEveryEvent(benchmark::State &state, int missed, int events, const char *event_name, const char *sign,
                       const char *peer) {
    if (missed == 0) {
        return;
    }
    std::string told = std::to_string(missed) + " of " + std::to_string(events) + " " + event_name + " showed " +
                       sign + " within two seconds";
    if (peer != nullptr) {
        state.SkipWithError(("missing: a way to time " + std::string(peer) + " here: " + told).c_str());
    } else if (!Bench_Short()) {
        state.SkipWithError(told.c_str());
    }
}

// From a press queued at the X server to the first presented frame that
// shows its dab under the pointer: one press per point of a grid round the
// window's centre, each on paper not painted before. `peer` names the
// program when it is the peer's row.
void MeasureDabLatency(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                       bool wait_for_pixels, const char *peer) {
    if (access("/usr/bin/xdotool", X_OK) != 0) {
        state.SkipWithError("missing: xdotool (tools/setup installs it)");
        return;
    }
    started_t s;
    XWindowAttributes a;
    int wx = 0, wy = 0;
    if (const char *failed = StartSettled(args, window_class, wait_for_pixels, &s, &a, &wx, &wy)) {
        state.SkipWithError(failed);
        return;
    }
    int point = 0, missed = 0;
    for (auto _ : state) {
        int x = wx + a.width / 2 - 150 + 30 * (point % 11), y = wy + a.height / 2 - 100 + 30 * (point / 11 % 7);
        point++;
        Xdotool({"mousemove", std::to_string(x), std::to_string(y)});
        usleep(50000);
        unsigned long before = RootPixel(x, y);
        // A press and two short moves, the start of a stroke in any program:
        // MyPaint draws a segment only once the motion after it has come.
        Xdotool({"mousedown", "1", "mousemove", std::to_string(x + 3), std::to_string(y), "mousemove",
                 std::to_string(x + 6), std::to_string(y)});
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
    RequireEveryEvent(state, missed, point, "presses", "no dab under the pointer", peer);
}

bool HasMyPaint(benchmark::State &state) {
    if (access("/usr/bin/mypaint", X_OK) != 0) {
        state.SkipWithError("missing: mypaint (apt-get install mypaint)");
        return false;
    }
    return true;
}

// MyPaint starts with a brush that scatters its dabs round the pointer and
// trails it on purpose (slow tracking): no pixel marks where its stroke
// ends or where a press put its dab, and its rows missed every one. It is given the plain round pen
// of its own set in place of every brush it ships, without the trailing
// (as our row turns the stabiliser off), in the data folder it reads its
// user brushes from, which take the place of the shipped ones by name.
bool GiveMyPaintAPlainPen(void) {
    const std::string shipped = "/usr/share/mypaint-data/2.0/brushes";
    std::string pen = TestEnv_ReadFile(shipped + "/classic/pen.myb");
    std::regex trailing("(\"slow_tracking\": \\{\\s*\"base_value\": )[-0-9.eE]+");
    if (pen.empty() || !std::regex_search(pen, trailing)) {
        return false;
    }
    pen = std::regex_replace(pen, trailing, "${1}0.0");
    const char *data = getenv("XDG_DATA_HOME");
    std::string own = std::string(data && data[0] ? data : (home + "/.local/share").c_str()) + "/mypaint/brushes";
    DIR *groups = opendir(shipped.c_str());
    int written = 0;
    for (dirent *g = groups ? readdir(groups) : nullptr; g; g = readdir(groups)) {
        std::string group = g->d_name;
        DIR *brushes = group[0] == '.' ? nullptr : opendir((shipped + "/" + group).c_str());
        for (dirent *b = brushes ? readdir(brushes) : nullptr; b; b = readdir(brushes)) {
            std::string name = b->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".myb") == 0) {
                std::vector<std::string> mkdir_p = {"/bin/mkdir", "-p", own + "/" + group};
                TestX11_Run(mkdir_p);
                TestEnv_WriteFile(own + "/" + group + "/" + name, pen);
                written++;
            }
        }
        if (brushes) {
            closedir(brushes);
        }
    }
    if (groups) {
        closedir(groups);
    }
    return written > 0;
}

void BM_Corvella_DabLatency(benchmark::State &state) {
    std::string document = home + "/dabs.cvl";
    MeasureDabLatency(state, {CORVELLA_PROGRAM, document}, "CorvellaWindow", true, nullptr);
    unlink(document.c_str());
}

void BM_Peer_MyPaint_DabLatency(benchmark::State &state) {
    if (!HasMyPaint(state)) {
        return;
    }
    if (!GiveMyPaintAPlainPen()) {
        state.SkipWithError("missing: MyPaint's brush set where Debian puts it");
        return;
    }
    MeasureDabLatency(state, {"/usr/bin/mypaint"}, "", false, "MyPaint");
}

void BM_Corvella_NewDocument(benchmark::State &state) {
    std::string document = home + "/new.cvl";
    Measure(state, {CORVELLA_PROGRAM, document}, "CorvellaWindow", true, document);
}

// Made by the first row that opens it: a filtered run that does not reach
// that row never spends the seconds its pixels take.
const std::string &BigDocument(void) {
    static bool tried;
    static std::string made;
    if (!tried) {
        tried = true;
        std::string path = home + "/big.cvl";
        if (MakeBigDocument(path)) {
            made = path;
        }
    }
    return made;
}

void BM_Corvella_4000x4000_10Layers(benchmark::State &state) {
    const std::string &big_document = BigDocument();
    if (big_document.empty()) {
        state.SkipWithError("the big document could not be made");
        return;
    }
    Measure(state, {CORVELLA_PROGRAM, big_document}, "CorvellaWindow", true, "");
}

void BM_Peer_MyPaint_NewDocument(benchmark::State &state) {
    if (!HasMyPaint(state)) {
        return;
    }
    Measure(state, {"/usr/bin/mypaint"}, "", false, "");
}

BENCHMARK(BM_Corvella_NewDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(5));
BENCHMARK(BM_Peer_MyPaint_NewDocument)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(5));
BENCHMARK(BM_Corvella_DabLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(40));
BENCHMARK(BM_Peer_MyPaint_DabLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(40));
BENCHMARK(BM_Corvella_4000x4000_10Layers)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(3));

// ---- where a painter waits: an export, a key, the end of a stroke ------------------
//
// Each row drives the program as a person does (XTest input on the same
// private X server) and times what the person waits for; beside it, in the
// same run, the peer doing the same, or the floor of the same work.

const int PAINTING_W = 2000, PAINTING_H = 1000;

// The median of a row's iterations in milliseconds: a loaded machine's few
// slow frames move the mean, not the median.
double MedianMs(std::vector<double> seconds) {
    if (seconds.empty()) {
        return 0.0;
    }
    std::sort(seconds.begin(), seconds.end());
    return 1000.0 * seconds[seconds.size() / 2];
}

// A painting-like picture: smooth colour with broad strokes across it and
// a band of grainy texture, so that the compressor of an export has the
// work a painting gives it.
std::vector<im_rgba8_t> PaintingPixels(void) {
    std::vector<im_rgba8_t> pixels((size_t)PAINTING_W * PAINTING_H);
    uint32_t seed = 12345;
    for (int y = 0; y < PAINTING_H; y++) {
        for (int x = 0; x < PAINTING_W; x++) {
            int r = x * 200 / PAINTING_W, g = y * 200 / PAINTING_H, b = 128;
            // Broad strokes: diagonal bands of a darker paint.
            if ((x + 2 * y) % 160 < 24) {
                r /= 2, g /= 3, b = 60;
            }
            if (y >= 800 && y < 900) {
                seed = seed * 1664525u + 1013904223u;
                int grain = (int)(seed >> 28);
                r += grain, g += grain, b += grain;
            }
            pixels[(size_t)y * PAINTING_W + x] = {(uint8_t)r, (uint8_t)g, (uint8_t)b, 255};
        }
    }
    return pixels;
}

// The 2000 x 1000 page of one painted layer, made once for every export row.
const std::string &PaintingDocument(void) {
    static std::string document;
    static bool tried;
    if (!tried) {
        tried = true;
        std::vector<im_rgba8_t> pixels = PaintingPixels();
        std::u16string picture = Wide(home + "/painting.png");
        if (Im_WriteFile(picture.c_str(), PAINTING_W, PAINTING_H, 0, 72, pixels.data()) &&
            MakeDocumentOfLayers(home + "/painting.cvl", PAINTING_W, PAINTING_H, home + "/painting.png", 1)) {
            document = home + "/painting.cvl";
        }
    }
    return document;
}

// The next file closed after writing in the watched folder whose name ends
// with `extension`; "" when none came within the deadline.
std::string WaitForWrittenFile(int watch, const std::string &extension) {
    double start = Now();
    alignas(inotify_event) char buffer[4096];
    while (Now() - start < DEADLINE_S) {
        pollfd fd = {watch, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) {
            continue;
        }
        ssize_t n = read(watch, buffer, sizeof(buffer));
        for (ssize_t at = 0; n > 0 && at < n;) {
            const inotify_event *e = (const inotify_event *)(buffer + at);
            std::string name = e->len ? e->name : "";
            if (name.size() > extension.size() && name.compare(name.size() - extension.size(), extension.size(), extension) == 0) {
                return name;
            }
            at += (ssize_t)sizeof(inotify_event) + e->len;
        }
    }
    return "";
}

// The shortcuts file of the export rows: F8 (key 60) bound to File >
// Export, so that the page opens the same way in every start.
const char EXPORT_SHORTCUTS[] = "{\"shortcuts\": [{\"modifiers\": 0, \"key\": 60, \"action\": \"file_export\", \"repeat\": 0}]}";

std::string ShortcutsPath(void) {
    char16_t path[MT_PATH_SIZE];
    char utf8[4 * MT_PATH_SIZE];
    if (!MT_GetPathEx(PATH_CONFIG, u"shortcuts.json", path) || Str_WideToUtf8(utf8, path, (int)sizeof(utf8)) < 0) {
        return "";
    }
    return utf8;
}

// File > Export on the open page (by its shortcut), then the page's wide
// Export button once the page stands still; the pointer rests on the
// button, not pressed.
bool OpenExportPage(const e2e_window_box_t &box, int *button_x, int *button_y) {
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    E2E_Key("F8");
    *button_x = box.x + box.width / 2 - 100;
    if (!E2E_WaitFor([&] { return (*button_y = E2E_FindWideButton(E2E_Still(), box, *button_x)) > 0; }, 20.0)) {
        return false;
    }
    E2E_Move(*button_x + 20, *button_y);
    E2E_Move(*button_x, *button_y);
    return true;
}

// libpng's own writer on the same pixels, with its default compression.
double LibpngWriteSeconds(const std::string &path, int32_t width, int32_t height, const im_rgba8_t *pixels) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGBA;
    double start = Now();
    int written = png_image_write_to_file(&image, path.c_str(), 0, pixels, 0, nullptr);
    double seconds = Now() - start;
    png_image_free(&image);
    unlink(path.c_str());
    return written ? seconds : -1.0;
}

im_q14_t *Premultiplied(const std::vector<im_rgba8_t> &pixels) {
    im_q14_t *q = (im_q14_t *)Mem_Alloc((int64_t)pixels.size() * (int64_t)sizeof(im_q14_t));
    for (size_t i = 0; i < pixels.size(); i++) {
        q[i] = Im_PremultiplyPixel(pixels[i]);
    }
    return q;
}

// A document's layers above its white background, bottom first, and their
// composite: the pixels an export of it writes.
struct layered_t {
    int32_t width = 0, height = 0;
    std::vector<const std::vector<im_rgba8_t> *> layers;
    std::vector<im_rgba8_t> merged;
};

// The project's own PSD writer, called directly on the document's layers
// (the white background and those above it) and its composite.
double PsdWriterSeconds(const std::string &path, const layered_t &document) {
    psd_export_t *psd = (psd_export_t *)calloc(1, sizeof(psd_export_t));
    psd->dpi = 300;
    psd->width = psd->target_width = document.width;
    psd->height = psd->target_height = document.height;
    psd->layer_count = 1 + (int32_t)document.layers.size();
    Str_Utf8ToWide(psd->path, path.c_str(), MT_MAX_PATH + 1);
    std::vector<im_rgba8_t> white(document.merged.size(), im_rgba8_t{255, 255, 255, 255});
    for (int32_t i = 0; i < psd->layer_count; i++) {
        psd_layer_t *layer = &psd->layers[i];
        layer->opacity = 1.0f;
        layer->flags = i == 0 ? LAYER_BACKGROUND | LAYER_VISIBLE : LAYER_VISIBLE;
        if (i == 0) {
            snprintf(layer->name, PSD_NAME_BYTES, "Background");
        } else {
            snprintf(layer->name, PSD_NAME_BYTES, "Layer %d", i);
        }
        layer->width = document.width;
        layer->height = document.height;
        layer->pixels = Premultiplied(i == 0 ? white : *document.layers[(size_t)i - 1]);
    }
    psd->merged = Premultiplied(document.merged);
    int32_t written = 0;
    double start = Now();
    Im_PsdExportJob(psd, &written);
    double seconds = Now() - start;
    free(psd);
    unlink(path.c_str());
    return written ? seconds : -1.0;
}

// Width and height from the header of a written PNG or PSD; 0 x 0 when the
// file is neither.
void WrittenSize(const std::string &path, uint32_t *width, uint32_t *height) {
    std::string bytes = TestEnv_ReadFile(path).substr(0, 32);
    auto big_endian = [&](size_t at) {
        const unsigned char *b = (const unsigned char *)bytes.data() + at;
        return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
    };
    *width = *height = 0;
    if (bytes.size() >= 24 && bytes.compare(1, 3, "PNG") == 0) {
        *width = big_endian(16), *height = big_endian(20);
    } else if (bytes.size() >= 22 && bytes.compare(0, 4, "8BPS") == 0) {
        *height = big_endian(14), *width = big_endian(18);
    }
}

// From the click on the export page's Export button to the file closed on
// disk, one start of the program per export; beside it, once the program
// has gone, the floor of writing the same pixels into the same format.
void MeasureExport(benchmark::State &state, int format, const std::string &extension, const std::string &document,
                   const layered_t &pixels) {
    if (!server_up || !E2E_ConnectServer()) {
        state.SkipWithError("missing: Xvfb with XTest");
        return;
    }
    if (document.empty() || pixels.merged.empty()) {
        state.SkipWithError("the document could not be made");
        return;
    }
    TestEnv_NoPersonNeeded();
    MT_SetVariableInt64("export_format", format);
    MT_SetVariableInt64("export_location", 0);
    MT_CreateFolders();
    std::string shortcuts = ShortcutsPath();
    TestEnv_WriteFile(shortcuts, EXPORT_SHORTCUTS);
    std::string folder = home + "/Documents/Corvella/Export";
    // What the export cost the program's processors, all its threads and
    // its main thread alone: on a busy machine these move less than the
    // time, which waits for processors too.
    std::vector<double> times, floors, program_cpu, main_cpu;
    for (auto _ : state) {
        std::string name;
        double seconds = 0.0;
        {
            e2e_program_t program;
            int bx = 0, by = 0;
            if (!E2E_StartOnDocument(program, document) || !OpenExportPage(program.Geometry(), &bx, &by)) {
                unlink(shortcuts.c_str());
                state.SkipWithError("the export page did not open");
                return;
            }
            int watch = inotify_init1(IN_CLOEXEC);
            // An export is written beside its name and moved onto it whole.
            inotify_add_watch(watch, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
            double cpu = ProcessorSeconds(program.pid), main_thread = ProcessorSeconds(program.pid, program.pid);
            double start = Now();
            E2E_ButtonDown();
            E2E_ButtonUp();
            name = WaitForWrittenFile(watch, "." + extension);
            seconds = Now() - start;
            program_cpu.push_back(ProcessorSeconds(program.pid) - cpu);
            main_cpu.push_back(ProcessorSeconds(program.pid, program.pid) - main_thread);
            close(watch);
        }
        uint32_t width = 0, height = 0;
        if (!name.empty()) {
            WrittenSize(folder + "/" + name, &width, &height);
            unlink((folder + "/" + name).c_str());
        }
        if (name.empty() || (int32_t)width != pixels.width || (int32_t)height != pixels.height) {
            unlink(shortcuts.c_str());
            state.SkipWithError(name.empty() ? "no file was written" : "the file is not of the document's size");
            return;
        }
        state.SetIterationTime(seconds);
        times.push_back(seconds);
        std::string floor_path = home + "/floor." + extension;
        floors.push_back(format == 4 ? PsdWriterSeconds(floor_path, pixels)
                                     : LibpngWriteSeconds(floor_path, pixels.width, pixels.height, pixels.merged.data()));
    }
    unlink(shortcuts.c_str());
    double floor_ms = MedianMs(floors);
    state.counters[format == 4 ? "psd_writer_floor_ms" : "libpng_floor_ms"] = floor_ms;
    state.counters["median_ms"] = MedianMs(times);
    state.counters["times_floor"] = floor_ms > 0.0 ? MedianMs(times) / floor_ms : 0.0;
    state.counters["program_cpu_ms"] = MedianMs(program_cpu);
    state.counters["main_thread_cpu_ms"] = MedianMs(main_cpu);
}

// The painting: one opaque layer, which is its composite too.
const layered_t &PaintingLayers(void) {
    static layered_t layered;
    if (layered.merged.empty()) {
        static std::vector<im_rgba8_t> painting = PaintingPixels();
        layered.width = PAINTING_W;
        layered.height = PAINTING_H;
        layered.layers = {&painting};
        layered.merged = painting;
    }
    return layered;
}

// The big document's ten translucent layers over white, composed the way
// the normal blend composes them.
const layered_t &BigLayers(void) {
    static layered_t layered;
    if (layered.merged.empty()) {
        static std::vector<im_rgba8_t> layer = BigLayerPixels();
        layered.width = layered.height = BIG_SIDE;
        layered.layers.assign(BIG_LAYERS, &layer);
        layered.merged.resize(layer.size());
        for (size_t i = 0; i < layer.size(); i++) {
            const im_rgba8_t p = layer[i];
            float a = p.a / 255.0f, c[3] = {255.0f, 255.0f, 255.0f}, l[3] = {(float)p.r, (float)p.g, (float)p.b};
            for (int n = 0; n < BIG_LAYERS; n++) {
                for (int k = 0; k < 3; k++) {
                    c[k] = l[k] * a + c[k] * (1.0f - a);
                }
            }
            layered.merged[i] = {(uint8_t)(c[0] + 0.5f), (uint8_t)(c[1] + 0.5f), (uint8_t)(c[2] + 0.5f), 255};
        }
    }
    return layered;
}

void BM_Corvella_Export_PNG_2000x1000(benchmark::State &state) {
    MeasureExport(state, 0, "png", PaintingDocument(), PaintingLayers());
}

void BM_Corvella_Export_PSD_2000x1000(benchmark::State &state) {
    MeasureExport(state, 4, "psd", PaintingDocument(), PaintingLayers());
}

// Every layer's tiles read from the file and sampled, eleven layers and the
// composite written: the export a painter with a big picture waits for.
void BM_Corvella_Export_PSD_4000x4000_10Layers(benchmark::State &state) {
    MeasureExport(state, 4, "psd", BigDocument(), BigLayers());
}

// A band of the screen as the X server holds it.
std::string ScreenBand(int x, int y, int width, int height) {
    XImage *image = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned)width, (unsigned)height, AllPlanes,
                              ZPixmap);
    if (image == nullptr) {
        return "";
    }
    std::string bytes(image->data, (size_t)image->bytes_per_line * (size_t)height);
    XDestroyImage(image);
    return bytes;
}

void PressKey(const char *name) {
    KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name));
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XFlush(display);
}

// Seconds from a key pressed after a pause to the first change in the
// band; -1 when nothing changed within two seconds.
double KeyToBandChange(const char *key, int x, int y, int width, int height) {
    std::string before = ScreenBand(x, y, width, height);
    double start = Now();
    PressKey(key);
    while (Now() - start < 2.0) {
        if (ScreenBand(x, y, width, height) != before) {
            return Now() - start;
        }
    }
    return -1.0;
}

// Keys pressed after a pause each (a settle first, where the program can
// say it is still), each timed to the first change of the band; a press
// that changes nothing within two seconds counts as missed, and the row then
// reports no figure (RequireEveryEvent). `peer` names the program when it
// is the peer's row.
void TimeKeyPresses(benchmark::State &state, useconds_t pause, const char *first, const char *second, int x, int y,
                    int width, int height, const std::function<void()> &settle, const char *peer) {
    int presses = 0, missed = 0;
    std::vector<double> times;
    for (auto _ : state) {
        if (settle) {
            settle();
        }
        usleep(pause);
        double seconds = KeyToBandChange(presses++ % 2 ? second : first, x, y, width, height);
        missed += seconds < 0.0;
        times.push_back(seconds < 0.0 ? 2.0 : seconds);
        state.SetIterationTime(times.back());
    }
    state.counters["median_ms"] = MedianMs(times);
    state.counters["missed"] = missed;
    state.counters["band_px"] = (double)width * height;
    RequireEveryEvent(state, missed, presses, "key presses", "no change on the screen", peer);
}

// A tool key (E for the eraser, B for the brush, in turn), pressed after
// the pause in which a painter looks at the picture, to the first change of
// the ribbon and tool bar on the screen.
void BM_Corvella_KeyToScreen(benchmark::State &state) {
    TestEnv_NoPersonNeeded();
    if (!server_up || !E2E_ConnectServer()) {
        state.SkipWithError("missing: Xvfb with XTest");
        return;
    }
    e2e_program_t program;
    if (!E2E_StartOnDocument(program, home + "/keys.cvl")) {
        state.SkipWithError("the window never showed");
        return;
    }
    e2e_window_box_t box = program.Geometry();
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
    TimeKeyPresses(state, 1200000, "e", "b", box.x, box.y, box.width, 160, [] { E2E_Still(); }, nullptr);
}

// MyPaint's tool key: E turns its eraser mode on and off, and the mode's
// button in the tool bar shows pressed or not, so every press changes the
// band both ways. (Its B opens a brush chooser under the pointer, which
// would then take the next key.) With no window manager the key goes to the
// window under the pointer, which rests on the canvas as a painter's does.
void BM_Peer_MyPaint_KeyToScreen(benchmark::State &state) {
    if (!HasMyPaint(state)) {
        return;
    }
    started_t s;
    XWindowAttributes a;
    int wx = 0, wy = 0;
    if (const char *failed = StartSettled({"/usr/bin/mypaint"}, "", false, &s, &a, &wx, &wy)) {
        state.SkipWithError(failed);
        return;
    }
    XTestFakeMotionEvent(display, -1, wx + a.width / 2, wy + a.height / 2, 0);
    XFlush(display);
    TimeKeyPresses(state, 1200000, "e", "e", wx, wy, a.width, std::min(160, a.height), nullptr, "MyPaint");
    Stop(&s);
}

// The floor of a key to the screen on this X server: a bare X client that
// fills its window with another colour on each key press.
void RunKeyFloorClient(void) {
    Display *own = XOpenDisplay(nullptr);
    if (own == nullptr) {
        _exit(1);
    }
    Window w = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 200, 200, 0, 0, 0x202020);
    XClassHint hint = {(char *)"keyfloor", (char *)"KeyFloor"};
    XSetClassHint(own, w, &hint);
    XSelectInput(own, w, KeyPressMask);
    XMapRaised(own, w);
    XFlush(own);
    unsigned long colours[2] = {0xD0D0D0, 0x202020};
    for (int n = 0;; n++) {
        XEvent e;
        XNextEvent(own, &e);
        if (e.type == KeyPress) {
            XSetWindowBackground(own, w, colours[n % 2]);
            XClearWindow(own, w);
            XFlush(own);
        }
    }
}

void BM_Floor_XClient_KeyToScreen(benchmark::State &state) {
    if (!server_up) {
        state.SkipWithError("missing: Xvfb");
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        RunKeyFloorClient();
    }
    started_t s;
    s.pid = pid;
    Window w = 0;
    for (double start = Now(); !(w = FindWindow("keyfloor")) && Now() - start < DEADLINE_S;) {
        usleep(2000);
    }
    if (!w) {
        Stop(&s);
        state.SkipWithError("the floor client's window never showed");
        return;
    }
    XSetInputFocus(display, w, RevertToParent, CurrentTime);
    XSync(display, False);
    TimeKeyPresses(state, 200000, "e", "e", 0, 0, 200, 200, nullptr, nullptr);
    Stop(&s);
}

void SendMotion(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XFlush(display);
}

void SendButton(bool down) {
    XTestFakeButtonEvent(display, 1, down ? True : False, 0);
    XFlush(display);
}

// The rightmost screen x of a one-pixel row from (x, y), `width` long, that
// differs from `before` (the same row read earlier), or -1.
int DrawnEnd(const std::string &before, int x, int y, int width) {
    std::string now = ScreenBand(x, y, width, 1);
    if (now.size() != before.size() || now.empty()) {
        return -1;
    }
    size_t pixel = now.size() / (size_t)width;
    for (int i = width - 1; i >= 0; i--) {
        if (memcmp(now.data() + (size_t)i * pixel, before.data() + (size_t)i * pixel, pixel) != 0) {
            return x + i;
        }
    }
    return -1;
}

// A stroke drawn left to right in steps of 12 pixels at a hand's 125
// events a second, the button kept down where the pointer stops: from the
// stop to the pixel under the pointer painted. `peer` names the program
// when it is the peer's row.
void MeasureStrokeEnd(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                      bool wait_for_pixels, int probe_dx, int probe_dy, const char *peer) {
    started_t s;
    XWindowAttributes a;
    int wx = 0, wy = 0;
    if (const char *failed = StartSettled(args, window_class, wait_for_pixels, &s, &a, &wx, &wy)) {
        state.SkipWithError(failed);
        return;
    }
    int stroke = 0, missed = 0;
    std::vector<double> times, drawn_times;
    std::vector<int> short_px;
    for (auto _ : state) {
        // Every stroke on paper not painted before.
        int x0 = wx + a.width / 2 - 200, y = wy + 170 + 22 * (stroke++ % 24), x1 = x0 + 12 * 16;
        SendMotion(x0, y);
        usleep(50000);
        // A pixel the stroke's last dabs cover (the caller knows where its
        // program's brush and cursor leave one).
        int px = x1 + probe_dx, py = y + probe_dy;
        unsigned long before = RootPixel(px, py);
        std::string strip = ScreenBand(x0, y + probe_dy, x1 + 8 - x0, 1);
        SendButton(true);
        for (int x = x0 + 12; x <= x1; x += 12) {
            usleep(8000);
            SendMotion(x, y);
        }
        double start = Now(), probe_seconds = -1.0, grown = 0.0;
        int drawn_end = -1;
        // Until the probe is painted and the drawn end has kept still a
        // while, or two seconds: a program may hold its stroke's last
        // stretch back while the pen rests and draw it only when it lifts.
        while (Now() - start < 2.0 && (probe_seconds < 0.0 || Now() - start - grown < 0.3)) {
            if (probe_seconds < 0.0 && RootPixel(px, py) != before) {
                probe_seconds = Now() - start;
            }
            int end = DrawnEnd(strip, x0, y + probe_dy, x1 + 8 - x0);
            if (end > drawn_end) {
                drawn_end = end;
                grown = Now() - start;
            }
        }
        double seconds = probe_seconds < 0.0 ? 2.0 : probe_seconds;
        missed += probe_seconds < 0.0;
        times.push_back(seconds);
        drawn_times.push_back(grown);
        short_px.push_back(drawn_end < 0 ? x1 - x0 : std::max(0, x1 - drawn_end));
        state.SetIterationTime(seconds);
        SendButton(false);
        usleep(400000);
    }
    state.counters["median_ms"] = MedianMs(times);
    state.counters["missed"] = missed;
    // Where the stroke's drawn end stopped while the pen rested, and when.
    state.counters["end_settled_ms"] = MedianMs(drawn_times);
    std::sort(short_px.begin(), short_px.end());
    state.counters["end_short_px"] = short_px.empty() ? 0 : short_px[short_px.size() / 2];
    Stop(&s);
    RequireEveryEvent(state, missed, stroke, "strokes", "no paint at their end while the pointer rested", peer);
}

// The plain brush: no stabiliser, which would hold the stroke's end behind
// the pen on purpose.
void BM_Corvella_StrokeEnd(benchmark::State &state) {
    std::string document = home + "/strokes.cvl";
    MT_SetVariableInt64("normal_filter", 0);
    // Beside the point under the pointer, which the cursor's cross covers,
    // and within the brush's radius.
    MeasureStrokeEnd(state, {CORVELLA_PROGRAM, document}, "CorvellaWindow", true, -2, 2, nullptr);
    MT_SetVariableInt64("normal_filter", 1);
    unlink(document.c_str());
}

void BM_Peer_MyPaint_StrokeEnd(benchmark::State &state) {
    if (!HasMyPaint(state)) {
        return;
    }
    if (!GiveMyPaintAPlainPen()) {
        state.SkipWithError("missing: MyPaint's brush set where Debian puts it");
        return;
    }
    // Just behind the pointer, on the pen's line: MyPaint's cursor is the
    // server's, which a screen read leaves out.
    MeasureStrokeEnd(state, {"/usr/bin/mypaint"}, "", false, -1, 0, "MyPaint");
}

// Seconds from a press to the first change of a pixel the big brush's dab
// covers, clear of the cursor's cross at the pointer.
//
// A press waits for the next frame, up to one frame period. The first press
// of a start comes after the program rested, and the move before it ended
// the rest and so began the frames' beat: a press a fixed time after that
// move always met the same point of the beat (about 2 ms into a frame, so
// it waited some 14 ms), while later presses meet the beat anywhere. Each
// press therefore comes a different part of a frame period later, so that
// the first press and the later ones wait for their frame alike.
double PressToPaint(int x, int y) {
    static int presses;
    SendMotion(x, y);
    usleep(50000 + 1000 * ((presses++ * 11) % 16));
    unsigned long before = RootPixel(x + 30, y + 30);
    double start = Now();
    SendButton(true);
    while (RootPixel(x + 30, y + 30) == before && Now() - start < 2.0) {
    }
    double seconds = Now() - start;
    SendButton(false);
    return seconds;
}

// A big brush: the first press after the start beside later presses of the
// same run, one start of the program per iteration. The brush is made big
// with the size key before the first press of the first start; the program
// keeps the size for the starts after it (pressing the key again in each
// made the brush grow until its first dab covered the later presses'
// pixels, which then never changed).
void BM_Corvella_FirstStroke_BigBrush(benchmark::State &state) {
    if (!server_up || !E2E_ConnectServer()) {
        state.SkipWithError("missing: Xvfb with XTest");
        return;
    }
    std::string document = home + "/first.cvl";
    double later_sum = 0.0;
    int later_count = 0, later_missed = 0, first_missed = 0, starts = 0;
    bool sized = false;
    for (auto _ : state) {
        unlink(document.c_str());
        e2e_program_t program;
        if (!E2E_StartOnDocument(program, document)) {
            state.SkipWithError("the window never showed");
            return;
        }
        starts++;
        e2e_window_box_t box = program.Geometry();
        E2E_Move(box.x + box.width / 2, box.y + box.height / 2);
        for (int i = 0; i < 25 && !sized; i++) {
            E2E_Key("bracketright");
        }
        sized = true;
        E2E_Still();
        usleep(1200000);
        int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
        double first = PressToPaint(cx - 250, cy);
        first_missed += first >= 2.0;
        state.SetIterationTime(first);
        for (int i = 0; i < 3; i++) {
            E2E_Still();
            usleep(300000);
            double seconds = PressToPaint(cx + 250 * i - 100, cy + 200);
            later_missed += seconds >= 2.0;
            later_sum += seconds;
            later_count++;
        }
        E2E_WaitFor([&] { return E2E_Saved(program); });
    }
    state.counters["later_strokes_ms"] = later_count ? 1000.0 * later_sum / later_count : 0.0;
    state.counters["later_missed"] = later_missed;
    unlink(document.c_str());
    RequireEveryEvent(state, first_missed + later_missed, starts + later_count, "presses",
                      "no dab of the big brush", nullptr);
}

BENCHMARK(BM_Corvella_Export_PNG_2000x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Corvella_Export_PSD_2000x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Corvella_Export_PSD_4000x4000_10Layers)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Floor_XClient_KeyToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(20));
BENCHMARK(BM_Corvella_KeyToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(20));
BENCHMARK(BM_Peer_MyPaint_KeyToScreen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(20));
BENCHMARK(BM_Corvella_StrokeEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(24));
BENCHMARK(BM_Peer_MyPaint_StrokeEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(24));
BENCHMARK(BM_Corvella_FirstStroke_BigBrush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(3));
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

// Starts the program on a first start ever once per iteration and hands it
// to `measure` once its window shows and `settle_s` have passed; the
// iteration's time is exec to the first frame.
void MeasureStarted(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                    bool wait_for_pixels, double settle_s, const std::function<void(pid_t)> &measure) {
    if (!server_up) {
        state.SkipWithError("missing: Xvfb");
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

// Resident, private and private anonymous memory ten seconds after the
// window showed.
void MeasureMemory(benchmark::State &state, const std::vector<std::string> &args, const char *window_class,
                   bool wait_for_pixels) {
    double rss = 0, private_mib = 0, anonymous_mib = 0, threads = 0;
    MeasureStarted(state, args, window_class, wait_for_pixels, 10.0, [&](pid_t pid) {
        rss = ResidentMiB(pid);
        private_mib = RollupMiB(pid, {"\nPrivate_Clean:", "\nPrivate_Dirty:"});
        anonymous_mib = RollupMiB(pid, {"\nAnonymous:"});
        threads = ThreadCount(pid);
    });
    state.counters["rss_MiB"] = rss;
    state.counters["private_MiB"] = private_mib;
    state.counters["private_anon_MiB"] = anonymous_mib;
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

BENCHMARK(BM_Corvella_Start_FirstEver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Peer_MyPaint_Start_FirstEver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Corvella_Memory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1));
BENCHMARK(BM_Peer_MyPaint_Memory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1));
BENCHMARK(BM_Corvella_Idle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1));
BENCHMARK(BM_Peer_MyPaint_Idle)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(Bench_Rounds(1));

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

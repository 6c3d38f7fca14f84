// How a run ends. A run asked to close (SIGTERM when the session ends,
// SIGINT from a terminal) ends while a message box or a file dialog holds
// its main thread, and keeps the work: an untitled document stays in the
// recovery folder, with its stroke; the dialog goes with it. SIGPIPE never
// ends it, and the programs it starts get the ordinary signal state. Keys a
// person types while a file dialog is open are the dialog's, never the
// canvas's shortcuts.
//
// While the main thread is held the program answers no frame request: those
// waits look at what it leaves outside (its log lines, files, its process),
// polled until a generous deadline.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <poll.h>
#include <sys/inotify.h>

#include <sstream>
#include <string.h>
#include <vector>
#include <zlib.h>

#include "tests/common/test_clip_owner.h"
#include "tests/common/test_env.h"
#include "tests/common/test_png.h"
#include "tests/common/test_x11.h"
#include "tests/e2e/e2e_dialog.h"
#include "tests/e2e/e2e_lib.h"
#include "utilities/mt_variable.h"

namespace {

// Input straight to the X server, not followed by a frame request.
void Xdotool(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"/usr/bin/xdotool"};
    all.insert(all.end(), args.begin(), args.end());
    TestX11_Run(all);
}

// One key pressed and released through XTest; once this returns the server
// has sent both to the window that has the focus.
void TypeKey(const char *name) {
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    KeyCode code = XKeysymToKeycode(d, XStringToKeysym(name));
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

std::string RecoveryFolder(void) { return std::string(getenv("XDG_DATA_HOME")) + "/Corvella/Recovery"; }

std::vector<std::string> FilesIn(const std::string &folder, const std::string &ending) {
    std::vector<std::string> found;
    DIR *dir = opendir(folder.c_str());
    for (dirent *e = dir ? readdir(dir) : nullptr; e; e = readdir(dir)) {
        std::string name = e->d_name;
        if (E2E_EndsWith(name, ending)) {
            found.push_back(folder + "/" + name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return found;
}

// A process that ended (gone, or left for its new parent to collect).
bool Ended(pid_t pid) {
    std::string stat = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close, 4, ") Z ") == 0);
}

// The signals the dialog's process has blocked or ignored while it waits
// for its answer.
uint64_t SignalMask(const e2e_held_dialog_t &dialog, const char *line) {
    std::istringstream in(TestEnv_ReadFile("/proc/" + std::to_string(dialog.Pid()) + "/status"));
    for (std::string l; std::getline(in, l);) {
        if (l.rfind(line, 0) == 0) {
            return strtoull(l.c_str() + strlen(line), nullptr, 16);
        }
    }
    return ~0ull;
}

uint64_t Bit(int signal_number) { return 1ull << (signal_number - 1); }

class Ending : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        for (const std::string &f : FilesIn(RecoveryFolder(), "")) {
            unlink(f.c_str());
        }
    }
};

// A message box nobody answers holds the start; the end of the session
// closes it and the program ends as after the box.
TEST_F(Ending, TheEndIsServedWhileAMessageBoxShows) {
    setenv("CORVELLA_MESSAGE_HOLD", "1", 1);
    e2e_program_t program;
    ASSERT_TRUE(program.Start("--no-such-option"));
    EXPECT_TRUE(E2E_WaitHeld([] { return E2E_Messages().find("Unknown argument") != std::string::npos; }))
        << E2E_Messages();
    unsetenv("CORVELLA_MESSAGE_HOLD");
    ASSERT_TRUE(program.Running()) << "the box did not hold the program";
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 1);
    TestEnv_WriteFile(E2E_Home() + "/messages.log", "");
}

// The processes a process started, from every thread of it.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const std::string &task : FilesIn(tasks, "")) {
        std::istringstream in(TestEnv_ReadFile(task + "/children"));
        for (pid_t child; in >> child;) {
            children.push_back(child);
        }
    }
    return children;
}

// A real message box, shown by the system's own code on the screen, that
// nobody answers holds the start; the end of the session ends the box and
// the program. Once the program is gone, so is the box's process, and its
// window leaves the screen.
TEST_F(Ending, TheEndClosesARealMessageBox) {
    std::string log = getenv("CORVELLA_MESSAGE_LOG");
    unsetenv("CORVELLA_MESSAGE_LOG");
    e2e_program_t program;
    bool started = program.Start("--no-such-option");
    setenv("CORVELLA_MESSAGE_LOG", log.c_str(), 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(E2E_WaitHeld([] { return !E2E_WindowsNamed("Corvella Error").empty(); }))
        << "no box on the screen: " << E2E_Output({"xwininfo", "-root", "-tree"}) << E2E_Messages();
    std::vector<pid_t> box = ChildrenOf(program.pid);
    ASSERT_FALSE(box.empty()) << "the box shows in no process of its own";
    ASSERT_TRUE(program.Running()) << "the box did not hold the program";
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 1);
    for (pid_t p : box) {
        EXPECT_TRUE(Ended(p)) << "the box's process " << p << " outlived the program";
        if (!Ended(p)) {
            kill(p, SIGKILL);  // no box is left waiting for a person
        }
    }
    EXPECT_TRUE(E2E_WaitHeld([] { return E2E_WindowsNamed("Corvella Error").empty(); })) << "the box stayed on the screen";
}

// A file dialog stays open on an untitled document with a stroke; the
// signal ends the program at once, the dialog with it, and the stroke is in
// the file the recovery folder keeps.
TEST_F(Ending, TheEndIsServedWhileAFileDialogIsOpenAndKeepsTheWork) {
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        e2e_held_dialog_t dialog(home);
        int y = 0, x0 = 0, x1 = 0;
        {
            e2e_program_t program;
            ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
            e2e_window_box_t box = program.Geometry();
            y = box.y + box.height / 2, x0 = box.x + box.width / 2 - 150, x1 = box.x + box.width / 2 + 150;
            E2E_Stroke(x0, x1, y);
            ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 20, x1 - 20, y) > 200; }));
            Xdotool({"key", "ctrl+o"});
            ASSERT_TRUE(dialog.WaitOpen()) << "no dialog";
            // The dialog has the signals as a shell gives them.
            EXPECT_EQ(SignalMask(dialog, "SigBlk:") & (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGPIPE)), 0u);
            EXPECT_EQ(SignalMask(dialog, "SigIgn:") & (Bit(SIGTERM) | Bit(SIGINT) | Bit(SIGPIPE)), 0u);
            kill(program.pid, signal_number);
            EXPECT_EQ(program.WaitForExit(), 0);
            EXPECT_TRUE(E2E_WaitHeld([&] { return Ended(dialog.Pid()); })) << "the dialog outlived the program";
        }
        std::vector<std::string> kept = FilesIn(RecoveryFolder(), ".cvl");
        ASSERT_EQ(kept.size(), 1u);
        e2e_program_t again;
        // An untitled document reopened shows itself unsaved: the window
        // and the stroke are what to wait for.
        ASSERT_TRUE(again.Start(kept[0]));
        ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
        EXPECT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 20, x1 - 20, y) > 200; }))
            << "the stroke was not kept";
        kill(again.pid, SIGTERM);
        EXPECT_EQ(again.WaitForExit(), 0);
        for (const std::string &f : FilesIn(RecoveryFolder(), "")) {
            unlink(f.c_str());
        }
    }
    EXPECT_EQ(E2E_Messages(), "");
}

// A palette of many thousand swatches takes the main thread for long; the
// end of the session asked for while it loads ends the program at once and
// keeps the untitled document's stroke.
TEST_F(Ending, TheEndIsServedWhileALongPaletteLoads) {
    std::string config = std::string(getenv("XDG_CONFIG_HOME")) + "/Corvella";
    std::string colors = std::string(getenv("HOME")) + "/Documents/Corvella/Color";
    ASSERT_EQ(system(("mkdir -p '" + config + "' '" + colors + "'").c_str()), 0);
    TestEnv_WriteFile(config + "/v1.settings", "color_page=/color/swatches/\n");
    std::string palette = "{\"object\": \"swatches\", \"data\": [";
    for (int i = 0; i < 150000; i++) {
        palette += i ? ",{\"hex\":\"#A0B0C0\"}" : "{\"hex\":\"#A0B0C0\"}";
    }
    TestEnv_WriteFile(colors + "/swatches.json", palette + "]}");

    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    e2e_window_box_t box = program.Geometry();
    const int y = box.y + box.height / 2, x0 = box.x + 300, x1 = box.x + 600;
    E2E_Stroke(x0, x1, y);
    ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 20, x1 - 20, y) > 200; }));
    // The palette has been read once the program closes the file: its
    // swatches are being made from then on.
    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (colors + "/swatches.json").c_str(), IN_CLOSE_NOWRITE), 0);
    E2E_Move(box.x + box.width / 2, box.y + box.height / 2 + 100);
    Xdotool({"key", "F6"});
    pollfd read_done = {watch, POLLIN, 0};
    EXPECT_EQ(poll(&read_done, 1, (int)(E2E_DEADLINE_S * 1000)), 1) << "the palette was never read";
    close(watch);
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
    std::vector<std::string> kept = FilesIn(RecoveryFolder(), ".cvl");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(FilesIn(RecoveryFolder(), ".cvl.ended").size(), 1u) << "no note that the run was asked to close";
    // The palette read in part is not written back over the whole one.
    EXPECT_EQ(TestEnv_ReadFile(colors + "/swatches.json").size(), palette.size() + 2);
    unlink((config + "/v1.settings").c_str());
    unlink((colors + "/swatches.json").c_str());
}

TEST_F(Ending, SigpipeNeverEndsTheProgram) {
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartReady(program, "--force-new"));
    kill(program.pid, SIGPIPE);
    EXPECT_TRUE(E2E_Sync()) << "the program did not answer after SIGPIPE";
    EXPECT_TRUE(program.Running());
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
}

// The eraser's key typed while the dialog is open never changes the tool;
// once the dialog is gone the same key works again.
TEST_F(Ending, KeysTypedForAFileDialogNeverReachTheCanvas) {
    e2e_held_dialog_t dialog(home);
    e2e_program_t program;
    ASSERT_TRUE(E2E_StartOnDocument(program, home + "/keys.cvl"));
    e2e_window_box_t box = program.Geometry();
    // The ribbon's paint label (colour and gauges), which the eraser's
    // label replaces; the tool buttons left of it may still get their
    // pictures.
    const int band_left = box.x + 300, band_top = box.y, band_bottom = box.y + 140,
              band_right = box.x + box.width / 2;
    e2e_screen_t before = E2E_Still();
    Xdotool({"key", "ctrl+o"});
    ASSERT_TRUE(dialog.WaitOpen()) << "no dialog";
    TypeKey("e");
    dialog.Cancel();
    e2e_screen_t after = E2E_Still();
    EXPECT_EQ(E2E_Differing(after, before, band_left, band_top, band_right, band_bottom), 0)
        << "a key typed for the dialog changed the tool";
    EXPECT_TRUE(program.HasFocus());
    E2E_Key("e");
    EXPECT_TRUE(E2E_WaitFor(
        [&] { return E2E_Differing(E2E_Screenshot(), before, band_left, band_top, band_right, band_bottom) > 0; }))
        << "the window did not take the keyboard back";
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.WaitForExit(), 0);
}

// A PNG of a large picture in one colour, made row by row: its pixels
// would take 1.6 GB, its file takes about 1.5 MB, as a picture another
// program puts on the clipboard.
std::string PlainPng(uint32_t width, uint32_t height, const uint8_t rgba[4]) {
    std::string row(1 + (size_t)width * 4, '\0');
    for (uint32_t x = 0; x < width; x++) {
        memcpy(&row[1 + (size_t)x * 4], rgba, 4);
    }
    z_stream z = {};
    deflateInit(&z, 9);
    std::string packed;
    std::vector<unsigned char> out(1 << 16);
    for (uint32_t y = 0; y <= height; y++) {
        z.next_in = y < height ? (Bytef *)row.data() : nullptr;
        z.avail_in = y < height ? (uInt)row.size() : 0;
        int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, flush);
            packed.append((const char *)out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1a\n", 8) + TestPng_Chunk("IHDR", TestPng_Header(width, height)) +
           TestPng_Chunk("IDAT", packed) + TestPng_Chunk("IEND", "");
}

// The same light picture with noise in the low bits of every pixel, so its
// file stays large: another program hands it over in many pieces, which
// take a while to read.
std::string NoisyPng(uint32_t width, uint32_t height, const uint8_t rgba[4]) {
    std::string raw;
    raw.reserve((1 + (size_t)width * 4) * height);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; y++) {
        raw += '\0';
        for (uint32_t x = 0; x < width; x++) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t noise = seed >> 16;
            raw += (char)(rgba[0] - (noise & 7));
            raw += (char)(rgba[1] - ((noise >> 3) & 7));
            raw += (char)(rgba[2] + ((noise >> 6) & 15));
            raw += (char)rgba[3];
        }
    }
    return TestPng_Rgba(width, height, raw);
}

// Ctrl and a key pressed through XTest, with no frame asked for: the
// program may take them only after what comes next.
void TypeControlKey(const char *name) {
    Display *d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    KeyCode control = XKeysymToKeycode(d, XK_Control_L), code = XKeysymToKeycode(d, XStringToKeysym(name));
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
}

// The paste's light yellow (luma above the paper's threshold, so a stroke
// over it still counts as painted).
bool Yellow(e2e_rgb_t c) { return c.r > 225 && c.g > 215 && c.b < 170; }

// The end of a session comes while a large paste is still being saved: a
// 20000 x 20000 picture from the clipboard, then a stroke, then SIGTERM.
// The end keeps at the save for as long as it moves, however long that is,
// and ends with success: the next start shows the paste and the stroke.
TEST_F(Ending, TheEndKeepsAtALargePasteForAsLongAsItsSaveMoves) {
    if (access("/usr/bin/xclip", X_OK) != 0) {
        GTEST_SKIP() << "no xclip";
    }
    const uint8_t light[4] = {250, 240, 120, 255};
    ASSERT_TRUE(TestX11_XclipIn(home, "image/png", PlainPng(20000, 20000, light)));
    const std::string document = home + "/large-paste.cvl";
    unlink(document.c_str());
    e2e_window_box_t box;
    int x0 = 0, x1 = 0, y = 0;
    {
        e2e_program_t program;
        ASSERT_TRUE(E2E_StartOnDocument(program, document)) << E2E_Messages();
        box = program.Geometry();
        x0 = box.x + box.width / 3, x1 = box.x + box.width * 2 / 3, y = box.y + box.height / 2;
        E2E_Move(box.x + box.width / 2, y);
        E2E_Key("ctrl+v");
        auto pasted = [&] {
            return E2E_Count(E2E_Screenshot(), x0, y - 60, x1, y - 20, Yellow) > (x1 - x0) * 20;
        };
        ASSERT_TRUE(E2E_WaitFor(pasted)) << "the paste never showed";
        // The paste leaves the move tool chosen: the brush paints the stroke.
        E2E_Key("Escape");
        E2E_Key("b");
        E2E_Stroke(x0, x1, y);
        ASSERT_TRUE(E2E_WaitFor([&] { return E2E_PaintedOnRow(E2E_Screenshot(), x0 + 10, x1 - 10, y) > 0; }));
        ASSERT_EQ(kill(program.pid, SIGTERM), 0);
        EXPECT_EQ(program.WaitForExit(), 0) << E2E_Messages();
    }
    EXPECT_EQ(E2E_Messages(), "");
    e2e_program_t again;
    ASSERT_TRUE(again.Start(document));
    ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
    e2e_screen_t screen = E2E_Still();
    EXPECT_GT(E2E_Count(screen, x0, y - 60, x1, y - 20, Yellow), (x1 - x0) * 20) << "the paste was lost";
    EXPECT_GT(E2E_PaintedOnRow(screen, x0 + 10, x1 - 10, y), (x1 - x0) / 2) << "the stroke was lost";
    ASSERT_EQ(kill(again.pid, SIGTERM), 0);
    EXPECT_EQ(again.WaitForExit(), 0);
}

// xclip serving one picture on the clipboard in the foreground, its words
// (one line for each request it waits for) in a file; ended with the test.
struct verbose_xclip_t {
    pid_t pid = 0;
    std::string said;
    bool Start(const std::string &folder, const char *target, const std::string &bytes) {
        const std::string in = folder + "/xclip.in";
        said = folder + "/xclip.said";
        TestEnv_WriteFile(in, bytes);
        unlink(said.c_str());
        const std::string command =
            "exec /usr/bin/xclip -verbose -i -selection clipboard -t " + std::string(target) + " '" + in + "' > '" +
            said + "' 2>&1";
        char *argv[] = {(char *)"/bin/sh", (char *)"-c", (char *)command.c_str(), nullptr};
        return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 &&
               E2E_WaitFor([&] { return Requests() > 0; });
    }
    // The requests it has begun to wait for: one more after each it served.
    int Requests() const {
        const std::string text = TestEnv_ReadFile(said);
        int n = 0;
        for (size_t at = text.find("request number"); at != std::string::npos; at = text.find("request number", at + 1)) {
            n++;
        }
        return n;
    }
    ~verbose_xclip_t() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// The end of a session comes while a large paste is being read from another
// program (the program has asked for the clipboard's picture). Where the
// pieces come, the read goes on for as long as they do, and the end saves
// the picture into the file: the end is a success and says nothing. Where
// the other program stops answering, the end cuts the paste short, names
// it, does not pass for a success, and the next start is told. Never
// dropped without a word.
TEST_F(Ending, APasteBeingReadWhenTheSessionEndsIsInTheFileOrNamed) {
    if (access("/usr/bin/xclip", X_OK) != 0) {
        GTEST_SKIP() << "no xclip";
    }
    const uint8_t light[4] = {250, 240, 120, 255};
    for (bool pieces_come : {true, false}) {
        SCOPED_TRACE(pieces_come ? "the pieces come" : "the other program stops answering");
        verbose_xclip_t xclip;
        slow_png_owner_t stalled;  // let go no piece: it stops answering
        if (pieces_come) {
            ASSERT_TRUE(xclip.Start(home, "image/png", NoisyPng(4000, 3000, light)));
        } else {
            ASSERT_TRUE(stalled.Start(NoisyPng(400, 300, light)));
        }
        const std::string document = home + "/pasted-at-the-end.cvl";
        unlink(document.c_str());
        MT_DeleteVariable("unsaved_work");
        int x0 = 0, x1 = 0, y = 0, status = -1;
        {
            e2e_program_t program;
            ASSERT_TRUE(E2E_StartOnDocument(program, document)) << E2E_Messages();
            e2e_window_box_t box = program.Geometry();
            x0 = box.x + box.width / 3, x1 = box.x + box.width * 2 / 3, y = box.y + box.height / 2;
            E2E_Move(box.x + box.width / 2, y);
            E2E_Still();
            unlink((home + "/messages.log").c_str());
            const int before = pieces_come ? xclip.Requests() : 0;
            TypeControlKey("v");
            // The paste's question of the clipboard's types is answered: it
            // is on to the picture.
            if (pieces_come) {
                ASSERT_TRUE(E2E_WaitHeld([&] { return xclip.Requests() > before; }))
                    << "the paste never asked for the clipboard: " << TestEnv_ReadFile(xclip.said);
            } else {
                ASSERT_TRUE(E2E_WaitHeld([&] { return stalled.asked_for_picture.load() > 0; }))
                    << "the paste never asked for the picture";
            }
            ASSERT_EQ(kill(program.pid, SIGTERM), 0);
            status = program.WaitForExit();
        }
        const std::string said = E2E_Messages(), noted = MT_GetVariableString("unsaved_work", "");
        e2e_program_t again;
        ASSERT_TRUE(again.Start(document));
        ASSERT_TRUE(again.WaitForWindow()) << E2E_Messages();
        const bool kept = E2E_Count(E2E_Still(), x0, y - 60, x1, y - 20, Yellow) > (x1 - x0) * 20;
        ASSERT_EQ(kill(again.pid, SIGTERM), 0);
        EXPECT_EQ(again.WaitForExit(), 0);
        if (pieces_come) {
            EXPECT_TRUE(kept) << "the paste whose pieces came is not in the file";
            EXPECT_EQ(status, 0) << said;
            EXPECT_EQ(said, "");
            EXPECT_EQ(noted, "");
        } else {
            EXPECT_FALSE(kept);
            EXPECT_EQ(status, 1) << "the paste was cut short, and the end passed for a success";
            EXPECT_NE(said.find("a picture being pasted was still read"), std::string::npos)
                << "the paste was cut short without a word: " << said;
            EXPECT_EQ(noted, "p:" + document) << "the next start is not told of the paste";
        }
        MT_DeleteVariable("unsaved_work");
        TestEnv_WriteFile(E2E_Home() + "/messages.log", "");
    }
}

}  // namespace

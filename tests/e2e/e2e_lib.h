// The program driven end to end: started under a private X server (no
// window manager), given real X input through XTest, looked at through
// screenshots of the root window.
//
// What must never happen: a test that waits on time. Every input is sent
// once and followed by a frame request (see sys/sys_window.h): the program
// reads the request in order behind the input, and answers it once the
// frame that took the input is on the screen. So after E2E_Click, E2E_Key
// or E2E_Type returns, the program has taken that input and drawn one frame
// with it; what takes longer (a panel that slides, a stroke the brush
// threads paint, a file written) is waited for with E2E_WaitFor, which
// looks at its condition once every frame, or E2E_Still, which waits until
// frames stop changing the window. Every wait has a generous deadline: a
// loaded machine makes a test slower, never wrong. Input the program lost
// is never sent again: the test fails.
//
// Tests are TEST_F(EndToEnd, ...): the fixture starts the X server once for
// the binary; each test starts the program itself with an e2e_program_t.
#pragma once

#include <gtest/gtest.h>
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// The private screen; the program's window lies inside it. A test program
// built against the small-screen copy of this library (cv_e2e_720) gets a
// 1280 x 720 screen.
#ifndef CORVELLA_E2E_SCREEN_HEIGHT
#define CORVELLA_E2E_SCREEN_HEIGHT 800
#endif
const int E2E_SCREEN_W = 1280, E2E_SCREEN_H = CORVELLA_E2E_SCREEN_HEIGHT;
// How long any one wait may take before the test fails.
const double E2E_DEADLINE_S = 120.0;

// ---- the X server and the fixture ---------------------------------------------

// Starts the private X server and connects to it; false when there is none
// (the fixture then skips its tests).
bool E2E_StartServer(void);
// The same with a screen of another size, for the tests of small screens;
// screenshots stay E2E_SCREEN_W x E2E_SCREEN_H, so those tests read the
// window system instead.
bool E2E_StartServerSized(int width, int height);
void E2E_StopServer(void);
// Connects to the X server that DISPLAY already names (one a benchmark
// started); false when it cannot be reached or has no XTest.
bool E2E_ConnectServer(void);

// The test's home folder (HOME, with XDG_* inside it).
const std::string &E2E_Home(void);
// What the program wrote to its message log (message boxes): "" when none.
std::string E2E_Messages(void);
// The program's console log (Log/console.txt, written with --log-console)
// under a home folder; "" until it exists.
std::string E2E_ConsoleLog(const std::string &home);
// TestEnv_PrivateMounts.
bool E2E_PrivateMounts(std::string *why);

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // SetUpTestSuite with a screen of another size (a fixture of its own
    // calls it from its SetUpTestSuite).
    static void SetUpTestSuiteSized(int width, int height);
    void SetUp() override;
    static bool server_up;
    std::string home;
};

// ---- a window manager -------------------------------------------------------------

// Starts openbox on the server and waits until it manages the screen; false
// with the reason in `why` when it is not installed or did not come up.
bool E2E_StartWindowManager(std::string *why);
void E2E_StopWindowManager(void);
// Waits until the window manager has handled every event the server gave
// it before this call (it answers a request that queues behind them);
// false when it did not answer in time.
bool E2E_WindowManagerSync(void);

// ---- the program ------------------------------------------------------------------

struct e2e_window_box_t {
    int x = 0, y = 0, width = 0, height = 0;
};

struct e2e_program_t {
    pid_t pid = 0;
    unsigned long window = 0;

    // Starts the program with these arguments (a document, --force-new, ...).
    bool Start(const std::vector<std::string> &args);
    bool Start(const std::string &argument) { return Start(std::vector<std::string>{argument}); }
    // Waits until the program's window is up and has answered a first frame
    // request; input goes to it from then on. False at once when the
    // program ends without a window.
    bool WaitForWindow(void);
    std::string Title(void) const;
    e2e_window_box_t Geometry(void) const;
    bool HasFocus(void) const;
    bool Running(void);
    // The exit status, -1 when it did not end in time (then it is killed).
    int WaitForExit(void);
    // The same for a start that must refuse: E2E_SHOWED_A_WINDOW (and the
    // program killed) at once when it shows its window instead.
    int WaitForRefusal(void);
    ~e2e_program_t();

  private:
    int WaitForEnd(bool refusing);
};
const int E2E_SHOWED_A_WINDOW = -2;

// Starts the program and waits until its window is up and its title shows
// the zoom, the sign that the document is shown.
::testing::AssertionResult E2E_StartReady(e2e_program_t &program, const std::string &argument);
// The same for a document it stores at once, and waits until the window has
// the keyboard focus and the title shows the document saved.
::testing::AssertionResult E2E_StartOnDocument(e2e_program_t &program, const std::string &document);
// The title ends with "%  " once every change of the document is stored.
bool E2E_Saved(const e2e_program_t &program);

// ---- waiting ------------------------------------------------------------------------

// Asks the window that takes the input for one frame and waits until it is
// on the screen; false when the window went away (the program ended) or did
// not answer in time (a failure of the test then).
bool E2E_Sync(void);
// Looks at `condition` once a frame (or every few milliseconds while no
// window is up) until it holds or `seconds` have passed; its last answer.
// A wait that gave up keeps the screen (E2E_Keep) as "<test>-<n>".
bool E2E_WaitFor(const std::function<bool()> &condition, double seconds = E2E_DEADLINE_S);

// ---- what the screen shows ----------------------------------------------------------

struct e2e_rgb_t {
    int r = -1, g = -1, b = -1;
};

// The whole screen as 8-bit RGBA, rows top-down; empty when it could not be
// read.
struct e2e_screen_t {
    std::string rgba;
    bool Empty() const { return rgba.empty(); }
    // -1 in every channel outside the screen.
    e2e_rgb_t At(int x, int y) const;
    // The mean of the three channels, -1 outside the screen.
    int Luma(int x, int y) const;
};

e2e_screen_t E2E_Screenshot(void);
// Waits until the program has drawn nothing new for two whole frames in a
// row (animations have ended) and returns the screen then.
e2e_screen_t E2E_Still(void);
// With CORVELLA_E2E_SHOTS naming a folder, keeps a screenshot there as a
// PNG, to look at when a step fails; without it, does nothing.
void E2E_Keep(const e2e_screen_t &screen, const std::string &name);

// Pixels of a rectangle [x0, x1) x [y0, y1) that `match` accepts.
int E2E_Count(const e2e_screen_t &s, int x0, int y0, int x1, int y1, const std::function<bool(e2e_rgb_t)> &match);
// How many pixels of a rectangle differ between two screenshots; -1 when
// either is empty, so neither "changed" nor "unchanged" holds.
int E2E_Differing(const e2e_screen_t &a, const e2e_screen_t &b, int x0, int y0, int x1, int y1);

// A rectangle of the screen, both ends included.
struct e2e_rect_t {
    int x0 = E2E_SCREEN_W, y0 = E2E_SCREEN_H, x1 = -1, y1 = -1;
    bool Found() const { return x1 >= x0; }
    void Add(int x, int y);
};
// The bounding box of the pixels that differ in [x0, x1) x [y0, y1).
e2e_rect_t E2E_ChangedBox(const e2e_screen_t &a, const e2e_screen_t &b, int x0, int y0, int x1, int y1);

// How many pixels of the row between x0 and x1 (both included) are darker
// than the white paper (luma below 200).
int E2E_PaintedOnRow(const e2e_screen_t &s, int x0, int x1, int y);

// ---- input -----------------------------------------------------------------------------
// Each call sends its input once and returns after E2E_Sync.

void E2E_Move(int x, int y);
// Moves the pointer onto the point from 20 pixels to its right, so the
// widget there sees it arrive, then presses and releases the button.
void E2E_Click(int x, int y, int button = 1);
// The same in one batch, press and release before the program's next
// frame, as a quick hand clicks.
void E2E_QuickClick(int x, int y, int button = 1);
// Two clicks within the double-click time; with `hold` the second press
// stays down (a double click that starts a drag).
void E2E_DoubleClick(int x, int y, bool hold = false);
void E2E_ButtonDown(int button = 1);
void E2E_ButtonUp(int button = 1);
// The left button pressed at the first point, moved through the others in
// one movement without a rest, as a hand moves, and released at the last.
void E2E_Drag(const std::vector<std::pair<int, int>> &points);
// A horizontal stroke in steps of 12 pixels.
void E2E_Stroke(int x0, int x1, int y);
// The same stroke sent and passed on by the X server, but not followed by
// a frame request: what a person painted the moment before the program was
// ended, which it may not have read yet. Without `lift` the pen stays down.
void E2E_SendStroke(int x0, int x1, int y, bool lift);
// Presses the keys and then paints the stroke in one batch, as a person
// who cancels a page and paints at once: the stroke's press reaches the
// program in the same frame as the keys, while what they closed still goes.
void E2E_KeyThenStroke(const std::string &keys, int x0, int x1, int y);
// Keys by their X names, joined with '+', modifiers first: "ctrl+shift+z",
// "F4", "Return", "grave" (ctrl, shift, alt and super stand for the left ones).
void E2E_Key(const std::string &keys);
void E2E_KeyDown(const std::string &keys);
void E2E_KeyUp(const std::string &keys);
// Types text as key presses (printable ASCII).
void E2E_Type(const std::string &text);
// Types a console line and Return.
void E2E_TypeLine(const std::string &line);

// ---- other windows and programs ------------------------------------------------------

// Clicks the title bar's close button: the rightmost button of the strip at
// the window's top.
void E2E_ClickClose(const e2e_window_box_t &box);
// Presses the keys and then clicks the close button in one batch, as a
// person does both at once: waiting for frames between them would give the
// program time on a loaded machine that the person does not give it.
void E2E_KeyThenClickClose(const std::string &keys, const e2e_window_box_t &box);
// The program's visible windows (WM_CLASS "CorvellaWindow"), oldest first.
std::vector<unsigned long> E2E_ProgramWindows(void);
// A window's place on the screen and its size.
e2e_window_box_t E2E_WindowGeometry(unsigned long window);
// "WxH at (x,y)", for what a test reports; whether two boxes are the same.
std::string E2E_BoxText(const e2e_window_box_t &box);
bool E2E_SameBox(const e2e_window_box_t &a, const e2e_window_box_t &b);
// The smallest size a window asks the window system to keep (its
// WM_NORMAL_HINTS); 0 x 0 when it asks none.
e2e_window_box_t E2E_WindowMinimumSize(unsigned long window);
// The process that made a window (_NET_WM_PID), 0 when unknown.
pid_t E2E_WindowPid(unsigned long window);
// A 32-bit property of a window; false when it has none.
bool E2E_WindowCardinal(unsigned long window, const char *property, uint32_t *value);
// A plain window of the test's own over `box`, mapped on top of every
// other window and given the keyboard focus, as another application takes
// them; 0 when it could not be made.
unsigned long E2E_OpenOtherWindow(const e2e_window_box_t &box);
void E2E_CloseOtherWindow(unsigned long window);
// The window that has the keyboard focus (0 when none or the root).
unsigned long E2E_FocusWindow(void);
// True when `window` lies above `other` in the stacking order of the root's
// children.
bool E2E_IsAbove(unsigned long window, unsigned long other);
// Runs another program and returns its standard output without the
// trailing line end ("" when it failed).
std::string E2E_Output(const std::vector<std::string> &args);

bool E2E_EndsWith(const std::string &text, const std::string &end);
// The documents (.cvl files) directly in `folder`, in the order the folder
// lists them; none when it cannot be read.
std::vector<std::string> E2E_ListDocuments(const std::string &folder);

// Message boxes. A box waits for a person; a program asked to end while one
// shows must not wait with it. The box runs on a thread of its own (the
// system's box shows in a child process of that thread), and the caller
// waits for either the answer or the end: then the box's process is ended
// and the caller goes on without an answer.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "sys/sys.h"
#include "sys/sys_dialog.h"
#include "sys/sys_ending.h"
#include "sys/sys_quoted_name.h"
#include "sys/sys_script.h"

extern char **environ;

struct message_box_t {
    char *title;
    char *text;
    std::atomic<int> thread_id;  // the thread that shows the box, once known
    int answered[2];             // a pipe: the thread writes once the box is closed
};

// A box's lines: at most wide enough for a sentence or a path; fewer where
// the screen the box shows on is narrower than such a line in the box's
// font (the system's box neither wraps nor scrolls, and centres itself).
#define BOX_COLUMNS 90
#define BOX_MIN_COLUMNS 20
// At most so many lines (a list of a few dozen names) and at least a few,
// fewer where the screen is lower than such a box: the lines of the box's
// font beside its title bar, margins and button.
#define BOX_ROWS 40
#define BOX_MIN_ROWS 6
#define BOX_FRAME_HEIGHT_PIXELS 150
// The box's frame beside its text: its margins on both sides, with room to
// spare for a window manager's border.
#define BOX_FRAME_PIXELS 64
// The font pattern the system's box asks the X server for, and the charsets
// in which it finds the characters of the five languages: Latin in the
// first, the wide characters of Chinese, Japanese and Korean in the others.
#define BOX_FONT_PATTERN "-*-*-medium-r-normal--*-120-*-*-*-*-"
static const char *const box_charsets[] = {"iso8859-1",      "iso10646-1",      "jisx0208.1983-0",
                                           "gb2312.1980-0", "ksc5601.1987-0"};

// East-Asian wide characters (Han, kana, Hangul, full-width forms) take two
// columns of the box's font, and a line may end between two of them: those
// scripts put no spaces between words. The vowels and final consonants of
// conjoining jamo join the syllable before them and are not wide; the
// punctuation, symbols and full-width forms of the scripts are.
static int IsWide(uint32_t c) {
    int script = Sys_EastAsianScript(c);
    if (script != SYS_SCRIPT_NONE) {
        return script != SYS_SCRIPT_HANGUL || !((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF));
    }
    return (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6);
}

// Marks that never begin a line (a closing bracket, a comma, a full stop,
// small kana) and marks that never end one (an opening bracket).
static int NoBreakBefore(uint32_t c) {
    static const uint32_t marks[] = {0x3001, 0x3002, 0xFF0C, 0xFF0E, 0xFF1A, 0xFF1B, 0xFF01, 0xFF1F, 0xFF09,
                                     0x300D, 0x300F, 0x3011, 0x3009, 0x300B, 0x201D, 0x2019, 0x30FC, 0x3005,
                                     0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3063, 0x3083, 0x3085, 0x3087,
                                     0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30C3, 0x30E3, 0x30E5, 0x30E7,
                                     ')', ',', '.', ':', ';', '!', '?', '"'};
    for (uint32_t m : marks) {
        if (c == m) {
            return 1;
        }
    }
    return 0;
}

static int NoBreakAfter(uint32_t c) {
    return c == 0x300C || c == 0x300E || c == 0x3010 || c == 0x3008 || c == 0x300A || c == 0xFF08 ||
           c == 0x201C || c == 0x2018 || c == '(' || c == '"';
}

// The character at `s` and its length in bytes (an invalid byte stands for
// itself).
static uint32_t NextCharacter(const unsigned char *s, int *bytes) {
    int n = s[0] < 0x80 ? 1 : (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 1;
    uint32_t c = n == 1 ? s[0] : (uint32_t)(s[0] & (0x7F >> n));
    for (int i = 1; i < n; i++) {
        if ((s[i] & 0xC0) != 0x80) {
            *bytes = 1;
            return s[0];
        }
        c = (c << 6) | (s[i] & 0x3F);
    }
    *bytes = n;
    return c;
}

// The columns a character takes in the box's font: a wide one two, and so
// may the curly quotes, which the box's Latin font lacks: a font set that
// takes them from a Chinese, Japanese or Korean font draws them wide, and
// a line counted narrower than it is drawn runs off the screen.
static int Columns(uint32_t c) {
    return IsWide(c) || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D ? 2 : 1;
}

// For each byte of `text` that begins a character: 1 when a line should
// not end before it, for it lies inside a quoted name that fits a whole
// line (a longer name has to break, and breaks as any words do).
static unsigned char *InsideNames(const char *text, size_t length, int columns) {
    unsigned char *inside = (unsigned char *)calloc(length + 1, 1);
    char16_t *units = (char16_t *)malloc((length + 1) * sizeof(char16_t));
    size_t *unit_byte = (size_t *)malloc((length + 1) * sizeof(size_t));
    if (!inside || !units || !unit_byte) {
        free(units);
        free(unit_byte);
        return inside;
    }
    int32_t n = 0;
    for (size_t i = 0; i < length;) {
        int bytes = 1;
        uint32_t c = NextCharacter((const unsigned char *)text + i, &bytes);
        if (c > 0xFFFF) {
            unit_byte[n] = i;
            units[n++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
            c = 0xDC00 + ((c - 0x10000) & 0x3FF);
        }
        unit_byte[n] = i;
        units[n++] = (char16_t)c;
        i += (size_t)bytes;
    }
    units[n] = 0;
    unit_byte[n] = length;
    for (int32_t u = 0; u < n;) {
        int32_t end = Sys_QuotedNameEnd(units, u);
        if (end < 0) {
            u++;
            continue;
        }
        int width = 0;
        for (size_t i = unit_byte[u]; i <= unit_byte[end];) {
            int bytes = 1;
            width += Columns(NextCharacter((const unsigned char *)text + i, &bytes));
            i += (size_t)bytes;
        }
        if (width <= columns) {
            for (int32_t k = u + 1; k <= end; k++) {
                inside[unit_byte[k]] = 1;
            }
        }
        u = end + 1;
    }
    free(units);
    free(unit_byte);
    return inside;
}

// A place a line may end: a space, which becomes the line end, or a point
// between two characters, where one is put in.
struct line_break_t {
    size_t at;
    int is_space, valid, column_after;
};

char *Sys_WrapText(const char *text, int columns) {
    if (columns < 2) {
        columns = 2;
    }
    size_t length = strlen(text);
    // A line end may be put between two characters: at most one for each.
    char *out = (char *)malloc(length * 2 + 1);
    unsigned char *inside = InsideNames(text, length, columns);
    if (!out || !inside) {
        free(out);
        free(inside);
        return nullptr;
    }
    size_t o = 0;
    int column = 0;
    // The last place the line may end outside a name, and inside one: a
    // name that fits a line goes on the next whole, unless nothing before
    // it on the line may end it.
    line_break_t outside = {}, within = {};
    uint32_t previous = 0, before_previous = 0;
    for (size_t i = 0; i < length;) {
        int bytes = 1;
        uint32_t c = NextCharacter((const unsigned char *)text + i, &bytes);
        if (c == '\n' || (c == ' ' && column >= columns)) {
            out[o++] = '\n';  // a space just past a full line ends it
            column = 0;
            outside.valid = within.valid = 0;
            previous = before_previous = 0;
            i += (size_t)bytes;
            continue;
        }
        int width = Columns(c);
        line_break_t *place = inside[i] ? &within : &outside;
        // Between two wide characters, and after a path's separator (not
        // the one it starts with): a path is one long word, and its folders
        // are where a reader expects it to go on.
        int after_separator = previous == '/' && before_previous != 0 && before_previous != ' ' &&
                              !NoBreakAfter(before_previous);
        if (c != ' ' && column > 0 && (IsWide(c) || IsWide(previous) || after_separator) && !NoBreakBefore(c) &&
            !NoBreakAfter(previous) && previous != ' ') {
            *place = {o, 0, 1, column};
        }
        if (column + width > columns && !outside.valid && !within.valid && column > 0) {
            // A run with no place to end in a whole line (a name without
            // spaces or separators) ends where the line does, between two
            // whole characters: a box wider than the screen hides its end
            // and its button.
            outside = {o, 0, 1, column};
        }
        if (column + width > columns) {
            line_break_t *chosen = outside.valid ? &outside : &within;
            if (chosen->is_space) {
                out[chosen->at] = '\n';
            } else {
                memmove(out + chosen->at + 1, out + chosen->at, o - chosen->at);
                out[chosen->at] = '\n';
                o++;
            }
            column -= chosen->column_after;
            // A place after the one taken stays one on the new line.
            line_break_t *other = chosen == &outside ? &within : &outside;
            if (other->valid && other->at > chosen->at) {
                other->at += chosen->is_space ? 0 : 1;
                other->column_after -= chosen->column_after;
            } else {
                other->valid = 0;
            }
            chosen->valid = 0;
        }
        if (c == ' ') {
            *place = {o, 1, 1, column + 1};
        }
        memcpy(out + o, text + i, (size_t)bytes);
        o += (size_t)bytes;
        i += (size_t)bytes;
        column += width;
        before_previous = previous;
        previous = c;
    }
    out[o] = 0;
    free(inside);
    return out;
}

// The widest character of a font of the box's pattern in one charset, and
// its line's height, in pixels; 0 when the server has none.
static int MeasureFont(Display *display, const char *charset, int *line_height) {
    char name[128];
    snprintf(name, sizeof(name), "%s%s", BOX_FONT_PATTERN, charset);
    XFontStruct *font = XLoadQueryFont(display, name);
    if (!font) {
        *line_height = 0;
        return 0;
    }
    int widest = font->max_bounds.width;
    *line_height = font->max_bounds.ascent + font->max_bounds.descent;
    XFreeFont(display, font);
    return widest;
}

// The size of the screen the box is centred on: the primary monitor (the
// first display of the system's box), else the whole screen.
static void BoxScreenSize(Display *display, int *width, int *height) {
    Window root = DefaultRootWindow(display);
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
    int event_base, error_base, count = 0;
    if (!XRRQueryExtension(display, &event_base, &error_base)) {
        return;
    }
    XRRMonitorInfo *monitors = XRRGetMonitors(display, root, True, &count);
    int chosen = -1;
    for (int i = 0; i < count && chosen < 0; i++) {
        if (monitors[i].primary) {
            chosen = i;
        }
    }
    if (chosen < 0 && count > 0) {
        chosen = 0;
    }
    if (chosen >= 0 && monitors[chosen].width > 0 && monitors[chosen].height > 0) {
        *width = monitors[chosen].width;
        *height = monitors[chosen].height;
    }
    if (monitors) {
        XRRFreeMonitors(monitors);
    }
}

// The columns and lines a box's text may take on the screen it shows on.
static void MeasureBox(int *columns, int *rows) {
    *columns = BOX_COLUMNS;
    *rows = BOX_ROWS;
    const char *name = getenv("DISPLAY");
    Display *display = name && name[0] ? XOpenDisplay(name) : nullptr;
    if (!display) {
        return;
    }
    // A column is as wide as the widest Latin character, and a wide
    // character takes two: a column is measured by whichever is wider. A
    // line is as high as the highest of the fonts the box draws with.
    int line = 0, latin = MeasureFont(display, box_charsets[0], &line), wide = 0;
    for (size_t i = 1; i < sizeof(box_charsets) / sizeof(box_charsets[0]); i++) {
        int height = 0, w = MeasureFont(display, box_charsets[i], &height);
        wide = w > wide ? w : wide;
        line = height > line ? height : line;
    }
    int column = latin > (wide + 1) / 2 ? latin : (wide + 1) / 2;
    int screen_width = 0, screen_height = 0;
    BoxScreenSize(display, &screen_width, &screen_height);
    XCloseDisplay(display);
    if (column > 0) {
        int n = (screen_width - BOX_FRAME_PIXELS) / column;
        *columns = n > BOX_COLUMNS ? BOX_COLUMNS : n < BOX_MIN_COLUMNS ? BOX_MIN_COLUMNS : n;
    }
    if (line > 0) {
        int n = (screen_height - BOX_FRAME_HEIGHT_PIXELS) / line;
        *rows = n > BOX_ROWS ? BOX_ROWS : n < BOX_MIN_ROWS ? BOX_MIN_ROWS : n;
    }
}

int Sys_MessageBoxColumns(void) {
    int columns, rows;
    MeasureBox(&columns, &rows);
    return columns;
}

int Sys_MessageBoxRows(void) {
    int columns, rows;
    MeasureBox(&columns, &rows);
    return rows;
}

const char *(*sys_box_cut_hook)(const char *whole);

// The start of each line of `text`; the count.
static int SplitLines(const char *text, const char **starts, int max) {
    int n = 0;
    for (const char *p = text; n < max;) {
        starts[n++] = p;
        const char *end = strchr(p, '\n');
        if (!end) {
            break;
        }
        p = end + 1;
    }
    return n;
}

char *Sys_FitTextToRows(const char *wrapped, int rows, const char *cut) {
    int count = 1, cut_count = 1;
    for (const char *p = wrapped; *p; p++) {
        count += *p == '\n';
    }
    for (const char *p = cut; *p; p++) {
        cut_count += *p == '\n';
    }
    if (count <= rows) {
        return strdup(wrapped);
    }
    const char **starts = (const char **)malloc(sizeof(char *) * (size_t)count);
    if (!starts) {
        return nullptr;
    }
    count = SplitLines(wrapped, starts, count);
    // The way on is the last paragraph: from the last empty line on (that
    // line kept, so that it stands apart), else the last line.
    int tail = count - 1;
    for (int i = count - 1; i > 0; i--) {
        if (starts[i][0] == '\n' || starts[i][0] == 0) {
            tail = i;
            break;
        }
    }
    int head = rows - cut_count - (count - tail);
    if (head < 1) {
        // A way on taller than the box: its own first lines go before its
        // last ones, which say what to do.
        head = 1;
        tail = count - (rows - cut_count - head);
        tail = tail <= head ? head + 1 : tail;
    }
    size_t head_bytes = (size_t)(starts[head] - wrapped);
    const char *rest = tail < count ? starts[tail] : "";
    size_t size = head_bytes + strlen(cut) + 1 + strlen(rest) + 1;
    char *out = (char *)malloc(size);
    if (out) {
        snprintf(out, size, "%.*s%s%s%s", (int)head_bytes, wrapped, cut, rest[0] ? "\n" : "", rest);
    }
    free(starts);
    return out;
}

// The system's box forks a child that takes its locale from the
// environment and draws in it. Where the session's locale is not installed
// that fails, the child stays in the C locale and the box shows its text
// only up to the first character outside ASCII: the child of the box's own
// thread is handed the environment with the UTF-8 locale as it begins.
static thread_local char **box_environment;

static void HandBoxItsEnvironment(void) {
    if (box_environment != nullptr) {
        environ = box_environment;
    }
}

static pthread_once_t box_fork_watch = PTHREAD_ONCE_INIT;

static void WatchBoxForks(void) { pthread_atfork(nullptr, nullptr, HandBoxItsEnvironment); }

static void *ShowBox(void *argument) {
    message_box_t *box = (message_box_t *)argument;
    box->thread_id.store((int)syscall(SYS_gettid));
    char *kept[512];
    char **environment = Sys_Utf8ChildEnvironment(kept, sizeof(kept) / sizeof(kept[0]));
    pthread_once(&box_fork_watch, WatchBoxForks);
    box_environment = environment != environ ? environment : nullptr;
    int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, box->title, box->text, nullptr);
    box_environment = nullptr;
    if (shown != 0) {
        fprintf(stderr, "%s\n%s\n", box->title, box->text);
    }
    // SDL keeps a store of its own for each thread that calls it (its error
    // text among them) and frees it only for threads it started: this one
    // is ours, and every box would leave its store behind.
    SDL_TLSCleanup();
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

// The text as the box shows it: broken into the lines the screen takes, and
// in no more of them than it takes, the whole text kept where the words
// that stand for the rest say.
static char *FittedText(const char *text) {
    int columns, rows;
    MeasureBox(&columns, &rows);
    char *wrapped = Sys_WrapText(text, columns);
    if (!wrapped) {
        return nullptr;
    }
    int count = 1;
    for (const char *p = wrapped; *p; p++) {
        count += *p == '\n';
    }
    if (count <= rows) {
        return wrapped;
    }
    const char *words = sys_box_cut_hook ? sys_box_cut_hook(text) : nullptr;
    char *cut = Sys_WrapText(words && words[0] ? words : "\xE2\x80\xA6", columns);
    char *fitted = cut ? Sys_FitTextToRows(wrapped, rows, cut) : nullptr;
    free(cut);
    free(wrapped);
    return fitted;
}

static void ShowAndWait(const char *title, const char *text) {
    message_box_t *box = (message_box_t *)calloc(1, sizeof(message_box_t));
    if (!box || pipe2(box->answered, O_CLOEXEC) != 0) {
        free(box);
        fprintf(stderr, "%s\n%s\n", title, text);
        return;
    }
    box->title = strdup(title);
    box->text = FittedText(text);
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

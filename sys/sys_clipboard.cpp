// The X11 CLIPBOARD selection: offering our data and reading others', on a
// connection of our own.
#include "sys/sys_clipboard.h"
#include "sys/sys_ending.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// What was offered. Transfers to other programs keep a reference, so a new
// offer never frees bytes that are still being sent in pieces.
struct ClipData {
    int refs;
    int count;
    char *mime[SYS_CLIP_MAX_FORMATS];
    Atom atom[SYS_CLIP_MAX_FORMATS];
    void *data[SYS_CLIP_MAX_FORMATS];
    int64_t size[SYS_CLIP_MAX_FORMATS];
};

// One transfer in pieces (the INCR protocol) to a requesting window.
struct Transfer {
    Transfer *next;
    Window requestor;
    Atom property;
    Atom type;
    ClipData *data;
    int index;
    int64_t offset;
    int finished;  // the zero-length end marker was written
};

// Reads wait this long for each answer of the owner.
#define READ_TIMEOUT_MS 3000

static pthread_mutex_t clip_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t clip_cond = PTHREAD_COND_INITIALIZER;
static pthread_t serve_thread;
static int serve_running;
static int serve_quit;
static Display *serve_display;
static Window serve_window;
static int wake_pipe[2] = {-1, -1};
static ClipData *offered;        // the content while we own the selection
static ClipData *pending;        // handed to the thread, not yet owned
static int pending_serial;       // counts offers handed over
static int taken_serial;         // counts offers the thread has dealt with
static int taken_result;
static Transfer *transfers;
static int64_t chunk_size;

static Atom atom_clipboard, atom_targets, atom_timestamp, atom_incr, atom_multiple, atom_property;

static int (*previous_error_handler)(Display *, XErrorEvent *);
static thread_local Display *reading_display;

// A requesting window may vanish in the middle of a transfer; the default
// handler would end the process for that. Errors on our own connections are
// ignored, others go to whoever handled them before.
static int IgnoreOwnErrors(Display *display, XErrorEvent *event) {
    if (display == serve_display || display == reading_display) {
        return 0;
    }
    return previous_error_handler ? previous_error_handler(display, event) : 0;
}

static void InstallErrorHandler(void) {
    static int installed;
    if (!installed) {
        installed = 1;
        previous_error_handler = XSetErrorHandler(IgnoreOwnErrors);
    }
}

static void InternAtoms(Display *display) {
    atom_clipboard = XInternAtom(display, "CLIPBOARD", False);
    atom_targets = XInternAtom(display, "TARGETS", False);
    atom_timestamp = XInternAtom(display, "TIMESTAMP", False);
    atom_incr = XInternAtom(display, "INCR", False);
    atom_multiple = XInternAtom(display, "MULTIPLE", False);
    atom_property = XInternAtom(display, "CORVELLA_SELECTION", False);
}

static uint64_t NowMs(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

static void ReleaseData(ClipData *data) {
    // Called with clip_mutex held.
    if (!data || --data->refs > 0) {
        return;
    }
    for (int i = 0; i < data->count; i++) {
        free(data->mime[i]);
        free(data->data[i]);
    }
    free(data);
}

// ---------------------------------------------------------------------------
// The serving thread

static void SendNotify(const XSelectionRequestEvent *request, Atom property) {
    XEvent reply;
    memset(&reply, 0, sizeof(reply));
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = request->display;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.property = property;
    reply.xselection.time = request->time;
    XSendEvent(serve_display, request->requestor, False, 0, &reply);
}

// Converts the offer to `target` into the requestor's `property`: 1 when it
// was written (or its transfer in pieces begun), 0 when there is no such
// target.
static int AnswerTarget(Window requestor, Atom target, Atom property) {
    pthread_mutex_lock(&clip_mutex);
    ClipData *data = offered;
    if (!data) {
        pthread_mutex_unlock(&clip_mutex);
        return 0;
    }
    if (target == atom_targets) {
        Atom list[SYS_CLIP_MAX_FORMATS + 3];
        int n = 0;
        list[n++] = atom_targets;
        list[n++] = atom_timestamp;
        list[n++] = atom_multiple;
        for (int i = 0; i < data->count; i++) {
            list[n++] = data->atom[i];
        }
        pthread_mutex_unlock(&clip_mutex);
        XChangeProperty(serve_display, requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, n);
        return 1;
    }
    if (target == atom_timestamp) {
        pthread_mutex_unlock(&clip_mutex);
        long stamp = (long)CurrentTime;
        XChangeProperty(serve_display, requestor, property, XA_INTEGER, 32, PropModeReplace,
                        (unsigned char *)&stamp, 1);
        return 1;
    }
    int index = -1;
    for (int i = 0; i < data->count; i++) {
        if (data->atom[i] == target) {
            index = i;
        }
    }
    if (index < 0) {
        pthread_mutex_unlock(&clip_mutex);
        return 0;
    }
    if (data->size[index] <= chunk_size) {
        XChangeProperty(serve_display, requestor, property, target, 8, PropModeReplace,
                        (unsigned char *)data->data[index], (int)data->size[index]);
        pthread_mutex_unlock(&clip_mutex);
        return 1;
    }
    // Too large for one request: announce the size and send it in pieces,
    // each after the requestor deleted the previous one.
    Transfer *transfer = (Transfer *)calloc(1, sizeof(Transfer));
    if (!transfer) {
        pthread_mutex_unlock(&clip_mutex);
        return 0;
    }
    data->refs++;
    transfer->requestor = requestor;
    transfer->property = property;
    transfer->type = target;
    transfer->data = data;
    transfer->index = index;
    transfer->next = transfers;
    transfers = transfer;
    long total = data->size[index] > 0x7FFFFFFF ? 0x7FFFFFFF : (long)data->size[index];
    pthread_mutex_unlock(&clip_mutex);
    XSelectInput(serve_display, requestor, PropertyChangeMask);
    XChangeProperty(serve_display, requestor, property, atom_incr, 32, PropModeReplace, (unsigned char *)&total, 1);
    return 1;
}

// MULTIPLE (what a clipboard manager asks for to keep every format at
// once): the requestor's property lists pairs of a target and a property;
// each is converted, and a pair that cannot be has its property set to None.
static int AnswerMultiple(Window requestor, Atom property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *value = nullptr;
    if (property == None ||
        XGetWindowProperty(serve_display, requestor, property, 0, 2 * (SYS_CLIP_MAX_FORMATS + 3) * 2, False,
                           AnyPropertyType, &type, &format, &count, &after, &value) != Success ||
        !value || format != 32 || count % 2 != 0) {
        if (value) {
            XFree(value);
        }
        return 0;
    }
    // Format-32 items come as longs.
    long *pairs = (long *)value;
    for (unsigned long i = 0; i + 1 < count; i += 2) {
        Atom target = (Atom)pairs[i], into = (Atom)pairs[i + 1];
        if (target == atom_multiple || into == None || !AnswerTarget(requestor, target, into)) {
            pairs[i + 1] = None;
        }
    }
    XChangeProperty(serve_display, requestor, property, type, 32, PropModeReplace, value, (int)count);
    XFree(value);
    return 1;
}

static void AnswerRequest(const XSelectionRequestEvent *request) {
    Atom property = request->property != None ? request->property : request->target;
    int answered = 0;
    if (request->selection == atom_clipboard && request->owner == serve_window) {
        answered = request->target == atom_multiple ? AnswerMultiple(request->requestor, request->property)
                                                    : AnswerTarget(request->requestor, request->target, property);
    }
    SendNotify(request, answered ? property : None);
}

static void ContinueTransfer(const XPropertyEvent *event) {
    if (event->state != PropertyDelete) {
        return;
    }
    pthread_mutex_lock(&clip_mutex);
    Transfer **link = &transfers;
    while (*link && ((*link)->requestor != event->window || (*link)->property != event->atom)) {
        link = &(*link)->next;
    }
    Transfer *transfer = *link;
    if (!transfer) {
        pthread_mutex_unlock(&clip_mutex);
        return;
    }
    if (transfer->finished) {
        *link = transfer->next;
        ReleaseData(transfer->data);
        pthread_mutex_unlock(&clip_mutex);
        XSelectInput(serve_display, transfer->requestor, NoEventMask);
        free(transfer);
        return;
    }
    int64_t left = transfer->data->size[transfer->index] - transfer->offset;
    int64_t n = left < chunk_size ? left : chunk_size;
    XChangeProperty(serve_display, transfer->requestor, transfer->property, transfer->type, 8, PropModeReplace,
                    (unsigned char *)transfer->data->data[transfer->index] + transfer->offset, (int)n);
    transfer->offset += n;
    if (n == 0) {
        transfer->finished = 1;
    }
    pthread_mutex_unlock(&clip_mutex);
}

static void TakePendingOffer(void) {
    pthread_mutex_lock(&clip_mutex);
    if (taken_serial == pending_serial) {
        pthread_mutex_unlock(&clip_mutex);
        return;
    }
    ClipData *data = pending;
    pending = nullptr;
    ReleaseData(offered);
    offered = data;
    pthread_mutex_unlock(&clip_mutex);

    XSetSelectionOwner(serve_display, atom_clipboard, serve_window, CurrentTime);
    int ok = XGetSelectionOwner(serve_display, atom_clipboard) == serve_window;

    pthread_mutex_lock(&clip_mutex);
    if (!ok) {
        ReleaseData(offered);
        offered = nullptr;
    }
    taken_result = ok;
    taken_serial = pending_serial;
    pthread_cond_broadcast(&clip_cond);
    pthread_mutex_unlock(&clip_mutex);
}

// The X clipboard empties when its owner ends. Where a clipboard manager
// runs (it owns CLIPBOARD_MANAGER), it is asked to keep what is offered
// (SAVE_TARGETS, freedesktop's clipboard manager protocol): it reads every
// format from us, then answers. The end waits for that answer this long at
// most; the formats it asks for are served meanwhile.
#define HANDOVER_MS 3000

static void HandToClipboardManager(void) {
    Display *d = serve_display;
    Atom manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
    Atom save = XInternAtom(d, "SAVE_TARGETS", False);
    pthread_mutex_lock(&clip_mutex);
    int ours = offered != nullptr;
    pthread_mutex_unlock(&clip_mutex);
    if (!ours || XGetSelectionOwner(d, atom_clipboard) != serve_window ||
        XGetSelectionOwner(d, manager) == None) {
        return;
    }
    // No property: the manager keeps every target we offer.
    XConvertSelection(d, manager, save, None, serve_window, CurrentTime);
    XFlush(d);
    int fd = ConnectionNumber(d);
    uint64_t end = NowMs() + HANDOVER_MS;
    for (;;) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionRequest) {
                AnswerRequest(&event.xselectionrequest);
            } else if (event.type == PropertyNotify) {
                ContinueTransfer(&event.xproperty);
            } else if (event.type == SelectionNotify && event.xselection.selection == manager) {
                XFlush(d);
                return;  // kept (or refused: nothing more to do either way)
            } else if (event.type == SelectionClear && event.xselectionclear.selection == atom_clipboard) {
                return;  // the manager took the clipboard: it has the data
            }
        }
        XFlush(d);
        uint64_t now = NowMs();
        if (now >= end) {
            return;
        }
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, (int)(end - now));
    }
}

static void *ServeSelection(void *) {
    pthread_setname_np(pthread_self(), "CLIPBOARD");
    int fd = ConnectionNumber(serve_display);
    for (;;) {
        TakePendingOffer();
        while (XPending(serve_display)) {
            XEvent event;
            XNextEvent(serve_display, &event);
            if (event.type == SelectionRequest) {
                AnswerRequest(&event.xselectionrequest);
            } else if (event.type == SelectionClear && event.xselectionclear.selection == atom_clipboard) {
                pthread_mutex_lock(&clip_mutex);
                ReleaseData(offered);
                offered = nullptr;
                pthread_mutex_unlock(&clip_mutex);
            } else if (event.type == PropertyNotify) {
                ContinueTransfer(&event.xproperty);
            }
        }
        XFlush(serve_display);
        pthread_mutex_lock(&clip_mutex);
        int quit = serve_quit;
        int more = taken_serial != pending_serial;
        pthread_mutex_unlock(&clip_mutex);
        if (quit) {
            HandToClipboardManager();
            break;
        }
        if (more) {
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
        poll(fds, 2, -1);
        if (fds[1].revents & POLLIN) {
            char sink[64];
            while (read(wake_pipe[0], sink, sizeof(sink)) > 0) {
            }
        }
    }
    return nullptr;
}

// Called with clip_mutex held.
static int StartServing(void) {
    if (serve_running) {
        return 1;
    }
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        return 0;
    }
    InstallErrorHandler();
    Display *display = XOpenDisplay(name);
    if (!display) {
        return 0;
    }
    if (pipe2(wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        XCloseDisplay(display);
        return 0;
    }
    InternAtoms(display);
    serve_display = display;
    serve_window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, serve_window, PropertyChangeMask);
    long max_request = XExtendedMaxRequestSize(display);
    if (max_request == 0) {
        max_request = XMaxRequestSize(display);
    }
    chunk_size = (int64_t)max_request * 4 - 4096;
    if (chunk_size > 256 * 1024) {
        chunk_size = 256 * 1024;
    }
    XSync(display, False);
    serve_quit = 0;
    if (pthread_create(&serve_thread, nullptr, ServeSelection, nullptr) != 0) {
        XDestroyWindow(display, serve_window);
        XCloseDisplay(display);
        serve_display = nullptr;
        close(wake_pipe[0]);
        close(wake_pipe[1]);
        wake_pipe[0] = wake_pipe[1] = -1;
        return 0;
    }
    serve_running = 1;
    return 1;
}

int Sys_ClipboardOffer(const sys_clip_format_t *formats, int count) {
    ClipData *data = (ClipData *)calloc(1, sizeof(ClipData));
    if (count > SYS_CLIP_MAX_FORMATS) {
        count = SYS_CLIP_MAX_FORMATS;
    }
    pthread_mutex_lock(&clip_mutex);
    int ok = data && StartServing();
    if (!ok) {
        pthread_mutex_unlock(&clip_mutex);
        for (int i = 0; i < count; i++) {
            free(formats[i].data);
        }
        free(data);
        return 0;
    }
    data->refs = 1;
    for (int i = 0; i < count; i++) {
        if (!formats[i].data) {
            continue;
        }
        // Atoms are interned on a connection of their own: the serving
        // thread's connection belongs to that thread.
        data->mime[data->count] = strdup(formats[i].mime);
        data->data[data->count] = formats[i].data;
        data->size[data->count] = formats[i].size;
        data->count++;
    }
    pthread_mutex_unlock(&clip_mutex);

    Display *display = XOpenDisplay(getenv("DISPLAY"));
    if (display) {
        for (int i = 0; i < data->count; i++) {
            data->atom[i] = XInternAtom(display, data->mime[i], False);
        }
        XCloseDisplay(display);
    }

    pthread_mutex_lock(&clip_mutex);
    ReleaseData(pending);
    pending = data;
    int serial = ++pending_serial;
    pthread_mutex_unlock(&clip_mutex);
    char wake = 1;
    ssize_t written = write(wake_pipe[1], &wake, 1);
    (void)written;

    // The serving thread deals with every offer handed to it, or the module
    // shuts down: no clock decides, so a machine too busy to schedule the
    // thread at once still gets its copy.
    pthread_mutex_lock(&clip_mutex);
    while (taken_serial < serial) {
        pthread_cond_wait(&clip_cond, &clip_mutex);
    }
    ok = taken_result;
    pthread_mutex_unlock(&clip_mutex);
    return ok;
}

void Sys_ClipboardShutdown(void) {
    pthread_mutex_lock(&clip_mutex);
    if (!serve_running) {
        pthread_mutex_unlock(&clip_mutex);
        return;
    }
    serve_quit = 1;
    pthread_mutex_unlock(&clip_mutex);
    char wake = 1;
    ssize_t written = write(wake_pipe[1], &wake, 1);
    (void)written;
    pthread_join(serve_thread, nullptr);

    pthread_mutex_lock(&clip_mutex);
    while (transfers) {
        Transfer *next = transfers->next;
        ReleaseData(transfers->data);
        free(transfers);
        transfers = next;
    }
    ReleaseData(offered);
    ReleaseData(pending);
    offered = pending = nullptr;
    // An offer still waiting learns that it was not taken.
    taken_serial = pending_serial;
    taken_result = 0;
    pthread_cond_broadcast(&clip_cond);
    XDestroyWindow(serve_display, serve_window);
    XCloseDisplay(serve_display);
    serve_display = nullptr;
    serve_window = 0;
    close(wake_pipe[0]);
    close(wake_pipe[1]);
    wake_pipe[0] = wake_pipe[1] = -1;
    serve_running = 0;
    pthread_mutex_unlock(&clip_mutex);
}

// ---------------------------------------------------------------------------
// Reading

// A read was under way when the program was asked to end: the reads that
// follow it (the rest of the same paste) go on as well.
static int reads_outlast_end;

// The watch of the reading thread (a paste read apart from the window).
static thread_local volatile int64_t *watch_received;
static thread_local volatile int64_t *watch_announced;
static thread_local volatile int32_t *watch_cancel;

void Sys_ClipboardWatchReads(volatile int64_t *received, volatile int64_t *announced, volatile int32_t *cancel) {
    watch_received = received;
    watch_announced = announced;
    watch_cancel = cancel;
}

static int ReadCancelled(void) { return watch_cancel != nullptr && __atomic_load_n(watch_cancel, __ATOMIC_ACQUIRE); }

static void Watch(volatile int64_t *value, int64_t to) {
    if (value != nullptr) {
        __atomic_store_n(value, to, __ATOMIC_RELEASE);
    }
}

// Waits for an event of `type` on `window`; 0 on time-out. A read begun
// before the program was asked to end is the person's work under way (a
// large picture being pasted): it, and the reads of the paste after it, go
// on for as long as the owner answers in time, each answer showing the end
// that it moves. Any other read ends at once when the program is asked to
// end.
static int WaitForEvent(Display *display, Window window, int type, XEvent *out, int begun_before_end) {
    uint64_t deadline = NowMs() + READ_TIMEOUT_MS;
    int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XNextEvent(display, out);
            if (out->type == type && out->xany.window == window) {
                if (type != PropertyNotify || (out->xproperty.atom == atom_property &&
                                               out->xproperty.state == PropertyNewValue)) {
                    if (Sys_IsEnding()) {
                        Sys_EndingMoves();
                    }
                    return 1;
                }
            }
        }
        uint64_t now = NowMs();
        if (now >= deadline || ReadCancelled()) {
            return 0;
        }
        if (Sys_WaitWatched(fd, (int)(deadline - now), watch_cancel, begun_before_end) < 0) {
            return 0;
        }
        if (begun_before_end && Sys_IsEnding()) {
            reads_outlast_end = 1;
        }
    }
}

// The whole property as a malloc block with its type; null when it is
// missing or larger than max_size. Format-32 items arrive as longs.
static void *TakeProperty(Display *display, Window window, int64_t max_size, int64_t *out_size, Atom *out_type,
                          int *out_format) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *bytes = nullptr;
    if (XGetWindowProperty(display, window, atom_property, 0, 0, False, AnyPropertyType, &type, &format, &items,
                           &after, &bytes) != Success) {
        return nullptr;
    }
    if (bytes) {
        XFree(bytes);
        bytes = nullptr;
    }
    *out_type = type;
    *out_format = format;
    if (type == None) {
        return nullptr;
    }
    if ((int64_t)after > max_size) {
        XDeleteProperty(display, window, atom_property);
        return nullptr;
    }
    if (XGetWindowProperty(display, window, atom_property, 0, (long)((after + 3) / 4), True, AnyPropertyType,
                           &type, &format, &items, &after, &bytes) != Success) {
        return nullptr;
    }
    int64_t unit = format == 32 ? (int64_t)sizeof(long) : format / 8;
    int64_t size = (int64_t)items * unit;
    void *block = malloc(size > 0 ? (size_t)size : 1);
    if (block && size > 0) {
        memcpy(block, bytes, (size_t)size);
    }
    if (bytes) {
        XFree(bytes);
    }
    *out_size = size;
    return block;
}

// Our own offer, when this process owns the selection: read without a
// round trip through the X server (the serving thread would answer too).
static void *ReadOwnOffer(Display *display, const char *mime, int64_t max_size, int64_t *out_size, int *out_found) {
    *out_found = 0;
    pthread_mutex_lock(&clip_mutex);
    Window ours = serve_window;
    pthread_mutex_unlock(&clip_mutex);
    if (!ours || XGetSelectionOwner(display, atom_clipboard) != ours) {
        return nullptr;
    }
    void *copy = nullptr;
    pthread_mutex_lock(&clip_mutex);
    if (offered && strcmp(mime, "TARGETS") == 0) {
        // As another program would see it: a list of atoms, one long each.
        *out_found = 1;
        copy = calloc((size_t)offered->count + 2, sizeof(long));
        if (copy) {
            long *list = (long *)copy;
            list[0] = (long)atom_targets;
            list[1] = (long)atom_timestamp;
            for (int i = 0; i < offered->count; i++) {
                list[i + 2] = (long)offered->atom[i];
            }
            *out_size = (int64_t)(offered->count + 2) * (int64_t)sizeof(long);
        }
    } else if (offered) {
        *out_found = 1;
        for (int i = 0; i < offered->count; i++) {
            if (strcmp(offered->mime[i], mime) == 0 && offered->size[i] <= max_size) {
                copy = malloc(offered->size[i] > 0 ? (size_t)offered->size[i] : 1);
                if (copy) {
                    memcpy(copy, offered->data[i], (size_t)offered->size[i]);
                    *out_size = offered->size[i];
                }
            }
        }
    }
    pthread_mutex_unlock(&clip_mutex);
    return copy;
}

void *Sys_ClipboardRead(const char *mime, int64_t max_size, int64_t *out_size) {
    *out_size = 0;
    const char *name = getenv("DISPLAY");
    if (!name || !name[0]) {
        return nullptr;
    }
    InstallErrorHandler();
    Display *display = XOpenDisplay(name);
    if (!display) {
        return nullptr;
    }
    reading_display = display;
    InternAtoms(display);
    // A watched read belongs to a paste the window began before the end:
    // the end waits for it while it moves, and stops it through the watch.
    const int begun_before_end = !Sys_IsEnding() || reads_outlast_end || watch_cancel != nullptr;
    int own;
    void *result = ReadOwnOffer(display, mime, max_size, out_size, &own);
    if (own || XGetSelectionOwner(display, atom_clipboard) == None) {
        reading_display = nullptr;
        XCloseDisplay(display);
        return result;
    }

    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    Atom target = XInternAtom(display, mime, False);
    XConvertSelection(display, atom_clipboard, target, atom_property, window, CurrentTime);
    XFlush(display);
    XEvent event;
    if (WaitForEvent(display, window, SelectionNotify, &event, begun_before_end) &&
        event.xselection.property != None) {
        Atom type;
        int format;
        int64_t size = 0;
        void *block = TakeProperty(display, window, max_size, &size, &type, &format);
        if (block && type == atom_incr) {
            // In pieces: each deletion asks for the next; an empty piece ends.
            long lower_bound = size >= (int64_t)sizeof(long) ? *(const long *)block : 0;
            Watch(watch_announced, lower_bound > 0 ? (int64_t)lower_bound : 0);
            Watch(watch_received, 0);
            free(block);
            block = nullptr;
            int64_t total = 0;
            uint8_t *data = nullptr;
            int failed = 0;
            for (;;) {
                XFlush(display);
                if (!WaitForEvent(display, window, PropertyNotify, &event, begun_before_end)) {
                    failed = 1;
                    break;
                }
                int64_t piece_size = 0;
                void *piece = TakeProperty(display, window, max_size - total, &piece_size, &type, &format);
                if (!piece) {
                    failed = 1;
                    break;
                }
                if (piece_size == 0) {
                    free(piece);
                    break;
                }
                uint8_t *grown = (uint8_t *)realloc(data, (size_t)(total + piece_size));
                if (!grown) {
                    free(piece);
                    failed = 1;
                    break;
                }
                data = grown;
                memcpy(data + total, piece, (size_t)piece_size);
                total += piece_size;
                Watch(watch_received, total);
                free(piece);
            }
            if (failed) {
                free(data);
            } else {
                result = data ? data : malloc(1);
                *out_size = total;
            }
        } else if (block) {
            result = block;
            *out_size = size;
        }
    }
    XDestroyWindow(display, window);
    reading_display = nullptr;
    XCloseDisplay(display);
    return result;
}

int Sys_ClipboardHasFormat(const char *mime) {
    int64_t size = 0;
    void *block = Sys_ClipboardRead("TARGETS", 64 * 1024, &size);
    if (!block) {
        return 0;
    }
    int found = 0;
    Display *display = XOpenDisplay(getenv("DISPLAY"));
    if (display) {
        Atom wanted = XInternAtom(display, mime, False);
        const long *atoms = (const long *)block;
        for (int64_t i = 0; i < size / (int64_t)sizeof(long); i++) {
            if ((Atom)atoms[i] == wanted) {
                found = 1;
            }
        }
        XCloseDisplay(display);
    }
    free(block);
    return found;
}

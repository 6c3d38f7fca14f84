// The test's clipboard owner.
#include "tests/common/test_clip_owner.h"

#include <X11/Xatom.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The reading window may go away while a piece or an answer is on its way
// to it (the page closed, or a look at the clipboard's types gave up): as
// for any clipboard owner, that is no fault, and Xlib's default handler
// would end the test. Errors on the owner's own connection are let go until
// it is closed, for an error comes back only when the connection is next
// read, which may be its close; others go to whoever handled them before.
std::atomic<Display *> ignored_display{nullptr};
XErrorHandler handler_before;

int IgnoreOwnerErrors(Display *display, XErrorEvent *event) {
    if (display == ignored_display) {
        return 0;
    }
    return handler_before ? handler_before(display, event) : 0;
}

void IgnoreErrorsOf(Display *display) {
    static bool installed;
    if (!installed) {
        installed = true;
        handler_before = XSetErrorHandler(IgnoreOwnerErrors);
    }
    ignored_display = display;
}

}  // namespace

bool slow_png_owner_t::Start(const std::string &png_bytes) {
    bytes = png_bytes;
    d = XOpenDisplay(nullptr);
    if (!d || pipe(wake) != 0) {
        return false;
    }
    IgnoreErrorsOf(d);
    window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    clipboard = XInternAtom(d, "CLIPBOARD", False);
    targets = XInternAtom(d, "TARGETS", False);
    incr = XInternAtom(d, "INCR", False);
    png = XInternAtom(d, "image/png", False);
    XSetSelectionOwner(d, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != window) {
        return false;
    }
    XSync(d, False);
    thread = std::thread([this] { Run(); });
    return true;
}

void slow_png_owner_t::LetGo(int pieces) {
    allowed += pieces;
    char c = 1;
    ssize_t n = write(wake[1], &c, 1);
    (void)n;
}

slow_png_owner_t::~slow_png_owner_t() {
    if (thread.joinable()) {
        allowed = -1000000;  // ends the loop
        LetGo(0);
        thread.join();
    }
    if (d) {
        XCloseDisplay(d);
        IgnoreErrorsOf(nullptr);
    }
    if (wake[0] >= 0) {
        close(wake[0]);
        close(wake[1]);
    }
}

void slow_png_owner_t::Answer(const XSelectionRequestEvent &request) {
    Atom into = request.property != None ? request.property : request.target;
    bool ok = true;
    if (request.target == targets) {
        Atom list[2] = {targets, png};
        XChangeProperty(d, request.requestor, into, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, 2);
    } else if (request.target == png) {
        // The reader deletes the property to ask for each next piece.
        XSelectInput(d, request.requestor, PropertyChangeMask | StructureNotifyMask);
        long announced = (long)bytes.size();
        XChangeProperty(d, request.requestor, into, incr, 32, PropModeReplace, (unsigned char *)&announced, 1);
        requestor = request.requestor;
        property = into;
        wants_next = false;
        asked_for_picture++;
    } else {
        ok = false;
    }
    XEvent reply = {};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = ok ? into : None;
    reply.xselection.time = request.time;
    XSendEvent(d, request.requestor, False, 0, &reply);
}

void slow_png_owner_t::Run() {
    while (allowed >= 0) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == SelectionRequest) {
                Answer(event.xselectionrequest);
            } else if (event.type == PropertyNotify && event.xproperty.window == requestor &&
                       event.xproperty.atom == property && event.xproperty.state == PropertyDelete) {
                wants_next = true;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == requestor) {
                reader_gone = true;
                requestor = 0;
            }
        }
        if (wants_next && requestor != 0 && allowed > 0 && !ended) {
            size_t at = sent, n = std::min(piece, bytes.size() - at);
            XChangeProperty(d, requestor, property, png, 8, PropModeReplace,
                            (const unsigned char *)bytes.data() + at, (int)n);
            sent = at + n;
            ended = n == 0;
            wants_next = false;
            allowed--;
        }
        // XPending flushes, and an event it read along the way is
        // taken before the wait: the socket no longer shows it.
        if (XPending(d)) {
            continue;
        }
        pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
        poll(p, 2, -1);
        if (p[1].revents & POLLIN) {
            char c[64];
            ssize_t n = read(wake[0], c, sizeof(c));
            (void)n;
        }
    }
}

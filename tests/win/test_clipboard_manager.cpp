// A copy outlives the program where a clipboard manager runs: at the end
// the program asks the manager (the owner of CLIPBOARD_MANAGER) to keep its
// formats, serves what the manager reads with MULTIPLE, and after the end
// another program still pastes the picture from the manager. Without a
// manager the end does not wait.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "sys/sys_clipboard.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"

namespace {

// A clipboard manager as the desktop's follow the freedesktop protocol: it
// owns CLIPBOARD_MANAGER, and asked for SAVE_TARGETS it reads the owner's
// TARGETS, then every target at once with MULTIPLE, answers, and then owns
// CLIPBOARD itself, serving what it kept. As the stricter managers do, it
// asks with MULTIPLE only an owner whose TARGETS list it, and keeps nothing
// of one whose do not.
struct manager_t {
    // One connection, used by one thread at a time: Start sets everything up on it, then only the
    // thread running Run touches it, and the destructor closes it after the join.
    Display *d = nullptr;
    Window window = 0;
    Atom clipboard, manager, save, targets, multiple, atom_pair, incr;
    // Bytes by target atom, filled by Save and handed out again by Serve.
    std::map<Atom, std::string> kept;
    std::vector<std::string> asked;  // the targets it was asked to save with, in order
    std::atomic<bool> multiple_listed{false};  // the owner's TARGETS named MULTIPLE
    std::thread thread;
    // A pipe that wakes the thread out of poll; -1 means it was never opened, so the destructor
    // has nothing to close.
    int stop[2] = {-1, -1};

    bool Start() {
        d = XOpenDisplay(nullptr);
        if (!d) {
            return false;
        }
        // The window is never mapped: it only serves as the owner of the selections and holds the
        // properties that conversions are written to.
        window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        clipboard = XInternAtom(d, "CLIPBOARD", False);
        manager = XInternAtom(d, "CLIPBOARD_MANAGER", False);
        save = XInternAtom(d, "SAVE_TARGETS", False);
        targets = XInternAtom(d, "TARGETS", False);
        multiple = XInternAtom(d, "MULTIPLE", False);
        atom_pair = XInternAtom(d, "ATOM_PAIR", False);
        incr = XInternAtom(d, "INCR", False);
        XSetSelectionOwner(d, manager, window, CurrentTime);
        // XSetSelectionOwner reports no failure, so the owner is read back to learn whether the
        // claim held.
        if (XGetSelectionOwner(d, manager) != window || pipe(stop) != 0) {
            return false;
        }
        XSync(d, False);
        thread = std::thread([this] { Run(); });
        return true;
    }

    // Also runs after a Start that failed halfway, so each step checks what exists. The join comes
    // before the closing because Run uses both the display and the pipe. Closing the connection
    // destroys the window, and with it ends its ownership of both selections.
    ~manager_t() {
        if (thread.joinable()) {
            char c = 1;
            ssize_t n = write(stop[1], &c, 1);
            (void)n;
            thread.join();
        }
        if (d) {
            XCloseDisplay(d);
        }
        if (stop[0] >= 0) {
            close(stop[0]);
            close(stop[1]);
        }
    }

    // Waits for the next event, or returns false once a stop is asked for. XPending comes first
    // because it sends buffered requests and finds events Xlib has already read, on which poll
    // would sleep.
    bool Next(XEvent *event) {
        while (!XPending(d)) {
            pollfd p[2] = {{ConnectionNumber(d), POLLIN, 0}, {stop[0], POLLIN, 0}};
            poll(p, 2, -1);
            // The byte is left unread, so the pipe stays readable: a stop seen inside Convert is
            // seen again by the loop in Run.
            if (p[1].revents & POLLIN) {
                return false;
            }
        }
        XNextEvent(d, event);
        return true;
    }

    // Reads a selection conversion into `property` of our window.
    bool Convert(Atom target, Atom property) {
        XConvertSelection(d, clipboard, target, property, window, CurrentTime);
        XEvent event;
        // Conversions go one at a time, so the first SelectionNotify is taken as the answer. Other
        // events arriving meanwhile are consumed here and do not reach Run. A property of None
        // means the conversion was refused.
        while (Next(&event)) {
            if (event.type == SelectionNotify) {
                return event.xselection.property != None;
            }
        }
        return false;
    }

    std::string Property(Atom property, Atom *type, int *format) {
        unsigned long count = 0, after = 0;
        unsigned char *value = nullptr;
        std::string bytes;
        // Reads up to 1 << 24 units of four bytes, 64 MiB, and deletes the property once it is
        // read whole, which leaves the name free for the next conversion.
        if (XGetWindowProperty(d, window, property, 0, 1 << 24, True, AnyPropertyType, type, format, &count, &after,
                               &value) == Success &&
            value) {
            // Xlib hands out format 32 items as longs, whatever their size on the wire: three
            // atoms take 24 bytes where a long has 8. Format 8 gives one byte per item.
            size_t unit = *format == 32 ? sizeof(long) : (size_t)*format / 8;
            bytes.assign((const char *)value, count * unit);
            XFree(value);
        }
        return bytes;
    }

    void Save(const XSelectionRequestEvent &request) {
        Atom list = XInternAtom(d, "MANAGER_TARGETS", False);
        Atom type;
        int format;
        std::vector<Atom> wanted;
        if (Convert(targets, list)) {
            std::string bytes = Property(list, &type, &format);
            const long *atoms = (const long *)bytes.data();
            for (size_t i = 0; i < bytes.size() / sizeof(long); i++) {
                Atom a = (Atom)atoms[i];
                if (a == multiple) {
                    multiple_listed = true;
                }
                // These three describe the selection and are not content to keep; Serve makes its
                // own answer to TARGETS.
                if (a != targets && a != multiple && a != XInternAtom(d, "TIMESTAMP", False)) {
                    wanted.push_back(a);
                }
            }
        }
        // MULTIPLE takes target and property in turn, such as image/png, MANAGER_0, image/bmp,
        // MANAGER_1. Each target has a property of its own so that no answer overwrites another.
        std::vector<long> pairs;
        for (size_t i = 0; i < wanted.size(); i++) {
            pairs.push_back((long)wanted[i]);
            pairs.push_back((long)XInternAtom(d, ("MANAGER_" + std::to_string(i)).c_str(), False));
        }
        Atom request_pairs = XInternAtom(d, "MANAGER_PAIRS", False);
        // The list must be on our window before the conversion, since the owner reads it from
        // there.
        XChangeProperty(d, window, request_pairs, atom_pair, 32, PropModeReplace, (unsigned char *)pairs.data(),
                        (int)pairs.size());
        if (multiple_listed && !pairs.empty() && Convert(multiple, request_pairs)) {
            std::string answered = Property(request_pairs, &type, &format);
            const long *result = (const long *)answered.data();
            for (size_t i = 0; i + 1 < answered.size() / sizeof(long); i += 2) {
                // The owner answers in the same list, with None in place of the property of a
                // target it could not convert.
                if ((Atom)result[i + 1] == None) {
                    continue;
                }
                char *name = XGetAtomName(d, (Atom)result[i]);
                asked.push_back(name ? name : "");
                if (name) {
                    XFree(name);
                }
                std::string bytes = Property((Atom)result[i + 1], &type, &format);
                // An INCR property announces a transfer in pieces and holds no content, so such a
                // target appears in `asked` but not in `kept`.
                if (type != incr) {
                    kept[(Atom)result[i]] = bytes;
                }
            }
        }
        XEvent reply = {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        // None tells the program that nothing was saved.
        reply.xselection.property = kept.empty() ? None : save;
        reply.xselection.time = request.time;
        XSendEvent(d, request.requestor, False, 0, &reply);
        // Claimed even with nothing kept; Serve then lists TARGETS alone and refuses the rest.
        XSetSelectionOwner(d, clipboard, window, CurrentTime);
        XFlush(d);
    }

    void Serve(const XSelectionRequestEvent &request) {
        // Older clients may leave the property as None; the convention is then to use the target's
        // name.
        Atom property = request.property != None ? request.property : request.target;
        bool ok = false;
        if (request.target == targets) {
            std::vector<Atom> list = {targets};
            for (const auto &k : kept) {
                list.push_back(k.first);
            }
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            (unsigned char *)list.data(), (int)list.size());
            ok = true;
        } else if (kept.count(request.target)) {
            const std::string &bytes = kept[request.target];
            XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                            (const unsigned char *)bytes.data(), (int)bytes.size());
            ok = true;
        }
        // A refusal is sent too, with property None, so that the requestor does not wait for an
        // answer.
        XEvent reply = {};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.property = ok ? property : None;
        reply.xselection.time = request.time;
        XSendEvent(d, request.requestor, False, 0, &reply);
        XFlush(d);
    }

    void Run() {
        XEvent event;
        while (Next(&event)) {
            if (event.type != SelectionRequest) {
                continue;
            }
            // The reference stays good during Save because Convert reads its events into a
            // variable of its own.
            const XSelectionRequestEvent &request = event.xselectionrequest;
            if (request.selection == manager && request.target == save) {
                Save(request);
            } else if (request.selection == clipboard) {
                Serve(request);
            }
        }
    }
};

std::string Paste(const std::string &type) {
    std::string out = TestEnv_Home() + "/pasted";
    // Removed first, so that an earlier paste is not read as this one's result.
    unlink(out.c_str());
    if (TestX11_Run({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", type}, "", out) != 0) {
        return "";
    }
    return TestEnv_ReadFile(out);
}

// The bytes are copied into a malloc block that the tests do not free; `mime` is stored as the
// bare pointer, so it must outlive the format, as a literal does.
sys_clip_format_t Format(const char *mime, const std::string &bytes) {
    void *block = malloc(bytes.size());
    memcpy(block, bytes.data(), bytes.size());
    return {mime, block, (int64_t)bytes.size()};
}

TEST(ClipboardManager, ACopiedPictureOutlivesTheProgram) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display";
    }
    manager_t manager;
    ASSERT_TRUE(manager.Start());
    // The two pictures differ in start and length, 3008 and 2002 bytes, so a mix-up of the formats
    // would show.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, 'p');
    const std::string bmp = "BM" + std::string(2000, 'b');
    sys_clip_format_t formats[2] = {Format("image/png", png), Format("image/bmp", bmp)};
    ASSERT_EQ(Sys_ClipboardOffer(formats, 2), 1);
    ASSERT_EQ(Paste("image/png"), png) << "the program's own offer";
    Sys_ClipboardShutdown();
    // Every format was asked for at once, and the manager serves them now.
    EXPECT_TRUE(manager.multiple_listed) << "the program's TARGETS do not offer MULTIPLE";
    EXPECT_EQ(manager.asked, (std::vector<std::string>{"image/png", "image/bmp"}));
    EXPECT_EQ(Paste("image/png"), png);
    EXPECT_EQ(Paste("image/bmp"), bmp);
}

TEST(ClipboardManager, WithoutAManagerTheCopyGoesWithTheProgram) {
    if (!getenv("DISPLAY")) {
        GTEST_SKIP() << "no X display";
    }
    sys_clip_format_t formats[1] = {Format("text/plain", "copied")};
    ASSERT_EQ(Sys_ClipboardOffer(formats, 1), 1);
    ASSERT_EQ(Paste("text/plain"), "copied");
    Sys_ClipboardShutdown();
    // With no owner left xclip fails, and Paste turns that into an empty string.
    EXPECT_EQ(Paste("text/plain"), "");
}

}  // namespace

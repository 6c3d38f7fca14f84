// The message box as the person sees it, drawn by the system's box under a
// private X server: a session whose locale is not installed (a French,
// German, Chinese or Japanese desktop on a machine that lacks it) still
// reads the whole text, as a session in the UTF-8 locale every system has
// reads it. The texts are the program's own refusals, in each of its five
// languages, from its translation table.
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sys/sys.h"
#include "tests/common/test_translations.h"
#include "tests/common/test_x11.h"

// Last: Xlib defines short macro names (None, Bool, Status) that clash.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

struct picture_t {
    int x = 0, y = 0;  // where the box stands on the screen
    int width = 0, height = 0;
    std::vector<unsigned long> pixels;
    bool operator==(const picture_t &other) const {
        return width == other.width && height == other.height && pixels == other.pixels;
    }
};

// The colours of the system's box: its buttons' border and its text.
const unsigned long kBorder = 0x8C8781, kText = 0xD1CFCD;

class MessageBoxOnScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Screen(1280, 1024)) {
            GTEST_SKIP() << "no Xvfb";
        }
        // Boxes are drawn, not written to a log.
        unsetenv("CORVELLA_MESSAGE_LOG");
    }
    void TearDown() override { EndScreen(); }

    // A private X server with a screen of that size, in place of the last.
    bool Screen(int width, int height) {
        EndScreen();
        if (!TestX11_StartXvfbSized(width, height)) {
            return false;
        }
        display = XOpenDisplay(nullptr);
        return display != nullptr;
    }
    void EndScreen(void) {
        if (display) {
            XCloseDisplay(display);
            display = nullptr;
        }
        TestX11_StopXvfb();
    }

    // The box on the screen, once it is mapped.
    Window FindBox(void) {
        Window root = DefaultRootWindow(display), parent, *children = nullptr;
        unsigned int count = 0;
        Window found = 0;
        if (!XQueryTree(display, root, &root, &parent, &children, &count)) {
            return 0;
        }
        for (unsigned int i = 0; i < count && found == 0; i++) {
            XWindowAttributes attributes;
            // The name may be UTF8_STRING, which XFetchName does not give.
            XTextProperty name = {};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                XGetWMName(display, children[i], &name) && name.value &&
                std::string((const char *)name.value, name.nitems) == "Corvella Error") {
                found = children[i];
            }
            if (name.value) {
                XFree(name.value);
            }
        }
        if (children) {
            XFree(children);
        }
        return found;
    }

    // The box's pixels; none while its button is not drawn yet. The button's
    // label is what the box draws last: its text-coloured pixels inside the
    // button's border say the whole box is on the screen.
    picture_t Drawn(Window box) {
        picture_t picture;
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, box, &attributes)) {
            return picture;
        }
        // A box that passes the screen's edge is told by where it stands:
        // its button may lie beyond the edge, where it is never seen drawn.
        const int screen = DefaultScreen(display);
        if (attributes.x < 0 || attributes.y < 0 ||
            attributes.x + attributes.width > DisplayWidth(display, screen) ||
            attributes.y + attributes.height > DisplayHeight(display, screen)) {
            picture.x = attributes.x;
            picture.y = attributes.y;
            picture.width = attributes.width;
            picture.height = attributes.height;
            picture.pixels.push_back(0);
            return picture;
        }
        XImage *image = XGetImage(display, box, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap);
        if (!image) {
            return picture;
        }
        picture.x = attributes.x;
        picture.y = attributes.y;
        picture.width = attributes.width;
        picture.height = attributes.height;
        int left = picture.width, right = -1, top = picture.height, bottom = -1;
        for (int y = 0; y < picture.height; y++) {
            for (int x = 0; x < picture.width; x++) {
                unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
                picture.pixels.push_back(pixel);
                if (pixel == kBorder) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        }
        XDestroyImage(image);
        bool label = false;
        for (int y = top + 1; y < bottom && !label; y++) {
            for (int x = left + 1; x < right && !label; x++) {
                label = picture.pixels[(size_t)y * (size_t)picture.width + (size_t)x] == kText;
            }
        }
        return label ? picture : picture_t{};
    }

    // Shows `text` in the program's box, in the environment the test set,
    // and gives back what the box shows; the box is then closed with the
    // Return key, as a person closes it.
    picture_t Shown(const std::string &text) {
        std::atomic<bool> returned(false);
        std::thread shower([&] {
            Sys_MessageBox("Corvella Error", text.c_str());
            returned = true;
        });
        Window box = 0;
        picture_t picture;
        while (!returned && picture.pixels.empty()) {
            box = box ? box : FindBox();
            if (box) {
                picture = Drawn(box);
            }
            if (picture.pixels.empty()) {
                usleep(20 * 1000);  // the box is drawn by another process
            }
        }
        if (box && !returned) {
            XSetInputFocus(display, box, RevertToParent, CurrentTime);
            KeyCode enter = XKeysymToKeycode(display, XK_Return);
            XTestFakeKeyEvent(display, enter, True, CurrentTime);
            XTestFakeKeyEvent(display, enter, False, CurrentTime);
            XSync(display, False);
        }
        shower.join();
        return picture;
    }

    Display *display = nullptr;
};

// Where the session's locale is missing, each language's box is the box of
// the UTF-8 locale, to the pixel: the whole text, not the part before its
// first accent or ideograph.
TEST_F(MessageBoxOnScreen, ABoxIsWholeWhereTheSessionsLocaleIsNotInstalled) {
    const struct {
        const char *language;
        const char *locale;  // as a desktop of that language sets LANG
    } languages[] = {
        {"English", "en_US.UTF-8"}, {"French", "fr_FR.UTF-8"},     {"German", "de_DE.UTF-8"},
        {"Chinese", "zh_CN.UTF-8"}, {"Japanese", "ja_JP.UTF-8"},
    };
    for (size_t language = 0; language < std::size(languages); language++) {
        SCOPED_TRACE(languages[language].language);
        const char *missing = languages[language].locale;
        locale_t probe = newlocale(LC_ALL_MASK, missing, (locale_t)0);
        if (probe != (locale_t)0) {
            freelocale(probe);  // installed here: the box reads it as it is
        }
        // A start on an empty document, and the ends for want of memory.
        const std::string texts[] = {
            TestTranslations_Replaced(TestTranslations_Text("textDocumentIsEmpty", (int)language), "%hs",
                                      "/home/someone/Images/été 夏.cvl") +
                "\n\n" + TestTranslations_Text("textDocumentRefusedHelp", (int)language),
            TestTranslations_Replaced(TestTranslations_Text("textMemoryLimitReached", (int)language), "%lli", "300"),
            TestTranslations_Text("textMemoryShort", (int)language),
        };
        for (const std::string &text : texts) {
            ASSERT_GT(text.size(), 40u) << "the table has no such text";
            setenv("LC_ALL", "C.UTF-8", 1);
            picture_t whole = Shown(text);
            unsetenv("LC_ALL");
            unsetenv("LC_CTYPE");
            unsetenv("LC_MESSAGES");
            setenv("LANG", missing, 1);
            picture_t seen = Shown(text);
            // A session that names its locale in LC_ALL: kept beside the
            // UTF-8 locale, it would leave the box in the C locale.
            setenv("LC_ALL", missing, 1);
            picture_t seen_all = Shown(text);
            unsetenv("LC_ALL");
            unsetenv("LANG");
            ASSERT_FALSE(whole.pixels.empty()) << "no box was drawn";
            // The whole text is far wider than a box's least width.
            EXPECT_GT(whole.width, 400) << text;
            EXPECT_TRUE(seen == whole) << "the box under " << missing << " is " << seen.width << " x "
                                       << seen.height << ", the whole one " << whole.width << " x " << whole.height
                                       << ": " << text;
            EXPECT_TRUE(seen_all == whole) << "the box under LC_ALL=" << missing << " is " << seen_all.width
                                           << " x " << seen_all.height << ", the whole one " << whole.width << " x "
                                           << whole.height << ": " << text;
        }
    }
}

// Whatever a box holds, it stands whole on the screen it shows on, its
// button within reach: a path longer than a line (the start's refusal of a
// document nested deep), a name with no place to break, a name of wide
// characters, a list longer than the screen is high, in each language, on a
// common screen and on a small one.
TEST_F(MessageBoxOnScreen, EveryBoxFitsTheScreenWhateverItHolds) {
    std::string deep = "/home/someone";
    while (deep.size() < 275) {
        deep += "/a-folder-of-many-folders";
    }
    deep += "/picture.cvl";
    std::string wide_name;
    for (int i = 0; i < 120; i++) {
        wide_name += "\xe5\xa4\x8f";  // the same Han character, 120 times
    }
    // A long list of lost parts, each on a line of its own: a box of more
    // lines than a small screen is high.
    std::string list;
    for (int i = 0; i < 60; i++) {
        list += "\nlayer " + std::to_string(i) + ", tile " + std::to_string(i * 7);
    }
    const std::string contents[] = {deep, std::string(252, 'n') + ".cvl", "/tmp/" + wide_name + ".cvl", list};
    const struct {
        int width, height;
    } screens[] = {{1280, 1024}, {640, 480}};
    for (const auto &screen : screens) {
        ASSERT_TRUE(Screen(screen.width, screen.height));
        for (int language = 0; language < TEST_LANGUAGES; language++) {
            for (const std::string &content : contents) {
                const std::string text = TestTranslations_Replaced(
                                             TestTranslations_Text("textCouldntOpenFile", language), "%ls", content) +
                                         "\n\n" + TestTranslations_Text("textDocumentRefusedHelp", language);
                SCOPED_TRACE(std::to_string(screen.width) + " x " + std::to_string(screen.height) + ": " + text);
                picture_t seen = Shown(text);
                ASSERT_FALSE(seen.pixels.empty()) << "no box was drawn";
                EXPECT_GE(seen.x, 0);
                EXPECT_GE(seen.y, 0);
                EXPECT_LE(seen.x + seen.width, screen.width) << "the box is " << seen.width << " wide";
                EXPECT_LE(seen.y + seen.height, screen.height) << "the box is " << seen.height << " high";
            }
        }
    }
}

}  // namespace

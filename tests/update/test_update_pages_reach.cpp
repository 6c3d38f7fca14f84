// A download that failed says on its page why: a build whose signature does
// not match is told apart from a network that failed, and the page's
// "Proxy server..." button stands in a footer of its own, not over the
// error.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_dialog.h"
#include "corvella/panels/p_version.h"
#include "corvella/render/r_public.h"
#include "corvella/widgets/i_public.h"
#include "tests/panels/page_layout.h"
#include "tests/update/update_pages_fixture.h"
#include "win/win_keys.h"
#include "win/win_mt_http.h"

namespace {

using namespace update_pages_test;

TEST_F(UpdatePages, TheErrorPageSaysWhyTheDownloadFailed) {
    R_LoadMedia(0);
    std::string build(50000, 'c');
    struct {
        const char *what;
        const char16_t *reason;
        void (*spoil)(PublishedBuild *b, UpdateWorld *world);
    } cases[] = {
        {"a build that is not the one signed", u"does not match its signature",
         [](PublishedBuild *b, UpdateWorld *world) { b->signature = world->Sign("something else"); }},
        {"no signature", u"signature could not be downloaded", [](PublishedBuild *b, UpdateWorld *) { b->signature = ""; }},
        {"a build that does not unpack", u"The download is damaged",
         [](PublishedBuild *b, UpdateWorld *) {
             b->packed = std::string(4000, 'x');
             b->listed_size = (int64_t)b->packed.size();
         }},
        {"a build shorter than listed", u"The download was cut short",
         [](PublishedBuild *b, UpdateWorld *) { b->listed_size = (int64_t)b->packed.size() + 100; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        PublishedBuild b = Build(NewerKey(1), build);
        c.spoil(&b, this);
        Publish({b});
        panel_t *panel = OpenUpdate();
        ASSERT_STREQ(panel->path, "/update//2/");
        Press(panel, UPDATE_OFFER_CMD_UPDATE);
        FollowDownload();
        ASSERT_EQ(dt_download.state, DT_DOWNLOAD_ERROR);
        EXPECT_STREQ(panel->path, "/update//4E/");
        std::u16string texts = Texts(panel);
        EXPECT_TRUE(Has(texts, u"Error: Couldn't download update")) << std::string(texts.begin(), texts.end());
        // The reason may be wrapped over two lines: join them.
        std::u16string joined;
        for (char16_t ch : texts) {
            joined += ch == u'|' ? u' ' : ch;
        }
        EXPECT_TRUE(Has(joined, c.reason)) << std::string(texts.begin(), texts.end());
        // The button stands in the footer, and nothing on the page runs
        // over anything else.
        ASSERT_NE(panel->button1, nullptr);
        std::vector<std::string> faults = PageLayout_Faults(window, panel->widget);
        EXPECT_TRUE(faults.empty()) << faults[0];
        EXPECT_TRUE(FolderNames().empty()) << "nothing of a failed download is kept";
        UI_ClosePanel(panel, -1);
        Settle();
        dt_download.state = DT_DOWNLOAD_IDLE;
    }
}

// A server on loopback that takes connections and never says a word.
struct SilentServer {
    SilentServer() {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener >= 0 && bind(listener, (sockaddr *)&address, length) == 0 && listen(listener, 8) == 0 &&
            getsockname(listener, (sockaddr *)&address, &length) == 0) {
            port = ntohs(address.sin_port);
        }
    }
    ~SilentServer() {
        if (listener >= 0) {
            close(listener);
        }
    }
    int listener = -1;
    int port = 0;
};

// A check that cannot reach the update server ends on the error page with
// its reason and the way to the proxy; asked again, the panel waits for the
// new check instead of showing the old failure.
TEST_F(UpdatePages, ACheckThatCannotReachTheServerEndsOnTheErrorPage) {
    SilentServer silent;
    ASSERT_GT(silent.port, 0);
    setenv("CORVELLA_UPDATE_HOST", ("127.0.0.1:" + std::to_string(silent.port)).c_str(), 1);
    struct ShortConnect {
        ShortConnect() { http_connect_timeout_ms = 300; }
        ~ShortConnect() { http_connect_timeout_ms = HTTP_CONNECT_TIMEOUT_MS; }
    } short_connect;
    DT_FreeBuildList();
    DT_Init(nullptr);
    DT_Frame();
    ASSERT_TRUE(DT_IsFetchPending());
    panel_t *panel = OpenUpdate();
    EXPECT_STREQ(panel->path, "/update/");
    // A generous bound for a loaded machine; the time-out is far shorter.
    for (int i = 0; i < 5000 && strcmp(panel->path, "/update/") == 0; i++) {
        usleep(2000);
        DT_Frame();
        Think();
    }
    Settle();
    EXPECT_STREQ(panel->path, "/update//4E/");
    std::u16string texts = Texts(panel);
    EXPECT_TRUE(Has(texts, u"could not be reached")) << std::string(texts.begin(), texts.end());
    ASSERT_NE(panel->button1, nullptr) << "the way to the proxy";
    UI_ClosePanel(panel, -1);
    Settle();

    // The server answers now; asked again, the panel checks anew.
    setenv("CORVELLA_UPDATE_HOST", service.Host().c_str(), 1);
    Publish({Build(NewerKey(0), "this build")});
    for (int i = 0; i < 5000 && DT_IsFetchPending(); i++) {
        usleep(2000);
        DT_Frame();
    }
    DT_StartBuildListFetch();
    panel = OpenUpdate();
    EXPECT_STREQ(panel->path, "/update/");
    for (int i = 0; i < 5000 && strcmp(panel->path, "/update/") == 0; i++) {
        usleep(2000);
        DT_Frame();
        Think();
    }
    Settle();
    EXPECT_STREQ(panel->path, "/update//2D/");
}

// With no update server to ask (the host setting empty), the panel says so
// at once instead of checking for ever: after the program's own scheduled
// check, and after the Help menu's.
TEST_F(UpdatePages, WithNoServerToAskThePageSaysSoAtOnce) {
    setenv("CORVELLA_UPDATE_HOST", "", 1);
    DT_FreeBuildList();
    DT_Init(nullptr);
    DT_Frame();
    EXPECT_FALSE(DT_IsFetchPending()) << "nothing to wait for";
    for (int by_help = 0; by_help < 2; by_help++) {
        SCOPED_TRACE(by_help ? "the Help menu's check" : "the scheduled check");
        if (by_help) {
            DT_StartBuildListFetch();
        }
        panel_t *panel = OpenUpdate();
        EXPECT_STREQ(panel->path, "/update//4E/");
        std::u16string texts = Texts(panel);
        EXPECT_TRUE(Has(texts, u"There is no update server to ask")) << std::string(texts.begin(), texts.end());
        EXPECT_FALSE(Has(texts, u"Checking for updates"));
        EXPECT_FALSE(Has(texts, u"Couldn't download")) << "nothing failed to download";
        EXPECT_EQ(panel->button1, nullptr) << "no proxy to name where there is no server";
        UI_ClosePanel(panel, -1);
        Settle();
    }
}

// The update pages answer the keys they hold from their opening: Return
// takes Update on the offer and closes a page that only tells something;
// Escape closes the panel.
TEST_F(UpdatePages, TheUpdatePagesAnswerReturnAndEscape) {
    auto key = [](int32_t k) { WG_Send(WG_GetFocus(), MSG_KEY, k, 0, nullptr); };
    DT_SetBuildList(("<Key>" + NewerKey(0) + "</Key>").c_str());
    panel_t *panel = OpenUpdate();
    ASSERT_STREQ(panel->path, "/update//2D/");
    key(KEY_ENTER);
    Settle();
    EXPECT_EQ(UI_FindPanel(PANEL_UPDATE), nullptr) << "Return closed the latest-version page";

    DT_FreeBuildList();
    panel = OpenUpdate();
    ASSERT_STREQ(panel->path, "/update/");
    key(KEY_ESCAPE);
    Settle();
    EXPECT_EQ(UI_FindPanel(PANEL_UPDATE), nullptr) << "Escape closed the checking page";

    PublishedBuild b = Build(NewerKey(1), std::string(2000, 'b'));
    Publish({b});
    panel = OpenUpdate();
    ASSERT_STREQ(panel->path, "/update//2/");
    key(KEY_ENTER);
    EXPECT_STREQ(panel->path, "/update//3/") << "Return took Update";
    FollowDownload();
    EXPECT_EQ(dt_download.state, DT_DOWNLOAD_DONE);
    panel = UI_FindPanel(PANEL_UPDATE);
    ASSERT_NE(panel, nullptr);
    key(KEY_ESCAPE);
    Settle();
    EXPECT_EQ(UI_FindPanel(PANEL_UPDATE), nullptr);
}

// The proxy dialog the error page leads to shows its close picture, not a
// blank square, at the plain scale and at twice it.
class ProxyDialogAtScale : public UpdatePages, public ::testing::WithParamInterface<int32_t> {
  protected:
    ProxyDialogAtScale() { scale_level = GetParam(); }
};

TEST_P(ProxyDialogAtScale, TheCloseButtonShowsItsPicture) {
    R_LoadMedia(0);
    DT_OpenProxyDialog(nullptr);
    dt_dialog_t *dialog = DT_CurrentDialog();
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < 100 && dialog->progress < 1.0f; i++) {
        Think(20);
    }
    ASSERT_FLOAT_EQ(dialog->progress, 1.0f);
    std::vector<widget_t *> icons;
    for (widget_t *icon : WidgetsOf(dialog->widget, I_IconProc)) {
        if (icon->command_id == DT_CMD_CLOSE && icon->command_target == dialog->content) {
            icons.push_back(icon);
        }
    }
    ASSERT_EQ(icons.size(), 1u) << "one close button";
    std::vector<screen_pixel_t> screen = Screen();
    const wg_rect_t *r = WG_GetFrameRect(icons[0]);
    ASSERT_GT(r->x1 - r->x0, 8);
    // A light cross over the frame's grey: no white block, and some pixels
    // that stand out from the frame at the square's left edge.
    int total = 0, white = 0, differing = 0;
    screen_pixel_t frame = screen[(size_t)((r->y0 + r->y1) / 2) * 1200 + r->x0 + 1];
    for (int32_t y = r->y0; y < r->y1; y++) {
        for (int32_t x = r->x0; x < r->x1; x++) {
            screen_pixel_t p = screen[(size_t)y * 1200 + x];
            total++;
            white += p.r > 245 && p.g > 245 && p.b > 245;
            differing += abs(p.r - frame.r) + abs(p.g - frame.g) + abs(p.b - frame.b) > 120;
        }
    }
    EXPECT_LT(white * 10, total) << "a blank white square";
    EXPECT_GT(differing, total / 50) << "nothing drawn in the square";
    WG_Send(dialog->content, DT_CMD_CLOSE, 0, 0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Scales, ProxyDialogAtScale, ::testing::Values(0, 3));

}  // namespace

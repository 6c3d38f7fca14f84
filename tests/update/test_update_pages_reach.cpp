// A download that failed says on its page why: a build whose signature does
// not match is told apart from a network that failed, and the page's
// "Proxy server..." button stands in a footer of its own, not over the
// error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "tests/panels/page_layout.h"
#include "tests/update/update_pages_fixture.h"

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
        Press(panel, 1001);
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

}  // namespace

// The slice label's "Previous": after an export through the export page the
// label offers the area that export wrote, and pressing it makes that area
// the export tool's rectangle again; before any export, and after an
// export that wrote nothing, it offers nothing new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_local.h"
#include "corvella/frame/win_init.h"
#include "corvella/panels/p_export.h"
#include "corvella/render/r_public.h"
#include "corvella/settings/host.h"
#include "corvella/shell/ui_label_local.h"
#include "corvella/shell/ui_local.h"
#include "corvella/texts/text.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "tests/ribbon/ribbon_fixture.h"
#include "utilities/mt_path.h"
#include "utilities/os_job.h"

namespace {

class SlicePrevious : public RibbonTest {
  protected:
    void SetUp() override {
        RibbonTest::SetUp();
        if (!job_initialised) {
            OS_InitJobs();
        }
        MT_CreateFolders();
        host_values.export_location = 0;
        host_values.export_format = 0;
        host_values.export_prop = 1;
        OpenDocument("*", true);
        saved_dictionary = win_dictionary;
        win_dictionary = dictionary_list;
    }
    void TearDown() override {
        if (SV_IsRunning()) {
            SV_CancelSample();
        }
        win_language = LANGUAGE_ENGLISH;
        Win_ApplyDictionary(LANGUAGE_ENGLISH);
        R_SetLanguage(LANGUAGE_ENGLISH);
        win_dictionary = saved_dictionary;
        RibbonTest::TearDown();
    }

    // The export tool on this rectangle, its page's "Export", and engine
    // frames until the file is written.
    void Export(float x0, float y0, float x1, float y1) {
        float *rect = com.transform.export_rect;
        rect[0] = x0, rect[1] = y0, rect[2] = x1, rect[3] = y1;
        com.selected_tool = TOOL_EXPORT;
        export_page_t *page = Open<export_page_t>(PANEL_EXPORT);
        ASSERT_NE(page, nullptr);
        WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
        for (int i = 0; i < 20000 && SV_GetSampleState() != 0; i++) {
            SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
            Think(1);
            usleep(1000);
        }
        ASSERT_EQ(SV_GetSampleState(), 0);
        CloseAll();
    }

    // The slice label as the ribbon makes it when the slice tool is chosen,
    // laid out where the fixture's label lies.
    ribbon_label_t *SliceLabel() {
        if (slice) {
            WG_Destroy(slice->widget);
        }
        label->widget->visible = 0;
        slice = UI_FindRibbonLabelKind(TOOL_SLICE)(ribbon);
        PlaceWidget(slice->widget, 0, 0, 1000, 60);
        Think(16);
        return slice;
    }

    std::vector<std::u16string> Captions() {
        std::vector<std::u16string> out;
        for (label_segment_t *s = slice->first; s != (label_segment_t *)(void *)&slice->first; s = s->next) {
            out.push_back(s->caption);
        }
        return out;
    }

    label_segment_t *Segment(const std::u16string &caption) {
        for (label_segment_t *s = slice->first; s != (label_segment_t *)(void *)&slice->first; s = s->next) {
            if (caption == s->caption) {
                return s;
            }
        }
        return nullptr;
    }

    ribbon_label_t *slice = nullptr;
    const dictionary_t *saved_dictionary = nullptr;
};

bool Has(const std::vector<std::u16string> &captions, const std::u16string &caption) {
    for (const std::u16string &c : captions) {
        if (c == caption) {
            return true;
        }
    }
    return false;
}

TEST_F(SlicePrevious, WithoutAnExportTheLabelOffersNoPrevious) {
    SliceLabel();
    std::vector<std::u16string> captions = Captions();
    EXPECT_TRUE(Has(captions, u"Everything"));
    EXPECT_FALSE(Has(captions, u"Previous"));
}

TEST_F(SlicePrevious, PreviousGivesTheExportToolTheAreaOfTheLastExport) {
    // The page writes whole pixels: the edges rounded down.
    Export(-40.6f, 10.2f, 200.9f, 130.5f);
    const int32_t written[4] = {-41, 10, 200, 130};

    // The user goes on painting, and later drags out another area.
    Com_SetTool(TOOL_PAINT, 0);
    float *rect = com.transform.export_rect;
    rect[0] = 500, rect[1] = 500, rect[2] = 900, rect[3] = 800;
    SliceLabel();
    std::vector<std::u16string> captions = Captions();
    ASSERT_TRUE(Has(captions, u"Previous"));
    label_segment_t *previous = Segment(u"Previous");
    EXPECT_EQ(previous->icon[previous->icon_index]->image, R_GetMedia("cvl_ribbon_export_previous.png"));
    EXPECT_EQ(previous->command, SLICE_CMD_PREVIOUS);
    EXPECT_EQ(std::u16string(previous->next->caption), u"Everything") << "Previous comes before Everything";

    MousePress(CenterX(previous), RowY(previous));
    MouseRelease(CenterX(previous), RowY(previous));
    EXPECT_EQ(com.selected_tool, TOOL_EXPORT);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rect[i], (float)written[i]) << "edge " << i;
    }

    // An export that writes nothing (an empty area as a PNG) leaves the
    // last one to go back to.
    Export(300.0f, 40.0f, 300.0f, 90.0f);
    Com_SetTool(TOOL_PAINT, 0);
    SliceLabel();
    previous = Segment(u"Previous");
    ASSERT_NE(previous, nullptr);
    MousePress(CenterX(previous), RowY(previous));
    MouseRelease(CenterX(previous), RowY(previous));
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(rect[i], (float)written[i]) << "edge " << i;
    }
}

TEST_F(SlicePrevious, PreviousIsNamedInEveryLanguage) {
    Export(0.0f, 0.0f, 64.0f, 48.0f);
    const struct {
        int32_t language;
        const char16_t *name;
    } rows[] = {{LANGUAGE_FRENCH, u"Précédent"}, {LANGUAGE_GERMAN, u"Vorheriger"}, {LANGUAGE_CHINESE, u"上一次"},
                {LANGUAGE_JAPANESE, u"前回"}};
    for (const auto &row : rows) {
        win_language = row.language;
        Win_ApplyDictionary(row.language);
        R_SetLanguage(row.language);
        SliceLabel();
        label_segment_t *previous = nullptr;
        for (label_segment_t *s = slice->first; s != (label_segment_t *)(void *)&slice->first; s = s->next) {
            previous = s->command == SLICE_CMD_PREVIOUS ? s : previous;
        }
        ASSERT_NE(previous, nullptr) << row.language;
        EXPECT_EQ(std::u16string(previous->caption), row.name) << row.language;
    }
}

}  // namespace

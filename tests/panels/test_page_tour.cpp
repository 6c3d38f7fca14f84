// Every page of the page table (and the update panel's pages that have no
// row) opened as a person opens it, at 100 % and 125 % interface scale in
// each of the five interface languages, and checked for what a person sees
// as a broken page: text outside its item, text or pictures cut off, items
// drawn over each other, rows of a scrolled list over what stands above it.
//
// With CORVELLA_PAGE_SHOTS naming a folder, a picture of every page opened
// is written there as well, named by language, scale and path, for a person
// to look through.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "corvella/app/com_public.h"
#include "corvella/app/com_update.h"
#include "corvella/texts/text.h"
#include "corvella/panels/p_version.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "server/sv_public.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/panel_fixture.h"
#include "utilities/im_write.h"
#include "utilities/stringz.h"
#include "corvella/frame/win_init.h"
#include "utilities/mt_system.h"
#include "win/win_keys.h"

namespace {

enum { KEY_C = KEY_A + 2 };

struct language_t {
    int32_t id;
    const char *name;
};
const language_t kLanguages[] = {{LANGUAGE_ENGLISH, "en"},
                                 {LANGUAGE_FRENCH, "fr"},
                                 {LANGUAGE_GERMAN, "de"},
                                 {LANGUAGE_CHINESE, "zh"},
                                 {LANGUAGE_JAPANESE, "ja"}};

struct tour_case_t {
    language_t language;
    int32_t scale_level;  // 0 is 100 %, 1 is 125 %
};

// The update panel's pages that are built by the pages before them, not
// found in the page table.
struct extra_page_t {
    const char *path;
    page_builder_t builder;
};
const extra_page_t kUpdatePages[] = {
    {"/update//2/", UI_BuildUpdateOfferPage},       {"/update//2D/", UI_BuildUpdateLatestPage},
    {"/update//3/", UI_BuildUpdateDownloadPage},    {"/update//4/", UI_BuildUpdateRestartPage},
    {"/update//4E/", UI_BuildUpdateErrorPage},
};

// A page that closes its panel once the work it waits for is done is
// looked at as it was built: while it is held, no think reaches a page
// widget (a widget in a slot of a panel's content).
wg_hook_t saved_pre_hook;
int32_t HoldingHook(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    widget_t *panel = widget->parent && widget->parent->parent ? widget->parent->parent->parent : nullptr;
    if (message == MSG_THINK && panel && strcasecmp(panel->name, "com_panel") == 0) {
        return 0;
    }
    return saved_pre_hook ? saved_pre_hook(widget, message, a, b, p) : 1;
}

class PageTour : public PanelTest, public ::testing::WithParamInterface<tour_case_t> {
  protected:
    void SetUp() override {
        scale_level = GetParam().scale_level;
        PanelTest::SetUp();
        R_LoadMedia(0);  // the interface pictures, as the program shows them
        saved_dictionary = win_dictionary;
        saved_language = win_language;
        win_dictionary = dictionary_list;
        SetLanguage(GetParam().language.id);
        OpenDocument("*", true, 800, 600);
        saved_tool = com.selected_tool;
        const char *shots = getenv("CORVELLA_PAGE_SHOTS");
        shot_folder = shots && shots[0] ? shots : "";
    }
    void TearDown() override {
        CloseAll();
        com.selected_tool = saved_tool;
        SetLanguage(LANGUAGE_ENGLISH);
        win_language = saved_language;
        win_dictionary = saved_dictionary;
        in_edited_key = 0;
        ui_chosen_build[0] = 0;
        dt_download.failure = DT_FAILURE_NONE;
        PanelTest::TearDown();
    }
    // The panel a page is opened in: the one whose table row names the
    // page's path or the longest start of it.
    static int32_t PanelFor(const char *path) {
        if (strncmp(path, "/selection/", 11) == 0) {
            return PANEL_SELECT;
        }
        if (strcmp(path, "/new-file-background/") == 0) {
            return PANEL_NEW_FILE;
        }
        int32_t best = 0;
        size_t best_length = 0;
        for (int32_t id = 1; id < PANEL_COUNT; id++) {
            const char *start = ui_panel_table[id].path;
            if (id == PANEL_BRUSH) {
                start = "/brush/";
            } else if (id == PANEL_COLOR) {
                start = "/color/";
            }
            size_t n = start && start[0] == '/' ? strlen(start) : 0;
            if (n > best_length && strncmp(path, start, n) == 0) {
                best = id;
                best_length = n;
            }
        }
        return best;
    }
    // The document as the page needs it: a selection for the selection's
    // pages, none for "/select/", the edited key for the binding page.
    void Prepare(const char *path) {
        bool selection = strncmp(path, "/selection/", 11) == 0;
        if (selection != (sv_current_snapshot && sv_current_snapshot->selection)) {
            Com_RunAction(selection ? ACTION_SELECT_ALL_FRAME : ACTION_SELECT_DESELECT);
            Sync();
        }
        // The options of a tool and the export page show while theirs is the tool.
        com.selected_tool = strcmp(path, "/export/") == 0            ? TOOL_EXPORT
                            : strcmp(path, "/bucket-options/") == 0 ? TOOL_BUCKET
                                                                     : saved_tool;
        in_edited_modifiers = 0;
        in_edited_key = KEY_C;
        // The longest of the offers: a preview with its warning.
        snprintf(ui_chosen_build, sizeof(ui_chosen_build), "corvella.0.%d.0.%s.preview.exe.gz",
                 (int)(DT_OwnVersion() / 10000 % 10000 + 1), DT_PlatformName());
        dt_download.failure = DT_FAILURE_SIGNATURE;
    }
    std::string Where(const char *path) const {
        return std::string(GetParam().language.name) + " " + (GetParam().scale_level ? "125%" : "100%") + " " + path;
    }
    void Shoot(panel_t *panel, const char *path) {
        if (shot_folder.empty()) {
            return;
        }
        std::vector<screen_pixel_t> screen = Screen();
        WG_UpdateLayout(window);
        const wg_rect_t *r = &panel->widget->rect[WG_BOX_OUTER];
        int32_t x0 = r->x0 - 12 > 0 ? r->x0 - 12 : 0, y0 = r->y0 - 12 > 0 ? r->y0 - 12 : 0;
        int32_t x1 = r->x1 + 12 < 1200 ? r->x1 + 12 : 1200, y1 = r->y1 + 12 < 800 ? r->y1 + 12 : 800;
        std::vector<im_rgba8_t> crop;
        for (int32_t y = y0; y < y1; y++) {
            for (int32_t x = x0; x < x1; x++) {
                const screen_pixel_t &p = screen[(size_t)y * 1200 + (size_t)x];
                crop.push_back({p.r, p.g, p.b, 255});
            }
        }
        std::string name = std::string(GetParam().language.name) + (GetParam().scale_level ? "-125" : "-100");
        for (const char *c = path; *c; c++) {
            name += *c == '/' ? '_' : *c;
        }
        mkdir(shot_folder.c_str(), 0755);
        std::u16string file = Wide(shot_folder + "/" + name + ".png");
        EXPECT_TRUE(Im_WriteFile(file.c_str(), x1 - x0, y1 - y0, 0, 96, crop.data())) << name;
    }
    // Opens one page, checks it as it stands and with its lists scrolled,
    // and closes it again.
    panel_t *OpenPage(const char *path, page_builder_t builder, bool hold) {
        Prepare(path);
        if (hold) {
            saved_pre_hook = wg.pre_hook;
            wg.pre_hook = HoldingHook;
        }
        panel_t *panel = nullptr;
        if (builder) {
            panel = UI_OpenPanel(PANEL_UPDATE);
            UI_SetPanelPage(panel, PAGE_FIRST, path, builder);
        } else {
            int32_t id = PanelFor(path);
            EXPECT_NE(id, 0) << path;
            panel = id ? UI_OpenPanelPage(id, path) : nullptr;
        }
        Settle();
        Think(16, 3);
        for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
            if (p == panel && p->state != PANEL_STATE_CLOSING) {
                return panel;
            }
        }
        CloseAll();
        return nullptr;
    }
    void Visit(const char *path, page_builder_t builder, std::vector<std::string> *faults) {
        panel_t *panel = OpenPage(path, builder, false);
        if (!panel) {
            panel = OpenPage(path, builder, true);
        }
        if (!panel) {
            faults->push_back(Where(path) + ": the panel closed by itself");
        }
        if (wg.pre_hook == HoldingHook) {
            wg.pre_hook = saved_pre_hook;
        }
        if (!panel) {
            return;
        }
        for (const std::string &f : PageLayout_Faults(window, panel->widget)) {
            faults->push_back(Where(path) + ": " + f);
        }
        for (const std::string &f : PageLayout_ScrolledFaults(window, panel->widget)) {
            faults->push_back(Where(path) + " scrolled: " + f);
        }
        Shoot(panel, path);
        if (wg.pre_hook == HoldingHook) {
            wg.pre_hook = saved_pre_hook;
        }
        CloseAll();
    }

    const dictionary_t *saved_dictionary = nullptr;
    int32_t saved_language = LANGUAGE_ENGLISH;
    std::string shot_folder;
    int32_t saved_tool = 0;
};

TEST_P(PageTour, EveryPageKeepsItsItemsApartAndWhole) {
    std::vector<std::string> faults;
    for (const page_def_t *row = ui_page_table; row->path; row++) {
        Visit(row->path, nullptr, &faults);
    }
    for (const extra_page_t &extra : kUpdatePages) {
        Visit(extra.path, extra.builder, &faults);
    }
    std::string all;
    for (const std::string &f : faults) {
        all += f + "\n";
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " faults:\n" << all;
}

std::vector<tour_case_t> Cases() {
    std::vector<tour_case_t> cases;
    for (const language_t &language : kLanguages) {
        for (int32_t level = 0; level <= 1; level++) {
            cases.push_back({language, level});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndScales, PageTour, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<tour_case_t> &info) {
                             return std::string(info.param.language.name) +
                                    (info.param.scale_level ? "_125" : "_100");
                         });

}  // namespace

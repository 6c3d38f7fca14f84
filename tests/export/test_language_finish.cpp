// A session in the person's language to its end, under the program's own
// translation table: a layered PSD names its layers as the program shows
// them (read back by psd-tools); the notices that tell what happened to the
// work come in the language; and the export page at 200 % in Chinese on the
// window of a 1920 x 1080 screen leaves the area it exports in view beside
// it.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "corvella/app/com_local.h"
#include "corvella/app/vi_view.h"
#include "corvella/settings/host.h"
#include "corvella/shell/ui_local.h"
#include "corvella/texts/text.h"
#include "server/sv_database.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "sys/sys.h"
#include "tests/common/test_env.h"
#include "tests/common/test_x11.h"
#include "tests/export/export_fixture.h"
#include "tests/panels/translated_fixture.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_variable.h"
#include "utilities/stringz.h"

namespace {

const char *kPython = "/usr/bin/python3";

std::string U8(const std::u16string &text) {
    std::string out(text.size() * 3 + 1, '\0');
    Str_WideToUtf8(out.data(), text.c_str(), (int)out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

using LanguageFinish = Translated<ExportTest>;

// The layer names of a PSD as psd-tools reads them, bottom layer first, one
// a line.
std::string PsdToolsNames(const std::string &folder, const std::string &path) {
    const std::string out = folder + "/psd-tools-names.txt";
    const char *script = "import sys\n"
                         "from psd_tools import PSDImage\n"
                         "names = [layer.name for layer in PSDImage.open(sys.argv[1])]\n"
                         "sys.stdout.buffer.write(''.join(n + '\\n' for n in names).encode('utf-8'))\n";
    if (TestX11_Run({kPython, "-c", script, path}, "", out) != 0) {
        return "(psd-tools could not read " + path + ")";
    }
    return TestEnv_ReadFile(out);
}

bool HavePsdTools() { return TestX11_Run({kPython, "-c", "import psd_tools"}) == 0; }

TEST_F(LanguageFinish, APsdNamesItsLayersAsTheProgramShowsThem) {
    if (!HavePsdTools()) {
        GTEST_SKIP() << "psd-tools (package python3-psd-tools) is not installed";
    }
    const struct {
        int32_t language;
        const char *names;  // bottom layer first
    } sessions[] = {{LANGUAGE_CHINESE, "背景\n图层 1\n"}, {LANGUAGE_JAPANESE, "背景\nレイヤー 1\n"}};
    char16_t folder[MT_PATH_SIZE];
    ASSERT_NE(MT_GetPathEx(PATH_EXPORT, nullptr, folder), nullptr);
    const std::string file = Narrow(folder) + "/export-0001.psd";
    for (const auto &session : sessions) {
        SCOPED_TRACE(session.language);
        SetLanguage(session.language);
        OpenDocument("*", true, 200, 100);
        // The layer the document was made with holds something, so the file
        // has it beside the background.
        PaintSomething(0);

        host_values.export_format = 4;  // PSD
        export_page_t *page = OpenExportPage(0, 0, 200, 100);
        ASSERT_NE(page, nullptr);
        WG_Send(page->widget, EXPORT_CMD_EXPORT, 0, 0, nullptr);
        ASSERT_TRUE(FinishExport());
        EXPECT_EQ(PsdToolsNames(home.path, file), session.names);
        unlink(file.c_str());
        ClosePanels();
        SV_Shutdown();
    }
}

// ---- the notices of what happened to the work -----------------------------------------------

// A Latin word of two letters or more, outside the names a notice writes as
// they are.
bool HasLatinWord(const std::u16string &text) {
    int run = 0;
    for (char16_t c : text + u" ") {
        bool latin = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        if (!latin && run >= 2) {
            return true;
        }
        run = latin ? run + 1 : 0;
    }
    return false;
}

std::u16string Without(std::u16string text, const std::u16string &part) {
    for (size_t at; !part.empty() && (at = text.find(part)) != std::u16string::npos;) {
        text.erase(at, part.size());
    }
    return text;
}

struct told_t {
    std::u16string text;
    std::u16string names;  // the arguments, written as they are
    std::u16string where;  // the file the work went on in, when it moved
    int32_t flags = 0;     // the notice's: 1 shakes
};

class NoticesInLanguage : public LanguageFinish {
  public:
    // What the notice on the canvas shows after one frame of the core.
    std::u16string ShownNotice() {
        fake.notices.clear();
        Com_Frame(16);
        shown_flags = fake.notices.empty() ? -1 : fake.notices.back().flags;
        return fake.notices.empty() ? u"(no notice)" : fake.notices.back().title;
    }
    // Another program puts a new file where the open document's was: the
    // work goes on in a new file in the recovery folder.
    told_t Replaced() {
        const std::string name = "replaced-" + std::to_string(++runs) + ".cvl";
        OpenDocument(name, true);
        Sync();
        TestEnv_WriteFile(Path("other.cvl"), "another program's file");
        EXPECT_EQ(rename(Path("other.cvl").c_str(), Path(name).c_str()), 0);
        EXPECT_EQ(SV_CheckDocumentFile(), 1);
        return NoticeOnceKeptElsewhere(name);
    }
    // What the canvas shows once the work went on in another file.
    told_t NoticeOnceKeptElsewhere(const std::string &name) {
        std::u16string shown = u"(no notice)";
        for (int i = 0; i < 20000 && SV_IsRunning(); i++) {
            SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY);
            if (SV_WasMovedAfterChange()) {
                shown = ShownNotice();
                break;
            }
            usleep(500);
        }
        told_t told = {shown, Wide(name), SV_GetDocumentPath(), shown_flags};
        SV_Shutdown();
        return told;
    }
    // Another program wrote into the file: the work goes on in a new file
    // in the recovery folder.
    told_t WentOnElsewhere() {
        const std::string name = "changed-" + std::to_string(++runs) + ".cvl";
        OpenDocument(name, true);
        Sync();
        SV_NoteChangedElsewhere();
        return NoticeOnceKeptElsewhere(name);
    }
    // The settings file is a link into a folder that is not there.
    told_t SettingsUnwritable() {
        const std::string settings = std::string(getenv("XDG_CONFIG_HOME")) + "/Corvella/v1.settings";
        unlink(settings.c_str());
        MT_SetVariableString("language_finish", "1");  // a write that succeeds tells again
        unlink(settings.c_str());
        EXPECT_EQ(symlink((home.path + "/no/such/folder/v1.settings").c_str(), settings.c_str()), 0);
        MT_SetVariableString("language_finish", "2");
        told_t told = {ShownNotice(), Wide(home.path + "/no/such/folder\n" + settings), u"", shown_flags};
        unlink(settings.c_str());
        return told;
    }
    int32_t runs = 0;
    int32_t shown_flags = -1;
};

// The notices of another program's write, of where the work goes on, of a
// full disk and of settings that cannot be written: in English as they
// were, and in every other language in its words, with only the names of
// files as they are. Where the work
// goes on is news, not a failure: no error prefix in any language, no
// shaking, and the document named by its name, not by the hidden folder
// the work went to.
TEST_F(NoticesInLanguage, WhatHappenedToTheWorkIsToldInThePersonsLanguage) {
    const int32_t languages[] = {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE,
                                 LANGUAGE_JAPANESE};
    struct scenario_t {
        const char *name;
        const char16_t *english;  // what the English notice begins with
        told_t (NoticesInLanguage::*tell)();
        bool news;
    } scenarios[] = {
        {"a new file in the document's place", u"Your work on \"", &NoticesInLanguage::Replaced, true},
        {"the work going on in another file", u"Your work on \"", &NoticesInLanguage::WentOnElsewhere, true},
        {"settings that cannot be written", u"Error: Settings are not saved: ",
         &NoticesInLanguage::SettingsUnwritable, false},
    };
    for (const scenario_t &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        std::u16string english;
        for (int32_t language : languages) {
            SCOPED_TRACE(language);
            SetLanguage(language);
            told_t told = (this->*scenario.tell)();
            if (scenario.news) {
                EXPECT_NE(told.text.rfind(textErrorPrefix, 0), 0u) << U8(told.text);
                EXPECT_EQ(told.flags, 0) << "news shakes";
                EXPECT_NE(told.text.find(told.names), std::u16string::npos) << "the document's name";
                ASSERT_FALSE(told.where.empty());
                EXPECT_EQ(told.text.find(told.where), std::u16string::npos) << U8(told.text);
            }
            if (language == LANGUAGE_ENGLISH) {
                english = told.text;
                EXPECT_EQ(told.text.rfind(scenario.english, 0), 0u) << U8(told.text);
                continue;
            }
            EXPECT_NE(told.text, english);
            EXPECT_EQ(told.text.find(u"Error"), std::u16string::npos) << U8(told.text);
            const std::u16string english_words = scenario.english + (scenario.news ? 0 : 7);
            EXPECT_EQ(told.text.find(english_words), std::u16string::npos) << U8(told.text);
            if (language == LANGUAGE_CHINESE || language == LANGUAGE_JAPANESE) {
                std::u16string words = told.text;
                size_t line = 0;
                for (size_t next; (next = told.names.find(u'\n', line)) != std::u16string::npos; line = next + 1) {
                    words = Without(words, told.names.substr(line, next - line));
                }
                words = Without(words, told.names.substr(line));
                EXPECT_FALSE(HasLatinWord(Without(words, u"Corvella"))) << U8(told.text);
            }
        }
    }
    // The full disk's notice, as the canvas and the waiting page show it.
    SetLanguage(LANGUAGE_ENGLISH);
    const std::u16string full = SV_DiskFullText();
    EXPECT_EQ(full, u"Disk is full: your work is kept and will be saved as soon as there is room");
    for (int32_t language : {LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE, LANGUAGE_JAPANESE}) {
        SetLanguage(language);
        EXPECT_NE(SV_DiskFullText(), full) << language;
        if (language == LANGUAGE_CHINESE || language == LANGUAGE_JAPANESE) {
            EXPECT_FALSE(HasLatinWord(SV_DiskFullText())) << U8(SV_DiskFullText());
        }
    }
}

// An export into a place that takes no file, in each language: the notice
// says the file could not be written, then where, why in the person's
// words, that the work is kept and the way out, by the export page's own
// label for its place, as a refused save says them. Tests run as root, for
// whom a mode of 0555 refuses nothing: the places are ones the system
// refuses to anyone, a folder that is a regular file, one that is not
// there, and the kernel's /sys.
std::vector<std::u16string> export_notices;
void KeepExportNotice(const char16_t *text) { export_notices.push_back(text); }

TEST_F(LanguageFinish, AnExportThatCannotBeWrittenSaysWhyAndTheWayOut) {
    TestEnv_WriteFile(Path("a-file"), "not a folder");
    struct shape_t {
        const char *what;
        std::string folder;
        const char16_t **reason;
    } shapes[] = {
        {"a folder that is a file", Path("a-file"), &textReasonNotAFolder},
        {"a folder that is not there", Path("not-there"), &textReasonNoSuchFolder},
        {"the kernel's /sys", "/sys", &textReasonNoPermission},
    };
    const int32_t languages[] = {LANGUAGE_ENGLISH, LANGUAGE_FRENCH, LANGUAGE_GERMAN, LANGUAGE_CHINESE,
                                 LANGUAGE_JAPANESE};
    void (*shown_before)(const char16_t *) = sv_show_message;
    sv_show_message = KeepExportNotice;
    OpenDocument("*", true);
    PaintSomething();
    for (const shape_t &shape : shapes) {
        if (shape.folder == "/sys" && Sys_FolderWriteError("/sys") == 0) {
            continue;  // a system that lets /sys be written has no such place
        }
        std::set<std::u16string> told_in;
        for (int32_t language : languages) {
            SCOPED_TRACE(std::string(shape.what) + ", language " + std::to_string(language));
            SetLanguage(language);
            export_notices.clear();
            const std::u16string path = Wide(shape.folder + "/picture.png");
            const int32_t mins[2] = {0, 0}, maxs[2] = {64, 64};
            SV_BeginExportImage(path.c_str(), mins, maxs, 64, 64, 72);
            ASSERT_TRUE(FinishExport());
            ASSERT_EQ(export_notices.size(), 1u);
            const std::u16string &told = export_notices[0];
            char16_t refused[512], why[1024];
            MT_SnPrintfWide(refused, 512, textCouldntWriteExportFile, u"picture.png");
            MT_SnPrintfWide(why, 1024, textExportRefusedWhy, Wide(shape.folder).c_str(), *shape.reason);
            EXPECT_EQ(U8(told), U8(std::u16string(refused) + u"\n\n" + why));
            // The way out, as the export page names its place.
            EXPECT_NE(told.find(textExportLocation), std::u16string::npos) << U8(told);
            if (language != LANGUAGE_ENGLISH) {
                EXPECT_EQ(told.find(u"Couldn't"), std::u16string::npos) << U8(told);
            }
            told_in.insert(told);
        }
        EXPECT_EQ(told_in.size(), std::size(languages)) << "a language was told another's words";
    }
    sv_show_message = shown_before;
    SetLanguage(LANGUAGE_ENGLISH);
}

// ---- the export page beside its area --------------------------------------------------------

// The window of a 1920 x 1080 screen at 200 %, laid out as the program lays
// it out in Chinese: the window 1880 x 1040, the top bar's menu and ribbon
// across it, the canvas area between the tool bar, the ruler and the
// vertical ruler.
const int32_t kWindowWidth = 1880, kWindowHeight = 1040;
const wg_rect_t kTopBar = {0, 55, 1880, 227};
const wg_rect_t kCanvasArea = {103, 227, 1834, 995};

class ExportPageAt200 : public LanguageFinish {
  protected:
    void SetUp() override {
        scale_level = 3;  // 200 %
        LanguageFinish::SetUp();
        PlaceWidget(window, 0, 0, kWindowWidth, kWindowHeight);
        PlaceWidget(top_bar, kTopBar.x0, kTopBar.y0, kTopBar.x1 - kTopBar.x0, kTopBar.y1 - kTopBar.y0);
        PlaceWidget(area, kCanvasArea.x0, kCanvasArea.y0, kCanvasArea.x1 - kCanvasArea.x0,
                    kCanvasArea.y1 - kCanvasArea.y0);
        PlaceWidget(view_widget, 0, 0, kCanvasArea.x1 - kCanvasArea.x0, kCanvasArea.y1 - kCanvasArea.y0);
        WG_UpdateLayout(window);
    }
};

TEST_F(ExportPageAt200, TheAreaToExportStaysInViewBesideThePage) {
    SetLanguage(LANGUAGE_CHINESE);
    OpenDocument("*", true);
    // A drag of the export area tool hands a 314 x 104 area to the export
    // tool, which shows it and opens its page.
    float *rect = com.transform.export_rect;
    rect[0] = -160, rect[1] = -41, rect[2] = 154, rect[3] = 63;
    ASSERT_TRUE(Com_SetTool(TOOL_EXPORT, 10));
    panel_t *panel = UI_FindPanel(PANEL_EXPORT);
    ASSERT_NE(panel, nullptr);
    Settle();
    for (int i = 0; i < 200 && (com.camera.x != com.target.x || com.camera.zoom != com.target.zoom); i++) {
        Com_AnimateCamera(16);
    }
    Think(16, 2);
    WG_UpdateLayout(window);

    const wg_rect_t page = *WG_GetFrameRect(panel->widget);
    const wg_rect_t *shown = WG_GetContentRect(view_widget);
    float x0, y0, x1, y1;
    VI_CanvasToScreen(view, rect[0], rect[1], &x0, &y0);
    VI_CanvasToScreen(view, rect[2], rect[3], &x1, &y1);
    x0 += shown->x0, x1 += shown->x0, y0 += shown->y0, y1 += shown->y0;
    SCOPED_TRACE(testing::Message() << "page " << page.x0 << "," << page.y0 << " - " << page.x1 << "," << page.y1
                                    << "; area " << x0 << "," << y0 << " - " << x1 << "," << y1);
    // The page at its size in Chinese at 200 %, as wide as the area or wider.
    EXPECT_GE(page.x1 - page.x0, 314);
    // The area whole on the canvas, at the zoom it had, and nowhere under
    // the page.
    EXPECT_NEAR(x1 - x0, 314.0f, 1.0f);
    EXPECT_GE(x0, kCanvasArea.x0);
    EXPECT_LE(x1, kCanvasArea.x1);
    EXPECT_GE(y0, kCanvasArea.y0);
    EXPECT_LE(y1, kCanvasArea.y1);
    EXPECT_TRUE(x1 <= page.x0 || x0 >= page.x1 || y1 <= page.y0 || y0 >= page.y1);
}

}  // namespace

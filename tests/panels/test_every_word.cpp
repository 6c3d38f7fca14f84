// Every word the person reads in their own language: the pages the start
// shows about a damaged document (what was mended, the date of the save
// that opened, the document's name kept whole on its line, no line cut
// short), the history steps of the symmetry line, and the notices about the
// person's work with the names and numbers they carry.
#include <gtest/gtest.h>

#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "corvella/frame/win_start.h"
#include "corvella/panels/p_local.h"
#include "corvella/render/r_public.h"
#include "corvella/texts/text.h"
#include "server/sv_database.h"
#include "server/sv_grid.h"
#include "server/sv_local.h"
#include "tests/panels/page_layout.h"
#include "tests/panels/translated_fixture.h"
#include "utilities/mt_sprintf.h"
#include "utilities/stringz.h"

namespace {

std::string U8(const std::u16string &text) {
    std::string out(text.size() * 4 + 1, 0);
    Str_WideToUtf8(out.data(), text.c_str(), (int)out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

std::u16string NoSpaces(const std::u16string &text) {
    std::u16string out;
    for (char16_t c : text) {
        if (c != u' ') {
            out += c;
        }
    }
    return out;
}

// The width a message page wraps its text at, and the text's flags there.
const int32_t kMessageWidth = 400;
const uint32_t kMessageFlags = TF_CENTER_X | TF_CENTER_Y;

class EveryWord : public TranslatedPanelTest {
  protected:
    // The lines a message page wraps `text` into, as the page does.
    static std::vector<std::u16string> Lines(const std::u16string &text) {
        std::vector<std::u16string> lines;
        char16_t line[513];
        const char16_t *rest = text.c_str();
        while (*rest) {
            const char16_t *next = R_WrapText(rest, UI_Scale(kMessageWidth), 512, line, kMessageFlags);
            if (next == rest) {
                break;
            }
            lines.push_back(line);
            rest = next;
        }
        return lines;
    }

    // The message page open now: its text drawn line by line, and the
    // faults a person sees in it. `whole` are names and numbers that must
    // stand whole on one line; `names` the Latin words a page in Chinese or
    // Japanese may show.
    std::string PageFaults(const std::u16string &text, const std::vector<std::u16string> &whole,
                           const std::vector<std::u16string> &names, bool cjk) {
        std::string faults;
        panel_t *panel = UI_FindPanel(PANEL_MESSAGE);
        if (panel == nullptr) {
            return "no message page\n";
        }
        Settle();
        std::u16string drawn;
        for (const std::u16string &run : PageLayout_Texts(window, panel->widget, UI_Scale(9))) {
            drawn += run;
        }
        std::vector<std::u16string> lines = Lines(text);
        int32_t widest = 0, glyph = 0;
        for (const std::u16string &line : lines) {
            int32_t w = R_TextWidth(line.c_str(), kMessageFlags, (int32_t)line.size());
            widest = w > widest ? w : widest;
            for (char16_t c : line) {
                int32_t one = R_TextWidth(std::u16string(1, c).c_str(), kMessageFlags, 1);
                glyph = one > glyph ? one : glyph;
            }
        }
        for (size_t i = 0; i < lines.size(); i++) {
            const std::u16string &line = lines[i];
            if (drawn.find(NoSpaces(line)) == std::u16string::npos) {
                faults += "not drawn: \"" + U8(line) + "\"\n";
            }
            if (NoSpaces(line).empty()) {
                faults += "an empty line after \"" + (i > 0 ? U8(lines[i - 1]) : std::string()) + "\"\n";
            }
            int32_t w = R_TextWidth(line.c_str(), kMessageFlags, (int32_t)line.size());
            // Each line but the last runs to the edge, short of a few
            // characters that may not start or end a line, or of a name the
            // next line begins with.
            int32_t room = 4 * glyph;
            // Nor of a word the next line begins with that is longer than
            // that room: with the space it takes along, it did not fit here.
            if (i + 1 < lines.size()) {
                const size_t space = lines[i + 1].find(u' ');
                const std::u16string next =
                    lines[i + 1].substr(0, space == std::u16string::npos ? space : space + 1);
                bool latin = true;
                for (char16_t c : next) {
                    latin = latin && c < 0x2E80;
                }
                int32_t word = latin ? R_TextWidth(next.c_str(), kMessageFlags, (int32_t)next.size()) : 0;
                room = word > room ? word : room;
            }
            for (const std::u16string &piece : whole) {
                size_t at = i + 1 < lines.size() ? lines[i + 1].find(piece) : std::u16string::npos;
                if (at != std::u16string::npos && at <= 2) {
                    int32_t name = R_TextWidth(lines[i + 1].c_str(), kMessageFlags, (int32_t)(at + piece.size() + 1));
                    room = name > room ? name : room;
                }
            }
            if (i + 1 < lines.size() && w < UI_Scale(kMessageWidth) - room) {
                faults += "cut short: \"" + U8(line) + "\" before \"" + U8(lines[i + 1]) + "\"\n";
            }
            for (const std::u16string &word : PageLayout_LatinWords(line)) {
                bool allowed = !cjk;
                for (const std::u16string &name : names) {
                    allowed |= name.find(word) != std::u16string::npos;
                }
                if (!allowed) {
                    faults += "in English: \"" + U8(word) + "\" in \"" + U8(line) + "\"\n";
                }
            }
        }
        for (const std::u16string &piece : whole) {
            bool found = false;
            for (const std::u16string &line : lines) {
                found |= line.find(piece) != std::u16string::npos;
            }
            if (!found) {
                faults += "not whole on one line: \"" + U8(piece) + "\"\n";
            }
        }
        CloseAll();
        return faults;
    }
};

// A document that opened damaged tells what was mended, or which save
// opened, in the person's language: the mends and the date in the
// language's words and form, the document's name whole, and no line cut
// short or left empty.
TEST_F(EveryWord, TheDamagedDocumentPagesSpeakThePersonsLanguage) {
    const std::u16string name = u"レイヤー 2";
    const int64_t when = 1797453569;  // a December evening of 2026
    struct tm local;
    const time_t t = (time_t)when;
    ASSERT_NE(localtime_r(&t, &local), nullptr);
    const struct {
        int32_t language;
        std::u16string date;   // the date as the language writes it
        std::u16string mends;  // the start of the mends' words
    } cases[] = {
        {LANGUAGE_CHINESE, u"年", u"有 4 个历史步骤"},
        {LANGUAGE_JAPANESE, u"年", u"読み取れなかった履歴の 4 ステップ"},
        {LANGUAGE_FRENCH, u"/", u"4 étapes de l'historique"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        OpenDocument("*", true, 800, 600);
        ASSERT_TRUE(SV_IsRunning());
        char16_t saved_path[MT_PATH_SIZE];
        Str_WideCopy(saved_path, SV_DocumentPath(), MT_PATH_SIZE);
        sv_file_record_t saved_record;
        SV_GetFileRecord(&saved_record);
        char16_t named[MT_PATH_SIZE];
        MT_SnPrintfWide(named, MT_PATH_SIZE, u"/home/someone/Documents/%ls.cvl", name.c_str());
        SV_SetDocumentFile(named, SV_InRecovery());
        const std::u16string file = name + u".cvl";
        win_document_t document = {};

        // What the open mended.
        const int32_t counts[SV_REPAIR_KINDS] = {4, 0, 0, 0, 3, 0, 2};
        memcpy(sv.repair_counts, counts, sizeof(counts));
        strcpy(sv.repaired_words, "mended");
        Win_OpenStartPages(0, &document);
        char16_t text[2048], mends[512];
        SV_DescribeRepairs(mends, 512);
        EXPECT_EQ(std::u16string(mends).rfind(c.mends, 0), 0u) << U8(mends);
        MT_SnPrintfWide(text, 2048, textRepairedDocument, file.c_str(), mends);
        bool cjk = c.language != LANGUAGE_FRENCH;
        std::string faults = PageFaults(text, {file}, {u"Corvella", file}, cjk);
        EXPECT_TRUE(faults.empty()) << "The mended document's page:\n" << faults;

        // Which save opened: the newest change it holds, dated as the
        // language dates.
        sv.repaired_words[0] = 0;
        memset(sv.repair_counts, 0, sizeof(sv.repair_counts));
        SV_SetFileState(SV_FILE_DAMAGED, SV_CAUSE_OLDER_SAVE);
        for (int32_t id = 1; id < sv.toc_count; id++) {
            if (sv.toc[id].type == BLOB_SNAP && sv.toc[id].loaded != nullptr) {
                ((snapshot_t *)sv.toc[id].loaded)->time = when;
            }
        }
        Win_OpenStartPages(0, &document);
        char16_t day[64];
        if (cjk) {
            MT_SnPrintfWide(day, 64, u"%i年%i月%i日", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
        } else {
            MT_SnPrintfWide(day, 64, u"%02i/%02i/%i", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
        }
        char16_t clock[16];
        MT_SnPrintfWide(clock, 16, u"%02i:%02i:%02i", local.tm_hour, local.tm_min, local.tm_sec);
        std::u16string date = std::u16string(day) + u" " + clock;
        MT_SnPrintfWide(text, 2048, textDamagedSave, file.c_str(), date.c_str());
        faults = PageFaults(text, {file, day, clock}, {u"Corvella", file}, cjk);
        EXPECT_TRUE(faults.empty()) << "The page of the save that opened:\n" << faults;

        SV_SetFileRecord(&saved_record);
        SV_SetDocumentFile(saved_path, SV_InRecovery());
        SV_Shutdown();
    }
}

// Showing and hiding the symmetry line are history steps named in the
// person's language, as moving it is.
TEST_F(EveryWord, TheSymmetryLinesStepsAreNamedInTheLanguage) {
    const struct {
        int32_t language;
        const char16_t *shown, *hidden;
    } cases[] = {
        {LANGUAGE_FRENCH, u"Afficher l'axe de symétrie", u"Masquer l'axe de symétrie"},
        {LANGUAGE_GERMAN, u"Symmetrieachse anzeigen", u"Symmetrieachse ausblenden"},
        {LANGUAGE_CHINESE, u"显示对称轴", u"隐藏对称轴"},
        {LANGUAGE_JAPANESE, u"対称軸を表示", u"対称軸を非表示"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        SetLanguage(c.language);
        OpenDocument("*", true, 800, 600);
        ASSERT_TRUE(SV_IsRunning());
        SV_ShowSymmetryLine(1);
        ASSERT_NE(sv_current_snapshot, nullptr);
        EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), c.shown);
        SV_Shutdown();
        // Toggles in a row make one step: hiding is its own on a document
        // of its own.
        OpenDocument("*", true, 800, 600);
        SV_ShowSymmetryLine(0);
        ASSERT_NE(sv_current_snapshot, nullptr);
        EXPECT_EQ(std::u16string(sv_current_snapshot->wtext), c.hidden);
        SV_Shutdown();
    }
}

// The notices about the person's work, each in a language other than
// English, on the page that shows it: translated, and every name and number
// it carries whole on one line of it.
TEST_F(EveryWord, TheNoticesAboutTheWorkShowInTheLanguageWithTheirNamesWhole) {
    const std::u16string document = u"夏の絵 final.cvl", layer = u"レイヤー 2", step = u"ブラシ 12";
    const std::u16string folder = u"/home/someone/.local/share/Corvella/Recovery", reason = u"Permission denied";
    const struct {
        const char16_t *const *text;
        int32_t language;
        int kind;  // 0 one name; 1 layer, step, document; 2 two numbers; 3 folder and reason (UTF-8); 4 none;
                   // 5 name, folder and reason
        std::vector<std::u16string> whole;
    } cases[] = {
        {&textFileGone, LANGUAGE_JAPANESE, 0, {document}},
        {&textFileFolderGone, LANGUAGE_CHINESE, 0, {document}},
        {&textChangedWorkNotKept, LANGUAGE_FRENCH, 0, {document}},
        {&textTileDamaged, LANGUAGE_JAPANESE, 1, {layer, step, document}},
        {&textFileNoMemory, LANGUAGE_GERMAN, 2, {u"1536", u"412"}},
        {&textClipboardNoMemory, LANGUAGE_CHINESE, 2, {u"1536", u"412"}},
        {&textCouldntOpenFile, LANGUAGE_FRENCH, 0, {document}},
        {&textRecoveryFolderRefuses, LANGUAGE_JAPANESE, 3, {folder}},
        {&textRecoveryFolderHelp, LANGUAGE_CHINESE, 4, {}},
        // German quotes a name with „…“: the line runs on past it.
        {&textSaveRefused, LANGUAGE_GERMAN, 5, {document, folder, u"Datei > Speichern unter"}},
    };
    for (const auto &c : cases) {
        SetLanguage(LANGUAGE_ENGLISH);
        const std::u16string english = *c.text;
        SetLanguage(c.language);
        SCOPED_TRACE(U8(english));
        EXPECT_NE(std::u16string(*c.text), english) << "not translated";
        char16_t text[2048];
        char folder8[256], reason8[64];
        Str_WideToUtf8(folder8, folder.c_str(), 256);
        Str_WideToUtf8(reason8, reason.c_str(), 64);
        switch (c.kind) {
        case 0:
            MT_SnPrintfWide(text, 2048, *c.text, document.c_str());
            break;
        case 1:
            MT_SnPrintfWide(text, 2048, *c.text, layer.c_str(), step.c_str(), document.c_str());
            break;
        case 2:
            MT_SnPrintfWide(text, 2048, *c.text, 1536, 412);
            break;
        case 3:
            MT_SnPrintfWide(text, 2048, *c.text, folder8, reason8);
            break;
        case 5:
            MT_SnPrintfWide(text, 2048, *c.text, document.c_str(), folder.c_str(), textReasonNoPermission);
            break;
        default:
            MT_SnPrintfWide(text, 2048, u"%ls", *c.text);
        }
        Shell_ShowMessage(textComGotIt, text);
        bool cjk = c.language == LANGUAGE_CHINESE || c.language == LANGUAGE_JAPANESE;
        std::vector<std::u16string> names = {u"Corvella", u"MB", document, folder, reason};
        std::string faults = PageFaults(text, c.whole, names, cjk);
        EXPECT_TRUE(faults.empty()) << faults;
    }
}

}  // namespace

// Names as long as the file system takes them (255 bytes of UTF-8), in
// ASCII and in characters of two and three bytes: a document saved under
// such a name (Save as), opened again from it, and exported beside it as a
// PNG and a PSD of names as long. The temporary files these writes make
// beside the name are cut to fit; the person's name never is, and none is
// left behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "corvella/app/com_panel_ids.h"
#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/texts/text.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "tests/export/export_fixture.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"

namespace {

// `front`, then `unit` as often as it fits, then 'a' up to `bytes` with the
// extension.
std::string NameOf(size_t bytes, const std::string &front, const std::string &unit, const std::string &extension) {
    std::string name = front;
    while (name.size() + unit.size() + extension.size() <= bytes) {
        name += unit;
    }
    name.append(bytes - extension.size() - name.size(), 'a');
    return name + extension;
}

// The entries of `folder` that begin with `front` and end in ".tmp".
std::vector<std::string> TempsIn(const std::string &folder, const std::string &front) {
    std::vector<std::string> found;
    DIR *dir = opendir(folder.c_str());
    for (struct dirent *entry = dir ? readdir(dir) : nullptr; entry; entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind(front, 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            found.push_back(name);
        }
    }
    if (dir) {
        closedir(dir);
    }
    return found;
}

class LongNames : public ExportTest {};

TEST_F(LongNames, AreSavedOpenedAgainAndExportedWhole) {
    // A path holds at most 260 units: the longest ASCII names fit only a
    // folder as short as /tmp. The others go in the test's own folder.
    const std::string ascii_front = "corvella-" + std::to_string(getpid()) + "-";
    struct kind_t {
        const char *what;
        std::string folder, front, unit;
    } kinds[] = {
        {"ASCII", "/tmp", ascii_front, "n"},
        {"accented", home.path, "", "\xC3\xA9"},        // é
        {"Japanese", home.path, "x", "\xE7\xB5\xB5"},  // 絵, cut between its bytes
    };
    for (const kind_t &kind : kinds) {
        for (size_t bytes : {200u, 244u, 245u, 250u, 255u}) {
            SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(bytes) + " bytes");
            const std::string name = NameOf(bytes, kind.front, kind.unit, ".cvl");
            const std::string stem = name.substr(0, name.size() - 4);
            ASSERT_EQ(name.size(), bytes);
            const std::string document = kind.folder + "/" + name;
            const std::string png = kind.folder + "/" + stem + ".png", psd = kind.folder + "/" + stem + ".psd";

            // What lands outside the test's own folder goes with the row.
            struct removed_t {
                std::vector<std::string> paths;
                ~removed_t() {
                    for (const std::string &path : paths) {
                        unlink(path.c_str());
                    }
                }
            } removed;
            if (kind.folder != home.path) {
                removed.paths = {document, png, psd};
            }
            OpenDocument("start-" + std::to_string(bytes) + "-" + kind.what + ".cvl", true);
            PaintSomething();
            Com_SaveCopyAs(Wide(document).c_str());
            // On a busy machine the copy outlasts the save's first wait, and
            // the page that waits for it shows: the test waits as it does.
            EXPECT_TRUE(Until([&] {
                return Narrow(SV_GetDocumentPath()) == document && UI_FindPanel(PANEL_WAIT_COPY_FILE) == nullptr;
            })) << "the copy never ended";
            EXPECT_EQ(TakeErrors(), "");
            EXPECT_EQ(Narrow(SV_GetDocumentPath()), document);
            EXPECT_TRUE(Exists(document));
            int32_t layers = sv_current_snapshot->layerCount;
            SV_Shutdown();

            OpenDocument(document, false);
            EXPECT_EQ(sv_current_snapshot->layerCount, layers);
            const int32_t mins[2] = {0, 0}, maxs[2] = {48, 48};
            SV_BeginExportImage(Wide(png).c_str(), mins, maxs, 48, 48, 72);
            ASSERT_TRUE(FinishExport());
            SV_BeginExportPsd(Wide(psd).c_str(), mins, maxs, 48, 48, 72);
            ASSERT_TRUE(FinishExport());
            EXPECT_EQ(TakeErrors(), "");
            SV_Shutdown();
            for (const std::string &picture : {png, psd}) {
                int32_t width = 0, height = 0;
                ASSERT_TRUE(Exists(picture)) << picture;
                const std::u16string wide = Wide(picture);
                const char16_t *path = wide.c_str();
                void *read = picture == psd ? Im_ReadPsd(path, &width, &height, nullptr, 0)
                                            : Im_LoadFile(path, &width, &height, nullptr, 0);
                im_rgba8_t *pixels = (im_rgba8_t *)read;
                ASSERT_NE(pixels, nullptr) << picture;
                EXPECT_EQ(width, 48);
                EXPECT_EQ(height, 48);
                // The block painted at 8..40 is red.
                const im_rgba8_t inside = pixels[20 * 48 + 20];
                EXPECT_EQ(inside.r, 255);
                EXPECT_EQ(inside.g, 0);
                Mem_Free(pixels);
            }
            EXPECT_EQ(TempsIn(kind.folder, kind.front), std::vector<std::string>{});
        }
    }
}

// One byte more than the folder takes is refused with that reason, and the
// work stays in its file. (A path holds at most 260 units, so only names of
// characters of several bytes get this far.)
TEST_F(LongNames, OneByteMoreIsRefusedAsTooLong) {
    for (const char *unit : {"\xC3\xA9", "\xE7\xB5\xB5"}) {
        const std::string name = NameOf(256, "", unit, ".cvl");
        SCOPED_TRACE(name);
        ASSERT_EQ(name.size(), 256u);
        const std::string start = Path("start-" + std::to_string(strlen(unit)) + ".cvl");
        OpenDocument(start, true);
        PaintSomething();
        Com_SaveCopyAs(Wide(Path(name)).c_str());
        const std::string told = TakeErrors();
        EXPECT_NE(told.find(": " + Narrow(textReasonNameTooLong) + "."), std::string::npos) << told;
        EXPECT_EQ(Narrow(SV_GetDocumentPath()), start);
        EXPECT_EQ(TempsIn(home.path, ""), std::vector<std::string>{});
        SV_Shutdown();
    }
}

}  // namespace

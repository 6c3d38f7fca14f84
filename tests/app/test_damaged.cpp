// A damaged document, whatever its damage and on whatever layer, loses
// nothing more and never ends the program. One document of four painted
// layers (the background, a normal one, a hidden one and one with a blend
// mode) is damaged in each of the ways a disk, a cut copy or another
// writer leaves a file; opened, it is painted over where the damage is on
// that layer and then ended each of the ways a session ends: the work
// left where it is, Save as, the close page's Save, SIGTERM, and kill -9
// followed by the next start. Each time the program goes on running, the
// damaged file keeps its name and every byte, and the file the work went
// on in passes the file check, opens again without a word of damage and
// holds every stroke painted since the open.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "brush/br_scan.h"
#include "server/sv_database.h"
#include "server/storage/se_zone.h"
#include "server/sv_composite_point.h"
#include "server/sv_local.h"
#include "server/sv_sample.h"
#include "server/sv_stroke.h"
#include "server/storage/x9_compress.h"
#include "tests/app/app_fixture.h"
#include "tests/common/test_child.h"
#include "tests/common/test_env.h"
#include "tests/server/paint_rect.h"
#include "tests/server/zone_fixture.h"
#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/mem_heap.h"
#include "utilities/msg.h"
#include "utilities/mt_path.h"
#include "utilities/mt_variable.h"
#include "utilities/os_job.h"
#include "utilities/spin.h"
#include "win/win_clipboard.h"
#include "win/win_input.h"

namespace {

enum Shape {
    WRONG_DIGEST,
    UNDECODABLE,
    LISTED_BUT_MISSING,
    WRONG_COUNT,
    LOOP,
    FORK,
    WRONG_BOX,
    BAD_SNAP_LINE,
    TORN_SLOT,
    TRUNCATED,
    CUT_TABLE,
    SHAPES
};

// What the engine says of each when it meets it, at the open or when the
// strokes read the damaged tile.
const char *const shape_names[SHAPES] = {
    "a wrong digest", "a blob that does not decode", "a blob listed but missing", "a wrong reference count",
    "a loop in the history", "a fork in the history", "a wrong box", "a bad line in an older step",
    "a torn slot", "a truncated file", "a cut table of contents",
};
const char *const shape_said[SHAPES] = {
    "is damaged on the disk and shows",
    "is damaged on the disk and shows",
    "is damaged on the disk and shows",
    // What holds for one and for many alike: a count of one is told as one.
    "disagreed with the parts that use",
    "outside the history (a loop or a fork of steps)",
    "outside the history (a loop or a fork of steps)",
    "does not fit the bounds the file gives it and shows",
    "could not be read and",
    "The newest save of \"doc.cvl\" is damaged: the save before it was opened",
    "The newest save of \"doc.cvl\" is damaged: the save before it was opened",
    // The newest save opens with what its table still gives and the save
    // before the rest: the newest step, which only the lost half named, is
    // left out.
    "could not be read and",
};

enum Layer { BACKGROUND, NORMAL, HIDDEN, BLENDED, LAYERS };
const char16_t *const layer_names[LAYERS] = {u"Background", u"Normal", u"Hidden", u"Blended"};

enum Action { PAINT, SAVE_AS, CLOSE_PAGE_SAVE, SESSION_END, KILLED, ACTIONS };
const char *const action_names[ACTIONS] = {"painted over", "Save as", "the close page's Save", "SIGTERM",
                                           "kill -9 and the next start"};

// Each layer is painted over one tile of its own, at x from 256 x its
// index: the damage to a layer's tile stays in that tile.
int32_t TileX(int layer) { return 256 * layer; }
// The strokes over the place; their middles are where they are looked for.
float StrokeY(int stroke) { return 40.0f + 40.0f * (float)stroke; }
constexpr int kStrokes = 2;

std::vector<std::u16string> shown;
void KeepShown(const char16_t *text) { shown.push_back(text); }

std::string RecoveryFolder() {
    char16_t folder[MT_PATH_SIZE];
    std::string path = MT_GetPathEx(PATH_RECOVERY, u"", folder) ? Narrow(folder) : "";
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::vector<std::string> RecoveryDocuments() {
    std::vector<std::string> found;
    std::string folder = RecoveryFolder();
    DIR *dir = opendir(folder.c_str());
    for (struct dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
        std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cvl") == 0) {
            found.push_back(folder + "/" + name);
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    return found;
}

void ClearRecoveryFolder() {
    std::string folder = RecoveryFolder();
    DIR *dir = opendir(folder.c_str());
    for (struct dirent *entry; dir != nullptr && (entry = readdir(dir)) != nullptr;) {
        if (entry->d_name[0] != '.') {
            unlink((folder + "/" + entry->d_name).c_str());
        }
    }
    if (dir != nullptr) {
        closedir(dir);
    }
}

// The newest sound header slot's table of contents.
void NewestTable(const std::string &file, int64_t *offset, int32_t *size) {
    int64_t best = -1;
    for (int slot = 0; slot < 2; slot++) {
        int64_t generation;
        memcpy(&generation, file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot, 8);
        if (generation > best) {
            best = generation;
            memcpy(offset, file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot + 8, 8);
            memcpy(size, file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot + 16, 4);
        }
    }
}

// Reads what the child says until `line` is among it or the child ends.
bool WaitToHear(test_child_t &child, const std::string &line) {
    while (child.said.find(line) == std::string::npos) {
        char chunk[4096];
        ssize_t n = read(child.out, chunk, sizeof(chunk));
        if (n <= 0) {
            return false;
        }
        child.said.append(chunk, (size_t)n);
    }
    return true;
}

// What a program's run printed, and its exit status.
std::string RunProgram(const std::vector<std::string> &args, int *status) {
    test_child_t child = TestChild_Spawn(args);
    close(child.in);
    WaitToHear(child, "\x01never said");
    close(child.out);
    waitpid(child.pid, status, 0);
    return child.said;
}

class Damaged : public AppTest {
  protected:
    void SetUp() override {
        AppTest::SetUp();
        MT_SetVariableInt64("auto_save", 1);
        if (!job_initialised) {
            OS_InitJobs();
        }
        sv_show_message = KeepShown;
        doc = Path("doc.cvl");
        again = Path("again.cvl");
    }
    void TearDown() override {
        sv_show_message = nullptr;
        if (brush != nullptr) {
            BR_FreeBrush(brush);
            memset(&br, 0, sizeof(br));
            BR_PurgeDabCache();
        }
        AppTest::TearDown();
    }

    // Starts the engine on a file that is there; what it printed.
    std::string Open(const std::string &file) {
        TakeErrors();
        const float white[3] = {0.0f, 0.0f, 1.0f};
        int ok = SV_Init(Wide(file).c_str(), 0, 0, UNIT_PIXEL, 300, white, 64, 0);
        std::string said = TakeErrors();
        EXPECT_EQ(ok, 1) << said;
        return said;
    }

    // Frames until `done` holds, the engine running.
    void FrameUntil(const std::function<bool()> &done, const char *what) {
        for (int i = 0; i < 40000 && !done(); i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY), 1) << what << TakeErrors();
            ASSERT_FALSE(SV_HasFailed()) << what;
            usleep(250);
        }
        ASSERT_TRUE(done()) << what << ": never; " << TakeErrors();
    }

    // The work is all in the file the document goes by, and it is in place.
    static bool SavedInPlace() {
        return SV_GetFileState() == SV_FILE_IN_PLACE && SV_GetStatus(nullptr) == SV_STATUS_SYNCED;
    }

    // The document saved under the new name `again`, as Save as (a copy the
    // work goes on in) or the close page's Save (the file named anew) does.
    void SaveAnew(Action action) {
        if (action == SAVE_AS) {
            SV_SendClone(Wide(again).c_str());
        } else {
            SV_Rename(Wide(again).c_str());
        }
        SV_FlushPacket();
        FrameUntil([&] { return SavedInPlace() && Narrow(SV_GetDocumentPath()) == again; }, "never saved anew");
    }

    layer_t *LayerNamed(const char16_t *name) {
        snapshot_t *s = sv_current_snapshot;
        for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
            if (std::u16string(s->layersById[s->layerOrder[i]]->wname) == name) {
                return s->layersById[s->layerOrder[i]];
            }
        }
        return nullptr;
    }

    // The layer alone selected, as a click on its row does it.
    void Select(int layer) {
        snapshot_t *s = SV_BeginChange(u"Select layer", "layer_select", 0);
        ASSERT_NE(s, nullptr);
        layer_t *l = LayerNamed(layer_names[layer]);
        ASSERT_NE(l, nullptr) << "no layer " << Narrow(layer_names[layer]);
        SV_DeselectAllLayers(s);
        l->flags |= LAYER_SELECTED;
        SV_MarkDirty(&s->header);
    }

    // The layer's tile exported as PNG, as the person does it before
    // painting on: over the background nothing shows through, whatever
    // stands in for damage there.
    void ExpectExportOpaque(int layer) {
        const std::string png = Path("tile.png");
        unlink(png.c_str());
        const int32_t mins[2] = {TileX(layer), 0}, maxs[2] = {TileX(layer) + SV_TILE_SIZE, SV_TILE_SIZE};
        SV_BeginExportImage(Wide(png).c_str(), mins, maxs, SV_TILE_SIZE, SV_TILE_SIZE, 72);
        for (int i = 0; i < 40000 && sv_sample.kind != SAMPLE_NONE; i++) {
            ASSERT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, 0), 1);
            SV_SampleLoop(0, 0);
            usleep(250);
        }
        ASSERT_EQ(sv_sample.kind, SAMPLE_NONE) << "the export never ended";
        std::string bytes = TestEnv_ReadFile(png);
        int32_t width = 0, height = 0;
        im_q14_t *pixels = Win_ClipboardReadPng(bytes.data(), (int64_t)bytes.size(), &width, &height, nullptr);
        ASSERT_NE(pixels, nullptr) << "no picture was exported";
        int32_t seen = 0;
        for (int64_t i = 0; i < (int64_t)width * height; i++) {
            seen += ((const int16_t *)&pixels[i])[3] != 16384;
        }
        Heap_LockedFree(pixels);
        EXPECT_EQ(width * height, SV_TILE_SIZE * SV_TILE_SIZE);
        EXPECT_EQ(seen, 0) << "pixels of the exported background show through";
    }

    // Strokes across the layer's tile; what the layer shows at each one's
    // middle once they are worked.
    std::vector<uint64_t> Paint(int layer) {
        std::vector<uint64_t> shown_at;
        Select(layer);
        if (HasFatalFailure()) {
            return shown_at;
        }
        for (int k = 0; k < kStrokes; k++) {
            for (int i = 0; i <= 8; i++) {
                ++pen_time;
                PenPoint((float)TileX(layer) + 16.0f + 12.0f * (float)i, StrokeY(k), pen_time, i == 0);
                if (HasFatalFailure()) {
                    return shown_at;
                }
                EXPECT_EQ(SV_Frame(nullptr, nullptr, nullptr, nullptr, 0), 1);
            }
            SV_EndStroke();
        }
        FrameUntil([] { return sv.work_done == sv.work_total && SV_GetStatus(nullptr) > SV_STATUS_CALCULATING; },
                   "the strokes were never worked");
        int32_t id = LayerNamed(layer_names[layer])->id;
        for (int k = 0; k < kStrokes; k++) {
            shown_at.push_back(SV_SamplePoint(10000 + id, (float)TileX(layer) + 64.0f, StrokeY(k)));
        }
        return shown_at;
    }

    // The document of four painted layers, with two saves that hold all of
    // it (the newest adds a step that changes no pixel), and each layer's
    // painted tile.
    void MakeDocument() {
        unlink(doc.c_str());
        OpenDocument("doc.cvl", true);
        for (int layer = NORMAL; layer < LAYERS; layer++) {
            AddLayer(layer_names[layer]);
        }
        snapshot_t *s = SV_BeginChange(u"Layer properties", nullptr, 0);
        LayerNamed(layer_names[HIDDEN])->flags &= ~LAYER_VISIBLE;
        LayerNamed(layer_names[BLENDED])->blend = BLEND_MULTIPLY;
        SV_MarkDirty(&s->header);
        const int16_t colours[LAYERS][4] = {
            {12000, 14000, 9000, 16384}, {9000, 2000, 2000, 16384}, {2000, 9000, 2000, 16384}, {4000, 4000, 12000, 16384}};
        for (int layer = 0; layer < LAYERS; layer++) {
            SV_BeginChange(u"Paint", nullptr, 0);
            PaintRect(LayerNamed(layer_names[layer]), TileX(layer) + 8, 8, TileX(layer) + 120, 120, colours[layer]);
            ASSERT_NO_FATAL_FAILURE(Sync());
        }
        for (const char16_t *step : {u"Opacity", u"Opacity again"}) {
            s = SV_BeginChange(step, nullptr, 0);
            LayerNamed(layer_names[NORMAL])->opacity = step[7] == 0 ? 0.9f : 0.8f;
            SV_MarkDirty(&s->header);
            ASSERT_NO_FATAL_FAILURE(Sync());
        }
        for (int layer = 0; layer < LAYERS; layer++) {
            const layer_t *l = LayerNamed(layer_names[layer]);
            tiles[layer] = SV_FindLayerNode(l->root, SV_KeyFromPoint(TileX(layer) + 64, 64), SV_MAX_DEPTH);
            ASSERT_GT(tiles[layer], 0) << "no tile painted on " << Narrow(layer_names[layer]);
        }
        for (int32_t id = sv.root_snapshot_id; id > 0; id = sv.toc[id].next) {
            steps.push_back(id);
        }
        SV_Shutdown();
        sound = TestEnv_ReadFile(doc);
    }

    // Stores a blob's text as the engine does and commits it.
    void Store(int32_t id, const std::string &text) {
        SV_SendWrite(id, 5, (int32_t)text.size() + 1, text.c_str());
        SV_SendCommit(0, 1);
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // The head as the engine writes it with its table changed by `change`,
    // stored and committed; the engine's own state is put back.
    void StoreChangedHead(const std::function<void()> &change) {
        std::vector<toc_entry_t> saved(sv.toc, sv.toc + sv.toc_count);
        int32_t current = sv.current_snapshot_id;
        change();
        msg_t msg;
        Msg_Init(&msg, sv.heap);
        SV_WriteHead(&msg, nullptr);
        std::string text((const char *)msg.data, (size_t)msg.length - 1);
        Spin_Lock(&heap_lock);
        Free(msg.data);
        Spin_Unlock(&heap_lock);
        std::copy(saved.begin(), saved.end(), sv.toc);
        sv.current_snapshot_id = current;
        ASSERT_NO_FATAL_FAILURE(Store(0, text));
    }

    // A zone-level change of one blob of the document file, committed.
    void ChangeBlob(int32_t id, const std::string *bytes) {
        se_zone_t *zone = nullptr;
        ASSERT_EQ(ZoneTest_Open(doc, 0, &zone), 0);
        if (bytes != nullptr) {
            ASSERT_EQ(Zone.write(zone, id, (int32_t)bytes->size(), bytes->data()), 0);
        } else {
            ASSERT_EQ(Zone.remove(zone, id), 0);
        }
        ASSERT_EQ(Zone.commit(zone, 0, 0), 0);
        Zone.close(zone, 0);
    }

    // The sound document damaged in one way, on one layer where the damage
    // is a tile's; the damaged file's bytes.
    std::string Damage(Shape shape, int layer) {
        TestEnv_WriteFile(doc, sound);
        int32_t tile = tiles[layer];
        std::string file;
        switch (shape) {
        case WRONG_DIGEST: {
            auto extents = ZoneTest_Extents(doc);
            EXPECT_EQ(extents.count(tile), 1u);
            file = TestEnv_ReadFile(doc);
            file[(size_t)(extents[tile].first + extents[tile].second - 1)] ^= 0x01;
            TestEnv_WriteFile(doc, file);
            break;
        }
        case UNDECODABLE: {
            // Stored as written, its digest holds: its bytes do not decode.
            const std::string garbage = {2, 100, 0, 0, 0, '\xF0', '\xFF', '\xFF', '\xFF'};
            ChangeBlob(tile, &garbage);
            break;
        }
        case LISTED_BUT_MISSING:
            ChangeBlob(tile, nullptr);
            break;
        case WRONG_COUNT:
        case LOOP:
        case FORK:
        case WRONG_BOX: {
            Open(doc);
            if (!sv.running) {
                return "";
            }
            size_t n = steps.size();
            StoreChangedHead([&] {
                if (shape == WRONG_COUNT) {
                    sv.toc[tile].refcount++;
                } else if (shape == LOOP) {
                    // The two steps that changed no pixel loop behind the
                    // last one that painted, which the head names current.
                    sv.toc[steps[n - 2]].prev = steps[n - 1];
                    sv.toc[steps[n - 1]].prev = steps[n - 2];
                    sv.current_snapshot_id = steps[n - 3];
                } else if (shape == FORK) {
                    sv.toc[steps[n - 1]].prev = steps[n - 3];
                } else {
                    sv.toc[tile].box[3]--;
                }
            });
            SV_Shutdown();
            break;
        }
        case BAD_SNAP_LINE: {
            Open(doc);
            if (!sv.running) {
                return "";
            }
            const int32_t step = steps[steps.size() - 2];
            msg_t msg;
            Msg_Init(&msg, sv.heap);
            SV_WriteSnap(&msg, sv.toc[step].loaded);
            std::string text((const char *)msg.data, (size_t)msg.length - 1);
            Spin_Lock(&heap_lock);
            Free(msg.data);
            Spin_Unlock(&heap_lock);
            text.insert(text.find('\n') + 1, "\tbogus 1\n");
            Store(step, text);
            SV_Shutdown();
            break;
        }
        case TORN_SLOT: {
            file = TestEnv_ReadFile(doc);
            int64_t generation[2];
            memcpy(&generation[0], file.data() + SE_ZONE_SLOT_OFFSET, 8);
            memcpy(&generation[1], file.data() + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE, 8);
            file[SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * (generation[1] > generation[0] ? 1 : 0) + 30] ^= 0x04;
            TestEnv_WriteFile(doc, file);
            break;
        }
        case TRUNCATED:
        case CUT_TABLE: {
            file = TestEnv_ReadFile(doc);
            int64_t offset = 0;
            int32_t size = 0;
            NewestTable(file, &offset, &size);
            EXPECT_EQ(offset + size, (int64_t)file.size()) << "the newest table ends the file";
            if (shape == TRUNCATED) {
                file.resize((size_t)(offset + size / 2));
            } else {
                std::fill(file.begin() + offset + size / 2, file.begin() + offset + size, '\0');
            }
            TestEnv_WriteFile(doc, file);
            break;
        }
        default:
            break;
        }
        return TestEnv_ReadFile(doc);
    }

    // The file the work went on in passes the file check (the driver's, as
    // a person runs it) and opens again without a word of damage, every
    // stroke in it as the session showed it; over the background, nothing
    // shows through. `painted` empty: each stroke shows something.
    void ExpectSound(const std::string &kept, int layer, const std::vector<uint64_t> &painted, bool strokes = true) {
        int status = 0;
        std::string checked = RunProgram({CVLENGINE_PATH, "open", kept, "--fsck"}, &status);
        EXPECT_NE(checked.find("FSCK ok"), std::string::npos) << kept << ": " << checked;
        EXPECT_EQ(checked.find("DAMAGED"), std::string::npos) << checked;
        shown.clear();
        std::string said = Open(kept);
        ASSERT_EQ(sv.running, 1);
        EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
        ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
        EXPECT_EQ(SV_GetFileState(), SV_FILE_IN_PLACE);
        EXPECT_EQ(SV_DamagedTiles(), 0);
        EXPECT_TRUE(shown.empty()) << Narrow(shown[0]);
        const layer_t *l = LayerNamed(layer_names[layer]);
        ASSERT_NE(l, nullptr);
        for (int k = 0; k < kStrokes && strokes; k++) {
            uint64_t at = SV_SamplePoint(10000 + l->id, (float)TileX(layer) + 64.0f, StrokeY(k));
            if (painted.empty()) {
                EXPECT_NE(at, unpainted[layer]) << "stroke " << k << " is not in " << kept;
            } else {
                EXPECT_EQ(at, painted[k]) << "stroke " << k << " is not in " << kept;
            }
        }
        if (layer == BACKGROUND) {
            EXPECT_EQ(SV_SamplePoint(0, (float)TileX(layer) + 4.0f, 124.0f) >> 48, 16384u)
                << "the picture shows through the background";
        }
        SV_Shutdown();
    }

    // The document file opened by the engine driver, strokes over the
    // layer's tile, and the driver killed with SIGKILL once they are saved;
    // the document the next start offers.
    std::string KilledAfterStrokes(int layer) {
        test_child_t child = TestChild_Spawn({CVLENGINE_PATH, "run", doc});
        EXPECT_GT(child.pid, 0);
        std::string lines = "select " + Narrow(layer_names[layer]) + "\n";
        for (int k = 0; k < kStrokes; k++) {
            char stroke[256];
            snprintf(stroke, sizeof(stroke), "stroke 0 %d %g 1 %d %g 1 %d %g 1\n", TileX(layer) + 16, StrokeY(k),
                     TileX(layer) + 64, StrokeY(k), TileX(layer) + 112, StrokeY(k));
            lines += stroke;
        }
        lines += "mark\n";
        EXPECT_EQ(write(child.in, lines.data(), lines.size()), (ssize_t)lines.size());
        // Every stroke line waits for its save, so once MARK is said the
        // strokes are where the work lives: the process is killed there.
        bool marked = WaitToHear(child, "MARK");
        kill(child.pid, SIGKILL);
        int status = 0;
        waitpid(child.pid, &status, 0);
        close(child.in);
        close(child.out);
        if (!marked || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
            ADD_FAILURE() << "the driver ended before its strokes were saved: " << child.said;
            return "";
        }
        // The next start finds the work in the recovery folder and offers
        // it by the document's name.
        std::vector<std::string> offered = RecoveryDocuments();
        if (offered.size() != 1u) {
            ADD_FAILURE() << offered.size() << " documents offered: nothing, or more than one";
            return "";
        }
        const std::string &kept = offered[0];
        EXPECT_TRUE(SV_IsShelteredFile(Wide(kept).c_str())) << kept;
        EXPECT_EQ(kept.substr(kept.rfind('/') + 1), "doc.cvl");
        EXPECT_FALSE(Com_WasEndedRun(Wide(kept).c_str())) << "a crash passes for a close";
        return kept;
    }

    // The document with the layer "Normal" deleted: its tile is shown by
    // older steps only, and nothing the session draws reads it. What the
    // layer "Blended" shows where its strokes go, before them.
    void MakeDocumentWithAnUnshownTile() {
        ASSERT_NO_FATAL_FAILURE(MakeDocument());
        ASSERT_NO_FATAL_FAILURE(MakeRoundBrush(10.0f, &brush));
        Open(doc);
        ASSERT_EQ(sv.running, 1);
        ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
        unpainted[BLENDED] = SV_SamplePoint(10000 + LayerNamed(layer_names[BLENDED])->id,
                                            (float)TileX(BLENDED) + 64.0f, StrokeY(0));
        snapshot_t *s = SV_BeginChange(u"Delete layer", nullptr, 0);
        for (int32_t i = 0; i < s->layerCount; i++) {
            if (std::u16string(s->layersById[s->layerOrder[i]]->wname) == layer_names[NORMAL]) {
                ASSERT_EQ(SV_DeleteLayer(s, i, 1), 0);
                break;
            }
        }
        ASSERT_NO_FATAL_FAILURE(Sync());
        SV_Shutdown();
    }

    // The damaged file under the document's name, and no other file the
    // work could have gone to.
    void PutBack(const std::string &damaged) {
        ClearRecoveryFolder();
        unlink(again.c_str());
        TestEnv_WriteFile(doc, damaged);
    }

    // One cell: the damaged file opened, painted over, ended so.
    void Cell(Shape shape, int layer, Action action, const std::string &damaged) {
        PutBack(damaged);
        std::string kept;
        std::vector<uint64_t> painted;
        if (action == KILLED) {
            kept = KilledAfterStrokes(layer);
            ASSERT_FALSE(kept.empty());
        } else {
            shown.clear();
            std::string said = Open(doc);
            ASSERT_EQ(sv.running, 1);
            // What a view of the whole document reads first.
            ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
            if (layer == BACKGROUND && action == PAINT) {
                ASSERT_NO_FATAL_FAILURE(ExpectExportOpaque(layer));
            }
            painted = Paint(layer);
            ASSERT_FALSE(HasFatalFailure());
            said += TakeErrors();
            EXPECT_NE(said.find(shape_said[shape]), std::string::npos) << said;
            if (shape <= LISTED_BUT_MISSING || shape == WRONG_BOX) {
                ASSERT_FALSE(shown.empty()) << "the damaged tile was not told of";
                EXPECT_NE(shown[0].find(std::u16string(u"Part of the layer \"") + layer_names[layer] + u"\""),
                          std::u16string::npos)
                    << Narrow(shown[0]);
            }
            EXPECT_EQ(sv.running, 1);
            switch (action) {
            case PAINT:
                // The work lives in the recovery folder under the document's
                // name from the first change on.
                ASSERT_NO_FATAL_FAILURE(FrameUntil([] { return SavedInPlace() && SV_IsSheltered(); },
                                                   "the work never went to a file of its own"));
                kept = Narrow(SV_GetDocumentPath());
                EXPECT_EQ(kept, RecoveryFolder() + "/doc.cvl");
                SV_Shutdown();
                break;
            case SAVE_AS:
            case CLOSE_PAGE_SAVE:
                ASSERT_NO_FATAL_FAILURE(SaveAnew(action));
                kept = again;
                SV_Shutdown();
                break;
            case SESSION_END:
                Com_EndSession();
                EXPECT_EQ(win_quit.quit, 1);
                EXPECT_EQ(win_quit.text[0], 0) << win_quit.text;
                win_quit.quit = 0;
                ASSERT_EQ(sv.running, 0);
                ASSERT_EQ(RecoveryDocuments().size(), 1u);
                kept = RecoveryDocuments()[0];
                EXPECT_TRUE(Com_WasEndedRun(Wide(kept).c_str()));
                break;
            default:
                break;
            }
        }
        EXPECT_TRUE(TestEnv_ReadFile(doc) == damaged) << "the damaged file was moved or changed";
        ExpectSound(kept, layer, painted);
    }

    std::string doc, again;
    brush_t *brush = nullptr;
    double pen_time = 0;
    int32_t tiles[LAYERS] = {};
    std::vector<int32_t> steps;
    std::string sound;
    // What each layer shows at the strokes' middles before them.
    uint64_t unpainted[LAYERS] = {};
};

TEST_F(Damaged, EveryDamageOnEveryLayerEndedEveryWayLosesNothing) {
    ASSERT_NO_FATAL_FAILURE(MakeDocument());
    ASSERT_NO_FATAL_FAILURE(MakeRoundBrush(10.0f, &brush));
    float *rgb = Color_CurrentRgb();
    rgb[0] = 0.1f, rgb[1] = 0.2f, rgb[2] = 0.9f;
    Open(doc);
    ASSERT_EQ(sv.running, 1);
    ASSERT_NO_FATAL_FAILURE(LoadEveryTile());
    for (int layer = 0; layer < LAYERS; layer++) {
        unpainted[layer] = SV_SamplePoint(10000 + LayerNamed(layer_names[layer])->id, (float)TileX(layer) + 64.0f,
                                          StrokeY(0));
    }
    SV_Shutdown();
    for (int shape = 0; shape < SHAPES; shape++) {
        for (int layer = 0; layer < LAYERS; layer++) {
            std::string damaged = Damage((Shape)shape, layer);
            ASSERT_FALSE(HasFatalFailure()) << shape_names[shape];
            ASSERT_FALSE(damaged == sound) << shape_names[shape] << " changed nothing";
            for (int action = 0; action < ACTIONS; action++) {
                SCOPED_TRACE(std::string(shape_names[shape]) + " on " + Narrow(layer_names[layer]) + ", " +
                             action_names[action]);
                Cell((Shape)shape, layer, (Action)action, damaged);
                if (SV_IsRunning()) {
                    SV_Shutdown();
                }
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// A tile that only an older step shows, damaged on the disk: nothing the
// session shows reads it, and the storage finds it when it checks the file
// piece by piece, before the first write into it, or the copy Save as makes
// of it. The file is kept as it is, and the file the work goes on in takes
// what still reads and a stand-in for the tile, which reads as sound.
TEST_F(Damaged, ATileNoStepShowsIsFoundBeforeTheFileIsWrittenOrCopied) {
    ASSERT_NO_FATAL_FAILURE(MakeDocumentWithAnUnshownTile());
    std::string file = TestEnv_ReadFile(doc);
    auto extents = ZoneTest_Extents(doc);
    ASSERT_EQ(extents.count(tiles[NORMAL]), 1u);
    file[(size_t)(extents[tiles[NORMAL]].first + extents[tiles[NORMAL]].second - 1)] ^= 0x01;
    for (Action action : {PAINT, SAVE_AS, CLOSE_PAGE_SAVE}) {
        SCOPED_TRACE(action_names[action]);
        ClearRecoveryFolder();
        unlink(again.c_str());
        TestEnv_WriteFile(doc, file);
        shown.clear();
        std::string said = Open(doc);
        ASSERT_EQ(sv.running, 1);
        EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
        std::string kept = again;
        std::vector<uint64_t> painted;
        if (action == PAINT) {
            painted = Paint(BLENDED);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NO_FATAL_FAILURE(FrameUntil([] { return SavedInPlace() && SV_IsSheltered(); },
                                               "the work never went to a file of its own"));
            kept = Narrow(SV_GetDocumentPath());
        } else {
            ASSERT_NO_FATAL_FAILURE(SaveAnew(action));
        }
        said = TakeErrors();
        EXPECT_NE(said.find("is damaged on the disk and shows as clear"), std::string::npos) << said;
        EXPECT_EQ(SV_DamagedTiles(), 1);
        SV_Shutdown();
        EXPECT_TRUE(TestEnv_ReadFile(doc) == file) << "the damaged file was moved or changed";
        ExpectSound(kept, BLENDED, painted, action == PAINT);
    }
}


// A piece whose digest is right for its bytes but which does not fit its
// place: a tile taken from another document (its box another), a step's
// record where a tile belongs, a tile whose width is 4096 or whose box
// starts at 2^31. It stands for a tile only an older step shows, so nothing
// the session draws reads it: the storage finds it in its check of every
// piece before the first write into the file, or the copy Save as makes of
// it. However the session goes on and ends (painted elsewhere and left
// where it is, Save as, SIGTERM, kill -9 and the next start), the file is
// kept as it is, byte for byte, and the work is in a file the person is
// offered, which reads as sound, the tile's stand-in in it.
class WrongPiece : public Damaged {
  protected:
    enum Piece { OTHER_DOCUMENTS_TILE, RECORD_IN_TILES_PLACE, WIDTH_4096, BOX_AT_2_31, PIECES };

    // The stored bytes the file's table gives an id.
    static std::string StoredPiece(const std::string &path, int32_t id) {
        auto extents = ZoneTest_Extents(path);
        EXPECT_EQ(extents.count(id), 1u) << "no piece " << id << " in " << path;
        std::string file = TestEnv_ReadFile(path);
        return extents.count(id) ? file.substr((size_t)extents[id].first, (size_t)extents[id].second) : "";
    }

    // A tile's stored bytes with one int32 of its head changed, stored again
    // as the engine stores tiles.
    static std::string Repacked(const std::string &stored, int at, uint32_t value) {
        int32_t n = X9_RawSize(stored.data(), (int64_t)stored.size());
        EXPECT_GT(n, 57);
        std::string raw((size_t)std::max(n, 0), '\0');
        EXPECT_EQ(X9_Decompress(&raw[0], stored.data(), (int64_t)stored.size()), n);
        memcpy(&raw[(size_t)at], &value, 4);
        std::string out((size_t)X9_CompressBound(n, 6), '\0');
        out.resize((size_t)X9_Compress(&out[0], raw.data(), n, 6));
        return out;
    }

    // A tile of another document, painted elsewhere in its tile than this
    // document's tiles are.
    std::string OtherDocumentsTile() {
        const std::string other = Path("other.cvl");
        unlink(other.c_str());
        OpenDocument("other.cvl", true);
        SV_BeginChange(u"Paint", nullptr, 0);
        const int16_t colour[4] = {3000, 9000, 12000, 16384};
        PaintRect(LayerNamed(layer_names[BACKGROUND]), 20, 30, 70, 90, colour);
        Sync();
        int32_t id = SV_FindLayerNode(LayerNamed(layer_names[BACKGROUND])->root, SV_KeyFromPoint(64, 64), SV_MAX_DEPTH);
        SV_Shutdown();
        return StoredPiece(other, id);
    }

    // The piece as it stands in the document file at `path`.
    std::string PieceOf(Piece piece, const std::string &path) {
        const std::string tile = StoredPiece(path, tiles[NORMAL]);
        switch (piece) {
        case OTHER_DOCUMENTS_TILE: return OtherDocumentsTile();
        case RECORD_IN_TILES_PLACE: return StoredPiece(path, steps[0]);
        case WIDTH_4096: return Repacked(tile, 13, 4096);
        case BOX_AT_2_31: return Repacked(tile, 5, 0x80000000u);
        default: return "";
        }
    }
};

TEST_F(WrongPiece, APieceThatDoesNotFitItsPlaceKeepsTheFileAndTheWorkGoesOnElsewhere) {
    const char *const piece_names[PIECES] = {"a tile of another document", "a step's record in a tile's place",
                                             "a tile 4096 wide", "a tile whose box starts at 2^31"};
    ASSERT_NO_FATAL_FAILURE(MakeDocumentWithAnUnshownTile());
    const std::string before = TestEnv_ReadFile(doc);
    for (int piece = 0; piece < PIECES; piece++) {
        TestEnv_WriteFile(doc, before);
        std::string bytes = PieceOf((Piece)piece, doc);
        ASSERT_FALSE(bytes.empty()) << piece_names[piece];
        TestEnv_WriteFile(doc, before);
        ASSERT_NO_FATAL_FAILURE(ChangeBlob(tiles[NORMAL], &bytes));
        const std::string damaged = TestEnv_ReadFile(doc);
        for (Action action : {PAINT, SAVE_AS, SESSION_END, KILLED}) {
            SCOPED_TRACE(std::string(piece_names[piece]) + ", " + action_names[action]);
            PutBack(damaged);
            std::string kept;
            std::vector<uint64_t> painted;
            if (action == KILLED) {
                kept = KilledAfterStrokes(BLENDED);
                ASSERT_FALSE(kept.empty());
            } else {
                shown.clear();
                std::string said = Open(doc);
                ASSERT_EQ(sv.running, 1);
                EXPECT_EQ(said.find("damaged"), std::string::npos) << said;
                if (action == SAVE_AS) {
                    ASSERT_NO_FATAL_FAILURE(SaveAnew(action));
                    kept = again;
                } else {
                    painted = Paint(BLENDED);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_NO_FATAL_FAILURE(FrameUntil([] { return SavedInPlace() && SV_IsSheltered(); },
                                                       "the work never went to a file of its own"));
                    kept = Narrow(SV_GetDocumentPath());
                    EXPECT_EQ(kept, RecoveryFolder() + "/doc.cvl");
                }
                said = TakeErrors();
                EXPECT_NE(said.find("is damaged on the disk and shows as clear"), std::string::npos) << said;
                EXPECT_EQ(SV_DamagedTiles(), 1);
                if (action == SESSION_END) {
                    Com_EndSession();
                    EXPECT_EQ(win_quit.quit, 1);
                    EXPECT_EQ(win_quit.text[0], 0) << win_quit.text;
                    win_quit.quit = 0;
                    ASSERT_EQ(sv.running, 0);
                    ASSERT_EQ(RecoveryDocuments().size(), 1u);
                    kept = RecoveryDocuments()[0];
                    EXPECT_TRUE(Com_WasEndedRun(Wide(kept).c_str()));
                } else {
                    SV_Shutdown();
                }
            }
            EXPECT_TRUE(TestEnv_ReadFile(doc) == damaged) << "the damaged file was moved or changed";
            ExpectSound(kept, BLENDED, painted, action != SAVE_AS);
            if (SV_IsRunning()) {
                SV_Shutdown();
            }
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}


// A document the open mended in memory (reference counts that disagreed, a
// loop or a fork in the history) is damaged for the storage too: saved
// under a new name before any change, by Save as or by the close page's
// Save, the file keeps its name and every byte, and the new file holds the
// mended document, which opens without a word of damage.
class MendedOpen : public Damaged {};

TEST_F(MendedOpen, SavedAnewBeforeAnyChangeTheFileStaysAsItIs) {
    ASSERT_NO_FATAL_FAILURE(MakeDocument());
    for (Shape shape : {WRONG_COUNT, LOOP, FORK}) {
        std::string damaged = Damage(shape, NORMAL);
        ASSERT_FALSE(HasFatalFailure()) << shape_names[shape];
        for (Action action : {SAVE_AS, CLOSE_PAGE_SAVE}) {
            SCOPED_TRACE(std::string(shape_names[shape]) + ", " + action_names[action]);
            PutBack(damaged);
            std::string said = Open(doc);
            ASSERT_EQ(sv.running, 1);
            EXPECT_NE(said.find(shape_said[shape]), std::string::npos) << said;
            ASSERT_NO_FATAL_FAILURE(SaveAnew(action));
            SV_Shutdown();
            EXPECT_TRUE(TestEnv_ReadFile(doc) == damaged) << "the damaged file was moved or changed";
            ExpectSound(again, NORMAL, {}, false);
            if (HasFatalFailure()) {
                return;
            }
        }
    }
}

}  // namespace

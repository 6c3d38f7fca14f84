/*
 * Gives brush tests their picture writer, job polling, heap count and access to a stroke's dab
 * lists, and starts what those tests run on. A global test environment brings up the job worker
 * and the renderer before the first test and takes them down after the last; a static initialiser
 * registers it, so linking this code is enough. A stroke's pending and done lists are circular
 * with the head inside the stroke, so a list is empty when its head points to itself.
 */
#include "tests/brush/brush_test_util.h"

#include <FreeImage.h>
#include <unistd.h>

#include "brush/br_alloc.h"
#include "brush/br_extern.h"
#include "brush/br_stamp.h"
#include "corvella/frame/win_brush.h"
#include "corvella/render/r_public.h"
#include "utilities/im_info.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "utilities/mt_system.h"

bool BrushTest_WritePng(const std::string &path, int w, int h, const uint8_t *rgba) {
    // The lock covers every FreeImage call up to the unload, and nothing in between returns early.
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    FIBITMAP *bitmap = FreeImage_Allocate(w, h, 32);
    for (int y = 0; y < h; y++) {
        BYTE *line = FreeImage_GetScanLine(bitmap, h - 1 - y);
        for (int x = 0; x < w; x++) {
            const uint8_t *p = rgba + 4 * (y * w + x);
            line[4 * x + FI_RGBA_RED] = p[0];
            line[4 * x + FI_RGBA_GREEN] = p[1];
            line[4 * x + FI_RGBA_BLUE] = p[2];
            line[4 * x + FI_RGBA_ALPHA] = p[3];
        }
    }
    bool ok = FreeImage_Save(FIF_PNG, bitmap, path.c_str(), 0);
    FreeImage_Unload(bitmap);
    Spin_Unlock(&freeimage_lock);
    return ok;
}

void *BrushTest_WaitJob(job_t *job) {
    // 20000 tries 1 ms apart make the 20 seconds. A null return means that no result came in that
    // time.
    for (int i = 0; i < 20000; i++) {
        void *result = BR_GetTextureResult(job);
        if (result) {
            return result;
        }
        usleep(1000);
    }
    return nullptr;
}

int64_t BrushTest_LiveBlocks(void) {
    int64_t heaps, blocks, bytes;
    Heap_Totals(&heaps, &blocks, &bytes);
    return blocks;
}

std::vector<taken_dab_t> BrushTest_TakeDabs(stroke_t *stroke) {
    std::vector<taken_dab_t> dabs;
    while (stroke->pending.next != &stroke->pending) {
        dab_t *d = (dab_t *)stroke->pending.next;
        // The values are copied out before BR_FreeDab, which also has to unlink the dab for this
        // loop to end.
        dabs.push_back({d->stage, d->x, d->y, d->major, d->minor, d->angle, d->placed_opacity, d->placed_flow,
                        d->placed_bristle, d->placed_texture, d->placed_interior, d->mirror, d->flags});
        BR_FreeDab(d);
    }
    return dabs;
}

void BrushTest_MoveDabsToDone(stroke_t *stroke) {
    while (stroke->pending.next != &stroke->pending) {
        br_link_t *link = stroke->pending.next;
        link->prev->next = link->next;
        link->next->prev = link->prev;
        // Each link goes to the tail of the done list, so the dabs keep the order in which they
        // were placed.
        link->prev = stroke->done.prev;
        link->next = &stroke->done;
        stroke->done.prev->next = link;
        stroke->done.prev = link;
    }
}

stroke_tile_t *BrushTest_AddTile(stroke_t *stroke) { return BR_CreateStrokeTile(stroke, 0, 0, 0, nullptr); }

#include <gtest/gtest.h>

namespace {

// The job worker and a renderer (on a headless device), handed to the brush
// as the program hands it, run for the whole test program, as they do in the
// product.
struct JobsEnvironment : ::testing::Environment {
    void SetUp() override {
        OS_InitJobs();
        win_largest_monitor_width = 1920;
        win_largest_monitor_height = 1080;
        ASSERT_TRUE(R_Init(256, 256, nullptr)) << "no headless OpenGL device";
        Win_ConnectBrushEngine();
    }
    void TearDown() override {
        // Clears the brush library's hooks before the renderer and the worker behind them go away.
        br_extern = {};
        R_Shutdown();
        OS_ShutdownJobs();
    }
};

::testing::Environment *const jobs_environment = ::testing::AddGlobalTestEnvironment(new JobsEnvironment);

}  // namespace

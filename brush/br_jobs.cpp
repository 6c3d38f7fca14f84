// Brush jobs and previews. Polling, installing and freeing happen on the
// main thread; the worker only reads the priorities written here.
#include "brush/br_jobs.h"

#include <math.h>
#include <string.h>
#include <unistd.h>

#include "brush/br_extern.h"
#include "brush/br_init.h"
#include "brush/br_scan.h"
#include "brush/br_stroke.h"
#include "brush/br_tile.h"
#include "utilities/assertion.h"
#include "utilities/im_blur.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/mt_system.h"
#include "utilities/os_job.h"
#include "utilities/print.h"

namespace {

// BR_InitTip computes its value by the same rule. If the two differed, BR_UpdateJobs would find a
// freshly built tip out of date.
float TipAValue(const brush_t *b) {
    return (b->params.flags & BRF_JAGGED) ? b->params.jagged : 1.0f - b->params.hardness;
}

// Only the variant bits are kept, so changing another flag does not by itself make the tip out of
// date.
int32_t TipAVariant(const brush_t *b) { return (int32_t)(b->params.flags & BRF_TIP_A_VARIANT); }

int32_t TipBVariant(const brush_t *b) { return (int32_t)(b->params.flags & BRF_TIP_B_VARIANT); }

// A placeholder covers nothing and so stands for no value: a slot that is
// painted with gets its real tip even when the brush's value is the one the
// placeholder was made with (a new brush's values are).
int TipOutOfDate(const br_tip_t *tip, float value, int32_t variant, int painted) {
    // The null test must come first, as the others read the tip. Values are compared exactly, so
    // even the smallest change asks for a new tip.
    return !tip || (painted && tip->placeholder) || tip->value != value || tip->variant != variant;
}

// Marks a tip replaced and frees it unless a stroke still holds it; its
// cache entries are dropped at once, so the cache never keeps it alive.
void RetireTip(br_tip_t *tip) {
    if (!tip) {
        return;
    }
    // The extra use taken here keeps the tip alive while its cache entries are dropped.
    // BR_ReleaseTip then gives that use back, and with released set the tip can go as soon as no
    // stroke holds it.
    tip->released = 1;
    tip->use_count++;
    BR_DropCachedTip(tip);
    BR_ReleaseTip(tip);
}

void RetireTexture(br_texture_t *texture) {
    if (!texture) {
        return;
    }
    // A texture still in use is only marked, and freeing it is left to its last holder.
    texture->released = 1;
    if (texture->use_count < 1) {
        BR_FreeTexture(texture);
    }
}

void JobsDone(brush_t *b) {
    // Previews are repainted only when all four slots are empty. If a tip and a texture are under
    // way, the first to arrive changes nothing here and the second triggers one repaint. The polls
    // must therefore clear their job pointer before calling this.
    if (!b->tip_a_job && !b->tip_b_job && !b->deckle_job && !b->grain_job) {
        BR_UpdatePreviews(b);
    }
}

void SetPriority(job_t *job, int32_t priority) {
    if (!job) {
        return;
    }
    ASSERT(job->magic == JOB_MAGIC);
    OS_SetJobPriority(job, priority);
}

void SetPriorities(brush_t *b, int32_t base) {
    if (!b) {
        return;
    }
    // A brush takes four consecutive numbers, one for each job. BR_UpdateJobs spaces its bases
    // four apart so that the slots do not overlap within a frame.
    SetPriority(b->tip_a_job, base);
    SetPriority(b->tip_b_job, base + 1);
    SetPriority(b->deckle_job, base + 2);
    SetPriority(b->grain_job, base + 3);
}

// The description is itself the format string and must contain exactly one %s, for the name.
void PrintHelp(const char *name, const char *description) {
    Print_Printfln("NAME");
    Print_Printfln(description, name);
    Print_Printfln("SYNOPSIS");
    Print_Printfln("    %s", name);
}

void BrushList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintHelp(argv[0], "    %s -- List loaded brushes");
        return;
    }
    int32_t count = 0;
    for (brush_t *b = br.first; b; b = b->next, count++) {
        if (b->tip_a_job || b->tip_b_job || b->deckle_job || b->grain_job) {
            Print_Printfln("    %s LOADING", b->path);
            continue;
        }
        // The total is the time to load the brush plus the build time of each tip and texture it
        // has; a missing one counts as zero.
        int32_t ms = b->load_time;
        ms += b->tip_a ? b->tip_a->build_time : 0;
        ms += b->tip_b ? b->tip_b->build_time : 0;
        ms += b->deckle ? b->deckle->build_time : 0;
        ms += b->grain ? b->grain->build_time : 0;
        Print_Printfln("    %s (%i ms)", b->path, ms);
    }
    Print_Printfln("%i brushes", count);
}

void BrushCacheInfo(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintHelp(argv[0], "    %s -- Print brush cache statistics");
        return;
    }
    const dab_cache_t *c = &br_dab_cache;
    // A megabyte is counted as 1,024,000 bytes here: 2,048,000 bytes print as 2.0 MB.
    Print_Printfln("%.0f dabs is %.1f MB", (double)c->count, c->bytes / 1024000.0);
    double lookups = (double)(c->hits + c->misses);
    // Before the first lookup there is nothing to divide by, so the rates are left out. With 30
    // hits and 10 misses they are 75.0% and 25.0%.
    if (lookups > 0) {
        Print_Printfln("%.0f hits (%.1f%%)", (double)c->hits, 100.0 * c->hits / lookups);
        Print_Printfln("%.0f miss (%.1f%%)", (double)c->misses, 100.0 * c->misses / lookups);
    }
}

void BrushCachePurge(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintHelp(argv[0], "    %s -- Purge brush cache");
        return;
    }
    BR_PurgeDabCache();
}

// The list is a ring that closes on its head, and the head is not an element. An empty list has a
// head that points to itself and counts 0.
int32_t CountLinks(const br_link_t *head) {
    int32_t n = 0;
    for (const br_link_t *l = head->next; l != head; l = l->next) {
        n++;
    }
    return n;
}

void StrokeList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        PrintHelp(argv[0], "    %s -- List active strokes");
        return;
    }
    int32_t count = 0;
    for (stroke_t *s = br_strokes.first; s; s = s->next, count++) {
        Print_Printfln("    %i dabs, %i tiles, %s", CountLinks(&s->pending) + CountLinks(&s->done),
                       CountLinks(&s->tiles), s->name);
    }
    Print_Printfln("%i active strokes", count);
}

}  // namespace

// Registered by BR_Init and removed by BR_Shutdown. The array is declared without a size
// elsewhere, so the null row marks its end and must stay last.
const cmd_def_t br_commands[] = {
    {"brushList", BrushList},
    {"brushCacheInfo", BrushCacheInfo},
    {"brushCachePurge", BrushCachePurge},
    {"strokeList", StrokeList},
    {nullptr, nullptr},
};

// Returns nonzero when no job is outstanding, whether it finished just now or was never posted.
// That is what lets callers use it as a wait condition.
int BR_PollTipA(brush_t *b) {
    if (b->tip_a_job) {
        br_tip_t *tip = (br_tip_t *)BR_GetTextureResult(b->tip_a_job);
        if (tip) {
            // The order matters. The old tip is retired before its pointer is overwritten, the new
            // one is in place before waiting strokes are served, and the job pointer is cleared
            // before JobsDone tests it.
            RetireTip(b->tip_a);
            b->tip_a = tip;
            BR_HandOver(b, BR_AWAIT_TIP_A);
            b->params.generation++;
            b->tip_a_job = nullptr;
            JobsDone(b);
        }
    }
    return b->tip_a_job == nullptr;
}

int BR_PollTipB(brush_t *b) {
    if (b->tip_b_job) {
        br_tip_t *tip = (br_tip_t *)BR_GetTextureResult(b->tip_b_job);
        if (tip) {
            RetireTip(b->tip_b);
            b->tip_b = tip;
            BR_HandOver(b, BR_AWAIT_TIP_B);
            // Counts each change of tip or texture, so that a params copy taken earlier no longer
            // compares equal.
            b->params.generation++;
            b->tip_b_job = nullptr;
            JobsDone(b);
        }
    }
    return b->tip_b_job == nullptr;
}

int BR_PollDeckle(brush_t *b) {
    if (b->deckle_job) {
        br_texture_t *texture = (br_texture_t *)BR_GetTextureResult(b->deckle_job);
        if (texture) {
            // The page's picture is brought up to date together with the texture. A brush without
            // a picture still gets its texture.
            if (b->deckle_image) {
                BR_CopyTextureToImage(b->deckle_image, texture);
            }
            RetireTexture(b->deckle);
            b->deckle = texture;
            BR_HandOver(b, BR_AWAIT_DECKLE);
            b->params.generation++;
            b->deckle_job = nullptr;
            JobsDone(b);
        }
    }
    return b->deckle_job == nullptr;
}

int BR_PollGrain(brush_t *b) {
    if (b->grain_job) {
        br_texture_t *texture = (br_texture_t *)BR_GetTextureResult(b->grain_job);
        if (texture) {
            if (b->grain_image) {
                BR_CopyTextureToImage(b->grain_image, texture);
            }
            // Only the brush's own hold ends here; a stroke using the old grain keeps it until it
            // is done.
            RetireTexture(b->grain);
            b->grain = texture;
            BR_HandOver(b, BR_AWAIT_GRAIN);
            b->params.generation++;
            b->grain_job = nullptr;
            JobsDone(b);
        }
    }
    return b->grain_job == nullptr;
}

// The polls are joined with & and not &&, so all four run in every round and each finished result
// is taken in. With && the first unfinished job would keep the later ones from being collected.
// The wait ends after 20000 rounds of at least 1 ms, some 20 seconds.
void BR_FreeBrush(brush_t *b) {
    // A job's result is the brush's once it is in; a job still running when
    // the worker never finishes it is left to the end of the process.
    for (int i = 0; i < 20000 && !(BR_PollTipA(b) & BR_PollTipB(b) & BR_PollDeckle(b) & BR_PollGrain(b)); i++) {
        // Without a worker no further job will finish, so one round, which collects what is
        // already done, is enough.
        if (!job_initialised) {
            break;
        }
        usleep(1000);
    }
    // A stroke still waiting for a job that never finished goes on with
    // what the brush has; nothing better will come.
    BR_HandOver(b, BR_AWAIT_ALL);
    RetireTip(b->tip_a);
    RetireTip(b->tip_b);
    RetireTexture(b->deckle);
    RetireTexture(b->grain);
    // Freed only after the polling above, since a poll may still copy a texture into one of these
    // images.
    r_image_t *images[4] = {b->spiral_small, b->spiral_large, b->deckle_image, b->grain_image};
    for (r_image_t *image : images) {
        BR_FreeImage(image);
    }
    (b->prev ? b->prev->next : br.first) = b->next;
    (b->next ? b->next->prev : br.last) = b->prev;
    Mem_Free(b);
}

void BR_UpdateSecondTip(brush_t *b, uint32_t flags) {
    float value = 1.0f - b->params.stage2_tip;
    int32_t variant = TipBVariant(b);
    // While a job is running no other is posted. A value changed meanwhile is caught by a later
    // call, which compares the installed tip with the current value.
    if (!b->tip_b_job && TipOutOfDate(b->tip_b, value, variant, (flags & BRF_SECOND_STAGE) != 0)) {
        b->tip_b_job = BR_CreateTipJob(value, variant, b->tip_b_name);
    }
}

void BR_UpdateJobs(void) {
    // The brush chosen, and the paint brush put into its slot, by any road
    // are in use from now on. The eraser and the smudge brush wait until
    // they are chosen: most sessions never use one of them.
    brush_t *slots[2] = {br.active, br.paint};
    // Both slots often hold the same brush; the second call then finds it no longer deferred and
    // does nothing. An empty slot is accepted too.
    for (brush_t *b : slots) {
        BR_PrepareBrush(b);
    }
    for (brush_t *b = br.first; b; b = b->next) {
        if (b->deferred) {
            continue;
        }
        float value = TipAValue(b);
        int32_t variant = TipAVariant(b);
        // Passing 1 for painted means a placeholder in the first slot is always replaced, unlike
        // the second tip, which depends on the flags.
        if (!b->tip_a_job && TipOutOfDate(b->tip_a, value, variant, 1)) {
            b->tip_a_job = BR_CreateTipJob(value, variant, b->tip_a_name);
        }
        BR_UpdateSecondTip(b, b->params.flags);
        // Any differing byte of the description asks for a new texture. Brushes that do not expose
        // the row never get one from here.
        if (!b->deckle_job && BR_ExposesRow(b, "deckle_scale") &&
            (!b->deckle || memcmp(&b->deckle->desc, &b->params.deckle, sizeof(br_texture_desc_t)))) {
            b->deckle_job = BR_CreateTextureJob(&b->params.deckle);
        }
        if (!b->grain_job && BR_ExposesRow(b, "grain_scale") &&
            (!b->grain || memcmp(&b->grain->desc, &b->params.grain, sizeof(br_texture_desc_t)))) {
            b->grain_job = BR_CreateTextureJob(&b->params.grain);
        }
        BR_PollTipA(b);
        BR_PollTipB(b);
        BR_PollDeckle(b);
        BR_PollGrain(b);
    }
    // In frame 100 the smudge brush gets 100 to 103, the eraser 104 to 107, the paint brush 108 to
    // 111 and the active one 112 to 115. The active brush comes last, so when it also sits in
    // another slot its own numbers replace the earlier ones.
    int32_t f = win_frame_count;
    SetPriorities(br.smudge, f + 0);
    SetPriorities(br.eraser, f + 4);
    SetPriorities(br.paint, f + 8);
    SetPriorities(br.active, f + 12);
}

void BR_UpdatePreviews(brush_t *b) {
    if (b->spiral_small) {
        BR_RenderSpiral(b->spiral_small, b, BR_Scale(BR_PREVIEW_SMALL), BR_Scale(BR_PREVIEW_SMALL),
                        BR_Scale(BR_PREVIEW_MARGIN_SMALL), 64);
    }
    if (b->spiral_large) {
        BR_RenderSpiral(b->spiral_large, b, BR_Scale(BR_PREVIEW_LARGE), BR_Scale(BR_PREVIEW_LARGE),
                        BR_Scale(BR_PREVIEW_MARGIN_LARGE), 112);
    }
}

void BR_PaintSpiral(uint8_t *rgba, brush_t *b, int32_t width, int32_t height, int32_t margin, int32_t shadow) {
    // A smudge brush is previewed with the buildup kind; every other brush keeps its own.
    int32_t kind = b->params.kind == BR_KIND_SMUDGE ? BR_KIND_BUILDUP : b->params.kind;
    int32_t side = width < height ? width : height;
    // The preset's size is used, not the user's, and is capped at a fifth of the shorter side: a
    // side of 30 allows at most 6.
    float size = fminf(b->defaults.size, side / 5.0f);
    stroke_t *s = BR_BeginStroke(b, &b->defaults, kind, size, b->params.opacity, 0, "spiral");
    // Set on the stroke's own params, so the brush keeps its flags.
    s->params.flags |= BRF_SUPERSAMPLE;
    float R = (side - margin) / 2.0f;
    for (int i = 0; i < 32; i++) {
        float t = i / 31.0f;
        // The angle runs from -90 to -630 degrees, one and a half turns, while the radius grows
        // from 0 to R. For 30 by 30 with margin 8, R is 11: the path starts at about (17.6, 13.6)
        // and ends at about (17.6, 24.6).
        float a = -(540 * t + 90) * (float)(M_PI / 180.0);
        const pen_sample_t sample = {R * t * cosf(a) + 0.57f * width + 0.5f, R * t * sinf(a) + 0.438f * height + 0.5f,
                                     t, 0, 0, 0, t, 0};
        BR_AddStrokePoint(s, &sample);
    }
    BR_EndStroke(s);
    // The dabs are rendered right here, so the tiles are complete before they are read below. The
    // loop ends because BR_FreeDab takes the dab off the list.
    while (s->pending.next != &s->pending) {
        dab_t *dab = (dab_t *)s->pending.next;
        BR_RenderDab(s, dab, width, height);
        BR_FreeDab(dab);
    }

    int64_t n = (int64_t)width * height;
    uint8_t *cover = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, n);
    uint8_t *blurred = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, n);
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x += BR_TILE_SIDE) {
            int32_t count = width - x < BR_TILE_SIDE ? width - x : BR_TILE_SIDE;
            // Rounding y down with a mask requires BR_TILE_SIDE to be a power of two. Where no
            // tile was painted the coverage is 0.
            stroke_tile_t *t = BR_FindStrokeTile(s, x, y & ~(BR_TILE_SIDE - 1));
            const int16_t *row = t ? BR_GetTileRow(t, 0, y & (BR_TILE_SIDE - 1), count) : nullptr;
            for (int32_t i = 0; i < count; i++) {
                cover[(int64_t)y * width + x + i] = row ? Q14_TO_8[Q14_Index(row[i])] : 0;
            }
        }
    }
    // The blur works in place, so the shadow needs its own copy; the sharp coverage is used again
    // below.
    memcpy(blurred, cover, (size_t)n);
    Im_Blur(blurred, width, height, width, 1, BR_Scale(BR_PREVIEW_SHADOW_BLUR));
    int32_t offset = BR_Scale(BR_PREVIEW_SHADOW_OFFSET);
    int32_t gradient = BR_Scale(BR_PREVIEW_GRADIENT);
    // Keeps the division below from dividing by zero when the scale rounds down to 0.
    gradient = gradient < 1 ? 1 : gradient;
    for (int32_t r = 0; r < height; r++) {
        // Darkens the stroke towards the bottom: with a gradient of 28, row 0 gets 255, row 14
        // gets 224 and row 28 gets 193.
        int32_t g = 255 - ((r * 62 / gradient) & 255);
        for (int32_t j = 0; j < width; j++) {
            int32_t c = cover[(int64_t)r * width + j];
            int32_t sh = r >= offset ? blurred[(int64_t)(r - offset) * width + j] * shadow / 255 : 0;
            // The stroke lies over a black shadow. Coverage 128 with shadow 64 gives 128 + 127 *
            // 64 / 255 = 159.
            int32_t alpha = c + (255 - c) * sh / 255;
            int32_t colour = c * g / 255;
            if (alpha) {
                // Straight alpha is wanted, so the colour is divided by alpha: 128 at alpha 159
                // becomes 205. With alpha 0 there is nothing to divide and the colour stays 0.
                colour = colour * 255 / alpha;
            }
            uint8_t *o = rgba + 4 * ((int64_t)r * width + j);
            o[0] = o[1] = o[2] = (uint8_t)(colour > 255 ? 255 : colour);
            o[3] = (uint8_t)alpha;
        }
    }
    locked_Free(__FILE__, __LINE__, blurred);
    locked_Free(__FILE__, __LINE__, cover);
    BR_FreeStroke(s);
}

void BR_RenderSpiral(r_image_t *image, brush_t *b, int32_t width, int32_t height, int32_t margin, int32_t shadow) {
    if (width < 1 || height < 1) {
        return;
    }
    // Needs no clearing, since BR_PaintSpiral writes all four bytes of every pixel.
    uint8_t *rgba = (uint8_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)width * height * 4);
    BR_PaintSpiral(rgba, b, width, height, margin, shadow);
    BR_UploadImage(image, width, height, rgba);
    // The buffer goes as soon as the upload returns, so the upload must not hold on to it.
    locked_Free(__FILE__, __LINE__, rgba);
}

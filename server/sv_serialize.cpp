// The writers of the document's blobs: the head and the snapshots as text,
// the tiles as binary channel blocks of byte differences. Each returns the
// compression type the blob is stored with.
#include "server/sv_local.h"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "server/sv_file.h"
#include "utilities/base64.h"
#include "utilities/blend.h"
#include "utilities/im_pixel.h"
#include "win/win_misc.h"

// The head is written on the main thread at every save and holds one line
// per blob, tens of thousands in a long session: its text is put together
// here instead of through the general printf, which parsed the format and
// allocated a buffer for every line. The text stays byte for byte the same.
static void PutBytes(msg_t *msg, const char *text, int32_t n) {
    if (!Msg_Reserve(msg, n + 1)) {
        msg->overflow = 1;
        return;
    }
    memcpy(msg->data + msg->length, text, (size_t)n);
    msg->length += n;
    // Kept terminated for a reader, as the printf writer does.
    msg->data[msg->length] = 0;
}

static char *PutText(char *p, const char *text) {
    size_t n = strlen(text);
    memcpy(p, text, n);
    return p + n;
}

// As "%i".
static char *PutInt(char *p, int32_t value) {
    uint32_t u = (uint32_t)value;
    if (value < 0) {
        *p++ = '-';
        u = 0u - u;
    }
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + u % 10);
        u /= 10;
    } while (u);
    while (n) {
        *p++ = digits[--n];
    }
    return p;
}

static void WriteFlagNames(msg_t *msg, const sv_keyword_t *table, int32_t count, int32_t flags) {
    for (int32_t i = 0; i < count; i++) {
        if (table[i].value != 0 && (flags & table[i].value)) {
            char word[128];
            size_t n = strlen(table[i].name);
            if (n + 1 < sizeof(word)) {
                memcpy(word, table[i].name, n);
                word[n] = ' ';
                PutBytes(msg, word, (int32_t)n + 1);
            } else {
                Msg_Printf(msg, "%s ", table[i].name);
            }
        }
    }
}

// A step still in the making: the preview of an adjustment, the steps of a
// transform, or anything after the step where an adjustment, a transform
// or a resize began. None is yet what the person chose, and its pixels may
// be those of a value since left behind or not yet computed; a commit that
// falls in the middle of it stores it as temporary, so that an open goes
// back to the step it began from instead of listing it.
static int InTheMaking(int32_t id, int adjusting) {
    const int32_t unfinished = SNAP_PREVIEW | SNAP_TRANSACTION;
    if (sv.toc[id].snap_flags & unfinished) {
        return 1;
    }
    int32_t before = adjusting ? sv.toc[id].prev : 0;
    for (int32_t steps = 0; before > 0 && before < sv.toc_count && steps < sv.toc_count; steps++) {
        const toc_entry_t *entry = &sv.toc[before];
        if (entry->type != BLOB_SNAP) {
            break;
        }
        if (entry->snap_flags & SNAP_ADJUSTING) {
            return 1;
        }
        before = entry->prev;
    }
    return 0;
}

int SV_WriteHead(msg_t *msg, blob_t *head) {
    (void)head;
    Msg_Printf(msg, "head version %i {\n", SV_HEAD_VERSION);
    Msg_Printf(msg, "\tsnapshotCap     %i\n", sv.snapshot_cap);
    Msg_Printf(msg, "\tcurrent          %i\n", sv.current_snapshot_id);
    Msg_Printf(msg, "\troot             %i\n", sv.root_snapshot_id);
    // One allocation for the whole text in the common case, instead of a
    // copy at every doubling: lines average well under 48 bytes. A buffer
    // that cannot grow that far is only filled line by line.
    Msg_Reserve(msg, (int32_t)std::min<int64_t>((int64_t)sv.toc_count * 48 + 256, 1 << 29));
    // The longest line: the prefix and ten numbers of at most 11 characters.
    char line[192];
    // Whether anything began an adjustment: only then are steps walked back.
    int adjusting = 0;
    for (int32_t id = 0; id < sv.toc_count && !adjusting; id++) {
        adjusting = sv.toc[id].type == BLOB_SNAP && (sv.toc[id].snap_flags & SNAP_ADJUSTING);
    }
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NULL) {
            continue;
        }
        char *p = PutText(line, "\tT ");
        p = PutInt(p, id);
        *p++ = ' ';
        p = PutInt(p, entry->refcount);
        *p++ = ' ';
        switch (entry->type) {
            case BLOB_HEAD:
                p = PutText(p, "H\n");
                break;
            case BLOB_SNAP: {
                p = PutText(p, "S ");
                p = PutInt(p, entry->prev);
                *p++ = ' ';
                PutBytes(msg, line, (int32_t)(p - line));
                int32_t before = msg->length;
                WriteFlagNames(msg, sv_snap_flags, sv_snap_flag_count,
                               entry->snap_flags | (InTheMaking(id, adjusting) ? SNAP_TEMP : 0));
                p = line;
                if (msg->length != before) {
                    *p++ = ' ';
                }
                *p++ = '\n';
                break;
            }
            case BLOB_NODE: {
                const int32_t *c = entry->children;
                if (c[0] || c[1] || c[2] || c[3]) {
                    p = PutText(p, "N ");
                    p = PutInt(p, entry->layer_id);
                    for (int i = 0; i < 4; i++) {
                        *p++ = ' ';
                        p = PutInt(p, c[i]);
                    }
                } else {
                    p = PutText(p, "L ");
                    p = PutInt(p, entry->layer_id);
                }
                for (int i = 0; i < 4; i++) {
                    *p++ = ' ';
                    p = PutInt(p, entry->box[i]);
                }
                *p++ = '\n';
                break;
            }
            case BLOB_PIC:
                p = PutText(p, "P\n");
                break;
            default:
                BUG();
                break;
        }
        PutBytes(msg, line, (int32_t)(p - line));
    }
    Msg_Printf(msg, "}\n");
    Msg_WriteByte(msg, 0);
    return 5;
}

static const char *NameOf(const sv_keyword_t *table, int32_t count, int32_t value) {
    const char *name = SV_KeywordName(table, count, value);
    if (name == nullptr) {
        BUG();
        return "NORMAL";
    }
    return name;
}

int SV_WriteSnap(msg_t *msg, blob_t *blob) {
    ASSERT(blob->type == BLOB_SNAP);
    snapshot_t *s = (snapshot_t *)blob;
    char base64[700];
    Msg_Printf(msg, "snap {\n");
    Msg_Printf(msg, "\ttime %lld\n", (long long)s->time);
    Msg_Printf(msg, "\twtext %s\n", Base64_EncodeWide(base64, s->wtext));
    if (s->perspectiveSet) {
        Msg_Printf(msg, "\tperspectiveLock %i\n", s->perspectiveLock ? 1 : 0);
        Msg_Printf(msg, "\tperspectiveHorz %i\n", s->perspectiveHorz ? 1 : 0);
        Msg_Printf(msg, "\tperspectiveCount %i\n", s->perspectiveCount);
        Msg_Printf(msg, "\tperspectivePoint1 %.2f %.2f\n", s->perspectivePoint1[0], s->perspectivePoint1[1]);
        Msg_Printf(msg, "\tperspectivePoint2 %.2f %.2f\n", s->perspectivePoint2[0], s->perspectivePoint2[1]);
        Msg_Printf(msg, "\tperspectivePoint3 %.2f %.2f\n", s->perspectivePoint3[0], s->perspectivePoint3[1]);
    }
    if (s->symmetrySet) {
        Msg_Printf(msg, "\tsymmetryLock %i\n", s->symmetryLock ? 1 : 0);
        Msg_Printf(msg, "\tsymmetryPoint1 %.2f %.2f\n", s->symmetryPoint1[0], s->symmetryPoint1[1]);
        Msg_Printf(msg, "\tsymmetryPoint2 %.2f %.2f\n", s->symmetryPoint2[0], s->symmetryPoint2[1]);
    }
    if (s->frameSet) {
        Msg_Printf(msg, "\tframeMins %i %i\n", s->frameMins[0], s->frameMins[1]);
        Msg_Printf(msg, "\tframeMaxs %i %i\n", s->frameMaxs[0], s->frameMaxs[1]);
    }
    Msg_Printf(msg, "\tviewPosition %.0f %.0f\n", s->viewPosition[0], s->viewPosition[1]);
    Msg_Printf(msg, "\tviewLogscale %.0f\n", s->viewLogscale);
    Msg_Printf(msg, "\tviewAngle %.0f\n", s->viewAngle);
    Msg_Printf(msg, "\tviewFlip %.0f\n", s->viewFlip);
    Msg_Printf(msg, "\tviewFlop %.0f\n", s->viewFlop);
    Msg_Printf(msg, "\tunit %s\n", NameOf(sv_units, sv_unit_count, s->unit));
    Msg_Printf(msg, "\tresolution %i\n", s->resolution);
    Msg_Printf(msg, "\tgridInit %i\n", s->gridInit ? 1 : 0);
    Msg_Printf(msg, "\tgridShow %i\n", s->gridShow ? 1 : 0);
    Msg_Printf(msg, "\tgridStyle %s\n", NameOf(sv_grid_styles, sv_grid_style_count, s->gridStyle));
    Msg_Printf(msg, "\tgridSize %.5f\n", s->gridSize);
    Msg_Printf(msg, "\tgridSubdiv %i\n", s->gridSubdiv);
    Msg_Printf(msg, "\tguidesLock %i\n", s->guidesLock ? 1 : 0);
    for (const guide_t *g = s->guides; g != nullptr; g = g->next) {
        Msg_Printf(msg, "\tguide %s %.5f\n", NameOf(sv_guide_types, sv_guide_type_count, g->type), g->position);
    }
    for (int32_t i = 0; i < s->layerCount; i++) {
        const layer_t *layer = s->layersById[s->layerOrder[i]];
        if (layer == nullptr) {
            BUG();
            continue;
        }
        Msg_Printf(msg, "\tlayer %i {\n", layer->id);
        Msg_Printf(msg, "\t\ttype %s\n", "RASTER");
        Msg_Printf(msg, "\t\twname %s\n", Base64_EncodeWide(base64, layer->wname));
        Msg_Printf(msg, "\t\tflags ");
        WriteFlagNames(msg, sv_layer_flags, sv_layer_flag_count, layer->flags);
        Msg_Printf(msg, "\n");
        if (layer->flags & LAYER_BACKGROUND) {
            Msg_Printf(msg, "\t\tclear %.6f %.6f %.6f\n", s->clearColor[0] / 16384.0, s->clearColor[1] / 16384.0,
                       s->clearColor[2] / 16384.0);
        }
        Msg_Printf(msg, "\t\tblend %s\n", NameOf(sv_blend_modes, sv_blend_mode_count, layer->blend));
        Msg_Printf(msg, "\t\topacity %.4f\n", layer->opacity);
        Msg_Printf(msg, "\t\tchannels %i\n", 4);
        Msg_Printf(msg, "\t\tgroup %i\n", layer->group);
        Msg_Printf(msg, "\t\troot %i\n", layer->root);
        Msg_Printf(msg, "\t}\n");
    }
    Msg_Printf(msg, "}\n");
    Msg_WriteByte(msg, 0);
    return 5;
}

static int IsPremultiplied(const int16_t *p) {
    return p[3] >= 0 && p[3] <= 16384 && p[0] >= 0 && p[1] >= 0 && p[2] >= 0 && p[0] <= p[3] && p[1] <= p[3] &&
           p[2] <= p[3];
}

// A sample the reader would refuse is stored clamped, so that the file stays
// readable; the tile held a fault, which is reported.
static void StoreSample(const int16_t *from, int opaque, uint8_t *const planes[4], int32_t k, uint8_t previous[4]) {
    int16_t sample[4];
    memcpy(sample, from, sizeof(sample));
    if (!IsPremultiplied(sample) || (opaque && sample[3] != 16384)) {
        ASSERT(IsPremultiplied(sample) && !(opaque && sample[3] != 16384));
        for (int c = 0; c < 4; c++) {
            sample[c] = sample[c] < 0 ? 0 : sample[c] > 16384 ? 16384 : sample[c];
        }
        if (opaque) {
            sample[3] = 16384;
        }
        for (int c = 0; c < 3; c++) {
            sample[c] = sample[c] > sample[3] ? sample[3] : sample[c];
        }
    }
    for (int c = 0; c < 4; c++) {
        uint8_t byte = Q14_TO_8[sample[c]];
        planes[c][k] = (uint8_t)(byte - previous[c]);
        previous[c] = byte;
    }
}

#if defined(__SSE2__)
// Every tile of every save passes through here on the main thread, so a
// big document's save waited on it: eight samples at a time, the same bytes
// as StoreSample gives a sound sample. Returns how many samples of the row
// it stored; the rest, and any eight with a sample to clamp, are left to
// StoreSample.
static int32_t StoreRow8(const int16_t *row, int32_t n, int opaque, uint8_t *const planes[4], int32_t k,
                         uint8_t previous[4]) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(16384);
    const __m128i scale = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi32(8192);
    // The byte before each plane's next eight: red and green in the two
    // halves of one register, blue and alpha in the other.
    __m128i carry_rg = _mm_set_epi64x(previous[1], previous[0]);
    __m128i carry_ba = _mm_set_epi64x(previous[3], previous[2]);
    int32_t x = 0;
    for (; x + 8 <= n; x += 8) {
        __m128i v[4], bad = zero;
        for (int i = 0; i < 4; i++) {
            v[i] = _mm_loadu_si128((const __m128i *)(row + 4 * x + 8 * i));
            __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v[i], 0xFF), 0xFF);
            bad = _mm_or_si128(bad, _mm_cmplt_epi16(v[i], zero));
            bad = _mm_or_si128(bad, _mm_cmpgt_epi16(v[i], alpha));
            bad = _mm_or_si128(bad, _mm_cmpgt_epi16(alpha, one));
            if (opaque) {
                bad = _mm_or_si128(bad, _mm_xor_si128(_mm_cmpeq_epi16(alpha, one), _mm_cmpeq_epi16(zero, zero)));
            }
        }
        if (_mm_movemask_epi8(bad) != 0) {
            break;
        }
        // (v * 255 + 8192) >> 14, the table's rounding, in 32 bits.
        __m128i words[4];
        for (int i = 0; i < 4; i++) {
            __m128i lo = _mm_mullo_epi16(v[i], scale), hi = _mm_mulhi_epi16(v[i], scale);
            __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), half), 14);
            __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), half), 14);
            words[i] = _mm_packs_epi32(a, b);
        }
        __m128i first = _mm_packus_epi16(words[0], words[1]);  // samples 0-3, rgba each
        __m128i second = _mm_packus_epi16(words[2], words[3]);  // samples 4-7
        __m128i t0 = _mm_unpacklo_epi8(first, second), t1 = _mm_unpackhi_epi8(first, second);
        __m128i u0 = _mm_unpacklo_epi8(t0, t1), u1 = _mm_unpackhi_epi8(t0, t1);
        __m128i rg = _mm_unpacklo_epi8(u0, u1), ba = _mm_unpackhi_epi8(u0, u1);
        __m128i d_rg = _mm_sub_epi8(rg, _mm_or_si128(_mm_slli_epi64(rg, 8), carry_rg));
        __m128i d_ba = _mm_sub_epi8(ba, _mm_or_si128(_mm_slli_epi64(ba, 8), carry_ba));
        carry_rg = _mm_srli_epi64(rg, 56);
        carry_ba = _mm_srli_epi64(ba, 56);
        _mm_storel_epi64((__m128i *)(planes[0] + k + x), d_rg);
        _mm_storel_epi64((__m128i *)(planes[1] + k + x), _mm_unpackhi_epi64(d_rg, d_rg));
        _mm_storel_epi64((__m128i *)(planes[2] + k + x), d_ba);
        _mm_storel_epi64((__m128i *)(planes[3] + k + x), _mm_unpackhi_epi64(d_ba, d_ba));
    }
    previous[0] = (uint8_t)_mm_cvtsi128_si32(carry_rg);
    previous[1] = (uint8_t)_mm_cvtsi128_si32(_mm_unpackhi_epi64(carry_rg, carry_rg));
    previous[2] = (uint8_t)_mm_cvtsi128_si32(carry_ba);
    previous[3] = (uint8_t)_mm_cvtsi128_si32(_mm_unpackhi_epi64(carry_ba, carry_ba));
    return x;
}
#else
static int32_t StoreRow8(const int16_t *, int32_t, int, uint8_t *const[4], int32_t, uint8_t[4]) { return 0; }
#endif

int32_t SV_NodeBytes(const sv_node_t *node) {
    const sv_surface_t *surface = &node->surface;
    int32_t width = surface->x1 - surface->x0, height = surface->y1 - surface->y0;
    int stored = width > 0 && height > 0 && surface->pixels != nullptr;
    return SV_NODE_HEADER + 4 * (stored ? width * height : 1);
}

int SV_WriteNode(msg_t *msg, blob_t *blob) {
    ASSERT(blob->type == BLOB_NODE);
    const sv_node_t *node = (const sv_node_t *)blob;
    const sv_surface_t *surface = &node->surface;
    ASSERT(IsPremultiplied(node->clear));
    ASSERT(surface->stride == 4);
    int32_t x0 = surface->x0, y0 = surface->y0, x1 = surface->x1, y1 = surface->y1;
    int32_t width = x1 - x0, height = y1 - y0;
    int stored = width > 0 && height > 0 && surface->pixels != nullptr;
    if (!stored) {
        // Nothing was touched: one sample of the clear colour keeps the
        // stored form within the reader's limits.
        x0 = 0;
        y0 = 0;
        width = height = 1;
        x1 = y1 = 1;
    }
    int32_t plane = width * height;
    int32_t bytes = SV_NodeBytes(node);
    ASSERT(bytes == SV_NODE_HEADER + 4 * plane);
    if (!Msg_Reserve(msg, bytes)) {
        BUG();
        return 6;
    }
    uint8_t *out = msg->data + msg->length;
    out[0] = 0x4E;
    out[1] = 1;
    out[2] = 1;
    out[3] = 8;
    out[4] = 4;
    int32_t fields[4] = {x0, y0, width, height};
    for (int i = 0; i < 4; i++) {
        uint32_t v = (uint32_t)fields[i];
        out[5 + 4 * i] = (uint8_t)v;
        out[6 + 4 * i] = (uint8_t)(v >> 8);
        out[7 + 4 * i] = (uint8_t)(v >> 16);
        out[8 + 4 * i] = (uint8_t)(v >> 24);
    }
    for (int i = 0; i < 4; i++) {
        out[21 + i] = Q14_TO_8[node->clear[i]];
    }
    memset(out + 25, 0, 32);
    uint8_t *blocks = out + SV_NODE_HEADER;
    uint8_t *const planes[4] = {blocks, blocks + plane, blocks + 2 * plane, blocks + 3 * plane};
    uint8_t previous[4] = {0, 0, 0, 0};
    int opaque = node->clear[3] > 0;
    if (!stored) {
        StoreSample(node->clear, opaque, planes, 0, previous);
    } else {
        int32_t k = 0;
        for (int32_t y = y0; y < y1; y++, k += width) {
            const int16_t *row = surface->pixels + y * surface->pitch + x0 * 4;
            int32_t x = 0;
            while (x < width) {
                x += StoreRow8(row + 4 * x, width - x, opaque, planes, k + x, previous);
                if (x < width) {
                    // A tail shorter than eight, or eight with a sample to clamp.
                    int32_t end = x + 8 < width ? x + 8 : width;
                    for (; x < end; x++) {
                        StoreSample(row + 4 * x, opaque, planes, k + x, previous);
                    }
                }
            }
        }
    }
    msg->length += bytes;
    return 6;
}

int SV_WritePic(msg_t *msg, blob_t *pic) {
    (void)msg;
    (void)pic;
    BUG();
    return 0;
}

const sv_blob_writer_t sv_blob_writers[4] = {SV_WriteHead, SV_WriteSnap, SV_WriteNode, SV_WritePic};

// Writing layered PSD files, as a background job.
#include "utilities/im_photoshop_write.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "utilities/blend.h"
#include "utilities/im_resize.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_file.h"
#include "utilities/os_job.h"
#include "utilities/standard.h"

// ---------------------------------------------------------------------------
// Checked output: every failure lands in the sticky error flag.

static int WriteBytes(psd_writer_t *writer, const void *bytes, int64_t count) {
    if (!writer->error && writer->stopped && writer->stopped()) {
        writer->error = 1;
    }
    if (writer->error) {
        return 0;
    }
    if (count > 0 && fwrite(bytes, 1, (size_t)count, writer->file) != (size_t)count) {
        writer->error = 1;
        return 0;
    }
    return 1;
}

static int64_t Tell(psd_writer_t *writer) {
    int64_t position = writer->error ? -1 : (int64_t)ftello(writer->file);
    if (position < 0) {
        writer->error = 1;
    }
    return position;
}

static int Seek(psd_writer_t *writer, int64_t position, int whence) {
    if (writer->error || (whence == SEEK_SET && position < 0) ||
        fseeko(writer->file, (off_t)position, whence) != 0) {
        writer->error = 1;
        return 0;
    }
    return 1;
}

int Psd_WriteU16(psd_writer_t *writer, uint32_t value) {
    uint8_t b[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    return WriteBytes(writer, b, 2);
}

int Psd_WriteU32(psd_writer_t *writer, uint32_t value) {
    uint8_t b[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
    return WriteBytes(writer, b, 4);
}

// Writes `value` at `position` and goes back to the end of the file.
static int PatchU32(psd_writer_t *writer, int64_t position, uint32_t value) {
    return Seek(writer, position, SEEK_SET) && Psd_WriteU32(writer, value) && Seek(writer, 0, SEEK_END);
}

// A section length that does not fit its 32-bit field would make a file
// that reads back wrong; such a document cannot be written in this format.
static int PatchLength(psd_writer_t *writer, int64_t position, int64_t length) {
    if (length < 0 || length > (int64_t)UINT32_MAX) {
        writer->error = 1;
        return 0;
    }
    return PatchU32(writer, position, (uint32_t)length);
}

static int WriteZeros(psd_writer_t *writer, int64_t count) {
    static const uint8_t zeros[256] = {0};
    while (count > 0 && !writer->error) {
        int64_t n = count < (int64_t)sizeof(zeros) ? count : (int64_t)sizeof(zeros);
        WriteBytes(writer, zeros, n);
        count -= n;
    }
    return !writer->error;
}

// ---------------------------------------------------------------------------
// Rows

int32_t Psd_PackBits(uint8_t *out, const uint8_t *in, int32_t count) {
    int32_t n = 0;
    int32_t literal = -1; // header of the literal being extended, or -1
    int32_t i = 0;
    while (i < count) {
        uint8_t value = in[i];
        int32_t run = 1;
        while (i + run < count && run < 127 && in[i + run] == value) {
            run++;
        }
        if (run >= 3) {
            out[n++] = (uint8_t)(int8_t)(1 - run);
            out[n++] = value;
            i += run;
            literal = -1;
            continue;
        }
        if (literal >= 0 && out[literal] < 127) {
            out[literal]++;
        } else {
            literal = n;
            out[n++] = 0;
        }
        out[n++] = value;
        i++;
    }
    return n;
}

// One channel of one row as file bytes: 0 to 2 are colours, 3 alpha.
static void ChannelRow(uint8_t *out, const im_q14_t *pixels, int32_t width, int32_t channel) {
    if (channel == 3) {
        for (int32_t x = 0; x < width; x++) {
            out[x] = Q14_TO_8[Q14_Index(pixels[x].a)];
        }
        return;
    }
    for (int32_t x = 0; x < width; x++) {
        const int16_t *p = &pixels[x].r;
        int32_t alpha = pixels[x].a;
        // Opaque and empty pixels, most of a painting, need no division.
        if (alpha == Q14_ONE) {
            out[x] = Q14_TO_8[Q14_Index(p[channel])];
        } else {
            out[x] = alpha < 1 ? 0 : Q14_TO_8[Q14_Index((p[channel] * Q14_ONE) / alpha)];
        }
    }
}

// One channel row as packed file bytes in `packed`, through `row`; the
// packed length.
static int32_t PackChannelRow(uint8_t *row, uint8_t *packed, const im_q14_t *pixels, int32_t width, int32_t channel) {
    ChannelRow(row, pixels, width, channel);
    return Psd_PackBits(packed, row, width);
}

static int EnsureRowBuffers(psd_writer_t *writer, int32_t width) {
    if (width <= writer->row_capacity) {
        return 1;
    }
    if (writer->row) {
        Mem_Free(writer->row);
    }
    writer->row = (uint8_t *)Mem_Alloc((int64_t)width + Psd_PackBound(width));
    writer->packed = writer->row + width;
    writer->row_capacity = width;
    return writer->row != nullptr;
}

// Writes the packed rows of `channels` channels: the row byte counts of all
// of them first (patched once known), then the rows channel by channel.
// Stores each channel's byte count (counts and rows) in `lengths`.
static int WriteChannelRows(psd_writer_t *writer, const im_q14_t *pixels, int32_t width, int32_t height,
                            const int32_t *channels, int32_t count, int64_t *lengths) {
    if (!EnsureRowBuffers(writer, width)) {
        writer->error = 1;
        return 0;
    }
    int64_t table = Tell(writer);
    int64_t entries = (int64_t)height * count;
    WriteZeros(writer, 2 * entries);
    uint8_t *counts = (uint8_t *)Mem_Alloc(entries * 2 + 1);
    for (int32_t c = 0; c < count && !writer->error; c++) {
        lengths[c] = 2 * (int64_t)height;
        for (int32_t y = 0; y < height && !writer->error; y++) {
            int32_t n = PackChannelRow(writer->row, writer->packed, pixels + (int64_t)y * width, width, channels[c]);
            int64_t k = (int64_t)c * height + y;
            counts[2 * k] = (uint8_t)(n >> 8);
            counts[2 * k + 1] = (uint8_t)n;
            WriteBytes(writer, writer->packed, n);
            lengths[c] += n;
        }
    }
    if (Seek(writer, table, SEEK_SET)) {
        WriteBytes(writer, counts, 2 * entries);
        Seek(writer, 0, SEEK_END);
    }
    Mem_Free(counts);
    return !writer->error;
}

// One channel's rows packed ahead of the file: the big-endian byte count of
// each row, and where each row's bytes lie in `store`.
struct psd_packed_t {
    const uint8_t *store;
    uint8_t *counts;
    int64_t *offsets;
    int64_t length;
};

// The same bytes as WriteChannelRows from channels packed ahead.
static int WritePackedRows(psd_writer_t *writer, const psd_packed_t *channels, int32_t height, int32_t count,
                           int64_t *lengths) {
    for (int32_t c = 0; c < count; c++) {
        WriteBytes(writer, channels[c].counts, 2 * (int64_t)height);
    }
    for (int32_t c = 0; c < count; c++) {
        const psd_packed_t *channel = &channels[c];
        for (int32_t y = 0; y < height && !writer->error; y++) {
            int32_t n = channel->counts[2 * y] << 8 | channel->counts[2 * y + 1];
            WriteBytes(writer, channel->store + channel->offsets[y], n);
        }
        lengths[c] = 2 * (int64_t)height + channel->length;
    }
    return !writer->error;
}

// ---------------------------------------------------------------------------
// The document

psd_writer_t *Psd_Create(const char16_t *path, int32_t width, int32_t height, int32_t layer_count, int32_t dpi) {
    if (width < 1 || height < 1 || width > PSD_MAX_SIDE || height > PSD_MAX_SIDE || layer_count < 0 ||
        layer_count > PSD_MAX_LAYERS) {
        return nullptr;
    }
    char name[4 * MT_MAX_PATH + 4];
    char final_name[sizeof(((psd_writer_t *)nullptr)->final_name)];
    char temp[sizeof(((psd_writer_t *)nullptr)->temp_name)];
    if (!MT_PathToSystem(name, sizeof(name), path) || !MT_WholeFileNames(name, final_name, temp, sizeof(temp))) {
        return nullptr;
    }
    // A failed write (a full disk, no memory for the rest) leaves no half
    // file, and an earlier file of that name as it was.
    if (temp[0]) {
        unlink(temp);  // left by an earlier process of the same number
    }
    FILE *file = fopen(temp[0] ? temp : final_name, temp[0] ? "wbxe" : "wbe");
    if (!file) {
        return nullptr;
    }
    psd_writer_t *writer = (psd_writer_t *)Mem_Alloc(sizeof(psd_writer_t));
    memset(writer, 0, sizeof(*writer));
    writer->file = file;
    memcpy(writer->final_name, final_name, sizeof(final_name));
    memcpy(writer->temp_name, temp, sizeof(temp));
    // Rows are a few kilobytes each; a larger buffer saves most system calls.
    writer->buffer = (char *)Mem_Alloc(PSD_WRITE_BUFFER);
    setvbuf(file, writer->buffer, _IOFBF, PSD_WRITE_BUFFER);
    writer->width = width;
    writer->height = height;
    writer->merged_channels = PSD_MERGED_CHANNELS;

    WriteBytes(writer, "8BPS", 4);
    Psd_WriteU16(writer, 1);
    WriteZeros(writer, 6);
    Psd_WriteU16(writer, (uint32_t)writer->merged_channels);
    Psd_WriteU32(writer, (uint32_t)height);
    Psd_WriteU32(writer, (uint32_t)width);
    Psd_WriteU16(writer, 8);
    Psd_WriteU16(writer, 3);
    Psd_WriteU32(writer, 0); // colour mode data
    Psd_WriteU32(writer, 28);
    WriteBytes(writer, "8BIM", 4);
    Psd_WriteU16(writer, 1005);
    Psd_WriteU16(writer, 0); // empty name and its pad byte
    Psd_WriteU32(writer, 16);
    for (int axis = 0; axis < 2; axis++) {
        Psd_WriteU32(writer, (uint32_t)dpi << 16);
        Psd_WriteU16(writer, 1); // pixels per inch
        Psd_WriteU16(writer, 1); // inches
    }
    writer->layer_and_mask_length = Tell(writer);
    Psd_WriteU32(writer, 0);
    writer->layer_info_length = Tell(writer);
    Psd_WriteU32(writer, 0);
    Psd_WriteU16(writer, (uint32_t)layer_count);
    // Counted here so that a record or channels for a layer that was not
    // announced are refused.
    for (int32_t i = 0; i < PSD_MAX_LAYERS; i++) {
        writer->channel_table[i] = i < layer_count ? 0 : -1;
    }
    return writer;
}

static int LayerFits(psd_writer_t *writer, int32_t index, int32_t width, int32_t height) {
    if (index < 0 || index >= PSD_MAX_LAYERS || writer->channel_table[index] < 0 || width < 0 || height < 0 ||
        width > PSD_MAX_SIDE || height > PSD_MAX_SIDE) {
        writer->error = 1;
        return 0;
    }
    return 1;
}

// The name as the program shows it, which readers take before the 8-bit
// one: a count of UTF-16 units and the units, padded to whole 4 bytes.
static void WriteUnicodeName(psd_writer_t *writer, const char *name, const char16_t *unicode_name) {
    // Without a name of its own, the 8-bit name's bytes are its characters,
    // as many as the 8-bit name keeps.
    uint8_t units[2 * PSD_NAME_BYTES];
    const uint32_t most = unicode_name ? PSD_UNICODE_NAME_UNITS - 1 : PSD_NAME_BYTES - 2;
    uint32_t count = 0;
    for (; count < most; count++) {
        uint32_t c = unicode_name ? unicode_name[count] : (name ? (uint8_t)name[count] : 0);
        if (c == 0) {
            break;
        }
        units[2 * count] = (uint8_t)(c >> 8);
        units[2 * count + 1] = (uint8_t)c;
    }
    // A lone high surrogate left at the cut would begin a character the
    // reader cannot finish.
    if (count > 0 && units[2 * count - 2] >= 0xD8 && units[2 * count - 2] <= 0xDB) {
        count--;
    }
    uint32_t length = (4 + 2 * count + 3) & ~3u;
    WriteBytes(writer, "8BIMluni", 8);
    Psd_WriteU32(writer, length);
    Psd_WriteU32(writer, count);
    WriteBytes(writer, units, 2 * (int64_t)count);
    WriteZeros(writer, length - 4 - 2 * count);
}

int Psd_WriteLayerRecord(psd_writer_t *writer, int32_t width, int32_t height, int32_t blend_mode, float opacity,
                         int32_t flags, int32_t left, int32_t top, int32_t index, const char *name,
                         const char16_t *unicode_name) {
    if (!LayerFits(writer, index, width, height)) {
        return 0;
    }
    writer->layer_flags[index] = flags;
    int32_t channels = (flags & PSD_LAYER_BACKGROUND) ? 3 : 4;
    Psd_WriteU32(writer, (uint32_t)top);
    Psd_WriteU32(writer, (uint32_t)left);
    Psd_WriteU32(writer, (uint32_t)((int64_t)top + height));
    Psd_WriteU32(writer, (uint32_t)((int64_t)left + width));
    Psd_WriteU16(writer, (uint32_t)channels);
    writer->channel_table[index] = Tell(writer);
    WriteZeros(writer, 6 * channels);
    WriteBytes(writer, "8BIM", 4);
    const char *key = Blend_PsdKey(blend_mode);
    WriteBytes(writer, key ? key : "norm", 4);
    // NaN and values outside 0..1 cannot become a byte that wraps around.
    float clamped = opacity >= 0.0f ? (opacity <= 1.0f ? opacity : 1.0f) : 0.0f;
    uint8_t bytes[4] = {(uint8_t)(clamped * 255.0f), (uint8_t)((flags & PSD_LAYER_CLIPPED) ? 1 : 0),
                        (uint8_t)(((flags & PSD_LAYER_ALPHA_LOCK) ? 1 : 0) | ((flags & PSD_LAYER_VISIBLE) ? 0 : 2)), 0};
    WriteBytes(writer, bytes, 4);
    int64_t extra = Tell(writer);
    Psd_WriteU32(writer, 0);
    Psd_WriteU32(writer, 0); // layer mask data
    Psd_WriteU32(writer, 0); // blending ranges
    uint8_t pascal[PSD_NAME_BYTES + 4] = {0};
    int32_t length = 0;
    while (name && length < 126 && name[length]) {
        pascal[1 + length] = (uint8_t)name[length];
        length++;
    }
    pascal[0] = (uint8_t)length;
    WriteBytes(writer, pascal, (1 + length + 3) & ~3);
    WriteUnicodeName(writer, name, unicode_name);
    int64_t end = Tell(writer);
    PatchLength(writer, extra, end - extra - 4);
    return !writer->error;
}

// A background layer has no alpha channel.
static int32_t LayerChannelCount(int32_t flags) { return (flags & PSD_LAYER_BACKGROUND) ? 3 : 4; }

// Fills in the layer's record the byte count of each of its channels.
static int EndLayerChannels(psd_writer_t *writer, int32_t index, int32_t count, const int64_t *lengths) {
    static const int32_t ids[4] = {0, 1, 2, -1};
    if (!Seek(writer, writer->channel_table[index], SEEK_SET)) {
        return 0;
    }
    for (int32_t c = 0; c < count; c++) {
        Psd_WriteU16(writer, (uint32_t)ids[c]);
        Psd_WriteU32(writer, (uint32_t)(2 + lengths[c])); // at most 2 + 40000 + 20000 x 20157 bytes
    }
    Seek(writer, 0, SEEK_END);
    return !writer->error;
}

int Psd_WriteLayerChannels(psd_writer_t *writer, int32_t width, int32_t height, const im_q14_t *pixels,
                           int32_t index) {
    if (!LayerFits(writer, index, width, height) || writer->channel_table[index] == 0 ||
        (!pixels && (int64_t)width * height > 0)) {
        writer->error = 1;
        return 0;
    }
    int32_t count = LayerChannelCount(writer->layer_flags[index]);
    int64_t lengths[4] = {0, 0, 0, 0};
    for (int32_t c = 0; c < count && !writer->error; c++) {
        Psd_WriteU16(writer, 1);
        int32_t channel = c;
        WriteChannelRows(writer, pixels, width, height, &channel, 1, &lengths[c]);
    }
    return EndLayerChannels(writer, index, count, lengths);
}

// Closes the layer section and opens the merged image's.
static void BeginMerged(psd_writer_t *writer) {
    int64_t end = Tell(writer);
    PatchLength(writer, writer->layer_info_length, end - writer->layer_info_length - 4);
    Psd_WriteU32(writer, 0); // global layer mask information
    end = Tell(writer);
    PatchLength(writer, writer->layer_and_mask_length, end - writer->layer_and_mask_length - 4);
    Psd_WriteU16(writer, 1);
}

int Psd_WriteMerged(psd_writer_t *writer, int32_t width, int32_t height, const im_q14_t *pixels) {
    if (width != writer->width || height != writer->height || !pixels) {
        writer->error = 1;
        return 0;
    }
    BeginMerged(writer);
    static const int32_t channels[PSD_MERGED_CHANNELS] = {0, 1, 2, 3};
    int64_t lengths[PSD_MERGED_CHANNELS];
    WriteChannelRows(writer, pixels, width, height, channels, writer->merged_channels, lengths);
    return !writer->error;
}

int Psd_Close(psd_writer_t *writer) {
    if (!writer) {
        return 0;
    }
    int written = !writer->error && fflush(writer->file) == 0 &&
                  (!writer->temp_name[0] || fsync(fileno(writer->file)) == 0);
    // A full disk on some file systems is only reported here.
    if (fclose(writer->file) != 0) {
        written = 0;
    }
    written = written && !(writer->stopped && writer->stopped());
    written = MT_FinishWholeFile(writer->final_name, writer->temp_name, written);
    if (writer->row) {
        Mem_Free(writer->row);
    }
    Mem_Free(writer->buffer);
    Mem_Free(writer);
    return written;
}

// ---------------------------------------------------------------------------
// The export job

// The file with its header and every layer's record, ready for the pixels.
static psd_writer_t *CreateWithRecords(const psd_export_t *psd, int32_t width, int32_t height) {
    psd_writer_t *writer = Psd_Create(psd->path, width, height, psd->layer_count, psd->dpi);
    if (!writer) {
        return nullptr;
    }
    writer->stopped = Im_CountExportStep;
    for (int32_t i = 0; i < psd->layer_count; i++) {
        const psd_layer_t *layer = &psd->layers[i];
        Psd_WriteLayerRecord(writer, layer->width, layer->height, layer->blend_mode, layer->opacity, layer->flags,
                             layer->left, layer->top, i, layer->name, layer->unicode_name);
    }
    return writer;
}

static int WriteDocument(psd_export_t *psd, int32_t width, int32_t height) {
    psd_writer_t *writer = CreateWithRecords(psd, width, height);
    if (!writer) {
        return 0;
    }
    for (int32_t i = 0; i < psd->layer_count; i++) {
        psd_layer_t *layer = &psd->layers[i];
        Psd_WriteLayerChannels(writer, layer->width, layer->height, layer->pixels, i);
    }
    Psd_WriteMerged(writer, width, height, psd->merged);
    return Psd_Close(writer);
}

// ---------------------------------------------------------------------------
// Writing while the pixels are sampled

// A layer's or the merged image's pixels and its channels packed so far.
// The packed rows go into the pixel block itself, over rows already packed:
// a row of four packed channels never takes more than its eight bytes a
// pixel, so the bytes of the rows up to one never reach the next row's
// pixels, and the packing takes no memory beyond the samples.
struct psd_picture_t {
    const im_q14_t *pixels;
    int32_t width, height;
    int32_t channel_count;
    int32_t packed_rows;
    int64_t stored;  // bytes of packed rows in the block
    psd_packed_t channels[4];
};

static void FreePictures(psd_picture_t *pictures, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        for (psd_packed_t &channel : pictures[i].channels) {
            if (channel.counts) {
                Mem_Free(channel.counts);
            }
            if (channel.offsets) {
                Mem_Free(channel.offsets);
            }
        }
    }
    Mem_Free(pictures);
}

static psd_picture_t *TakePictures(const psd_export_t *psd) {
    int32_t count = psd->layer_count + 1;
    psd_picture_t *pictures = (psd_picture_t *)Mem_Alloc((int64_t)count * (int64_t)sizeof(psd_picture_t));
    if (!pictures) {
        return nullptr;
    }
    memset(pictures, 0, (size_t)count * sizeof(psd_picture_t));
    int ok = 1;
    for (int32_t i = 0; i < count && ok; i++) {
        psd_picture_t *picture = &pictures[i];
        if (i < psd->layer_count) {
            const psd_layer_t *layer = &psd->layers[i];
            picture->pixels = layer->pixels;
            picture->width = layer->width;
            picture->height = layer->height;
            picture->channel_count = LayerChannelCount(layer->flags);
        } else {
            picture->pixels = psd->merged;
            picture->width = psd->width;
            picture->height = psd->height;
            picture->channel_count = PSD_MERGED_CHANNELS;
        }
        ok = picture->width >= 0 && picture->height >= 0 && picture->width <= PSD_MAX_SIDE &&
             picture->height <= PSD_MAX_SIDE && (picture->pixels || (int64_t)picture->width * picture->height == 0);
        for (int32_t c = 0; c < picture->channel_count && ok; c++) {
            psd_packed_t *channel = &picture->channels[c];
            channel->store = (const uint8_t *)picture->pixels;
            channel->counts = (uint8_t *)Mem_Alloc(2 * (int64_t)picture->height + 1);
            channel->offsets = (int64_t *)Mem_Alloc((int64_t)picture->height * (int64_t)sizeof(int64_t) + 1);
            ok = channel->counts && channel->offsets;
        }
    }
    if (!ok) {
        FreePictures(pictures, count);
        return nullptr;
    }
    return pictures;
}

// Packs the next row of every channel of `picture` into its block, behind
// the rows packed before; `row` holds one channel row, and `packed` the
// row's packed channels until every pixel of the row has been read.
static void PackRow(psd_picture_t *picture, uint8_t *row, uint8_t *packed) {
    int32_t y = picture->packed_rows;
    const im_q14_t *pixels = picture->pixels + (int64_t)y * picture->width;
    int32_t lengths[4];
    int64_t at = 0;
    for (int32_t c = 0; c < picture->channel_count; c++) {
        lengths[c] = PackChannelRow(row, packed + at, pixels, picture->width, c);
        at += lengths[c];
    }
    memcpy((uint8_t *)picture->pixels + picture->stored, packed, (size_t)at);
    for (int32_t c = 0; c < picture->channel_count; c++) {
        psd_packed_t *channel = &picture->channels[c];
        channel->counts[2 * y] = (uint8_t)(lengths[c] >> 8);
        channel->counts[2 * y + 1] = (uint8_t)lengths[c];
        channel->offsets[y] = picture->stored;
        channel->length += lengths[c];
        picture->stored += lengths[c];
    }
    picture->packed_rows++;
}

// Packs rows as the engine samples them; 1 once every row is packed, 0 when
// the export was cancelled.
static int PackAsSampled(psd_progress_t *progress, psd_picture_t *pictures, int32_t count, uint8_t *row,
                         uint8_t *packed) {
    for (;;) {
        if (__atomic_load_n(&progress->cancelled, __ATOMIC_ACQUIRE)) {
            return 0;
        }
        int all = 1, moved = 0;
        for (int32_t i = 0; i < count; i++) {
            psd_picture_t *picture = &pictures[i];
            int32_t ready = __atomic_load_n(&progress->rows[i], __ATOMIC_ACQUIRE);
            ready = ready < picture->height ? ready : picture->height;
            for (; picture->packed_rows < ready; moved = 1) {
                PackRow(picture, row, packed);
            }
            all &= picture->packed_rows == picture->height;
        }
        if (all) {
            return 1;
        }
        if (!moved) {
            Std_WaitEvent(progress->more, 100);
        }
    }
}

// The same file as WriteDocument, its rows packed while the engine still
// samples the later ones: only the writing of the packed bytes is left once
// the last row is in.
static int WriteAsSampled(psd_export_t *psd) {
    int32_t count = psd->layer_count + 1;
    psd_picture_t *pictures = TakePictures(psd);
    int32_t widest = 1;
    for (int32_t i = 0; pictures && i < count; i++) {
        widest = pictures[i].width > widest ? pictures[i].width : widest;
    }
    uint8_t *row = pictures ? (uint8_t *)Mem_Alloc(widest + 4 * (int64_t)Psd_PackBound(widest)) : nullptr;
    int written = row && PackAsSampled(psd->progress, pictures, count, row, row + widest);
    psd_writer_t *writer = written ? CreateWithRecords(psd, psd->width, psd->height) : nullptr;
    if (writer) {
        for (int32_t i = 0; i < psd->layer_count; i++) {
            const psd_picture_t *picture = &pictures[i];
            int64_t lengths[4] = {0, 0, 0, 0};
            int32_t channels = LayerChannelCount(writer->layer_flags[i]);
            for (int32_t c = 0; c < channels && !writer->error; c++) {
                Psd_WriteU16(writer, 1);
                WritePackedRows(writer, &picture->channels[c], picture->height, 1, &lengths[c]);
            }
            EndLayerChannels(writer, i, channels, lengths);
        }
        const psd_picture_t *merged = &pictures[psd->layer_count];
        int64_t lengths[PSD_MERGED_CHANNELS];
        BeginMerged(writer);
        WritePackedRows(writer, merged->channels, merged->height, PSD_MERGED_CHANNELS, lengths);
    }
    written = writer ? Psd_Close(writer) : 0;
    if (row) {
        Mem_Free(row);
    }
    if (pictures) {
        FreePictures(pictures, count);
    }
    return written;
}

void Im_PsdExportJob(void *argument, void *result) {
    psd_export_t *psd = (psd_export_t *)argument;
    if (psd->progress) {
        int valid = psd->layer_count >= 0 && psd->layer_count <= PSD_MAX_LAYERS &&
                    psd->target_width == psd->width && psd->target_height == psd->height;
        *(int32_t *)result = valid && WriteAsSampled(psd);
        return;  // the engine owns the pixels
    }
    int32_t written = 0;
    int32_t count = psd->layer_count < 0 ? 0 : (psd->layer_count > PSD_MAX_LAYERS ? PSD_MAX_LAYERS : psd->layer_count);
    int32_t width = psd->width, height = psd->height;
    int resized = 1;
    if (psd->target_width != psd->width || psd->target_height != psd->height) {
        // Every layer covers the whole image here; a target below one pixel
        // is refused by the resizer and fails the export.
        for (int32_t i = 0; i < count && resized; i++) {
            psd_layer_t *layer = &psd->layers[i];
            resized = Im_ResizeQ14(&layer->pixels, &layer->width, &layer->height, psd->target_width,
                                   psd->target_height);
        }
        if (resized) {
            resized = Im_ResizeQ14(&psd->merged, &width, &height, psd->target_width, psd->target_height);
        }
    }
    if (resized && count == psd->layer_count) {
        written = WriteDocument(psd, width, height);
    }
    for (int32_t i = 0; i < count; i++) {
        if (psd->layers[i].pixels) {
            Mem_Free(psd->layers[i].pixels);
            psd->layers[i].pixels = nullptr;
        }
    }
    if (psd->merged) {
        Mem_Free(psd->merged);
        psd->merged = nullptr;
    }
    *(int32_t *)result = written;
}

job_t *Im_StartPsdExport(const psd_export_t *psd) {
    void *argument = OS_CreateJob(Im_PsdExportJob, (int32_t)sizeof(psd_export_t), (int32_t)sizeof(int32_t));
    memcpy(argument, psd, sizeof(psd_export_t));
    return OS_StartJob(argument);
}

void Im_PsdProgressed(psd_progress_t *progress) { Std_SetEvent(progress->more); }

// Reading layered PSD files.
#include "utilities/im_photoshop_read.h"

#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_file.h"

// Every read and skip is measured against the bytes the file holds, so a
// length field can never send the reader backwards or past the end, and no
// block is allocated for data the file cannot hold.
static int Remaining(psd_reader_t *reader, uint64_t count) {
    return !reader->error && count <= (uint64_t)(reader->file_size - reader->position);
}

static int ReadBytes(psd_reader_t *reader, void *out, uint64_t count) {
    if (!Remaining(reader, count) || (count > 0 && fread(out, 1, (size_t)count, reader->file) != count)) {
        reader->error = 1;
        return 0;
    }
    reader->position += (int64_t)count;
    return 1;
}

static int Skip(psd_reader_t *reader, uint64_t count) {
    if (!Remaining(reader, count) || fseeko(reader->file, (off_t)count, SEEK_CUR) != 0) {
        reader->error = 1;
        return 0;
    }
    reader->position += (int64_t)count;
    return 1;
}

static uint8_t ReadU8(psd_reader_t *reader) {
    uint8_t b = 0;
    ReadBytes(reader, &b, 1);
    return b;
}

static uint16_t ReadU16(psd_reader_t *reader) {
    uint8_t b[2] = {0, 0};
    ReadBytes(reader, b, 2);
    return (uint16_t)((b[0] << 8) | b[1]);
}

uint32_t Psd_ReadU32(psd_reader_t *reader) {
    uint8_t b[4] = {0, 0, 0, 0};
    ReadBytes(reader, b, 4);
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

int Psd_ReadHeader(psd_reader_t *reader) {
    char signature[4];
    for (int i = 0; i < 4; i++) {
        signature[i] = (char)ReadU8(reader);
    }
    uint16_t version = ReadU16(reader);
    Skip(reader, 6);
    uint16_t channels = ReadU16(reader);
    uint32_t height = Psd_ReadU32(reader);
    uint32_t width = Psd_ReadU32(reader);
    uint16_t depth = ReadU16(reader);
    uint16_t mode = ReadU16(reader);
    int accepted = memcmp(signature, "8BPS", 4) == 0 && !reader->error && mode == 3 && width - 1 < PSD_READ_MAX_WIDTH &&
                   height - 1 < PSD_READ_MAX_HEIGHT && (channels == 3 || channels == 4) && depth == 8 && version == 1;
    if (!accepted) {
        reader->error = 1;
        return 0;
    }
    reader->channels = channels;
    reader->height = (int32_t)height;
    reader->width = (int32_t)width;
    return 1;
}

int Psd_ReadResources(psd_reader_t *reader) {
    uint32_t length = Psd_ReadU32(reader);
    int64_t end = reader->position + (int64_t)length;
    if (reader->error || end > reader->file_size) {
        reader->error = 1;
        return 0;
    }
    // Every resource takes at least 12 bytes, so the loop always ends.
    while (!reader->error && reader->position < end) {
        Skip(reader, 4); // signature, not checked
        uint16_t id = ReadU16(reader);
        uint8_t name_length = ReadU8(reader);
        Skip(reader, (uint64_t)name_length + ((name_length & 1) == 0 ? 1 : 0));
        uint32_t size = Psd_ReadU32(reader);
        int64_t data = reader->position;
        int64_t next = data + (int64_t)size + (size & 1);
        if (reader->error || next > end) {
            reader->error = 1;
            break;
        }
        // A resolution resource too short for its 16 bytes is passed over
        // rather than read into the next resource.
        if (id == 1005 && size >= 16) {
            int16_t horizontal = (int16_t)(Psd_ReadU32(reader) >> 16);
            Skip(reader, 4);
            int16_t vertical = (int16_t)(Psd_ReadU32(reader) >> 16);
            if (!reader->error) {
                reader->resolution = horizontal < vertical ? horizontal : vertical;
            }
        }
        // The thumbnail (1036) is not decoded; it and every other resource
        // are passed over by their stated size, so a header that disagrees
        // with that size cannot pull the reader out of step.
        Skip(reader, (uint64_t)(next - reader->position));
    }
    return !reader->error;
}

// Expands one PackBits row; 0 when it does not make exactly `width` bytes.
static int UnpackRow(uint8_t *out, int32_t width, const uint8_t *in, int32_t count) {
    int32_t i = 0, n = 0;
    while (i < count) {
        int32_t k = (int8_t)in[i++];
        if (k >= 0) {
            if (k + 1 > count - i || k + 1 > width - n) {
                return 0;
            }
            memcpy(out + n, in + i, (size_t)(k + 1));
            i += k + 1;
            n += k + 1;
        } else if (k != -128) {
            if (i >= count || 1 - k > width - n) {
                return 0;
            }
            memset(out + n, in[i++], (size_t)(1 - k));
            n += 1 - k;
        }
    }
    return n == width;
}

static void StoreRow(psd_reader_t *reader, const uint8_t *row, int32_t channel, int32_t y) {
    uint8_t *out = (uint8_t *)(reader->pixels + (int64_t)y * reader->width) + channel;
    for (int32_t x = 0; x < reader->width; x++) {
        out[4 * x] = row[x];
    }
}

static int AllocatePixels(psd_reader_t *reader) {
    int64_t count = (int64_t)reader->width * reader->height;
    reader->pixels = (im_rgba8_t *)Mem_Alloc(count * 4);
    if (!reader->pixels) {
        reader->error = 1;
        return 0;
    }
    // A three-channel file stays opaque.
    for (int64_t i = 0; i < count; i++) {
        reader->pixels[i].a = 255;
    }
    return 1;
}

static int ReadRaw(psd_reader_t *reader, uint8_t *row) {
    uint64_t needed = (uint64_t)reader->channels * (uint64_t)reader->height * (uint64_t)reader->width;
    if (!Remaining(reader, needed) || !AllocatePixels(reader)) {
        reader->error = 1;
        return 0;
    }
    for (int32_t c = 0; c < reader->channels && !reader->error; c++) {
        for (int32_t y = 0; y < reader->height && ReadBytes(reader, row, (uint64_t)reader->width); y++) {
            StoreRow(reader, row, c, y);
        }
    }
    return !reader->error;
}

static int ReadPackBits(psd_reader_t *reader, uint8_t *row, uint8_t *packed) {
    int64_t rows = (int64_t)reader->channels * reader->height;
    if (!Remaining(reader, (uint64_t)rows * 2)) {
        reader->error = 1;
        return 0;
    }
    uint8_t *table = (uint8_t *)Mem_Alloc(rows * 2);
    if (!ReadBytes(reader, table, (uint64_t)rows * 2)) {
        Mem_Free(table);
        return 0;
    }
    // Check every count before the pixels are allocated: no row can make
    // `width` bytes from fewer than two bytes per 128, and all rows together
    // must lie inside the file.
    int32_t least = 2 * ((reader->width + 127) / 128);
    uint64_t total = 0;
    for (int64_t i = 0; i < rows; i++) {
        int32_t count = (int16_t)((table[2 * i] << 8) | table[2 * i + 1]);
        if (count < least || count > PSD_READ_PACKED_ROW_BYTES) {
            reader->error = 1;
        }
        total += (uint64_t)(count < 0 ? 0 : count);
    }
    if (reader->error || !Remaining(reader, total) || !AllocatePixels(reader)) {
        reader->error = 1;
        Mem_Free(table);
        return 0;
    }
    for (int64_t i = 0; i < rows && !reader->error; i++) {
        int32_t count = (int16_t)((table[2 * i] << 8) | table[2 * i + 1]);
        if (!ReadBytes(reader, packed, (uint64_t)count) || !UnpackRow(row, reader->width, packed, count)) {
            reader->error = 1;
            break;
        }
        StoreRow(reader, row, (int32_t)(i / reader->height), (int32_t)(i % reader->height));
    }
    Mem_Free(table);
    return !reader->error;
}

int Psd_ReadImageData(psd_reader_t *reader) {
    uint16_t compression = ReadU16(reader);
    if (reader->error || compression > 1) {
        reader->error = 1;
        return 0;
    }
    uint8_t *row = (uint8_t *)Mem_Alloc(PSD_READ_ROW_BYTES + PSD_READ_PACKED_ROW_BYTES);
    if (compression == 0) {
        ReadRaw(reader, row);
    } else {
        ReadPackBits(reader, row, row + PSD_READ_ROW_BYTES);
    }
    Mem_Free(row);
    // The file ends with the image data.
    uint8_t extra;
    if (!reader->error && fread(&extra, 1, 1, reader->file) == 1) {
        reader->error = 1;
    }
    return !reader->error;
}

void *Im_ReadPsd(const char16_t *path, int32_t *out_width, int32_t *out_height, int32_t *out_resolution,
                 int32_t flags) {
    char name[4 * MT_MAX_PATH + 4];
    if (!MT_PathToSystem(name, sizeof(name), path)) {
        return nullptr;
    }
    psd_reader_t reader;
    memset(&reader, 0, sizeof(reader));
    // Not blocking on open, so that a pipe given a picture's name cannot
    // hold up the job worker; only a regular file is read.
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    reader.file = fdopen(fd, "rb");
    if (!reader.file) {
        close(fd);
        return nullptr;
    }
    reader.file_size = (int64_t)st.st_size;

    if (Psd_ReadHeader(&reader)) {
        Skip(&reader, Psd_ReadU32(&reader)); // colour mode data
        if (Psd_ReadResources(&reader)) {
            Skip(&reader, Psd_ReadU32(&reader)); // layers and masks
            Psd_ReadImageData(&reader);
        }
    }
    fclose(reader.file);
    if (reader.error) {
        if (reader.pixels) {
            Mem_Free(reader.pixels);
        }
        return nullptr;
    }
    void *result = reader.pixels;
    if (flags & IM_Q14) {
        int64_t count = (int64_t)reader.width * reader.height;
        im_q14_t *q14 = (im_q14_t *)Mem_Alloc(count * 8);
        if (q14) {
            Im_Premultiply(q14, reader.pixels, count);
        }
        Mem_Free(reader.pixels);
        result = q14;
        if (!q14) {
            return nullptr;
        }
    }
    if (out_width) {
        *out_width = reader.width;
    }
    if (out_height) {
        *out_height = reader.height;
    }
    if (out_resolution) {
        *out_resolution = reader.resolution;
    }
    return result;
}

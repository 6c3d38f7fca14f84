// libFuzzer target for the PSD reader: arbitrary bytes are a file in the
// export folder that the thumbnail job reads. The reader must refuse or read
// it without touching memory it does not own, without hanging and without
// taking memory out of proportion to the file (the run's malloc limit
// catches that). The bytes reach the reader as a file in memory.
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/common/fuzz_corpus.h"
#include "utilities/im_photoshop_read.h"
#include "utilities/im_photoshop_write.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"

static int memory_file = -1;
static char16_t memory_path[64];

static void WriteFileBytes(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

static void U16(std::string &s, uint32_t v) {
    s += (char)(v >> 8);
    s += (char)v;
}
static void U32(std::string &s, uint32_t v) {
    U16(s, v >> 16);
    U16(s, v & 0xFFFF);
}

// A raw three-channel file with a resolution and an odd-sized resource.
static std::string RawSeed(void) {
    std::string s = "8BPS";
    U16(s, 1);
    s += std::string(6, '\0');
    U16(s, 3);
    U32(s, 4);
    U32(s, 6);
    U16(s, 8);
    U16(s, 3);
    U32(s, 0);
    std::string res = "8BIM";
    U16(res, 1005);
    U16(res, 0);
    U32(res, 16);
    for (int i = 0; i < 2; i++) {
        U32(res, 150u << 16);
        U16(res, 1);
        U16(res, 1);
    }
    res += "8BIM";
    U16(res, 1000);
    res += '\x03';
    res += "abc";
    U32(res, 3);
    res += "xyz";
    res += '\0';
    U32(s, (uint32_t)res.size());
    s += res;
    U32(s, 0);
    U16(s, 0);
    for (int i = 0; i < 3 * 4 * 6; i++) {
        s += (char)(i * 7);
    }
    return s;
}

// Seeds an empty corpus folder with files of the program's own writer (two
// layers, PackBits) and a raw one, so the runs reach the image data at once.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    memory_file = memfd_create("psd", 0);
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/fd/%d", memory_file);
    Str_Utf8ToWide(memory_path, path, 64);

    std::string folder = FuzzCorpus_EmptyFolder(*argc, *argv);
    if (folder.empty()) {
        return 0;
    }
    WriteFileBytes(folder + "/raw", RawSeed());
    std::string written = folder + "/layers";
    char16_t wide[512];
    Str_Utf8ToWide(wide, written.c_str(), 512);
    const int w = 9, h = 5;
    std::vector<im_q14_t> pixels(w * h);
    for (int i = 0; i < w * h; i++) {
        im_rgba8_t p = {(uint8_t)(i < 20 ? 7 : i * 5), 9, (uint8_t)(i * 3), (uint8_t)(i % 3 ? 255 : i * 11)};
        pixels[i] = Im_PremultiplyPixel(p);
    }
    psd_writer_t *writer = Psd_Create(wide, w, h, 2, 72);
    if (writer) {
        Psd_WriteLayerRecord(writer, w, h, 0, 1.0f, 1 | 8, 0, 0, 0, "Background", nullptr);
        Psd_WriteLayerRecord(writer, 4, 2, 1, 0.5f, 8, 1, 2, 1, "Top", nullptr);
        Psd_WriteLayerChannels(writer, w, h, pixels.data(), 0);
        Psd_WriteLayerChannels(writer, 4, 2, pixels.data(), 1);
        Psd_WriteMerged(writer, w, h, pixels.data());
        Psd_Close(writer);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (memory_file < 0 || ftruncate(memory_file, 0) != 0 ||
        (size > 0 && pwrite(memory_file, data, size, 0) != (ssize_t)size)) {
        abort();
    }
    int32_t width = 0, height = 0, dpi = 0;
    for (int32_t flags : {0, 1}) {
        void *pixels = Im_ReadPsd(memory_path, &width, &height, &dpi, flags);
        if (pixels) {
            // A picture can only come from a file of proportionate size.
            if (width < 1 || height < 1 || (uint64_t)width * (uint64_t)height > 64 * (uint64_t)size + 64) {
                abort();
            }
            // Touch every byte, so the sanitizer sees a block that is short.
            const uint8_t *bytes = (const uint8_t *)pixels;
            uint32_t sum = 0;
            for (int64_t i = 0; i < (int64_t)width * height * (flags ? 8 : 4); i++) {
                sum += bytes[i];
            }
            if (sum == 0xFFFFFFFFu) {
                abort();
            }
            Mem_Free(pixels);
        }
    }
    return 0;
}

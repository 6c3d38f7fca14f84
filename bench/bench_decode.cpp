// Loading a 4096 x 4096 PNG and JPEG through Im_LoadFile (header read in
// the program, decoding in the helper process, rows back through shared
// memory) beside libpng and libjpeg-turbo decoding the same files directly
// into 8-bit RGBA. Each iteration runs both, one after the other, so the
// ratio is measured under the same load: peer_ms / ours_ms is the share of
// the libraries' own speed we reach. A 1 x 1 picture shows the fixed cost
// of an import (starting the helper).
#include <FreeImage.h>
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <fcntl.h>
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "utilities/im_info.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "utilities/mt_file.h"

namespace {

const int SIDE = 4096;
// FreeImage's flag PNG_Z_DEFAULT_COMPRESSION; png.h gives the same name
// another value (-1, which FreeImage would take as every flag at once).
const int FREEIMAGE_PNG_DEFAULT = 0x0006;
// Set once in main, before the benchmarks run. Load joins it with a file name to get the path that
// both decoders open.
std::string folder;

// Milliseconds on the monotonic clock, so setting the system time can't disturb a difference. It
// is elapsed time, so waiting for another process counts too.
double Now() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Linux reports ru_maxrss in kilobytes, hence the division by 1024. The value is a high-water mark
// for the whole process, so a later benchmark also shows the peak left by an earlier one.
double PeakMegabytes(int who) {
    struct rusage usage;
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A picture with smooth gradients and some noise, so that the files are
// neither trivially small nor incompressible, like a painting.
bool MakeFiles(int side, const std::string &png, const std::string &jpeg) {
    Spin_Lock(&freeimage_lock);
    Im_FreeImageUse();
    FIBITMAP *bitmap = FreeImage_Allocate(side, side, 32);
    // The seed is fixed, so every run decodes the same pictures.
    uint32_t seed = 1;
    for (int y = 0; y < side; y++) {
        BYTE *line = FreeImage_GetScanLine(bitmap, y);
        for (int x = 0; x < side; x++) {
            // The unsigned product wraps modulo 2^32, as this generator needs. The noise comes
            // from bits 16 to 18, giving 0 to 7, because the lowest bits of such a generator
            // repeat quickly.
            seed = seed * 1103515245 + 12345;
            int noise = (seed >> 16) & 7;
            // The cast keeps the low eight bits: at x = 4095 the gradient is 255, and noise of 3
            // makes 258, stored as 2.
            line[4 * x + FI_RGBA_RED] = (BYTE)((x >> 4) + noise);
            line[4 * x + FI_RGBA_GREEN] = (BYTE)((y >> 4) + noise);
            line[4 * x + FI_RGBA_BLUE] = (BYTE)(((x + y) >> 5) + noise);
            // The left half is opaque and the right half runs from 128 to 255 with y, so the PNG
            // carries real alpha. With side 1, side / 2 is 0 and the single pixel gets alpha 128.
            line[4 * x + FI_RGBA_ALPHA] = (BYTE)(x < side / 2 ? 255 : 128 + (y >> 5));
        }
    }
    bool ok = FreeImage_Save(FIF_PNG, bitmap, png.c_str(), FREEIMAGE_PNG_DEFAULT);
    // JPEG has no alpha channel, so it is saved from a 24-bit copy.
    FIBITMAP *rgb = FreeImage_ConvertTo24Bits(bitmap);
    ok = ok && rgb && FreeImage_Save(FIF_JPEG, rgb, jpeg.c_str(), 90);
    FreeImage_Unload(rgb);
    FreeImage_Unload(bitmap);
    Spin_Unlock(&freeimage_lock);
    return ok;
}

struct Mapped {
    const uint8_t *bytes;
    size_t size;
};

// Returns a null pointer and size 0 when the file can't be opened or mapped. The mapping outlives
// the closed descriptor, and the caller unmaps it.
Mapped MapFile(const std::string &path) {
    Mapped m = {nullptr, 0};
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        void *v = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (v != MAP_FAILED) {
            m = {(const uint8_t *)v, (size_t)st.st_size};
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return m;
}

// ---- the peers: each library straight into an RGBA block ----

struct PngSource {
    Mapped m;
    size_t pos;
};

void PngRead(png_structp png, png_bytep out, size_t n) {
    PngSource *s = (PngSource *)png_get_io_ptr(png);
    // Since pos stays at or below size, the subtraction can't wrap, as pos + n could. png_error
    // doesn't return: it jumps back to the setjmp in LibpngDecode.
    if (n > s->m.size - s->pos) {
        png_error(png, "short");
    }
    memcpy(out, s->m.bytes + s->pos, n);
    s->pos += n;
}

bool LibpngDecode(const std::string &path) {
    PngSource source = {MapFile(path), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Both pointers change between setjmp and a possible longjmp. Without volatile their values
    // would be indeterminate after the jump, and the frees below rely on them.
    uint8_t *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_read_fn(png, &source, PngRead);
        png_read_info(png, info);
        // These transforms bring palette, grey, 16-bit and alpha-less pictures alike to four 8-bit
        // channels, which the w * h * 4 buffer assumes. They have to be set before
        // png_read_update_info, which applies them to the row layout.
        png_set_expand(png);
        png_set_scale_16(png);
        png_set_gray_to_rgb(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
        pixels = (uint8_t *)malloc((size_t)w * h * 4);
        rows = (png_bytep *)malloc(sizeof(png_bytep) * h);
        for (uint32_t y = 0; y < h; y++) {
            rows[y] = pixels + (size_t)y * w * 4;
        }
        png_read_image(png, rows);
        benchmark::DoNotOptimize(pixels[0]);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    free(rows);
    free(pixels);
    munmap((void *)source.m.bytes, source.m.size);
    return ok;
}

struct JpegFailure {
    // Must stay the first member: JpegFail casts the library's pointer to the manager back to the
    // whole struct to reach the jump buffer.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void JpegFail(j_common_ptr c) { longjmp(((JpegFailure *)c->err)->jump, 1); }

bool LibjpegDecode(const std::string &path) {
    Mapped m = MapFile(path);
    jpeg_decompress_struct info;
    JpegFailure failure;
    // jpeg_std_error fills in every handler, so error_exit is replaced after it. The default one
    // would end the process.
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = JpegFail;
    uint8_t *volatile pixels = nullptr;
    bool ok = false;
    if (setjmp(failure.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, m.bytes, (unsigned long)m.size);
        jpeg_read_header(&info, TRUE);
        // Belongs between the two calls around it: reading the header chooses a default colour
        // space, and starting the decompression fixes the output format. The four-channel format
        // is a libjpeg-turbo extension.
        info.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&info);
        size_t row = (size_t)info.output_width * 4;
        pixels = (uint8_t *)malloc(row * info.output_height);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[16];
            for (int i = 0; i < 16; i++) {
                // Entries past the last line point at row 0, so no pointer leaves the block. With
                // height 4096 and output_scanline 4090, entries 0 to 5 are rows 4090 to 4095 and
                // the other ten are row 0. A call may return fewer than 16 lines, so the loop
                // follows output_scanline.
                rows[i] = pixels + row * (info.output_scanline + i < info.output_height ? info.output_scanline + i : 0);
            }
            jpeg_read_scanlines(&info, rows, 16);
        }
        jpeg_finish_decompress(&info);
        benchmark::DoNotOptimize(pixels[0]);
        ok = true;
    }
    jpeg_destroy_decompress(&info);
    free(pixels);
    munmap((void *)m.bytes, m.size);
    return ok;
}

// ---- ours beside the peer, in the same iteration ----

void Load(benchmark::State &state, const std::string &file, int32_t flags, bool (*peer)(const std::string &),
          int side, const char *label) {
    std::string path = folder + "/" + file;
    char16_t wide[MT_MAX_PATH + 1];
    Str_Utf8ToWide(wide, path.c_str(), MT_MAX_PATH + 1);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        double t0 = Now();
        int32_t w = 0, h = 0;
        void *pixels = Im_LoadFile(wide, &w, &h, nullptr, flags);
        double t1 = Now();
        if (!pixels || w != side || h != side) {
            state.SkipWithError("Im_LoadFile failed");
            break;
        }
        Mem_Free(pixels);
        // The peer runs with the library's timer paused, so the reported benchmark time is ours
        // alone; the peer's comes from t2.
        state.PauseTiming();
        double t2 = Now();
        if (!peer(path)) {
            state.SkipWithError("the peer failed");
            break;
        }
        theirs += Now() - t2;
        state.ResumeTiming();
        // Added only once the peer has succeeded too, so both sums cover the same iterations.
        ours += t1 - t0;
    }
    double n = (double)state.iterations();
    state.counters["ours_ms"] = ours / n;
    state.counters["peer_ms"] = theirs / n;
    // Above 1 means we are faster: 300 ms for the peer against 400 ms for ours gives 0.75.
    state.counters["speed_ratio"] = ours > 0 ? theirs / ours : 0;
    state.counters["peak_rss_MB"] = PeakMegabytes(RUSAGE_SELF);
    state.SetItemsProcessed(state.iterations() * (int64_t)side * side);
    state.SetLabel(label);
}

} // namespace

int main(int argc, char **argv) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char base[] = "/tmp/cv_bench_decode_XXXXXX";
    if (!mkdtemp(base)) {
        return 1;
    }
    folder = base;
    if (!MakeFiles(SIDE, folder + "/big.png", folder + "/big.jpg") ||
        !MakeFiles(1, folder + "/one.png", folder + "/one.jpg")) {
        return 1;
    }
    struct {
        const char *name, *file;
        int32_t flags;
        bool (*peer)(const std::string &);
        int side, iterations;
        const char *label;
    } runs[] = {
        {"PNG_4096_vs_libpng", "big.png", 0, LibpngDecode, SIDE, 6, "peer: libpng to RGBA8, same work"},
        {"JPEG_4096_vs_libjpeg_turbo", "big.jpg", 0, LibjpegDecode, SIDE, 6,
         "peer: libjpeg-turbo to RGBA8, same work"},
        {"PNG_4096_to_Q14_vs_libpng", "big.png", IM_Q14, LibpngDecode, SIDE, 4,
         "peer: libpng to RGBA8; ours also converts to Q14"},
        {"PNG_1x1_vs_libpng", "one.png", 0, LibpngDecode, 1, 200,
         "peer: libpng in process; ours starts the decoding helper"},
    };
    for (auto &r : runs) {
        // This only registers the run; Load is called later, from RunSpecifiedBenchmarks, with the
        // arguments stored here.
        benchmark::RegisterBenchmark(r.name, Load, std::string(r.file), r.flags, r.peer, r.side, r.label)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(Bench_Rounds(r.iterations))
            ->Repetitions(Bench_Rounds(3))
            ->ReportAggregatesOnly(false);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The same four names MakeFiles was given; rmdir succeeds only on an empty folder.
    for (const char *f : {"big.png", "big.jpg", "one.png", "one.jpg"}) {
        unlink((folder + "/" + f).c_str());
    }
    rmdir(base);
    return 0;
}

// Reduction of an 8192 x 8192 picture: Im_ResizeQ14 to 1024 x 1024 (export)
// and Im_ResizeFast to a 64 x 64 thumbnail. The peer is ImageMagick's own
// library in this process (MagickCore): one thread, the pixel cache in
// memory, the picture made from the same pixels outside the timing, and
// the same filter as ours: our reductions are exact halvings, which for
// these whole factors are box averages, so the peer resizes with its box
// filter. The export row works in linear light on both sides (ours decodes
// and encodes the sRGB curve; the peer converts to linear RGB and back
// inside the timing); the thumbnail rows average the stored 8-bit values.
//
// Further rows run ImageMagick's `convert -resize` as a whole process
// (reading a PAM file, resizing, writing a PAM file) and without resizing,
// to show how much of such a process is file work; they are not the peer.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "utilities/im_resize.h"
#include "utilities/mem_heap.h"

#include <magick/MagickCore.h>

extern char **environ;

namespace {

// The short run only checks that the rows run whole.
const int SIDE = Bench_Short() ? 2048 : 8192;
const int EXPORT_SIDE = 1024;
const int THUMB_SIDE = 64;
const char *CONVERT = "/usr/bin/convert";

std::vector<im_rgba8_t> source;
std::string folder, pam_path;

// Smooth gradients, a soft alpha ramp and some noise: like a painting, and
// not a picture that any filter reduces for free.
void MakeSource(void) {
    source.resize((size_t)SIDE * SIDE);
    uint32_t seed = 1;
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            seed = seed * 1103515245 + 12345;
            int noise = (seed >> 16) & 15;
            source[(size_t)y * SIDE + x] = im_rgba8_t{(uint8_t)((x >> 5) ^ noise), (uint8_t)((y >> 5) + noise),
                                                      (uint8_t)(((x + y) >> 6) & 255),
                                                      (uint8_t)(x < SIDE / 2 ? 255 : 255 - ((x - SIDE / 2) >> 6))};
        }
    }
}

bool WritePam(const std::string &path) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", SIDE, SIDE);
    bool ok = fwrite(source.data(), 4, source.size(), f) == source.size();
    return fclose(f) == 0 && ok;
}

bool Prepare(void) {
    if (!source.empty()) {
        return true;
    }
    MakeSource();
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_resize_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (!mkdtemp(name.data())) {
        return false;
    }
    folder = name.data();
    pam_path = folder + "/source.pam";
    return WritePam(pam_path);
}

// One whole convert process, started with an argument vector.
bool RunConvert(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    argv.push_back((char *)CONVERT);
    for (const std::string &a : args) {
        argv.push_back((char *)a.c_str());
    }
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, CONVERT, nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_ResizeQ14_Export(benchmark::State &state) {
    if (!Prepare()) {
        state.SkipWithError("could not write the source picture");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        int64_t count = (int64_t)SIDE * SIDE;
        im_q14_t *q = (im_q14_t *)Mem_Alloc(count * (int64_t)sizeof(im_q14_t));
        Im_Premultiply(q, source.data(), count);
        int32_t w = SIDE, h = SIDE;
        state.ResumeTiming();
        if (!Im_ResizeQ14(&q, &w, &h, EXPORT_SIDE, EXPORT_SIDE)) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(q);
        state.PauseTiming();
        Mem_Free(q);
        state.ResumeTiming();
    }
}

void BM_ResizeFast_Thumbnail(benchmark::State &state) {
    if (!Prepare()) {
        state.SkipWithError("could not write the source picture");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        im_rgba8_t *p = (im_rgba8_t *)Mem_Alloc((int64_t)source.size() * 4);
        memcpy(p, source.data(), source.size() * 4);
        int32_t w = SIDE, h = SIDE;
        state.ResumeTiming();
        if (!Im_ResizeFast(&p, &w, &h, THUMB_SIDE, THUMB_SIDE)) {
            state.SkipWithError("refused");
        }
        benchmark::DoNotOptimize(p);
        state.PauseTiming();
        Mem_Free(p);
        state.ResumeTiming();
    }
}

void ConvertPeer(benchmark::State &state, int side) {
    if (!Prepare()) {
        state.SkipWithError("could not write the source picture");
        return;
    }
    std::string out = folder + "/out.pam";
    std::vector<std::string> args = {pam_path};
    if (side > 0) {
        std::string geometry = std::to_string(side) + "x" + std::to_string(side) + "!";
        args.insert(args.end(), {"-resize", geometry});
    }
    args.push_back(out);
    for (auto _ : state) {
        if (!RunConvert(args)) {
            state.SkipWithError("convert failed");
            break;
        }
    }
}

// The peer in this process. Making the picture from our pixels is outside
// the timing, as our side's copy is.
void MagickPeer(benchmark::State &state, size_t side, bool linear) {
    if (!Prepare()) {
        state.SkipWithError("could not make the source picture");
        return;
    }
    ExceptionInfo *exception = AcquireExceptionInfo();
    for (auto _ : state) {
        state.PauseTiming();
        Image *image = ConstituteImage(SIDE, SIDE, "RGBA", CharPixel, source.data(), exception);
        if (!image) {
            state.SkipWithError("ConstituteImage failed");
            break;
        }
        if (GetImagePixelCacheType(image) != MemoryCache) {
            DestroyImage(image);
            state.SkipWithError("the pixel cache is not in memory");
            break;
        }
        state.ResumeTiming();
        if (linear) {
            TransformImageColorspace(image, RGBColorspace);
        }
        Image *resized = ResizeImage(image, side, side, BoxFilter, 1.0, exception);
        if (resized && linear) {
            TransformImageColorspace(resized, sRGBColorspace);
        }
        state.PauseTiming();
        if (!resized) {
            DestroyImage(image);
            state.SkipWithError("ResizeImage failed");
            break;
        }
        benchmark::DoNotOptimize(resized);
        DestroyImage(resized);
        DestroyImage(image);
        state.ResumeTiming();
    }
    DestroyExceptionInfo(exception);
    state.SetLabel(linear ? "MagickCore, box filter, linear light, 1 thread" : "MagickCore, box filter, 1 thread");
}

void BM_Magick_Resize_Export(benchmark::State &state) { MagickPeer(state, EXPORT_SIDE, true); }
void BM_Magick_Resize_Thumbnail(benchmark::State &state) { MagickPeer(state, THUMB_SIDE, false); }

void BM_Convert_Resize_Export(benchmark::State &state) { ConvertPeer(state, EXPORT_SIDE); }
void BM_Convert_Resize_Thumbnail(benchmark::State &state) { ConvertPeer(state, THUMB_SIDE); }
void BM_Convert_NoResize(benchmark::State &state) { ConvertPeer(state, 0); }

BENCHMARK(BM_ResizeQ14_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Magick_Resize_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));
BENCHMARK(BM_ResizeFast_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Magick_Resize_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Convert_Resize_Export)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Convert_Resize_Thumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));
BENCHMARK(BM_Convert_NoResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(Bench_Rounds(3));

}  // namespace

// The system's policy caps the memory of a pixel cache below what the 8192 x
// 8192 picture needs at 16 bits a channel (it would go to a file-backed
// cache); a private policy read first allows it in memory.
static std::string MagickPolicy(void) {
    char dir[] = "/tmp/bench_resize_policy_XXXXXX";
    if (!mkdtemp(dir)) {
        return "";
    }
    std::string path = std::string(dir) + "/policy.xml";
    FILE *f = fopen(path.c_str(), "w");
    if (!f) {
        rmdir(dir);
        return "";
    }
    fputs("<policymap>\n"
          "  <policy domain=\"resource\" name=\"memory\" value=\"4GiB\"/>\n"
          "  <policy domain=\"resource\" name=\"map\" value=\"4GiB\"/>\n"
          "</policymap>\n",
          f);
    fclose(f);
    setenv("MAGICK_CONFIGURE_PATH", dir, 1);
    return dir;
}

int main(int argc, char **argv) {
    std::string policy = MagickPolicy();
    MagickCoreGenesis(argv[0], MagickFalse);
    // One thread, and room for the 8192 x 8192 picture (16 bits a channel)
    // and its result in memory rather than in a file-backed cache.
    SetMagickResourceLimit(ThreadResource, 1);
    SetMagickResourceLimit(MemoryResource, (MagickSizeType)4 << 30);
    SetMagickResourceLimit(MapResource, (MagickSizeType)4 << 30);
    fprintf(stderr, "MagickCore: %lu thread(s), memory limit %llu MiB\n",
            (unsigned long)GetMagickResourceLimit(ThreadResource),
            (unsigned long long)(GetMagickResourceLimit(MemoryResource) >> 20));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    MagickCoreTerminus();
    if (!policy.empty()) {
        unlink((policy + "/policy.xml").c_str());
        rmdir(policy.c_str());
    }
    if (!folder.empty()) {
        unlink(pam_path.c_str());
        unlink((folder + "/out.pam").c_str());
        rmdir(folder.c_str());
    }
    return 0;
}

// The settings store. Rows:
//   CachedRead/<n>      MT_GetVariableInt of a cached setting among 3,000,
//                       the n-th oldest (the newest sit at the list's head)
//   KeyRead/<n>         the same value read from the key file, past the cache
//                       (one stat, no parse while the file is unchanged)
//   ExitSave/<changed>  storing all 3,000 settings again in one batch, as
//                       the exit save does, with <changed> of them holding a
//                       new value in every iteration and repetition; the
//                       counter file_writes is the number of times the key
//                       file was replaced per save (1 when anything changed)
//   ChangedWrite        one changed value: re-read, rewrite, fsync, rename
//   Floor               the disk's floor for one durable write: the same
//                       bytes written to a file and fdatasync'ed
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sys/sys_registry.h"
#include "utilities/mt_variable.h"

static const int SETTINGS = 3000;
static std::vector<std::string> names;

// Brush-parameter-like names, as the exit save stores them.
static void FillSettings(void) {
    if (!names.empty()) {
        return;
    }
    for (int i = 0; i < SETTINGS; i++) {
        names.push_back("br_" + std::to_string(i / 26) + "/param_" + std::to_string(i % 26));
        MT_SetVariableInt64(names.back().c_str(), i);
    }
}

static void CachedRead(benchmark::State &state) {
    FillSettings();
    int64_t position = state.range(0);
    const char *name = names[(size_t)(SETTINGS - position)].c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(MT_GetVariableInt(name));
    }
}

static void KeyRead(benchmark::State &state) {
    FillSettings();
    std::u16string name;
    for (char c : names[SETTINGS / 2]) {
        name.push_back((unsigned char)c);
    }
    char16_t value[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Sys_RegistryRead(name.c_str(), value, 256));
    }
}

// Every iteration of every repetition stores new values: the counter lives
// across repetitions, so no repetition finds its values already written.
static int64_t save_round;

static void ExitSave(benchmark::State &state) {
    FillSettings();
    int changed = (int)state.range(0);
    int64_t rounds = 0, writes = 0;
    for (auto _ : state) {
        int64_t round = ++save_round;
        rounds++;
        int64_t before = Sys_RegistryWriteCount();
        // As the exit save: one batch, every setting stored again, the
        // first <changed> of them with a new value.
        MT_BeginVariableBatch();
        for (int i = 0; i < SETTINGS; i++) {
            MT_SetVariableInt64(names[(size_t)i].c_str(), i < changed ? i + round * 10000 : i);
        }
        MT_EndVariableBatch();
        writes += Sys_RegistryWriteCount() - before;
    }
    state.counters["file_writes"] = benchmark::Counter((double)writes / (double)rounds);
}

static void ChangedWrite(benchmark::State &state) {
    FillSettings();
    int64_t round = 0;
    for (auto _ : state) {
        MT_SetVariableInt64("bench_changed", ++round);
    }
}

static void Floor(benchmark::State &state) {
    FillSettings();
    char path[4096];
    Sys_RegistryPath(path, sizeof(path));
    std::string text;
    {
        int fd = open(path, O_RDONLY);
        char buffer[65536];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buffer, sizeof(buffer))) > 0) {
            text.append(buffer, (size_t)n);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
    std::string floor_path = std::string(path) + ".floor";
    int fd = open(floor_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (auto _ : state) {
        lseek(fd, 0, SEEK_SET);
        benchmark::DoNotOptimize(write(fd, text.data(), text.size()));
        fdatasync(fd);
    }
    close(fd);
    unlink(floor_path.c_str());
    state.counters["file_bytes"] = (double)text.size();
}

BENCHMARK(CachedRead)->Arg(1)->Arg(SETTINGS / 2)->Arg(SETTINGS);
BENCHMARK(KeyRead);
BENCHMARK(ExitSave)->Arg(0)->Arg(10)->Arg(1000)->Arg(SETTINGS)->Unit(benchmark::kMillisecond);
BENCHMARK(ChangedWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(Floor)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    // A private settings folder: the benchmark never touches the user's own.
    char folder[] = "/tmp/corvella-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        return 1;
    }
    setenv("HOME", folder, 1);
    setenv("XDG_CONFIG_HOME", (std::string(folder) + "/.config").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::string command = std::string("rm -rf '") + folder + "'";
    return system(command.c_str()) == 0 ? 0 : 1;
}

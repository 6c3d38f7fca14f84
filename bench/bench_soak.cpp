// A long session of a painter, driven from outside on a private X server:
// strokes of a big brush all over the canvas at several zooms, new layers
// painted and merged down, undo and redo, saves, the view flipped and
// zoomed, the brush resized. Each minute the program's resident and private
// memory (smaps_rollup) and the processor time it spent on each round of
// that minute become counters, so work that grows with the session shows
// beside memory that grows; at the end the saved document is opened in a new
// start, and what that start holds resident is the part of the session's
// memory the document itself explains.
//
// CORVELLA_SOAK_MINUTES sets the session's length (5 by default); the short
// run of every benchmark does one round of a few seconds.
// The test helpers first: the X headers define names that gtest uses.
#include "tests/e2e/e2e_lib.h"

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "tests/common/test_env.h"
#include "utilities/mt_variable.h"

namespace {

bool server_up;

double Now(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct memory_t {
    double resident_mib = 0.0, private_mib = 0.0;
    double cpu_s_per_round = 0.0;  // processor time of the program per round of the minute
};

// The processor time (user and system) the process has spent, in seconds.
double ProcessorSeconds(pid_t pid) {
    std::string stat = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0.0;
    }
    // After the name: state, then fields 4 to 13, then utime and stime.
    const char *p = stat.c_str() + close + 2;
    unsigned long long user = 0, system = 0;
    if (sscanf(p, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) {
        return 0.0;
    }
    return (double)(user + system) / (double)sysconf(_SC_CLK_TCK);
}

// The sums of the process's mappings: resident, and the private pages
// (clean and dirty) that no other process shares.
memory_t MemoryOf(pid_t pid) {
    std::string rollup = TestEnv_ReadFile("/proc/" + std::to_string(pid) + "/smaps_rollup");
    auto field = [&](const char *name) {
        size_t at = rollup.find(std::string("\n") + name + ":");
        return at == std::string::npos ? 0.0 : atof(rollup.c_str() + at + strlen(name) + 2) / 1024.0;
    };
    memory_t m;
    m.resident_mib = field("Rss");
    m.private_mib = field("Private_Clean") + field("Private_Dirty");
    return m;
}

int SoakMinutes(void) {
    const char *value = getenv("CORVELLA_SOAK_MINUTES");
    int minutes = value != nullptr ? atoi(value) : 0;
    return minutes > 0 ? minutes : 5;
}

// One round of the session; the view walks over the canvas between rounds
// (a row of steps to the right, one down, a row back), so that every round
// paints tiles no round before it touched, as a long session does.
void PaintRound(const e2e_window_box_t &box, int round) {
    int cx = box.x + box.width / 2, cy = box.y + box.height / 2;
    int span = box.width / 3;
    int row = round / 8, step = row % 2 ? -span : span;
    E2E_KeyDown("space");
    E2E_Drag({{cx, cy}, {cx - step / 2, cy}, {cx - step, round % 8 == 7 ? cy - box.height / 3 : cy}});
    E2E_KeyUp("space");
    // In and out by turns, at times two steps out: the same strokes then
    // cover many more of the document's tiles, on several levels.
    static const char *const zooms[] = {"ctrl+minus", "ctrl+minus", "ctrl+equal", "ctrl+equal"};
    E2E_Key(zooms[round % 4]);
    E2E_Key(round % 2 ? "bracketleft" : "bracketright");
    for (int i = 0; i < 4; i++) {
        int y = cy - box.height / 4 + ((round * 37 + i * 53) % (box.height / 2));
        E2E_Stroke(cx - span, cx + span, y);
    }
    // A layer of its own, painted, then merged into the one below; the merge
    // and a stroke are undone and redone, and the round ends merged. Left
    // undone, every round kept a layer more, until the cap on layers refused
    // the next and each round merged a layer that held every stroke since:
    // a round that grew with the session, not the program.
    E2E_Key("ctrl+shift+n");
    for (int i = 0; i < 2; i++) {
        int x = cx - span + ((round * 41 + i * 97) % (2 * span));
        E2E_Drag({{x, cy - box.height / 4}, {x + 40, cy}, {x, cy + box.height / 4}});
    }
    E2E_Key("ctrl+e");
    E2E_Key("ctrl+z");
    E2E_Key("ctrl+z");
    E2E_Key("ctrl+shift+z");
    E2E_Key("ctrl+shift+z");
    E2E_Key("f");
}

// The session, then the reopened document.
void BM_Corvella_Soak(benchmark::State &state) {
    TestEnv_NoPersonNeeded();
    if (!server_up) {
        state.SkipWithError("missing: Xvfb with XTest");
        return;
    }
    std::string document = E2E_Home() + "/soak.cvl";
    int minutes = Bench_Short() ? 0 : SoakMinutes();
    std::vector<memory_t> per_minute;
    memory_t reopened;
    for (auto _ : state) {
        unlink(document.c_str());
        per_minute.clear();
        {
            e2e_program_t program;
            if (!E2E_StartOnDocument(program, document)) {
                state.SkipWithError("the window never showed");
                return;
            }
            e2e_window_box_t box = program.Geometry();
            double start = Now();
            int round = 0, rounds_before = 0;
            double cpu_before = ProcessorSeconds(program.pid);
            // The short run: one round, then the save.
            for (double next = start + 60.0;; round++) {
                PaintRound(box, round);
                if (round % 5 == 4 || minutes == 0) {
                    E2E_Key("ctrl+s");
                    E2E_WaitFor([&] { return E2E_Saved(program); }, 60.0);
                }
                if (!program.Running()) {
                    state.SkipWithError("the program ended during the session");
                    return;
                }
                if (minutes == 0 || Now() >= next) {
                    memory_t m = MemoryOf(program.pid);
                    double cpu = ProcessorSeconds(program.pid);
                    m.cpu_s_per_round = (cpu - cpu_before) / (double)(round + 1 - rounds_before);
                    cpu_before = cpu;
                    rounds_before = round + 1;
                    per_minute.push_back(m);
                    fprintf(stderr,
                            "soak minute %zu: rounds %d, resident %.1f MiB, private %.1f MiB, processor %.3f s a round\n",
                            per_minute.size(), round + 1, m.resident_mib, m.private_mib, m.cpu_s_per_round);
                    next += 60.0;
                }
                if ((int)per_minute.size() >= (minutes == 0 ? 1 : minutes)) {
                    break;
                }
            }
            state.counters["rounds"] = round + 1;
            E2E_Key("ctrl+s");
            if (!E2E_WaitFor([&] { return E2E_Saved(program); })) {
                state.SkipWithError("the document was never saved");
                return;
            }
            E2E_ClickClose(program.Geometry());
            if (program.WaitForExit() != 0) {
                state.SkipWithError("the program did not end well");
                return;
            }
        }
        // The saved document alone, in a new start.
        e2e_program_t again;
        if (!E2E_StartOnDocument(again, document)) {
            state.SkipWithError("the saved document did not open");
            return;
        }
        E2E_Still();
        reopened = MemoryOf(again.pid);
    }
    for (size_t i = 0; i < per_minute.size(); i++) {
        state.counters["rss_MiB_" + std::to_string(i + 1)] = per_minute[i].resident_mib;
        state.counters["private_MiB_" + std::to_string(i + 1)] = per_minute[i].private_mib;
        state.counters["cpu_s_per_round_" + std::to_string(i + 1)] = per_minute[i].cpu_s_per_round;
    }
    if (per_minute.size() > 1) {
        double first = per_minute.front().resident_mib, last = per_minute.back().resident_mib;
        state.counters["rss_growth_MiB_per_min"] = (last - first) / (double)(per_minute.size() - 1);
        // The first minute holds the start; the second is the first of the session alone.
        double early = per_minute[per_minute.size() > 2 ? 1 : 0].cpu_s_per_round;
        state.counters["cpu_growth_percent"] =
            early > 0.0 ? (per_minute.back().cpu_s_per_round - early) / early * 100.0 : 0.0;
    }
    state.counters["reopened_rss_MiB"] = reopened.resident_mib;
    state.counters["reopened_private_MiB"] = reopened.private_mib;
    struct stat info;
    state.counters["document_MB"] = stat(document.c_str(), &info) == 0 ? (double)info.st_size / 1e6 : 0.0;
    unlink(document.c_str());
}

BENCHMARK(BM_Corvella_Soak)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    setenv("CORVELLA_MESSAGE_LOG", (TestEnv_Home() + "/messages.log").c_str(), 1);
    // Save's one-time note about export would stop the session's input.
    MT_SetVariableInt64("shown_save_export_panel", 1);
    server_up = E2E_StartServer();
    benchmark::RunSpecifiedBenchmarks();
    E2E_StopServer();
    benchmark::Shutdown();
    return 0;
}

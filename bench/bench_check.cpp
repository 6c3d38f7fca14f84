// Runs one benchmark program in its short form and checks that it ran whole:
// it exits 0, its standard output is one JSON report, and every row ran or
// says that a peer or tool this machine lacks is missing. Benchmarks assert
// no speed; this only keeps them from rotting unseen.
#include <cjson/cJSON.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Starts the program as a child with its standard output on a pipe, collects the text until the
// pipe closes, and takes the exit status. Only a status of 0 lets main parse the report and sort
// its rows into ran, missing and broken; one broken row is enough to fail, while missing ones are
// just counted.
extern char **environ;

// Returns the child's exit code, 128 plus the signal number if a signal ended it (signal 11 gives
// 139), or -1 if it could not be started or waited for. main treats anything but 0 as failure.
static int RunForReport(const char *program, std::string *report) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&files, pipe_ends[0]);
    setenv("CORVELLA_BENCH_SHORT", "1", 1);
    char *argv[] = {(char *)program, (char *)"--benchmark_min_time=0.001", (char *)"--benchmark_format=json", nullptr};
    pid_t pid = 0;
    int failed = posix_spawn(&pid, program, &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    // The parent must give up its write end before reading, or read would never see the end of the
    // pipe.
    close(pipe_ends[1]);
    if (failed != 0) {
        close(pipe_ends[0]);
        fprintf(stderr, "%s: could not start: %s\n", program, strerror(failed));
        return -1;
    }
    char buffer[65536];
    ssize_t n;
    // Drained before waitpid: a child whose report is larger than the pipe holds would block in
    // write, and waiting first would hang both.
    while ((n = read(pipe_ends[0], buffer, sizeof(buffer))) > 0) {
        report->append(buffer, (size_t)n);
    }
    close(pipe_ends[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: bench_check BENCHMARK-PROGRAM\n");
        return 2;
    }
    std::string report;
    int status = RunForReport(argv[1], &report);
    if (status != 0) {
        fprintf(stderr, "%s ended with status %d\n", argv[1], status);
        return 1;
    }
    cJSON *root = cJSON_ParseWithLength(report.data(), report.size());
    const cJSON *rows = root ? cJSON_GetObjectItemCaseSensitive(root, "benchmarks") : nullptr;
    if (!cJSON_IsArray(rows) || cJSON_GetArraySize(rows) == 0) {
        fprintf(stderr, "%s: the report is not one JSON document with rows\n", argv[1]);
        cJSON_Delete(root);
        return 1;
    }
    int ran = 0, missing = 0, broken = 0;
    const cJSON *row;
    cJSON_ArrayForEach(row, rows) {
        const cJSON *name = cJSON_GetObjectItemCaseSensitive(row, "name");
        const char *row_name = cJSON_IsString(name) ? name->valuestring : "?";
        // A row without this field gives null, which is not true, so it counts as run.
        if (!cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(row, "error_occurred"))) {
            ran++;
            continue;
        }
        const cJSON *message = cJSON_GetObjectItemCaseSensitive(row, "error_message");
        const char *text = cJSON_IsString(message) ? message->valuestring : "";
        // 9 is the length of the prefix. Another error, such as "encoding failed", counts as
        // broken.
        if (strncmp(text, "missing: ", 9) == 0) {
            missing++;
            printf("skipped %s (%s)\n", row_name, text);
        } else {
            broken++;
            printf("FAILED %s: %s\n", row_name, text);
        }
    }
    cJSON_Delete(root);
    printf("%d passed, %d failed, %d skipped\n", ran, broken, missing);
    return broken == 0 ? 0 : 1;
}

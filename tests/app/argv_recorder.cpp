// A stand-in for the program in the tests that start new processes: it
// writes its argument vector, each argument ended by a zero byte, to the
// file that CORVELLA_ARGV_LOG names, and ends. The file appears whole (it
// is renamed into place), so a test that sees it reads every argument.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *log = getenv("CORVELLA_ARGV_LOG");
    if (log == nullptr) {
        return 2;
    }
    char partial[4096];
    snprintf(partial, sizeof(partial), "%s.partial", log);
    FILE *f = fopen(partial, "wb");
    if (f == nullptr) {
        return 3;
    }
    for (int i = 0; i < argc; i++) {
        fwrite(argv[i], 1, strlen(argv[i]) + 1, f);
    }
    fclose(f);
    return rename(partial, log) == 0 ? 0 : 4;
}

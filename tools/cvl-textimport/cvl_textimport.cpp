// Turns the repository's translation CSV into the generated source of the
// translation table at build time, with the console command's own import.
#include <stdio.h>

#include "corvella/translate/com_translate.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s <csv-input-file> <c-output-file>\n", argv[0]);
        return 2;
    }
    char error[1024];
    if (Com_TextImport(argv[1], argv[2], error, sizeof(error)) < 0) {
        fprintf(stderr, "%s\n", error);
        return 1;
    }
    return 0;
}

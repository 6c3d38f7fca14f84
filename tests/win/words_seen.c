/* Loaded into a real dialog program (LD_PRELOAD) by the dialog-language
 * test: every word the program and its toolkit look up in their message
 * catalogs, and the word they got, is written to the file that
 * CORVELLA_TEST_WORDS_LOG names, one "domain<TAB>word<TAB>shown" line each.
 * The lookups themselves are the system's own: this only watches them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void Note(const char *domain, const char *word, const char *shown) {
    const char *log = getenv("CORVELLA_TEST_WORDS_LOG");
    if (!log || !word) {
        return;
    }
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dprintf(fd, "%s\t%s\t%s\n", domain ? domain : "", word, shown ? shown : "");
        close(fd);
    }
}

char *dcgettext(const char *domain, const char *word, int category) {
    char *(*real)(const char *, const char *, int) =
        (char *(*)(const char *, const char *, int))dlsym(RTLD_NEXT, "dcgettext");
    char *shown = real(domain, word, category);
    Note(domain, word, shown);
    return shown;
}

char *dgettext(const char *domain, const char *word) {
    char *(*real)(const char *, const char *) = (char *(*)(const char *, const char *))dlsym(RTLD_NEXT, "dgettext");
    char *shown = real(domain, word);
    Note(domain, word, shown);
    return shown;
}

char *gettext(const char *word) {
    char *(*real)(const char *) = (char *(*)(const char *))dlsym(RTLD_NEXT, "gettext");
    char *shown = real(word);
    Note("", word, shown);
    return shown;
}

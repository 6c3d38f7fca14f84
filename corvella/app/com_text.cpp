// Texts that every page, panel, label and tool asks for: formatting into
// rotating static buffers, joining UTF-16 texts without allocation, the zoom
// percentage and the engine's status. Every result lives in a static buffer
// that a later call overwrites; nothing here ever writes past a buffer: a
// text that does not fit is cut by the formatter, and a join that does not
// fit answers its fixed overflow text instead of a part of the join.
#include <locale.h>
#include <math.h>
#include <stdarg.h>
#include <wctype.h>

#include "corvella/app/com_public.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

#define FORMAT_BUFFERS 16
#define FORMAT_SIZE 128
#define LOWER_SIZE 256
#define CAT_SIZE 1024
#define ZOOM_SIZE 128
#define STATUS_SIZE 256

const char16_t *textCalculating = u"Calculating";
const char16_t *textSaving = u"Saving";
const char16_t *textSynchronizing = u"Synchronizing";
const char16_t *textWaiting = u"Waiting";
const char16_t *textSynchronized = u"Synchronized";
const char16_t *textBlocked = u"Blocked";

// Case mapping follows Unicode, whatever locale the user runs with.
static locale_t UnicodeLocale(void) {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return locale;
}

uint32_t Com_ToUpperChar(uint32_t c) {
    locale_t locale = UnicodeLocale();
    return locale ? (uint32_t)towupper_l((wint_t)c, locale) : (c >= 'a' && c <= 'z' ? c - 32 : c);
}

uint32_t Com_ToLowerChar(uint32_t c) {
    locale_t locale = UnicodeLocale();
    return locale ? (uint32_t)towlower_l((wint_t)c, locale) : (c >= 'A' && c <= 'Z' ? c + 32 : c);
}

static void FormatInto(char *buffer, const char *format, va_list args) {
    MT_VsnPrintf(buffer, FORMAT_SIZE, format, args);
}

static void FormatInto(char16_t *buffer, const char16_t *format, va_list args) {
    MT_VsnPrintfWide(buffer, FORMAT_SIZE, format, args);
}

// The narrow and the wide texts each rotate through buffers of their own.
template <typename T> static T *FormatNext(const T *format, va_list args) {
    static T buffers[FORMAT_BUFFERS][FORMAT_SIZE];
    static int next;
    T *buffer = buffers[next];
    next = (next + 1) % FORMAT_BUFFERS;
    FormatInto(buffer, format, args);
    return buffer;
}

const char *Com_FormatA(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *buffer = FormatNext(format, args);
    va_end(args);
    return buffer;
}

char16_t *Com_FormatW(const char16_t *format, ...) {
    va_list args;
    va_start(args, format);
    char16_t *buffer = FormatNext(format, args);
    va_end(args);
    return buffer;
}

char16_t *Com_ToLowerW(const char16_t *text) {
    static char16_t buffers[2][LOWER_SIZE];
    static int next;
    char16_t *buffer = buffers[next];
    next ^= 1;
    int n = 0;
    for (; text && text[n] && n < LOWER_SIZE - 1; n++) {
        char16_t c = text[n];
        // Surrogate halves are no characters of their own and stay as they are.
        buffer[n] = (c >= 0xD800 && c <= 0xDFFF) ? c : (char16_t)Com_ToLowerChar(c);
    }
    buffer[n] = 0;
    return buffer;
}

// Joins the texts into the buffer, or answers the overflow text and leaves
// the buffer as it was.
static const char16_t *Join(char16_t *buffer, const char16_t *overflow, const char16_t *const *texts, int count) {
    int total = 0;
    for (int i = 0; i < count; i++) {
        total += texts[i] ? Str_WideLength(texts[i]) : 0;
    }
    if (total > CAT_SIZE - 1) {
        return overflow;
    }
    int n = 0;
    for (int i = 0; i < count; i++) {
        for (const char16_t *t = texts[i]; t && *t; t++) {
            buffer[n++] = *t;
        }
    }
    buffer[n] = 0;
    return buffer;
}

const char16_t *Com_Cat2W(const char16_t *a, const char16_t *b) {
    static char16_t buffer[CAT_SIZE];
    const char16_t *texts[2] = {a, b};
    return Join(buffer, u"cat2-overflow", texts, 2);
}

const char16_t *Com_Cat3W(const char16_t *a, const char16_t *b, const char16_t *c) {
    static char16_t buffer[CAT_SIZE];
    const char16_t *texts[3] = {a, b, c};
    return Join(buffer, u"wat3-overflow", texts, 3);
}

const char16_t *Com_Cat4W(const char16_t *a, const char16_t *b, const char16_t *c, const char16_t *d) {
    static char16_t buffer[CAT_SIZE];
    const char16_t *texts[4] = {a, b, c, d};
    return Join(buffer, u"wat4-overflow", texts, 4);
}

// About three significant digits at every size: each threshold is twice the
// one before.
const char16_t *Com_FormatZoomPercent(float zoom, const char16_t *suffix) {
    static char16_t buffer[ZOOM_SIZE];
    float p = 100.0f / exp2f(zoom);
    const char16_t *format = p < 1.171875f  ? u"%.5f%s"
                             : p < 2.34375f ? u"%.4f%s"
                             : p < 4.6875f  ? u"%.3f%s"
                             : p < 9.375f   ? u"%.2f%s"
                             : p < 18.75f   ? u"%.1f%s"
                                            : u"%.0f%s";
    MT_SnPrintfWide(buffer, ZOOM_SIZE, format, (double)p, suffix ? suffix : u"");
    return buffer;
}

const char16_t *Com_GetServerStatusText(void) {
    static char16_t buffer[STATUS_SIZE];
    if (!SV_IsRunning()) {
        buffer[0] = 0;
        return buffer;
    }
    // Whoever waits for the work to be saved is told why it cannot be.
    if (SV_IsDiskFull()) {
        Str_WideCopy(buffer, SV_DiskFullText(), STATUS_SIZE);
        return buffer;
    }
    float progress = 0.0f;
    int status = SV_GetStatus(&progress);
    // Work waits to be saved while a tool keeps the engine from saving.
    if (status > SV_STATUS_CALCULATING && SV_IsSavingDisabled()) {
        MT_SnPrintfWide(buffer, STATUS_SIZE, u"%s", textBlocked);
        return buffer;
    }
    switch (status) {
    case 0:
        buffer[0] = 0;
        break;
    case SV_STATUS_CALCULATING:
        MT_SnPrintfWide(buffer, STATUS_SIZE, u"%s... (%.1f%%)", textCalculating, (double)(progress * 100.0f));
        break;
    case SV_STATUS_DIRTY:
        MT_SnPrintfWide(buffer, STATUS_SIZE, u"%s... (%.1f%%)", textSaving, (double)(progress * 100.0f));
        break;
    case SV_STATUS_UNCOMMITTED:
        MT_SnPrintfWide(buffer, STATUS_SIZE, u"%s...", textSynchronizing);
        break;
    case SV_STATUS_PENDING:
        MT_SnPrintfWide(buffer, STATUS_SIZE, u"%s...", textWaiting);
        break;
    case SV_STATUS_SYNCED:
        MT_SnPrintfWide(buffer, STATUS_SIZE, u"%s", textSynchronized);
        break;
    default:
        break;  // an unknown status keeps the previous text
    }
    return buffer;
}

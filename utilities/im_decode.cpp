// Finds a picture's format and hands it to that format's reader. Nothing
// here or in the readers trusts a number from the file before it has been
// checked against the bytes present: the program runs the header readers
// on whatever a user opens, drops or pastes.
#include "utilities/im_decode.h"

#include "utilities/im_decode_local.h"

// ---------------------------------------------------------------------------
// Formats

static int StartsWith(const uint8_t *bytes, int64_t size, const char *signature, int64_t length) {
    // The length is passed in because several signatures contain zero bytes, where strlen would
    // stop early. The size test comes first so that a short file is not read past its end.
    return size >= length && memcmp(bytes, signature, (size_t)length) == 0;
}

// Picture formats the program knows by their first bytes but does not read,
// so that they are reported as unsupported rather than unknown.
static int IsOtherPicture(const uint8_t *b, int64_t n) {
    static const struct {
        const char *bytes;
        int length;
    } signatures[] = {
        {"GIF87a", 6},           {"GIF89a", 6},           {"8BPS", 4},          {"\0\0\0\x0cjP  ", 8},
        {"\xff\x4f\xff\x51", 4}, {"\x76\x2f\x31\x01", 4}, {"#?RADIANCE", 10},   {"#?RGBE", 6},
        {"DDS ", 4},             {"\x59\xa6\x6a\x95", 4}, {"\x8aMNG", 4},       {"\x8bJNG", 4},
        {"/* XPM */", 9},        {"\x01\xda", 2},
    };
    for (const auto &s : signatures) {
        if (StartsWith(b, n, s.bytes, s.length)) {
            return 1;
        }
    }
    // Bytes 4 to 7 hold the RIFF chunk size, which varies, so the two tags around it are compared
    // separately.
    if (n >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) {
        return 1;
    }
    // The portable maps: 'P', a digit 1 to 7 and white space.
    if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && (b[2] == ' ' || b[2] == '\n' || b[2] == '\r' || b[2] == '\t')) {
        return 1;
    }
    return 0;
}

// Returns the first match, or IM_FORMAT_UNKNOWN so that Im_DetectFormat can go on to the name.
static int32_t FormatFromBytes(const uint8_t *b, int64_t n) {
    if (StartsWith(b, n, "\x89PNG\r\n\x1a\n", 8)) {
        return IM_FORMAT_PNG;
    }
    if (StartsWith(b, n, "\xff\xd8\xff", 3)) {
        return IM_FORMAT_JPEG;
    }
    // Two letters are a weak signature. The 18 bytes are the file header and the size field of the
    // bitmap header, the least Im_BmpHeader accepts.
    if (StartsWith(b, n, "BM", 2) && n >= 18) {
        return IM_FORMAT_BMP;
    }
    // II and MM give the byte order, little or big endian; the star marks classic TIFF and the
    // plus sign BigTIFF.
    if (StartsWith(b, n, "II*\0", 4) || StartsWith(b, n, "MM\0*", 4) || StartsWith(b, n, "II+\0", 4) ||
        StartsWith(b, n, "MM\0+", 4)) {
        return IM_FORMAT_TIFF;
    }
    // These four bytes are mostly zeros and prove little, so the directory must also announce at
    // least one picture.
    if (StartsWith(b, n, "\0\0\1\0", 4) && n >= 6 && Im_Le16(b + 4) >= 1) {
        return IM_FORMAT_ICO;
    }
    // A TARGA file of the second version ends with its signature.
    if (n >= 44 && memcmp(b + n - 18, "TRUEVISION-XFILE.\0", 18) == 0) {
        return IM_FORMAT_TARGA;
    }
    if (IsOtherPicture(b, n)) {
        return IM_FORMAT_OTHER;
    }
    return IM_FORMAT_UNKNOWN;
}

// Compares the text after the last dot of the last path component with the table. For "photo.JPeG"
// the dot is at 5 and the length is 10, which leaves 4 characters to match "jpeg".
static int32_t FormatFromName(const char16_t *name) {
    static const struct {
        const char *ending;
        int32_t format;
    } endings[] = {
        {"png", IM_FORMAT_PNG},    {"jpg", IM_FORMAT_JPEG},   {"jpeg", IM_FORMAT_JPEG},  {"jpe", IM_FORMAT_JPEG},
        {"jif", IM_FORMAT_JPEG},   {"jfif", IM_FORMAT_JPEG},  {"jfi", IM_FORMAT_JPEG},   {"tif", IM_FORMAT_TIFF},
        {"tiff", IM_FORMAT_TIFF},  {"tga", IM_FORMAT_TARGA},  {"targa", IM_FORMAT_TARGA}, {"bmp", IM_FORMAT_BMP},
        {"dib", IM_FORMAT_BMP},    {"ico", IM_FORMAT_ICO},    {"gif", IM_FORMAT_OTHER},  {"ppm", IM_FORMAT_OTHER},
        {"pgm", IM_FORMAT_OTHER},  {"pbm", IM_FORMAT_OTHER},  {"pnm", IM_FORMAT_OTHER},  {"psd", IM_FORMAT_OTHER},
        {"webp", IM_FORMAT_OTHER}, {"jp2", IM_FORMAT_OTHER},  {"j2k", IM_FORMAT_OTHER},  {"exr", IM_FORMAT_OTHER},
        {"hdr", IM_FORMAT_OTHER},  {"pcx", IM_FORMAT_OTHER},  {"dds", IM_FORMAT_OTHER},  {"iff", IM_FORMAT_OTHER},
        {"lbm", IM_FORMAT_OTHER},  {"ras", IM_FORMAT_OTHER},  {"sgi", IM_FORMAT_OTHER},  {"xpm", IM_FORMAT_OTHER},
        {"xbm", IM_FORMAT_OTHER},  {"pfm", IM_FORMAT_OTHER},  {"pct", IM_FORMAT_OTHER},  {"pict", IM_FORMAT_OTHER},
        {"jxr", IM_FORMAT_OTHER},  {"wbmp", IM_FORMAT_OTHER}, {"cut", IM_FORMAT_OTHER},  {"g3", IM_FORMAT_OTHER},
        {"cur", IM_FORMAT_OTHER},
    };
    if (!name) {
        return IM_FORMAT_UNKNOWN;
    }
    int length = 0;
    int dot = -1;
    for (; name[length]; length++) {
        if (name[length] == u'.') {
            dot = length;
        } else if (name[length] == u'/') {
            // A slash discards the dots before it, so a folder named "a.png" gives no format to a
            // file without an extension.
            dot = -1;
        }
    }
    if (dot < 0) {
        return IM_FORMAT_UNKNOWN;
    }
    for (const auto &e : endings) {
        int n = (int)strlen(e.ending);
        // Lengths must be equal, or "jpe" would also match the start of "jpeg". A name ending in a
        // dot leaves length 0 and matches nothing.
        if (length - dot - 1 != n) {
            continue;
        }
        int same = 1;
        for (int i = 0; i < n && same; i++) {
            char16_t c = name[dot + 1 + i];
            // Folds ASCII capitals only, which is enough for the lower-case ASCII endings and does
            // not depend on the locale.
            if (c >= u'A' && c <= u'Z') {
                c = (char16_t)(c - u'A' + u'a');
            }
            same = c == (char16_t)e.ending[i];
        }
        if (same) {
            return e.format;
        }
    }
    return IM_FORMAT_UNKNOWN;
}

int32_t Im_DetectFormat(const uint8_t *bytes, int64_t size, const char16_t *name) {
    int32_t format = bytes && size > 0 ? FormatFromBytes(bytes, size) : IM_FORMAT_UNKNOWN;
    // The content outranks the name: a JPEG saved as "x.png" is read as a JPEG.
    return format != IM_FORMAT_UNKNOWN ? format : FormatFromName(name);
}

// Clears the result before anything can fail, then lets the format's reader fill it. A reader may
// have set some fields before it reports an error, so the sizes count only when 0 is returned.
int Im_ReadHeader(const uint8_t *bytes, int64_t size, int32_t format, im_header_t *out) {
    memset(out, 0, sizeof(*out));
    out->format = format;
    if (!bytes || size < 1) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int err;
    switch (format) {
    case IM_FORMAT_PNG: err = Im_PngHeader(bytes, size, out); break;
    case IM_FORMAT_JPEG: err = Im_JpegHeader(bytes, size, out); break;
    case IM_FORMAT_BMP: err = Im_BmpHeader(bytes, size, out); break;
    case IM_FORMAT_ICO: err = Im_IcoHeader(bytes, size, out); break;
    case IM_FORMAT_TARGA: err = Im_TgaHeader(bytes, size, out); break;
    case IM_FORMAT_TIFF: err = Im_TiffHeader(bytes, size, out); break;
    case IM_FORMAT_OTHER: err = ERR_FILE_FORMAT_IS_NOT_SUPPORTED; break;
    default: err = ERR_UNKNOWN_FILE_FORMAT; break;
    }
    // The reader had the whole struct to write to; setting the format again makes it the caller's
    // value on success and on failure.
    out->format = format;
    return err;
}

int Im_DecodePicture(const uint8_t *bytes, int64_t size, const im_header_t *header, im_sink_t *sink) {
    // Decoders fill rows of the header's width in room the sink measures by its own, so the two
    // sizes must agree before a row is requested.
    if (!bytes || size < 1 || sink->width != header->width || sink->height != header->height) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int err = ERR_COULD_NOT_READ_FROM_FILE;
    switch (header->format) {
    case IM_FORMAT_PNG: err = Im_PngDecode(bytes, size, header, sink); break;
    case IM_FORMAT_JPEG: err = Im_JpegDecode(bytes, size, header, sink); break;
    case IM_FORMAT_BMP: err = Im_BmpDecode(bytes, size, header, sink); break;
    case IM_FORMAT_TARGA: err = Im_TgaDecode(bytes, size, header, sink); break;
    case IM_FORMAT_TIFF: err = Im_TiffDecode(bytes, size, header, sink); break;
    case IM_FORMAT_ICO:
        // The part's range is tested against the bytes passed in now, before a pointer is formed
        // from it. Leaving the switch here keeps the error that err started with.
        if (!Im_Inside(header->part_offset, header->part_size, size)) {
            break;
        }
        if (header->part_format == IM_FORMAT_PNG) {
            err = Im_PngDecode(bytes + header->part_offset, header->part_size, header, sink);
        } else {
            // An icon's bitmap has no file header, so it needs its own entry point, which starts
            // at the bitmap header and expects the rows after the colour table.
            err = Im_IconDibDecode(bytes + header->part_offset, header->part_size, header, sink);
        }
        break;
    default: break;
    }
    // A decoder that stopped early without saying so has not made a picture.
    if (err == 0 && sink->rows != sink->height) {
        err = ERR_COULD_NOT_READ_FROM_FILE;
    }
    // The finish callback is optional and runs only after a complete picture. After an error it is
    // not called, so a receiver must not depend on it to release what it holds.
    if (err == 0 && sink->finish && !sink->finish(sink)) {
        err = ERR_COULD_NOT_READ_FROM_FILE;
    }
    return err;
}

// ---------------------------------------------------------------------------
// Sinks

int32_t Im_SinkTake(im_sink_t *sink, int32_t max_rows, uint8_t **out_rows) {
    *out_rows = nullptr;
    int32_t left = sink->height - sink->rows;
    if (max_rows < 1 || left < 1) {
        return 0;
    }
    // Cuts the request to the rows left: with height 100, 96 rows handed out and 16 asked for, the
    // callback sees 4. The callback must advance sink->rows itself, as MemoryTake does, or the
    // same rows would be offered again.
    return sink->take(sink, max_rows < left ? max_rows : left, out_rows);
}

uint8_t *Im_SinkRow(im_sink_t *sink) {
    uint8_t *row = nullptr;
    return Im_SinkTake(sink, 1, &row) == 1 ? row : nullptr;
}

// The sink may grant fewer rows than asked, so the copy goes on in pieces: 10 rows through a sink
// that gives 4 at a time go as 4, 4 and 2. On a return of 0, the rows copied so far stay
// delivered.
int Im_SinkCopyRows(im_sink_t *sink, const uint8_t *rows, int32_t count) {
    int64_t row_bytes = (int64_t)sink->width * 4;
    while (count > 0) {
        uint8_t *out = nullptr;
        int32_t n = Im_SinkTake(sink, count, &out);
        if (n < 1) {
            return 0;
        }
        memcpy(out, rows, (size_t)(row_bytes * n));
        rows += row_bytes * n;
        count -= n;
    }
    return 1;
}

// Relies on Im_SinkTake for the bound and grants all it is asked for. The address is taken before
// the row count moves, and in 64 bits, since 30000 x 30000 x 4 bytes exceeds an int32_t.
static int32_t MemoryTake(im_sink_t *sink, int32_t max_rows, uint8_t **out_rows) {
    *out_rows = (uint8_t *)sink->context + (int64_t)sink->rows * sink->width * 4;
    sink->rows += max_rows;
    return max_rows;
}

void Im_MemorySink(im_sink_t *sink, uint8_t *pixels, int32_t width, int32_t height) {
    // Clearing starts the row count at 0 and leaves finish null, as memory needs no closing step.
    // The pixel block stays the caller's to free.
    memset(sink, 0, sizeof(*sink));
    sink->width = width;
    sink->height = height;
    sink->take = MemoryTake;
    sink->context = pixels;
}

// TIFF: the first directory is read by our own code before libtiff is
// shown the file. Photometric interpretation, samples per pixel, bits per
// sample and compression must form a picture some reader here handles (a
// palette has one sample, fax data one bit), every strip and tile must lie
// inside the file, raw strips must hold their rows and compressed data the
// least its codec can expand to the size claimed. Decoding then goes
// through libtiff's strip and tile reads with our own sample conversion
// (8 and 16 bits, 16-, 32- and 64-bit floats, palettes, grey, RGB, CMYK,
// alpha), and through libtiff's RGBA reader for the rest (YCbCr, Lab,
// LogLuv).
#include <stdlib.h>

#include <tiffio.h>

#include "utilities/im_decode_local.h"

// Turns a TIFF held in memory into rows of 8-bit RGBA pixels, in two passes over the same bytes.
// Im_TiffHeader parses the directory into a tiff_dir_t, derives a tiff_layout_t from it and
// reports size, resolution and scratch memory. Im_TiffDecode repeats the parse, requires the sides
// the header gave, opens the bytes with libtiff through the Memory callbacks and has SameLayout
// compare both readings before a sample is decoded. ReadPicture then picks ReadStrips, ReadTiles
// or ReadRgba, which hand rows to the sink from top to bottom. CheckSamples must run before
// CheckChunks, which computes sizes from the bits, samples and planes stored by it.
enum {
    TAG_WIDTH = 256,
    TAG_HEIGHT = 257,
    TAG_BITS = 258,
    TAG_COMPRESSION = 259,
    TAG_PHOTOMETRIC = 262,
    TAG_STRIP_OFFSETS = 273,
    TAG_SAMPLES = 277,
    TAG_ROWS_PER_STRIP = 278,
    TAG_STRIP_BYTES = 279,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_PLANAR = 284,
    TAG_RESOLUTION_UNIT = 296,
    TAG_COLOUR_MAP = 320,
    TAG_TILE_WIDTH = 322,
    TAG_TILE_LENGTH = 323,
    TAG_TILE_OFFSETS = 324,
    TAG_TILE_BYTES = 325,
    TAG_INK_SET = 332,
    TAG_EXTRA_SAMPLES = 338,
    TAG_SAMPLE_FORMAT = 339,
};

// One directory entry, located but not yet decoded. ReadDirectory sets `present` last, after count
// times type size has been found to lie inside the file, so Value and Rational can read without a
// bounds check of their own.
struct tiff_entry_t {
    uint32_t type;
    uint64_t count;
    int64_t values; // offset of the first value
    int present;
};

// The parsed directory. It borrows the file bytes, so `b` must outlive it, and an entry the file
// lacks stays zeroed with `present` at 0.
struct tiff_dir_t {
    const uint8_t *b;
    int64_t n;
    int big_endian;
    int big; // BigTIFF: 8-byte counts and offsets
    tiff_entry_t width, height, bits, compression, photometric, strip_offsets, samples, rows_per_strip,
        strip_bytes, x_resolution, y_resolution, planar, resolution_unit, colour_map, tile_width, tile_length,
        tile_offsets, tile_bytes, ink_set, extra_samples, sample_format;
};

// Assembles an unsigned number of up to 8 bytes, most significant byte first. For little-endian
// files the index runs backwards: the bytes 2A 00 are taken as 00, then 2A, and give 42. There is
// no range check here; the caller must know that `at` to `at + bytes` lies inside the file.
static uint64_t Read(const tiff_dir_t *d, int64_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; i++) {
        int k = d->big_endian ? i : bytes - 1 - i;
        v = v << 8 | d->b[at + k];
    }
    return v;
}

// Bytes per value for a field type. 0 marks a type not known here, which makes ReadDirectory pass
// over the entry as if it were absent.
static int TypeSize(uint32_t type) {
    static const int sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
    return type < 19 ? sizes[type] : 0;
}

// Value `i` of an integer entry; `fallback` when it is absent or not an integer.
static uint64_t Value(const tiff_dir_t *d, const tiff_entry_t *e, uint64_t i, uint64_t fallback) {
    if (!e->present || i >= e->count) {
        return fallback;
    }
    switch (e->type) {
    // Signed, floating-point and rational types have no case here and give the fallback, so a tag
    // stored with such a type behaves like a missing one.
    case 1:
    case 7: return Read(d, e->values + (int64_t)i, 1);
    case 3: return Read(d, e->values + 2 * (int64_t)i, 2);
    case 4:
    case 13: return Read(d, e->values + 4 * (int64_t)i, 4);
    case 16:
    case 17: return Read(d, e->values + 8 * (int64_t)i, 8);
    default: return fallback;
    }
}

// Reads an unsigned rational as two 4-byte numbers, numerator first. An absent entry, another type
// or a zero denominator gives 0, which Im_TiffHeader turns into a resolution of 0.
static double Rational(const tiff_dir_t *d, const tiff_entry_t *e) {
    if (!e->present || e->type != 5 || e->count < 1) {
        return 0;
    }
    uint64_t num = Read(d, e->values, 4), den = Read(d, e->values + 4, 4);
    return den ? (double)num / (double)den : 0;
}

// Maps a tag to its field in the directory. A null result means the tag plays no part in the
// checks, and ReadDirectory then skips the entry without looking at its value offset.
static tiff_entry_t *Slot(tiff_dir_t *d, uint32_t tag) {
    switch (tag) {
    case TAG_WIDTH: return &d->width;
    case TAG_HEIGHT: return &d->height;
    case TAG_BITS: return &d->bits;
    case TAG_COMPRESSION: return &d->compression;
    case TAG_PHOTOMETRIC: return &d->photometric;
    case TAG_STRIP_OFFSETS: return &d->strip_offsets;
    case TAG_SAMPLES: return &d->samples;
    case TAG_ROWS_PER_STRIP: return &d->rows_per_strip;
    case TAG_STRIP_BYTES: return &d->strip_bytes;
    case TAG_X_RESOLUTION: return &d->x_resolution;
    case TAG_Y_RESOLUTION: return &d->y_resolution;
    case TAG_PLANAR: return &d->planar;
    case TAG_RESOLUTION_UNIT: return &d->resolution_unit;
    case TAG_COLOUR_MAP: return &d->colour_map;
    case TAG_TILE_WIDTH: return &d->tile_width;
    case TAG_TILE_LENGTH: return &d->tile_length;
    case TAG_TILE_OFFSETS: return &d->tile_offsets;
    case TAG_TILE_BYTES: return &d->tile_bytes;
    case TAG_INK_SET: return &d->ink_set;
    case TAG_EXTRA_SAMPLES: return &d->extra_samples;
    case TAG_SAMPLE_FORMAT: return &d->sample_format;
    default: return nullptr;
    }
}

// Fills `d` from the first directory, in classic or BigTIFF form. Entries are recorded by
// position, and their values are fetched later by Value or Rational. Returns 0 or an error code;
// after an error the directory may be partly filled and must not be used.
static int ReadDirectory(const uint8_t *b, int64_t n, tiff_dir_t *d) {
    memset(d, 0, sizeof(*d));
    d->b = b;
    d->n = n;
    if (n < 8) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    // The byte order has to be known before the first call to Read, which consults it. The version
    // number two lines on is already read in that order.
    d->big_endian = b[0] == 'M';
    d->big = Read(d, 2, 2) == 43;
    uint64_t first;
    if (d->big) {
        // BigTIFF states its offset size, which must be 8, followed by a zero field. Its first
        // directory offset ends at byte 16, hence the larger minimum length.
        if (n < 16 || Read(d, 4, 2) != 8 || Read(d, 6, 2) != 0) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        first = Read(d, 8, 8);
    } else {
        first = Read(d, 4, 4);
    }
    // A classic entry is 2 bytes of tag, 2 of type, 4 of count and 4 of value, 12 in all. BigTIFF
    // widens count and value to 8 bytes each, which makes 20.
    int count_bytes = d->big ? 8 : 2, entry_bytes = d->big ? 20 : 12, field = d->big ? 8 : 4;
    // The comparison is made unsigned before the cast, because an 8-byte offset with its top bit
    // set would otherwise become negative.
    if (first > (uint64_t)n || !Im_Inside((int64_t)first, count_bytes, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    uint64_t entries = Read(d, (int64_t)first, count_bytes);
    // The cap keeps the multiplication small, at most 4096 * 20 = 81920 bytes, and the range check
    // covers the whole table, so the loop can read entries freely.
    if (entries == 0 || entries > 4096 ||
        !Im_Inside((int64_t)first + count_bytes, (int64_t)entries * entry_bytes, n)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    for (uint64_t i = 0; i < entries; i++) {
        int64_t at = (int64_t)first + count_bytes + (int64_t)i * entry_bytes;
        tiff_entry_t *e = Slot(d, (uint32_t)Read(d, at, 2));
        uint32_t type = (uint32_t)Read(d, at + 2, 2);
        uint64_t count = Read(d, at + 4, d->big ? 8 : 4);
        int size = TypeSize(type);
        if (!e || size == 0 || e->present) {
            continue; // libtiff, too, keeps the first of duplicate tags
        }
        // With at most 2^40 values of at most 8 bytes, the product below stays within 2^43 and
        // cannot overflow.
        if (count > ((uint64_t)1 << 40)) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        int64_t bytes = (int64_t)count * size;
        int64_t values = at + 4 + (d->big ? 8 : 4);
        // Values that fit the entry's own value field are stored there, otherwise the field holds
        // their offset. In a classic file two 2-byte values fit in the 4 bytes, while three need 6
        // and live elsewhere. Inline values start at the low address in both byte orders, so Value
        // can index them in the same way.
        if (bytes > field) {
            uint64_t offset = Read(d, values, field);
            if (offset > (uint64_t)n || !Im_Inside((int64_t)offset, bytes, n)) {
                return ERR_COULD_NOT_READ_FROM_FILE;
            }
            values = (int64_t)offset;
        }
        e->type = type;
        e->count = count;
        e->values = values;
        e->present = 1;
    }
    return 0;
}

// Every value of an entry must equal the first.
static int AllEqual(const tiff_dir_t *d, const tiff_entry_t *e, uint64_t *out, uint64_t fallback) {
    *out = Value(d, e, 0, fallback);
    // An absent entry passes with the fallback as its value. Bits per sample of 8, 8, 8 gives 8,
    // while 5, 6, 5 fails, since the later code holds a single depth for the whole picture.
    for (uint64_t i = 1; e->present && i < e->count; i++) {
        if (Value(d, e, i, fallback) != *out) {
            return 0;
        }
    }
    return 1;
}

// The most a codec can expand its data, where that is known.
static int64_t MaxRatio(uint64_t compression) {
    // 0 means no limit is known, and CheckChunks then skips its test on the stored size. The LZW
    // quotient is 32768 / 9, cut to 3640.
    switch (compression) {
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return IM_DEFLATE_MAX_RATIO;
    case COMPRESSION_LZW: return 4096 * 8 / 9; // a code of 9 bits or more stands for at most 4096 bytes
    case COMPRESSION_PACKBITS: return 64;      // two bytes repeat one up to 128 times
    default: return 0;
    }
}

// What the picture is made of, once checked.
struct tiff_layout_t {
    int32_t width, height;
    // Values as the file states them, or the defaults when tags are absent. Im_TiffDecode changes
    // `photometric` to RGB for YCbCr in JPEG, once SameLayout has compared the original value.
    int bits, samples, sample_format, photometric, planar;
    int colour; // colour samples: 1 grey or palette, 3 RGB, 4 CMYK
    int alpha;  // 0 none, else EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
    uint64_t compression;
    int tiled;
    int64_t chunk_width, chunk_rows; // a tile, or a strip's full width and rows
    int own_samples;                 // read with our sample conversion, else libtiff's RGBA reader
};

// Fills the sample fields of `l` and refuses combinations the readers cannot convert.
// ERR_FILE_FORMAT_IS_NOT_SUPPORTED is used for forms that are recognised but not handled,
// ERR_COULD_NOT_READ_FROM_FILE for values that contradict each other or make no sense. The sides
// and the chunks are not looked at here.
static int CheckSamples(const tiff_dir_t *d, tiff_layout_t *l) {
    uint64_t bits, format;
    if (!AllEqual(d, &d->bits, &bits, 1) || !AllEqual(d, &d->sample_format, &format, SAMPLEFORMAT_UINT)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    l->samples = (int)Value(d, &d->samples, 0, 1);
    l->bits = (int)bits;
    l->sample_format = (int)format;
    // Without the tag, three or more samples are taken as RGB and fewer as grey with black at 0.
    // SameLayout relies on this guess when libtiff reports no photometric value either.
    l->photometric = (int)Value(d, &d->photometric, 0, l->samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    l->planar = (int)Value(d, &d->planar, 0, PLANARCONFIG_CONTIG);
    l->compression = Value(d, &d->compression, 0, COMPRESSION_NONE);
    // The limit of 32 samples is also the length of the row pointer arrays in ReadStrips and
    // ReadTiles. Raising it here means enlarging both.
    if (l->samples < 1 || l->samples > 32 || (l->planar != PLANARCONFIG_CONTIG && l->planar != PLANARCONFIG_SEPARATE)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT || format == SAMPLEFORMAT_COMPLEXIEEEFP) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    int integer = format == SAMPLEFORMAT_UINT;
    if (!integer && format != SAMPLEFORMAT_IEEEFP) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int small = bits == 1 || bits == 2 || bits == 4;
    // Integers may have 1, 2, 4, 8 or 16 bits and floats 16, 32 or 64, which are the depths Sample
    // can unpack. A 32-bit integer is reported as unsupported, a 12-bit one as unreadable.
    int bits_ok = integer ? small || bits == 8 || bits == 16 : bits == 16 || bits == 32 || bits == 64;
    if (!bits_ok) {
        return bits == 24 || bits == 32 ? ERR_FILE_FORMAT_IS_NOT_SUPPORTED : ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (l->compression == COMPRESSION_OJPEG) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    if (!TIFFIsCODECConfigured((uint16_t)l->compression)) {
        return l->compression > 0xFFFF ? ERR_COULD_NOT_READ_FROM_FILE : ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    int fax = l->compression == COMPRESSION_CCITTRLE || l->compression == COMPRESSION_CCITTFAX3 ||
              l->compression == COMPRESSION_CCITTFAX4 || l->compression == COMPRESSION_CCITTRLEW;
    if (fax && (bits != 1 || l->samples != 1)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (l->compression == COMPRESSION_JPEG && bits != 8) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    // The number of extra samples is the entry's count, not its value; the values say what kind
    // each one is.
    int extras = (int)(d->extra_samples.present ? d->extra_samples.count : 0);
    switch (l->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK: l->colour = 1; break;
    case PHOTOMETRIC_RGB: l->colour = 3; break;
    case PHOTOMETRIC_PALETTE: l->colour = 1; break;
    case PHOTOMETRIC_SEPARATED: l->colour = 4; break;
    case PHOTOMETRIC_YCBCR:
    case PHOTOMETRIC_CIELAB: l->colour = 3; break;
    case PHOTOMETRIC_LOGL: l->colour = 1; break;
    case PHOTOMETRIC_LOGLUV: l->colour = 3; break;
    default: return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    // The samples left after the extras must cover the colours. RGB with 4 samples and 1 extra
    // leaves 3 and passes; with 3 samples and 1 extra only 2 are left and it fails. Depths below 8
    // bits are accepted for single-sample pictures only.
    if (extras > l->samples || l->samples - extras < l->colour || (small && l->samples != 1)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    if (l->samples > l->colour) {
        // libtiff's rule: an unspecified extra sample after three or more
        // colours is alpha, and premultiplied.
        uint64_t kind = Value(d, &d->extra_samples, 0, EXTRASAMPLE_UNSPECIFIED);
        // Only the first extra sample is considered, and ConvertPixels reads it at index `colour`,
        // right after the colours. Grey with one unspecified extra has 2 samples, so `alpha` stays
        // 0 and the picture is opaque.
        if (kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA) {
            l->alpha = (int)kind;
        } else if (kind == EXTRASAMPLE_UNSPECIFIED && l->samples > 3) {
            l->alpha = EXTRASAMPLE_ASSOCALPHA;
        }
    }
    switch (l->photometric) {
    case PHOTOMETRIC_PALETTE:
        // The map holds three tables of 2^bits entries: 48 values for 4 bits, 768 for 8. The exact
        // count ensures that an index of that depth cannot point past a table, so ConvertPixels
        // looks colours up without a check.
        if (!integer || bits > 8 || l->samples != 1 || !d->colour_map.present || d->colour_map.type != 3 ||
            d->colour_map.count != 3ull << bits) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        break;
    case PHOTOMETRIC_SEPARATED:
        // Four samples are read as cyan, magenta, yellow and black, so other ink sets are refused.
        // An absent tag counts as CMYK.
        if (Value(d, &d->ink_set, 0, INKSET_CMYK) != INKSET_CMYK || !integer || bits < 8) {
            return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
        }
        break;
    case PHOTOMETRIC_RGB:
        if (integer && small) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        break;
    case PHOTOMETRIC_YCBCR:
        if (!integer || bits != 8 || l->samples != 3) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        break;
    default: break;
    }
    // YCbCr in JPEG belongs to our own conversion because the codec is later asked to deliver RGB.
    // The comparison relies on the photometric numbers up to PHOTOMETRIC_SEPARATED; those among
    // them without a conversion were already refused by the switch above.
    l->own_samples = l->photometric <= PHOTOMETRIC_SEPARATED ||
                     (l->photometric == PHOTOMETRIC_YCBCR && l->compression == COMPRESSION_JPEG);
    if (!l->own_samples && !integer) {
        return ERR_FILE_FORMAT_IS_NOT_SUPPORTED;
    }
    return 0;
}

// Strips or tiles: all inside the file, raw ones complete, compressed ones
// long enough for what they claim.
static int CheckChunks(const tiff_dir_t *d, tiff_layout_t *l) {
    // With separate planes each chunk holds one sample per pixel and there is a set of chunks per
    // sample. Interleaved data has one set with the samples side by side. An 8-bit RGB row 100
    // pixels wide is thus 100 bytes in each of 3 planes, or 300 bytes in one.
    int64_t planes = l->planar == PLANARCONFIG_SEPARATE ? l->samples : 1;
    int64_t samples_in_chunk = l->planar == PLANARCONFIG_SEPARATE ? 1 : l->samples;
    int64_t across, down;
    const tiff_entry_t *offsets, *bytes;
    if (d->tile_width.present || d->tile_length.present) {
        l->tiled = 1;
        // A missing side reads as 0, and a value beyond the signed 64-bit range becomes negative;
        // both are refused by the test below.
        l->chunk_width = (int64_t)Value(d, &d->tile_width, 0, 0);
        l->chunk_rows = (int64_t)Value(d, &d->tile_length, 0, 0);
        // Tiles wider than the picture padded to 16 pixels hold nothing.
        if (l->chunk_width < 1 || l->chunk_rows < 1 || l->chunk_width > ((int64_t)l->width + 15) / 16 * 16 ||
            l->chunk_rows > ((int64_t)l->height + 15) / 16 * 16) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        across = (l->width + l->chunk_width - 1) / l->chunk_width;
        offsets = &d->tile_offsets;
        bytes = &d->tile_bytes;
    } else {
        // Without the tag the whole picture is one strip. The large default is cut to the picture
        // height a few lines down, as SameLayout does with libtiff's value.
        int64_t rows = (int64_t)Value(d, &d->rows_per_strip, 0, 0xFFFFFFFF);
        if (rows < 1) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        l->chunk_width = l->width;
        l->chunk_rows = rows < l->height ? rows : l->height;
        across = 1;
        offsets = &d->strip_offsets;
        bytes = &d->strip_bytes;
    }
    // Rounded up, so a partly filled last row of chunks counts: 100 rows in strips of 32 give 131
    // / 32 = 4.
    down = (l->height + l->chunk_rows - 1) / l->chunk_rows;
    int64_t per_plane = across * down, chunks = per_plane * planes;
    // More entries than needed are tolerated and the surplus is ignored. Fewer would leave chunks
    // without a position.
    if (!offsets->present || !bytes->present || offsets->count < (uint64_t)chunks || bytes->count < (uint64_t)chunks) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    int64_t row_bytes = (l->chunk_width * l->bits * samples_in_chunk + 7) / 8;
    int64_t stored = 0;
    for (int64_t i = 0; i < chunks; i++) {
        // The all-ones fallback exceeds the file size, so entries of a non-integer type fail the
        // range test instead of passing as offset 0.
        uint64_t offset = Value(d, offsets, (uint64_t)i, ~0ull), count = Value(d, bytes, (uint64_t)i, ~0ull);
        if (offset > (uint64_t)d->n || count > (uint64_t)d->n || !Im_Inside((int64_t)offset, (int64_t)count, d->n)) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        int64_t rows = l->chunk_rows;
        // The first picture row of this chunk. Chunks are numbered plane by plane, so the
        // remainder drops the plane and the division by `across` gives the row of chunks. With 100
        // rows in strips of 32, strip 3 starts at row 96 and is cut to 4 rows below; tiles keep
        // their full height, padding included.
        int64_t row = i % per_plane / across * l->chunk_rows;
        if (!l->tiled && row + rows > l->height) {
            rows = l->height - row; // the last strip is cut to the picture
        }
        if (l->compression == COMPRESSION_NONE && (int64_t)count < row_bytes * rows) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        stored += (int64_t)count;
    }
    // The compressed data is judged as a whole, not chunk by chunk, and against the picture
    // without tile padding, so the bound errs on the lenient side. For 1000 x 1000 pixels of 8-bit
    // RGB, raw is 3000000 bytes, and PackBits must have stored at least 3000000 / 64 = 46875.
    int64_t ratio = MaxRatio(l->compression);
    int64_t raw = (((int64_t)l->width * l->bits * samples_in_chunk + 7) / 8) * l->height * planes;
    if (ratio && stored < raw / ratio) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    return 0;
}

// Checks the file and fills `out` without calling on libtiff to open it. On an error the return
// value is the code and `out` has not been written.
int Im_TiffHeader(const uint8_t *b, int64_t n, im_header_t *out) {
    tiff_dir_t d;
    int err = ReadDirectory(b, n, &d);
    if (err) {
        return err;
    }
    tiff_layout_t l = {};
    int64_t width = (int64_t)Value(&d, &d.width, 0, 0), height = (int64_t)Value(&d, &d.height, 0, 0);
    // The sides are checked while still 64 bits wide, before they are narrowed and before
    // CheckSamples and CheckChunks build on them.
    if ((err = Im_CheckSides(width, height)) != 0) {
        return err;
    }
    l.width = (int32_t)width;
    l.height = (int32_t)height;
    if ((err = CheckSamples(&d, &l)) != 0 || (err = CheckChunks(&d, &l)) != 0) {
        return err;
    }
    out->width = l.width;
    out->height = l.height;
    out->bits_per_pixel = l.bits * l.samples;
    // Pixels per unit become pixels per metre, with inches assumed when the unit is absent. 300
    // per inch gives 300 / 0.0254 = 11811.02, and adding 0.5 before the cast rounds it to 11811.
    double per_metre = Value(&d, &d.resolution_unit, 0, RESUNIT_INCH) == RESUNIT_CENTIMETER ? 100.0 : 1 / 0.0254;
    // Without an absolute unit the values are only an aspect ratio, so both output fields are left
    // as the caller set them.
    if (Value(&d, &d.resolution_unit, 0, RESUNIT_INCH) != RESUNIT_NONE) {
        double x = Rational(&d, &d.x_resolution) * per_metre + 0.5, y = Rational(&d, &d.y_resolution) * per_metre + 0.5;
        // The upper bound keeps the cast within int32_t. A missing resolution arrives as 0.5 and
        // is cut to 0.
        out->dots_per_meter_x = x > 0 && x < 2e9 ? (int32_t)x : 0;
        out->dots_per_meter_y = y > 0 && y < 2e9 ? (int32_t)y : 0;
    }
    // One decoded strip or tile per plane, a band of output rows, and a
    // scanline; libtiff's RGBA reader holds a strip and a raster band.
    int64_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    int64_t samples_in_chunk = l.planar == PLANARCONFIG_SEPARATE ? 1 : l.samples;
    int64_t chunk = (l.chunk_width * l.bits * samples_in_chunk + 7) / 8 * l.chunk_rows;
    // For 8-bit interleaved RGB, 1000 pixels wide in strips of 16 rows, this is 48000 for the
    // strip, 64000 for the RGBA band and 3000 for the scanline, 115000 bytes. Im_TiffDecode builds
    // libtiff's allocation limit on this figure, so a change here also changes which files libtiff
    // can open.
    out->scratch_bytes = chunk * planes + l.chunk_rows * l.width * 4 + ((int64_t)l.width * l.bits * l.samples + 7) / 8;
    return 0;
}

// ---------------------------------------------------------------------------
// Decoding

struct tiff_memory_t {
    // Borrowed from the caller of Im_TiffDecode. libtiff gets the address of this struct as its
    // handle, so both must stay valid until TIFFClose.
    const uint8_t *bytes;
    int64_t size;
    int64_t pos;
};

static tmsize_t MemoryRead(thandle_t handle, void *out, tmsize_t count) {
    tiff_memory_t *m = (tiff_memory_t *)handle;
    int64_t left = m->size - m->pos;
    int64_t n = count < 0 ? 0 : (count < left ? count : left);
    memcpy(out, m->bytes + m->pos, (size_t)n);
    m->pos += n;
    return (tmsize_t)n;
}

// Needed to complete the set of callbacks. The file is opened for reading, and a count of 0 tells
// libtiff nothing was written.
static tmsize_t MemoryWrite(thandle_t handle, void *data, tmsize_t count) { return 0; }

static toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    tiff_memory_t *m = (tiff_memory_t *)handle;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    if (offset > (toff_t)INT64_MAX || base + (int64_t)offset < 0) {
        return (toff_t)-1;
    }
    m->pos = base + (int64_t)offset;
    return (toff_t)m->pos;
}

// Nothing to release: the bytes belong to the caller and the handle lives on the stack of
// Im_TiffDecode.
static int MemoryClose(thandle_t handle) { return 0; }
static toff_t MemorySize(thandle_t handle) { return (toff_t)((tiff_memory_t *)handle)->size; }

// Presents the caller's buffer as a mapped file, so libtiff can take data straight from it instead
// of going through MemoryRead. The const is cast away to fit the callback's signature; the file is
// opened for reading only.
static int MemoryMap(thandle_t handle, void **base, toff_t *size) {
    tiff_memory_t *m = (tiff_memory_t *)handle;
    *base = (void *)m->bytes;
    *size = (toff_t)m->size;
    return 1;
}

static void MemoryUnmap(thandle_t handle, void *base, toff_t size) {}

// Drops libtiff's errors and warnings. The non-zero result tells libtiff the message is dealt
// with, so its global handler is not called as well.
static int Quiet(TIFF *tif, void *data, const char *module, const char *format, va_list args) { return 1; }

// Widens a half float by moving the exponent from bias 15 to bias 127 and the mantissa from 10 to
// 23 bits. 0x3C00 has exponent 15, which becomes 127, the float 1.0. Infinities and NaN keep their
// meaning.
static float HalfToFloat(uint16_t h) {
    uint32_t sign = (uint32_t)(h >> 15) << 31, exponent = (h >> 10) & 31, mantissa = h & 1023;
    uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else { // subnormal: normalise
            // A subnormal half has no implied leading 1, so the mantissa is shifted until bit 10
            // is set, lowering the exponent by one for each shift. Mantissa 1 needs 10 shifts from
            // 113 to 103, which is 2^-24; the mask then drops the bit that has become implicit.
            exponent = 127 - 15 + 1;
            while (!(mantissa & 1024)) {
                mantissa <<= 1;
                exponent--;
            }
            bits = sign | exponent << 23 | (mantissa & 1023) << 13;
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000 | mantissa << 13;
    } else {
        bits = sign | (exponent + 127 - 15) << 23 | mantissa << 13;
    }
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Maps 0..1 to 0..65535 with rounding and clamps the rest: 0.5 gives 32768, and values of 1 or
// more, infinity included, give 65535. Testing !(f > 0) rather than f <= 0 is what catches NaN,
// whose conversion to an integer would be undefined.
static uint32_t FromFloat(double f) {
    if (!(f > 0)) {
        return 0; // also NaN
    }
    return f >= 1 ? 65535 : (uint32_t)(f * 65535 + 0.5);
}

// Sample `i` of a row buffer on a scale of 0 to 65535, so that colour
// conversions lose nothing before the final rounding to 8 bits; a palette
// index as it stands.
static uint32_t Sample(const tiff_layout_t *l, const uint8_t *p, int64_t i) {
    if (l->sample_format == SAMPLEFORMAT_IEEEFP) {
        if (l->bits == 16) {
            // Copied with memcpy because the row buffer is plain bytes with no promised alignment
            // for wider types. libtiff has already put multi-byte samples in the machine's byte
            // order, so no swap is done here.
            uint16_t h;
            memcpy(&h, p + 2 * i, 2);
            return FromFloat(HalfToFloat(h));
        }
        if (l->bits == 32) {
            float f;
            memcpy(&f, p + 4 * i, 4);
            return FromFloat(f);
        }
        double f;
        memcpy(&f, p + 8 * i, 8);
        return FromFloat(f);
    }
    switch (l->bits) {
    // Multiplying by 257 repeats the byte, so 255 becomes exactly 65535 and To8 gets back the
    // original value without loss.
    case 8: return l->photometric == PHOTOMETRIC_PALETTE ? p[i] : p[i] * 257u;
    case 16: {
        uint16_t v;
        memcpy(&v, p + 2 * i, 2);
        return v;
    }
    default: {
        // Samples below 8 bits are packed from the high end of each byte. With 2 bits and i = 1,
        // the bit offset is 2 and the shift 8 - 2 - 2 = 4; a sample of 2 out of 3 then scales to 2
        // * 65535 / 3 = 43690.
        int64_t bit = i * l->bits;
        uint32_t max = (1u << l->bits) - 1;
        uint32_t v = (p[bit >> 3] >> (8 - l->bits - (bit & 7))) & max;
        return l->photometric == PHOTOMETRIC_PALETTE ? v : v * 65535 / max;
    }
    }
}

// Rounds to the nearest 8-bit value. 128 * 257 = 32896 comes back as 128, and the largest product,
// 65535 * 255, fits in 32 bits.
static uint8_t To8(uint32_t v) { return (uint8_t)((v * 255 + 32767) / 65535); }

struct tiff_palette_t {
    // Tables owned by libtiff, valid while the TIFF handle is open. ReadPicture sets them for
    // palette pictures; otherwise they stay null and ConvertPixels does not touch them.
    uint16_t *red, *green, *blue;
    int eight_bit; // maps written with 8-bit values, as libtiff guesses
};

static uint8_t MapEntry(const tiff_palette_t *palette, uint16_t value) {
    return palette->eight_bit ? (uint8_t)value : To8(value);
}

// Converts `count` pixels. `planes` holds one row pointer per sample for
// separate planes, else one pointer to interleaved samples.
static void ConvertPixels(const tiff_layout_t *l, const tiff_palette_t *palette, uint8_t *const *planes,
                          int32_t count, uint8_t *out) {
    int separate = l->planar == PLANARCONFIG_SEPARATE;
    int wanted = l->colour + (l->alpha ? 1 : 0);
    for (int32_t x = 0; x < count; x++, out += 4) {
        // Four colours and one alpha are the most that `wanted` can ask for. Further extra samples
        // are stepped over by the stride of `samples` and not read.
        uint32_t s[5];
        for (int k = 0; k < wanted; k++) {
            s[k] = separate ? Sample(l, planes[k], x) : Sample(l, planes[0], (int64_t)x * l->samples + k);
        }
        uint32_t c[3];
        switch (l->photometric) {
        case PHOTOMETRIC_PALETTE:
            out[0] = MapEntry(palette, palette->red[s[0]]);
            out[1] = MapEntry(palette, palette->green[s[0]]);
            out[2] = MapEntry(palette, palette->blue[s[0]]);
            out[3] = 255;
            // Skips the alpha and rounding steps below, since the map entries are already 8-bit.
            // The loop header still advances `out`.
            continue;
        case PHOTOMETRIC_MINISWHITE: c[0] = c[1] = c[2] = 65535 - s[0]; break;
        case PHOTOMETRIC_MINISBLACK: c[0] = c[1] = c[2] = s[0]; break;
        case PHOTOMETRIC_SEPARATED: {
            // Each colour is what its ink leaves of the light, times what black leaves. With no
            // black, cyan 32896 leaves 32639, which To8 makes 127; full black sets `k` to 0 and
            // the pixel is black whatever the other inks.
            uint64_t k = 65535 - s[3];
            for (int i = 0; i < 3; i++) {
                c[i] = (uint32_t)((65535 - s[i]) * k / 65535);
            }
            break;
        }
        default:
            c[0] = s[0];
            c[1] = s[1];
            c[2] = s[2];
            break;
        }
        uint32_t alpha = l->alpha ? s[l->colour] : 65535;
        // The output carries straight alpha, so premultiplied colours are divided by it, with
        // rounding. Colour 16384 at alpha 32768 becomes 32768. Zero alpha gives black instead of a
        // division by zero, and a colour greater than its alpha is clamped to 65535.
        if (l->alpha == EXTRASAMPLE_ASSOCALPHA) {
            for (int i = 0; i < 3; i++) {
                uint64_t straight = alpha ? ((uint64_t)c[i] * 65535 + alpha / 2) / alpha : 0;
                c[i] = straight > 65535 ? 65535 : (uint32_t)straight;
            }
        }
        out[0] = To8(c[0]);
        out[1] = To8(c[1]);
        out[2] = To8(c[2]);
        out[3] = To8(alpha);
    }
}

// Decodes a stripped picture and converts it straight into the sink's rows. Interleaved data needs
// a buffer of one scanline, separate planes one whole strip per sample, because a pixel's samples
// lie in different strips. Im_SinkRow is asked once per picture row, in order.
static int ReadStrips(TIFF *tif, const tiff_layout_t *l, const tiff_palette_t *palette, im_sink_t *sink) {
    int separate = l->planar == PLANARCONFIG_SEPARATE;
    int planes = separate ? l->samples : 1;
    tmsize_t strip_size = separate ? TIFFStripSize(tif) : TIFFScanlineSize(tif);
    if (strip_size <= 0) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    uint8_t *buffer = (uint8_t *)malloc((size_t)strip_size * (size_t)planes);
    if (!buffer) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int err = 0;
    if (!separate) {
        // Scanlines come one after another out of each strip's codec.
        for (int32_t y = 0; y < l->height && !err; y++) {
            uint8_t *row = Im_SinkRow(sink);
            if (!row || TIFFReadScanline(tif, buffer, (uint32_t)y, 0) < 0) {
                err = ERR_COULD_NOT_READ_FROM_FILE;
                break;
            }
            ConvertPixels(l, palette, &buffer, l->width, row);
        }
    } else {
        tmsize_t row_bytes = TIFFScanlineSize(tif);
        // libtiff numbers the strips of all planes in one sequence, plane after plane. With 4
        // strips per plane, strip 1 of plane 2 is 1 + 2 * 4 = 9.
        uint32_t per_plane = TIFFNumberOfStrips(tif) / (uint32_t)planes;
        for (uint32_t strip = 0; strip < per_plane && !err; strip++) {
            for (int p = 0; p < planes && !err; p++) {
                if (TIFFReadEncodedStrip(tif, strip + (uint32_t)p * per_plane, buffer + p * strip_size, strip_size) < 0) {
                    err = ERR_COULD_NOT_READ_FROM_FILE;
                }
            }
            int64_t first = (int64_t)strip * l->chunk_rows;
            // The second condition cuts the last strip to the picture, so no more rows are
            // requested from the sink than the picture has.
            for (int64_t r = 0; r < l->chunk_rows && first + r < l->height && !err; r++) {
                uint8_t *row = Im_SinkRow(sink);
                uint8_t *rows[32];
                for (int p = 0; p < planes; p++) {
                    // Rows of different planes sit one strip size apart in the buffer, at the same
                    // row offset within each strip.
                    rows[p] = buffer + p * strip_size + r * row_bytes;
                }
                if (!row) {
                    err = ERR_COULD_NOT_READ_FROM_FILE;
                    break;
                }
                ConvertPixels(l, palette, rows, l->width, row);
            }
        }
    }
    free(buffer);
    return err;
}

// Decodes one row of tiles at a time into an RGBA band as wide as the picture. The band is needed
// because the sink takes complete rows, and a row is complete only once the last tile across has
// been converted.
static int ReadTiles(TIFF *tif, const tiff_layout_t *l, const tiff_palette_t *palette, im_sink_t *sink) {
    int separate = l->planar == PLANARCONFIG_SEPARATE;
    int planes = separate ? l->samples : 1;
    tmsize_t tile_size = TIFFTileSize(tif), tile_row = TIFFTileRowSize(tif);
    if (tile_size <= 0 || tile_row <= 0) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    uint8_t *tiles = (uint8_t *)malloc((size_t)tile_size * (size_t)planes);
    uint8_t *band = (uint8_t *)malloc((size_t)(l->chunk_rows * l->width * 4));
    // Either allocation may have failed. The loops are then skipped and both pointers are still
    // freed below, which is harmless for null.
    int err = tiles && band ? 0 : ERR_COULD_NOT_READ_FROM_FILE;
    for (int64_t top = 0; top < l->height && !err; top += l->chunk_rows) {
        // Tiles are decoded at full size, but rows and columns beyond the picture are padding and
        // are left out. In a picture 100 pixels wide with 64-pixel tiles, the second tile
        // contributes 36 columns.
        int64_t rows = l->height - top < l->chunk_rows ? l->height - top : l->chunk_rows;
        for (int64_t left = 0; left < l->width && !err; left += l->chunk_width) {
            for (int p = 0; p < planes && !err; p++) {
                uint32_t tile = TIFFComputeTile(tif, (uint32_t)left, (uint32_t)top, 0, (uint16_t)p);
                if (TIFFReadEncodedTile(tif, tile, tiles + p * tile_size, tile_size) < 0) {
                    err = ERR_COULD_NOT_READ_FROM_FILE;
                }
            }
            int32_t columns = (int32_t)(l->width - left < l->chunk_width ? l->width - left : l->chunk_width);
            for (int64_t r = 0; r < rows && !err; r++) {
                uint8_t *sources[32];
                for (int p = 0; p < planes; p++) {
                    sources[p] = tiles + p * tile_size + r * tile_row;
                }
                // The destination is row `r` of the band, `left` pixels in. The stride is the
                // picture's width, not the tile's, so neighbouring tiles meet in the same row.
                ConvertPixels(l, palette, sources, columns, band + (r * l->width + left) * 4);
            }
        }
        if (!err && !Im_SinkCopyRows(sink, band, (int32_t)rows)) {
            err = ERR_COULD_NOT_READ_FROM_FILE;
        }
    }
    free(band);
    free(tiles);
    return err;
}

// libtiff's reader gives premultiplied 8-bit pixels, top row first as asked.
static int ReadRgba(TIFF *tif, const tiff_layout_t *l, im_sink_t *sink) {
    char message[1024];
    TIFFRGBAImage image;
    if (!TIFFRGBAImageOK(tif, message) || !TIFFRGBAImageBegin(&image, tif, 1, message)) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    // Has to be set before the first TIFFRGBAImageGet, or the rows would come out in libtiff's
    // default order with the bottom one first.
    image.req_orientation = ORIENTATION_TOPLEFT;
    int err = (int32_t)image.width == l->width && (int32_t)image.height == l->height ? 0 : ERR_COULD_NOT_READ_FROM_FILE;
    // Bands match the strip or tile height, so each request starts on a chunk boundary and a chunk
    // need not be decoded again for the next band.
    int64_t band = l->chunk_rows;
    uint32_t *raster = err ? nullptr : (uint32_t *)malloc((size_t)(band * l->width * 4));
    if (!raster) {
        err = ERR_COULD_NOT_READ_FROM_FILE;
    }
    for (int64_t top = 0; top < l->height && !err; top += band) {
        int64_t rows = l->height - top < band ? l->height - top : band;
        image.row_offset = (int)top;
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, raster, (uint32_t)l->width, (uint32_t)rows)) {
            err = ERR_COULD_NOT_READ_FROM_FILE;
            break;
        }
        uint8_t *bytes = (uint8_t *)raster;
        for (int64_t i = 0; i < rows * l->width; i++) {
            // The conversion is done in place: the packed pixel is copied out before its four
            // bytes are overwritten. Writing single bytes gives the order R, G, B, A on machines
            // of either byte order.
            uint32_t v = raster[i];
            uint8_t *p = bytes + 4 * i;
            uint32_t a = TIFFGetA(v);
            uint32_t c[3] = {TIFFGetR(v), TIFFGetG(v), TIFFGetB(v)};
            for (int k = 0; k < 3; k++) {
                // Undoes the premultiplication when libtiff found an alpha channel. Colour 64 at
                // alpha 128 becomes (64 * 255 + 64) / 128 = 128; zero alpha gives 0, and results
                // above 255 are clamped.
                if (image.alpha) {
                    c[k] = a ? (c[k] * 255 + a / 2) / a : 0;
                }
                p[k] = (uint8_t)(c[k] > 255 ? 255 : c[k]);
            }
            p[3] = (uint8_t)a;
        }
        if (!Im_SinkCopyRows(sink, bytes, (int32_t)rows)) {
            err = ERR_COULD_NOT_READ_FROM_FILE;
        }
    }
    free(raster);
    // Pairs with the successful TIFFRGBAImageBegin, and is reached after a failed allocation or
    // read too, because those paths only set `err`.
    TIFFRGBAImageEnd(&image);
    return err;
}

static int ReadPicture(TIFF *tif, const tiff_layout_t *l, im_sink_t *sink) {
    tiff_palette_t palette = {};
    if (l->photometric == PHOTOMETRIC_PALETTE) {
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &palette.red, &palette.green, &palette.blue)) {
            return ERR_COULD_NOT_READ_FROM_FILE;
        }
        // A map whose entries are all 255 or less is taken to hold 8-bit values. Scaling it as
        // 16-bit would turn even 255 into 1 and the picture nearly black. One larger entry in any
        // of the three tables settles it as 16-bit.
        palette.eight_bit = 1;
        for (uint32_t i = 0; i < 1u << l->bits; i++) {
            if (palette.red[i] > 255 || palette.green[i] > 255 || palette.blue[i] > 255) {
                palette.eight_bit = 0;
                break;
            }
        }
    }
    if (!l->own_samples) {
        return ReadRgba(tif, l, sink);
    }
    return l->tiled ? ReadTiles(tif, l, &palette, sink) : ReadStrips(tif, l, &palette, sink);
}

// libtiff must see the picture our reader checked: its buffers are sized
// by its own reading of the directory, our conversion by ours.
static int SameLayout(TIFF *tif, const tiff_layout_t *l) {
    // Starting from 0 means that a side or tile size libtiff cannot supply fails the comparison
    // below, since the checked layout has no zero there. The defaulted calls fill in the same
    // values CheckSamples assumes for absent tags.
    uint32_t width = 0, height = 0, chunk_width = 0, chunk_rows = 0;
    uint16_t bits = 0, samples = 0, format = 0, photometric = 0, planar = 0, compression = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        photometric = (uint16_t)l->photometric; // libtiff guesses as we did
    }
    if (l->tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunk_width);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunk_rows);
    } else {
        chunk_width = width;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &chunk_rows);
        // The same cut as in CheckChunks, so that a missing or oversized rows-per-strip value
        // compares equal on both sides.
        chunk_rows = chunk_rows < height ? chunk_rows : height;
    }
    // The double negation compares the tiled flags as truth values, whatever non-zero number
    // stands for true.
    if ((int32_t)width != l->width || (int32_t)height != l->height || !TIFFIsTiled(tif) != !l->tiled ||
        bits != l->bits || samples != l->samples || format != l->sample_format || photometric != l->photometric ||
        planar != l->planar || compression != l->compression || chunk_width != l->chunk_width ||
        chunk_rows != l->chunk_rows) {
        return 0;
    }
    if (!l->own_samples) {
        return 1; // libtiff's RGBA reader sizes and reads its own buffers
    }
    // And its buffers must hold what the conversion reads.
    int64_t samples_in_chunk = planar == PLANARCONFIG_SEPARATE ? 1 : samples;
    int64_t row_bytes = (l->chunk_width * bits * samples_in_chunk + 7) / 8;
    if (l->tiled) {
        return TIFFTileRowSize64(tif) >= (uint64_t)row_bytes && TIFFTileSize64(tif) >= (uint64_t)(row_bytes * l->chunk_rows);
    }
    // Interleaved strips are read by scanline, so the row size is enough. For separate planes
    // ReadStrips allocates by libtiff's strip size and walks `chunk_rows` rows in it, so the strip
    // size has to cover them all.
    return TIFFScanlineSize64(tif) >= (uint64_t)row_bytes &&
           (planar != PLANARCONFIG_SEPARATE || TIFFStripSize64(tif) >= (uint64_t)(row_bytes * l->chunk_rows));
}

// Decodes the picture into `sink`. `header` should come from Im_TiffHeader on the same bytes: the
// sides are not checked for range again, only compared with it, and its scratch_bytes sets the
// allocation limit. Every failure is reported as ERR_COULD_NOT_READ_FROM_FILE up to the point
// where ReadPicture supplies the result.
int Im_TiffDecode(const uint8_t *b, int64_t n, const im_header_t *header, im_sink_t *sink) {
    tiff_dir_t d;
    tiff_layout_t l = {};
    if (ReadDirectory(b, n, &d) != 0) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    l.width = (int32_t)Value(&d, &d.width, 0, 0);
    l.height = (int32_t)Value(&d, &d.height, 0, 0);
    if (l.width != header->width || l.height != header->height || CheckSamples(&d, &l) != 0 || CheckChunks(&d, &l) != 0) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    // libtiff is held to what the header promised.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, (tmsize_t)(header->scratch_bytes + (64 << 20)));
    TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
    tiff_memory_t memory = {b, n, 0};
    TIFF *tif = TIFFClientOpenExt("picture", "r", (thandle_t)&memory, MemoryRead, MemoryWrite, MemorySeek, MemoryClose,
                                  MemorySize, MemoryMap, MemoryUnmap, options);
    // libtiff takes over what it needs from the options while opening, so they can be freed at
    // once, whether or not the open succeeded.
    TIFFOpenOptionsFree(options);
    if (!tif) {
        return ERR_COULD_NOT_READ_FROM_FILE;
    }
    int err = ERR_COULD_NOT_READ_FROM_FILE;
    // Kept in a variable because `l.photometric` is changed below. The colour mode must be set
    // before SameLayout, since it makes libtiff report row sizes for full RGB pixels instead of
    // subsampled ones.
    int ycbcr_jpeg = l.photometric == PHOTOMETRIC_YCBCR && l.compression == COMPRESSION_JPEG;
    if (ycbcr_jpeg) {
        // The JPEG codec converts to RGB itself, upsampling as it goes.
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (SameLayout(tif, &l)) {
        if (ycbcr_jpeg) {
            // Done after the comparison, which needs the value the file states, and before the
            // conversion, which will now receive RGB samples.
            l.photometric = PHOTOMETRIC_RGB;
        }
        err = ReadPicture(tif, &l, sink);
    }
    // Closed only after ReadPicture has returned, because the palette tables belong to the handle
    // and the callbacks use `memory` until then.
    TIFFClose(tif);
    return err;
}

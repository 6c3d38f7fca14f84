// PNG files made byte by byte for the tests that hand pictures to the
// program: chunks with their checksums and a small RGBA picture, so a test
// can damage or exaggerate exactly one field. Needs zlib.
#pragma once

#include <stdint.h>
#include <zlib.h>

#include <string>

inline void TestPng_Be32(std::string &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += (char)((v >> shift) & 0xFF);
    }
}

// One chunk: length, type, data and the checksum of type and data.
inline std::string TestPng_Chunk(const char *type, const std::string &data) {
    std::string chunk;
    TestPng_Be32(chunk, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    chunk += body;
    TestPng_Be32(chunk, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
    return chunk;
}

// The header chunk's data of an 8-bit RGBA picture.
inline std::string TestPng_Header(uint32_t width, uint32_t height) {
    std::string ihdr;
    TestPng_Be32(ihdr, width);
    TestPng_Be32(ihdr, height);
    return ihdr + std::string("\x08\x06\x00\x00\x00", 5);
}

// An 8-bit RGBA PNG whose image data is `raw` (a filter byte before each
// row's pixels), compressed; `raw` need not fit the size.
inline std::string TestPng_Rgba(uint32_t width, uint32_t height, const std::string &raw) {
    uLongf size = compressBound((uLong)raw.size());
    std::string packed(size, '\0');
    compress((Bytef *)&packed[0], &size, (const Bytef *)raw.data(), (uLong)raw.size());
    packed.resize(size);
    return "\x89PNG\r\n\x1a\n" + TestPng_Chunk("IHDR", TestPng_Header(width, height)) +
           TestPng_Chunk("IDAT", packed) + TestPng_Chunk("IEND", "");
}

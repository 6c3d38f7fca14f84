// Builds Photoshop files byte by byte, independently of the program's own
// writer, so that the reader is tested against the format and not against
// our writer's habits.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PsdFixture {
    std::string signature = "8BPS";
    uint16_t version = 1;
    uint16_t channels = 3;
    uint32_t height = 3;
    uint32_t width = 5;
    uint16_t depth = 8;
    uint16_t mode = 3;
    std::string color_data;
    std::string resources; // the whole section body
    std::string layers;    // the whole section body
    uint16_t compression = 1;
    // Row byte counts given explicitly (PackBits); empty: computed.
    std::vector<int32_t> row_counts;
    // Packed rows given explicitly, channel by channel; empty: computed.
    std::vector<std::string> packed_rows;
    std::string tail; // bytes after the image data

    static uint8_t Value(int c, int x, int y) { return (uint8_t)(c * 61 + x * 3 + y * 7 + 1); }

    static void U16(std::string &s, uint32_t v) {
        s += (char)(v >> 8);
        s += (char)v;
    }
    static void U32(std::string &s, uint32_t v) {
        U16(s, v >> 16);
        U16(s, v & 0xFFFF);
    }
    // A resource: signature, id, Pascal name padded to even, size, data, pad.
    static std::string Resource(uint16_t id, const std::string &name, const std::string &data) {
        std::string s = "8BIM";
        U16(s, id);
        s += (char)name.size();
        s += name;
        if (name.size() % 2 == 0) {
            s += '\0';
        }
        U32(s, (uint32_t)data.size());
        s += data;
        if (data.size() % 2) {
            s += '\0';
        }
        return s;
    }
    static std::string Resolution(uint32_t h, uint32_t v) {
        std::string d;
        U32(d, h << 16);
        U16(d, 1);
        U16(d, 1);
        U32(d, v << 16);
        U16(d, 1);
        U16(d, 1);
        return d;
    }
    // Literal-only PackBits: headers of at most 128 bytes.
    static std::string Literal(const std::string &row) {
        std::string s;
        for (size_t i = 0; i < row.size(); i += 128) {
            size_t n = row.size() - i < 128 ? row.size() - i : 128;
            s += (char)(n - 1);
            s += row.substr(i, n);
        }
        return s;
    }
    std::string Row(int c, int y) const {
        std::string row;
        for (uint32_t x = 0; x < width; x++) {
            row += (char)Value(c, (int)x, y);
        }
        return row;
    }

    std::string Build() const {
        std::string s = signature;
        U16(s, version);
        s += std::string(6, '\0');
        U16(s, channels);
        U32(s, height);
        U32(s, width);
        U16(s, depth);
        U16(s, mode);
        U32(s, (uint32_t)color_data.size());
        s += color_data;
        U32(s, (uint32_t)resources.size());
        s += resources;
        U32(s, (uint32_t)layers.size());
        s += layers;
        U16(s, compression);
        if (compression == 0) {
            for (int c = 0; c < channels; c++) {
                for (uint32_t y = 0; y < height; y++) {
                    s += Row(c, (int)y);
                }
            }
        } else {
            std::vector<std::string> rows = packed_rows;
            if (rows.empty()) {
                for (int c = 0; c < channels; c++) {
                    for (uint32_t y = 0; y < height; y++) {
                        rows.push_back(Literal(Row(c, (int)y)));
                    }
                }
            }
            for (size_t i = 0; i < rows.size(); i++) {
                U16(s, row_counts.empty() ? (uint32_t)rows[i].size() : (uint32_t)row_counts[i]);
            }
            for (const std::string &r : rows) {
                s += r;
            }
        }
        return s + tail;
    }
};

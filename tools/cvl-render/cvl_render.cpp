// Replays a script of render commands on a headless device and writes what
// the frame drew as a PNG: the renderer seen alone, by tests and by anyone
// looking at a drawing call. One command a line; '#' starts a comment.
//
//   window W H                        back-buffer size (before anything else)
//   image NAME W H FILL [unique]      FILL: solid C | checker CELL C C | ramp C C
//   target NAME W H                   a render target
//   frame                             begins a frame
//   scene NAME|back [clear]           records into a target or the back buffer
//   clip X0 Y0 X1 Y1 | clip none      offset X Y | offset none
//   push TAG | pop TAG
//   rect X Y W H C                    quad X0 Y0 X1 Y1 L T R B IMAGE C FLAGS
//   imageat X Y IMAGE C FLAGS         stretched X Y W H IMAGE C
//   rotated X Y ANGLE IMAGE ALPHA     line X0 Y0 X1 Y1 C FLAGS
//   lines FLAGS C X Y X Y ...         polygon C X Y X Y X Y ...
//   gradient X Y W H C C C C          roundrect X Y W H R R R R C C FLAGS
//   shadow X Y W H DOWN SPREAD RADIUS BLUR ALPHA
//   chessboard X Y W H CELL DARK      ants X Y W H
//   end                               ends the frame and draws it unless unchanged
//   force                             ends the frame and draws it in any case
//   lose [CHECKS] | resize W H | console LINE | write FILE
//
// Colours C are hex RRGGBBAA; IMAGE "-" is the white image; FLAGS are RF_*
// bits (0x..). With --expect FILE the written picture must equal FILE.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "corvella/render/r_public.h"
#include "utilities/command.h"
#include "utilities/im_read.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

// Counts the failure reports that came through win_assert_hook during the run. A count above zero
// makes main return 1, even if each command worked and the picture matched.
static int reports;

// Installed by main as win_assert_hook before R_Init, so reports raised while the device starts
// are counted too. It only prints and counts; the exit code is decided at the end of main.
static int CountReport(const char *text) {
    fprintf(stderr, "report: %s\n", text);
    reports++;
    return 1;
}

// The text is copied under print_lock and printed after the lock is released, so slow output never
// holds up a thread that wants to print. Only the length is reset: the buffer stays with the queue
// for reuse. Running it after a command keeps console text and the "frame N" lines on stdout in
// script order.
static void FlushConsole(void) {
    Spin_Lock(&print_lock);
    std::string text = print_console_queue.data ? std::string(print_console_queue.data, (size_t)print_console_queue.length) : "";
    print_console_queue.length = 0;
    Spin_Unlock(&print_lock);
    fputs(text.c_str(), stdout);
}

// Colour and alpha are kept apart because the R_Draw calls take a pointer to the colour and the
// alpha as a separate float. Parsed components lie between 0 and 1.
struct color_t {
    r_color_t rgb;
    float alpha;
};

// Splits RRGGBBAA into four bytes and divides each by 255: "FF800040" gives red 1, green 128/255
// (about 0.502), blue 0 and alpha 64/255 (about 0.251). On failure it returns 0 and leaves *out as
// it was, which script_t::Color relies on for its default.
static int ParseColor(const char *text, color_t *out) {
    char *end = nullptr;
    unsigned long value = strtoul(text, &end, 16);
    // strtoul accepts short numbers and an empty string without leaving anything over, so the
    // length has to be tested as well: "FFF" is refused here.
    if (!end || *end || strlen(text) != 8) {
        return 0;
    }
    out->rgb = {(float)((value >> 24) & 255) / 255.0f, (float)((value >> 16) & 255) / 255.0f,
                (float)((value >> 8) & 255) / 255.0f};
    out->alpha = (float)(value & 255) / 255.0f;
    return 1;
}

// A reading position over the words of one script line. It starts at 1 because words[0] is the
// command. The readers only ever clear ok, so a command can read all its arguments in a row and
// have the line judged once afterwards.
struct script_t {
    std::vector<std::string> words;
    size_t next = 1;
    int ok = 1;

    // Past the last word it clears ok and returns "", which the number readers turn into 0. The
    // pointer leads into words, so it holds only while that vector is unchanged.
    const char *Word(void) {
        if (next >= words.size()) {
            ok = 0;
            return "";
        }
        return words[next++].c_str();
    }
    // Base 0 accepts 0x numbers and reads a leading zero as octal, so "010" is 8. Text that is no
    // number yields 0 without clearing ok; only a missing word does that.
    int32_t Int(void) { return (int32_t)strtol(Word(), nullptr, 0); }
    float Float(void) { return strtof(Word(), nullptr); }
    uint32_t Flags(void) { return (uint32_t)strtoul(Word(), nullptr, 0); }
    // A colour that cannot be parsed comes back as opaque white with ok cleared, so the drawing
    // call still runs and the line is reported afterwards.
    color_t Color(void) {
        color_t c = {{1, 1, 1}, 1};
        if (!ParseColor(Word(), &c)) {
            ok = 0;
        }
        return c;
    }
    // Null has two meanings here: for "-" it is the valid white image and ok stays as it was, for
    // an unknown name ok is cleared. Callers pass the null on in both cases.
    r_image_t *Image(void) {
        const char *name = Word();
        if (strcmp(name, "-") == 0) {
            return nullptr;
        }
        r_image_t *image = R_FindImage(name);
        if (!image) {
            fprintf(stderr, "no image \"%s\"\n", name);
            ok = 0;
        }
        return image;
    }
    bool More(void) const { return next < words.size(); }
};

// Builds the pixels as a + (b - a) * t, where t is 0 for a solid fill, 0 or 1 for a checker and
// the horizontal position for a ramp. Returns null on bad arguments, which main turns into a
// failed line.
static r_image_t *MakeImage(script_t *s) {
    std::string name = s->Word();
    int32_t width = s->Int(), height = s->Int();
    std::string fill = s->Word();
    // The sizes are checked before the buffer is allocated: a negative one would turn into a huge
    // size_t, and 8192 by 8192 already takes 256 MiB.
    if (!s->ok || width < 1 || height < 1 || width > 8192 || height > 8192) {
        return nullptr;
    }
    std::vector<uint8_t> rgba((size_t)width * height * 4);
    // CELL stands before the colours in the script and only for a checker, so it must be read at
    // this point or the colours would shift by one word.
    int32_t cell = fill == "checker" ? s->Int() : 1;
    color_t a = s->Color(), b = a;
    if (fill == "checker" || fill == "ramp") {
        b = s->Color();
    } else if (fill != "solid") {
        s->ok = 0;
    }
    // The cell is a divisor below, so zero and negative values become 1.
    cell = cell < 1 ? 1 : cell;
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 0; x < width; x++) {
            // Dividing by width - 1 makes the last column exactly the second colour: a width of 5
            // gives 0, 0.25, 0.5, 0.75 and 1. A single column would divide by zero and takes 0
            // instead.
            float t = fill == "ramp" ? (width > 1 ? (float)x / (float)(width - 1) : 0) : 0;
            if (fill == "checker") {
                // With a cell of 8, pixel (8, 0) gives 1 + 0, which is odd, and takes the second
                // colour; pixel (8, 8) gives 1 + 1 and takes the first.
                t = ((x / cell) + (y / cell)) % 2 ? 1.0f : 0.0f;
            }
            uint8_t *p = &rgba[((size_t)y * width + x) * 4];
            p[0] = R_ColorByte(a.rgb.r + (b.rgb.r - a.rgb.r) * t);
            p[1] = R_ColorByte(a.rgb.g + (b.rgb.g - a.rgb.g) * t);
            p[2] = R_ColorByte(a.rgb.b + (b.rgb.b - a.rgb.b) * t);
            p[3] = R_ColorByte(a.alpha + (b.alpha - a.alpha) * t);
        }
    }
    // More() is asked first because Word() would clear ok when the optional last word is absent.
    int32_t atlas = s->More() && strcmp(s->Word(), "unique") == 0 ? ATLAS_UNIQUE : ATLAS_UI;
    return s->ok ? R_CreateImage(name.c_str(), width, height, rgba.data(), atlas, IMG_RGBA8) : nullptr;
}

// Texture coordinates above 1 repeat the image at its own size: a width of 40 over an image 16
// wide runs to 2.5, two and a half copies. A null image draws nothing.
static void DrawRepeated(int32_t x, int32_t y, int32_t w, int32_t h, r_image_t *image) {
    if (image) {
        R_DrawQuad(x, y, x + w, y + h, 0, 0, (float)w / (float)image->width, (float)h / (float)image->height, image,
                   nullptr, 1, RF_WRAP | RF_POINT_MIN | RF_POINT_MAG);
    }
}

// The pixels handed to out_pixels are the ones with alpha already set to 255, so Compare sees what
// goes into the file. If the back buffer cannot be read, out_pixels keeps its former content.
static int WritePicture(const char *path, std::vector<uint8_t> *out_pixels) {
    std::vector<uint8_t> pixels((size_t)r_window_width * r_window_height * 4);
    if (!RB_ReadBackBuffer(0, 0, r_window_width, r_window_height, pixels.data())) {
        return 0;
    }
    // The back buffer has no alpha of its own: the picture is opaque.
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 255;
    }
    std::u16string wide(path, path + strlen(path));
    if (out_pixels) {
        *out_pixels = pixels;
    }
    return Im_WriteFile(wide.c_str(), r_window_width, r_window_height, 100, 72, (const im_rgba8_t *)pixels.data());
}

// Exact comparison of all four channels, without tolerance; the expected picture must therefore be
// opaque as well.
static int Compare(const std::vector<uint8_t> &pixels, const char *golden) {
    std::u16string wide(golden, golden + strlen(golden));
    int32_t width = 0, height = 0, dpi = 0;
    uint8_t *expected = (uint8_t *)Im_LoadFile(wide.c_str(), &width, &height, &dpi, 0);
    if (!expected) {
        fprintf(stderr, "cannot read %s\n", golden);
        return 0;
    }
    // Stays -1 when the sizes differ, so that case fails too and shows up as "-1 pixels" in the
    // message.
    int64_t differing = -1;
    if (width == r_window_width && height == r_window_height) {
        differing = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            differing += memcmp(&pixels[i], &expected[i], 4) != 0;
        }
    }
    Mem_Free(expected);
    if (differing != 0) {
        fprintf(stderr, "the picture differs from %s (%lld pixels)\n", golden, (long long)differing);
        return 0;
    }
    return 1;
}

// A '#' starts a comment only at the beginning of a word: "rect 0 0 8 8 FF0000FF # red" gives six
// words, while "a#b" stays one. Blank and comment lines give an empty vector, which main skips.
static std::vector<std::string> Split(const std::string &line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
            i++;
        }
        if (i >= line.size() || line[i] == '#') {
            break;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            i++;
        }
        words.push_back(line.substr(start, i - start));
    }
    return words;
}

// Returns 2 when the script is not given or cannot be opened, 1 when there is no device or
// something failed, otherwise 0. A failed command does not stop the script: the later lines still
// run.
int main(int argc, char **argv) {
    const char *script_path = nullptr;
    const char *expect = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--expect") == 0 && i + 1 < argc) {
            expect = argv[++i];
        } else {
            script_path = argv[i];
        }
    }
    FILE *in = script_path ? fopen(script_path, "r") : nullptr;
    if (!in) {
        fprintf(stderr, "usage: cvl-render SCRIPT [--expect PICTURE]\n");
        return 2;
    }
    Win_SetPanicProcess(1);
    win_assert_hook = CountReport;
    Print_SetFlags(PRINT_MEMORY | PRINT_NO_STDOUT);
    // Declared outside the loop because every R_SubmitFrame of the script gets the same one; a new
    // one for each frame would carry nothing over from the frame before.
    r_frame_memory_t memory = {};
    int frames = 0, initialised = 0, failed = 0;
    // The pixels of the latest "write", kept in memory for --expect.
    std::vector<uint8_t> written;
    char *raw = nullptr;
    size_t size = 0;
    int number = 0;
    while (getline(&raw, &size, in) >= 0) {
        // Counted before blank and comment lines are skipped, so that the number in an error
        // message is the line's place in the script.
        number++;
        std::string line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        script_t s;
        s.words = Split(line);
        if (s.words.empty()) {
            continue;
        }
        const std::string &command = s.words[0];
        // The device is created at the first line that has a command. If that is "window", its
        // size is used and the line is done; any other command gets 256 by 256 and then runs as
        // usual. A later "window" matches no branch and fails.
        if (!initialised) {
            int32_t width = 256, height = 256;
            if (command == "window") {
                width = s.Int();
                height = s.Int();
            }
            if (!R_Init(width, height, nullptr)) {
                fprintf(stderr, "no headless OpenGL device\n");
                return 1;
            }
            initialised = 1;
            if (command == "window") {
                continue;
            }
        }
        if (command == "image") {
            s.ok = MakeImage(&s) != nullptr;
        } else if (command == "target") {
            std::string name = s.Word();
            int32_t width = s.Int(), height = s.Int();
            s.ok = s.ok && R_CreateRenderTarget(name.c_str(), width, height) != nullptr;
        } else if (command == "frame") {
            R_BeginFrame();
        } else if (command == "scene") {
            std::string name = s.Word();
            int32_t clear = s.More() && strcmp(s.Word(), "clear") == 0;
            r_image_t *target = name == "back" ? nullptr : R_FindImage(name.c_str());
            if (name != "back" && !target) {
                s.ok = 0;
            } else {
                R_SetRenderTarget(target, clear);
                // A clip set for the previous target does not carry over into the new scene. The
                // offset is left alone.
                R_SetClip(nullptr);
            }
        } else if (command == "clip") {
            // Indexing words[1] is valid because nothing has been read yet: More() with next at 1
            // means that a second word exists.
            if (s.More() && s.words[1] == "none") {
                R_SetClip(nullptr);
            } else {
                // Braces evaluate their elements from left to right, so the reads follow the
                // script's order. As arguments of a function call their order would be
                // unspecified; the other commands therefore read into locals or braces and leave
                // at most one read inside a call.
                r_rect_t rect = {s.Int(), s.Int(), s.Int(), s.Int()};
                R_SetClip(&rect);
            }
        } else if (command == "offset") {
            if (s.More() && s.words[1] == "none") {
                R_SetOffset(nullptr);
            } else {
                r_point_t point = {s.Int(), s.Int()};
                R_SetOffset(&point);
            }
        } else if (command == "push") {
            R_PushClip(s.Flags());
        } else if (command == "pop") {
            R_PopClip(s.Flags());
        } else if (command == "rect") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int();
            color_t c = s.Color();
            R_DrawRect(x, y, w, h, &c.rgb, c.alpha);
        } else if (command == "quad") {
            int32_t x0 = s.Int(), y0 = s.Int(), x1 = s.Int(), y1 = s.Int();
            float l = s.Float(), t = s.Float(), r = s.Float(), b = s.Float();
            r_image_t *image = s.Image();
            color_t c = s.Color();
            R_DrawQuad(x0, y0, x1, y1, l, t, r, b, image, &c.rgb, c.alpha, s.Flags());
        } else if (command == "imageat") {
            int32_t x = s.Int(), y = s.Int();
            r_image_t *image = s.Image();
            color_t c = s.Color();
            R_DrawImage(x, y, image, &c.rgb, c.alpha, s.Flags());
        } else if (command == "stretched") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int();
            r_image_t *image = s.Image();
            color_t c = s.Color();
            R_DrawImageStretched(x, y, w, h, image, &c.rgb, c.alpha);
        } else if (command == "rotated") {
            int32_t x = s.Int(), y = s.Int();
            float angle = s.Float();
            r_image_t *image = s.Image();
            R_DrawImageRotated(x, y, angle, image, s.Float());
        } else if (command == "line") {
            float x0 = s.Float(), y0 = s.Float(), x1 = s.Float(), y1 = s.Float();
            color_t c = s.Color();
            R_DrawLine(x0, y0, x1, y1, &c.rgb, c.alpha, s.Flags());
        } else if (command == "lines" || command == "polygon") {
            // Only "lines" has a FLAGS word, and it comes before the colour.
            uint32_t flags = command == "lines" ? s.Flags() : 0;
            color_t c = s.Color();
            std::vector<r_vertex_t> vertices;
            // Takes pairs until the words run out. An odd count, such as 1 2 3, gives the points
            // (1, 2) and (3, 0) and clears ok: the shape is still drawn, but the line counts as
            // failed.
            while (s.More()) {
                r_vertex_t v = {s.Float(), s.Float(), 0, 0, 0, 0, 0, 0};
                R_SetVertexColor(&v, &c.rgb, c.alpha);
                vertices.push_back(v);
            }
            if (command == "lines") {
                R_DrawLines((int32_t)vertices.size(), vertices.data(), nullptr, flags);
            } else {
                R_DrawPolygon((int32_t)vertices.size(), vertices.data(), nullptr, 0);
            }
        } else if (command == "gradient") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int();
            color_t c[4] = {s.Color(), s.Color(), s.Color(), s.Color()};
            R_DrawGradientRect(x, y, w, h, &c[0].rgb, &c[1].rgb, &c[2].rgb, &c[3].rgb, c[0].alpha, c[1].alpha,
                               c[2].alpha, c[3].alpha);
        } else if (command == "roundrect") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int();
            int32_t r[4] = {s.Int(), s.Int(), s.Int(), s.Int()};
            color_t top = s.Color(), bottom = s.Color();
            // One alpha serves the whole shape: the last two digits of the second colour are read
            // but have no effect.
            R_DrawRoundedRect(x, y, w, h, r[0], r[1], r[2], r[3], &top.rgb, &bottom.rgb, top.alpha, s.Flags());
        } else if (command == "shadow") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int(), down = s.Int(), spread = s.Int();
            int32_t radius = s.Int(), blur = s.Int();
            float alpha = s.Float();
            R_DrawShadowRect(x, y, w, h, down, spread, R_ShadowImage(radius, blur), alpha);
        } else if (command == "chessboard") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int(), cell = s.Int(), dark = s.Int();
            DrawRepeated(x, y, w, h, R_ChessboardImage(cell, dark));
        } else if (command == "ants") {
            int32_t x = s.Int(), y = s.Int(), w = s.Int(), h = s.Int();
            // Made at the first "ants" and kept for the rest of the run.
            static r_image_t *ants;
            if (!ants) {
                ants = R_MarchingAntsImage();
            }
            DrawRepeated(x, y, w, h, ants);
        } else if (command == "end" || command == "force") {
            // The frame must be ended before it is submitted. The printed number counts submitted
            // frames, drawn or not, and " reason " appears only when R_SubmitFrame sets a text.
            // The stats start at zero so that the line has defined numbers in any case.
            R_EndFrame();
            rb_frame_stats_t stats = {};
            const char *reason = "";
            int drawn = R_SubmitFrame(&memory, command == "force", &stats, &reason);
            printf("frame %d: %s%s%s scenes %d draws %d primitives %d dropped %d\n", ++frames,
                   drawn ? "drawn" : "not drawn", reason[0] ? " reason " : "", reason, stats.scenes, stats.draw_calls,
                   stats.primitives, stats.dropped);
        } else if (command == "lose") {
            RB_LoseDevice(s.More() ? s.Int() : 1);
        } else if (command == "resize") {
            int32_t width = s.Int(), height = s.Int();
            R_Resize(width, height);
        } else if (command == "console") {
            // Uses the raw line instead of the split words, so repeated spaces and '#' reach the
            // console. The first "console" in the line is the command itself, and 7 is its length.
            Cmd_Execute(line.c_str() + line.find("console") + 7);
        } else if (command == "write") {
            s.ok = WritePicture(s.Word(), &written);
        } else {
            s.ok = 0;
        }
        FlushConsole();
        if (!s.ok) {
            fprintf(stderr, "%s:%d: cannot do \"%s\"\n", script_path, number, line.c_str());
            failed = 1;
        }
    }
    free(raw);
    fclose(in);
    // Compared only when every line worked, as the failure is already certain otherwise. A script
    // that never wrote a picture fails under --expect.
    if (expect && !failed) {
        failed = written.empty() || !Compare(written, expect);
    }
    R_Shutdown();
    return failed || reports ? 1 : 0;
}

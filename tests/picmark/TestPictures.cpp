/*
 * Builds synthetic RGB test pictures, encodes and decodes them as JPEG through libjpeg, runs the
 * ffmpeg, djpeg and cjpeg command-line tools to re-encode pictures or make frames, and scores
 * results by PSNR. Every generator starts from BlankPicture's zeroed, row-major buffer of three
 * samples per pixel and draws on it. All randomness comes from a std::mt19937 seeded by the
 * caller, so on one standard library the same seed gives the same picture. WriteJpeg and Decode
 * share one error scheme: a Trap whose error_exit jumps back to a setjmp in the calling function,
 * which destroys the codec object and returns false. Resave chains ReadJpeg into WriteJpeg, and
 * Psnr compares decoded pictures sample by sample.
 */
#include "TestPictures.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include <jpeglib.h>

#include "RunProgram.h"

namespace lumo::test {
namespace {

// Pairs libjpeg's error manager with a jump target. mgr is the first member, so the jpeg_error_mgr
// pointer that libjpeg stores in info->err can be cast back to Trap* in Fail.
struct Trap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Installed as error_exit. libjpeg expects this handler not to return, so it jumps to the setjmp
// in WriteJpeg or Decode, which cleans up and reports false.
[[noreturn]] void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }
// Installed as output_message so that warnings and error texts are not printed.
void Quiet(j_common_ptr) {}

// Owns a C FILE for libjpeg's stdio source and destination. f is null when fopen fails, and
// callers test it. The setjmp sits in the same function as the File, so after an error jump that
// function still returns normally and the destructor closes the file.
struct File {
    explicit File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f) std::fclose(f);
    }
    std::FILE* f;
};

// Clamps to 0..255, then adds 0.5 before truncation to round to nearest. For example, 254.6 gives
// 255, -3 gives 0 and 300 gives 255.
std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

}  // namespace

Picture BlankPicture(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    // resize zero-fills, so a fresh picture is black. Samples are interleaved RGB, stored row
    // after row.
    p.samples.resize(static_cast<std::size_t>(width) * height * 3);
    return p;
}

Picture NaturalPicture(int width, int height, std::uint32_t seed) {
    Picture p = BlankPicture(width, height);
    // Random values are drawn in a fixed order: 72 for the blobs, then four per pixel. Reordering
    // any draw changes every picture made from a given seed.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    struct Blob {
        double x, y, r, dr, dg, db;
    };
    std::vector<Blob> blobs;
    // Twelve Gaussian colour blobs with random centres. Each has a radius of 5% to 25% of the
    // width and a per-channel offset from -60 to 60.
    for (int i = 0; i < 12; ++i)
        blobs.push_back({unit(rng) * width, unit(rng) * height, (0.05 + 0.2 * unit(rng)) * width, unit(rng) * 120 - 60,
                         unit(rng) * 120 - 60, unit(rng) * 120 - 60});

    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width;
            const double fy = static_cast<double>(y) / height;
            // Sky-to-ground gradient and a diagonal one.
            double r = 40 + 120 * fy + 40 * fx;
            double g = 70 + 90 * (1 - fy) + 30 * fx * fy;
            double b = 150 - 90 * fy + 20 * std::sin(6.0 * fx);
            for (const Blob& bl : blobs) {
                const double dx = x - bl.x, dy = y - bl.y;
                // The weight is 1 at the centre, about 0.61 at one radius and about 0.14 at two
                // radii.
                const double w = std::exp(-(dx * dx + dy * dy) / (2 * bl.r * bl.r));
                r += bl.dr * w;
                g += bl.dg * w;
                b += bl.db * w;
            }
            // Fine texture, then noise.
            const double t = 10 * std::sin(x * 0.31 + 2 * std::sin(y * 0.07)) * std::sin(y * 0.23);
            // n is shared by all three channels and adds brightness noise of deviation 4. Each
            // channel's own draw, scaled by 0.5, adds colour noise of deviation 2.
            const double n = noise(rng);
            std::uint8_t* px = &p.samples[(static_cast<std::size_t>(y) * width + x) * 3];
            px[0] = Clamp(r + t + n + noise(rng) * 0.5);
            px[1] = Clamp(g + t + n + noise(rng) * 0.5);
            px[2] = Clamp(b + t + n + noise(rng) * 0.5);
        }
    }
    return p;
}

Picture VariedPicture(int width, int height, std::uint32_t seed) {
    Picture p = BlankPicture(width, height);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Per-picture parameters: a base colour of 40 to 200 per channel, a linear gradient of up to
    // 40 along each axis, two wave frequencies, and a wave amplitude of 2 to 16. There is also a
    // rectangle up to half the picture's size at a random origin, whose level shifts by -80 to 80.
    // The rectangle may extend past the edge, and the pixel loops clip it.
    const double base[3] = {40 + 160 * unit(rng), 40 + 160 * unit(rng), 40 + 160 * unit(rng)};
    const double gx = unit(rng) * 80 - 40, gy = unit(rng) * 80 - 40;
    const double f1 = 0.05 + 0.6 * unit(rng), f2 = 0.05 + 0.6 * unit(rng), amp = 2 + 14 * unit(rng);
    const int px0 = static_cast<int>(unit(rng) * width), py0 = static_cast<int>(unit(rng) * height);
    const int pw = static_cast<int>(unit(rng) * width / 2), ph = static_cast<int>(unit(rng) * height / 2);
    const double patch = unit(rng) * 160 - 80;
    // sin(x f1 + y f2 / 2) from per-column and per-row tables.
    std::vector<double> sx(width), cx(width), sy(height), cy(height), sy2(height);
    for (int x = 0; x < width; ++x) {
        sx[x] = std::sin(x * f1);
        cx[x] = std::cos(x * f1);
    }
    for (int y = 0; y < height; ++y) {
        sy[y] = std::sin(y * f2 * 0.5);
        cy[y] = std::cos(y * f2 * 0.5);
        sy2[y] = std::sin(y * f2);
    }
    for (int y = 0; y < height; ++y) {
        const double fy = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double fx = static_cast<double>(x) / width;
            // The first amp term is sin(x f1) cos(y f2/2) + cos(x f1) sin(y f2/2). By the
            // angle-sum identity this equals sin(x f1 + y f2/2), computed from the tables instead
            // of calling sin per pixel. A second wave along y is added at half amplitude.
            double v = gx * fx + gy * fy + amp * (sx[x] * cy[y] + cx[x] * sy[y]) + amp * 0.5 * sy2[y];
            if (x >= px0 && x < px0 + pw && y >= py0 && y < py0 + ph) v += patch;
            // One 32-bit draw per pixel. Byte c of that draw, taken mod 7 and reduced by 3, gives
            // channel c its own integer offset from -3 to 3.
            const std::uint32_t r = static_cast<std::uint32_t>(rng());
            std::uint8_t* out = &p.samples[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) out[c] = Clamp(base[c] + v + static_cast<int>((r >> (8 * c)) % 7) - 3);
        }
    }
    return p;
}

const char* FrameKindName(FrameKind kind) {
    switch (kind) {
    case FrameKind::Dark: return "dark scene";
    case FrameKind::Letterboxed: return "letterboxed";
    case FrameKind::TextOnDark: return "text on dark";
    case FrameKind::Saturated: return "saturated pattern";
    case FrameKind::Cartoon: return "cartoon";
    case FrameKind::Noisy: return "noisy pattern";
    case FrameKind::Natural: return "natural";
    }
    // Reached only for values outside the listed enumerators.
    return "?";
}

Picture UniformPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Picture p = BlankPicture(width, height);
    for (std::size_t i = 0; i < p.samples.size(); i += 3) {
        p.samples[i] = r;
        p.samples[i + 1] = g;
        p.samples[i + 2] = b;
    }
    return p;
}

namespace {

// Fills the half-open box [x0,x1) by [y0,y1) after clipping it to the picture. Boxes partly
// outside are cut, boxes wholly outside are skipped, and x1 <= x0 draws nothing.
void FillRect(Picture& p, int x0, int y0, int x1, int y1, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, p.width);
    y1 = std::min(y1, p.height);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            std::uint8_t* px = &p.samples[(static_cast<std::size_t>(y) * p.width + x) * 3];
            px[0] = r;
            px[1] = g;
            px[2] = b;
        }
    }
}

// A disc of colour with an outline of `edge` pixels in the outline colour.
void FillDisc(Picture& p, double cx, double cy, double radius, double edge, const std::uint8_t (&fill)[3],
              const std::uint8_t (&line)[3]) {
    // Scans the disc's bounding square clipped to the picture. Pixels within radius take fill,
    // pixels up to edge further out take line, and all others keep their colour.
    for (int y = std::max(0, static_cast<int>(cy - radius - edge)); y < std::min(p.height, int(cy + radius + edge));
         ++y) {
        for (int x = std::max(0, static_cast<int>(cx - radius - edge)); x < std::min(p.width, int(cx + radius + edge));
             ++x) {
            const double d = std::hypot(x - cx, y - cy);
            if (d > radius + edge) continue;
            std::uint8_t* px = &p.samples[(static_cast<std::size_t>(y) * p.width + x) * 3];
            const std::uint8_t* c = d > radius ? line : fill;
            std::copy(c, c + 3, px);
        }
    }
}

}  // namespace

Picture FramePicture(FrameKind kind, int width, int height, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Sizes are set for a 360-row frame and multiplied by scale, so at 720 rows every cell, stroke
    // and radius doubles.
    const double scale = height / 360.0;
    switch (kind) {
    case FrameKind::Natural: return NaturalPicture(width, height, seed);
    case FrameKind::Dark: {
        Picture p = NaturalPicture(width, height, seed);
        std::normal_distribution<double> noise(0.0, 1.5);
        // Mostly between black and a fifth of full scale, a few lights.
        struct Light {
            double x, y, r;
        };
        std::vector<Light> lights;
        for (int i = 0; i < 4; ++i)
            lights.push_back({unit(rng) * width, unit(rng) * height, (8 + 20 * unit(rng)) * scale});
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double glow = 0.0;
                for (const Light& l : lights) {
                    const double dx = x - l.x, dy = y - l.y;
                    glow += 210.0 * std::exp(-(dx * dx + dy * dy) / (2 * l.r * l.r));
                }
                std::uint8_t* px = &p.samples[(static_cast<std::size_t>(y) * width + x) * 3];
                // Keeps 22% of the natural picture minus 8, then adds glow peaking at 210 per
                // light. For example, a natural sample of 255 becomes about 48 away from the
                // lights.
                for (int c = 0; c < 3; ++c) px[c] = Clamp(px[c] * 0.22 - 8 + glow + noise(rng));
            }
        }
        return p;
    }
    case FrameKind::Letterboxed: {
        Picture p = NaturalPicture(width, height, seed);
        // At 1080 rows each bar is 138 rows tall.
        const int bar = static_cast<int>(height * 0.128);  // 2.39:1 in a 16:9 frame
        FillRect(p, 0, 0, width, bar, 0, 0, 0);
        FillRect(p, 0, height - bar, width, height, 0, 0, 0);
        return p;
    }
    case FrameKind::TextOnDark: {
        Picture p = UniformPicture(width, height, 18, 20, 34);
        // Lines of words of glyph-like strokes, as in credits or a title card.
        const int cellW = std::max(6, static_cast<int>(10 * scale)), cellH = std::max(10, static_cast<int>(18 * scale));
        const int stroke = std::max(1, static_cast<int>(2 * scale));
        // Lines start one cell down and sit 1.5 cells apart. Line n is drawn only if n + 2
        // spacings are less than the height, which keeps every glyph above the bottom edge.
        for (int line = 0; (line + 2) * cellH * 3 / 2 < height; ++line) {
            const int y0 = cellH + line * cellH * 3 / 2;
            // Each line starts two to seven cells in. Words of two to eight glyphs follow, with
            // one empty cell between words. Drawing stops once a glyph would start within three
            // cells of the right edge.
            int x = cellW * (2 + static_cast<int>(rng() % 6));
            while (x + cellW < width - cellW * 2) {
                const int letters = 2 + static_cast<int>(rng() % 7);
                for (int k = 0; k < letters && x + cellW < width - cellW * 2; ++k, x += cellW) {
                    // The glyph box is narrower and shorter than its cell, which leaves a gap
                    // between letters.
                    const int gw = cellW - stroke - 1, gh = cellH - 4;
                    // Each glyph gets three strokes, each chosen from left bar, right bar, top bar
                    // and middle bar. Repeats are allowed, so a glyph shows one to three distinct
                    // strokes.
                    for (int s = 0; s < 3; ++s) {
                        switch (rng() % 4) {
                        case 0: FillRect(p, x, y0, x + stroke, y0 + gh, 235, 235, 235); break;
                        case 1: FillRect(p, x + gw - stroke, y0, x + gw, y0 + gh, 235, 235, 235); break;
                        case 2: FillRect(p, x, y0, x + gw, y0 + stroke, 235, 235, 235); break;
                        default: FillRect(p, x, y0 + gh / 2, x + gw, y0 + gh / 2 + stroke, 235, 235, 235); break;
                        }
                    }
                }
                x += cellW;  // a space
            }
        }
        return p;
    }
    case FrameKind::Saturated: {
        Picture p = BlankPicture(width, height);
        static const std::uint8_t bars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
        // Seven full-colour bars fill the top 60% of the height. The strip from 60% to 70% repeats
        // them, with bar 0 kept and the other six reversed, since (7 - i) % 7 maps 1..6 to 6..1.
        const int top = height * 6 / 10, middle = height * 7 / 10;
        for (int i = 0; i < 7; ++i) {
            const int x0 = width * i / 7, x1 = width * (i + 1) / 7;
            FillRect(p, x0, 0, x1, top, bars[i][0], bars[i][1], bars[i][2]);
            const auto& back = bars[(7 - i) % 7];
            FillRect(p, x0, top, x1, middle, back[0], back[1], back[2]);
        }
        // Black and white fields, a grey ramp and groups of lines of rising
        // frequency.
        const int q = width / 4;
        // At width 1280, q is 320. Columns 0 to 320 hold a black field with a white box in its
        // middle third, columns 320 to 640 a grey ramp, and the right half five line groups of 128
        // pixels each.
        FillRect(p, 0, middle, q, height, 0, 0, 0);
        FillRect(p, q / 3, middle + (height - middle) / 3, q * 2 / 3, height - (height - middle) / 3, 255, 255, 255);
        for (int x = q; x < 2 * q; ++x) {
            // An integer ramp from 0 at x = q up to 255(q-1)/q, just under 255, at the last
            // column.
            const auto v = static_cast<std::uint8_t>(255 * (x - q) / q);
            FillRect(p, x, middle, x + 1, height, v, v, v);
        }
        for (int x = 2 * q; x < width; ++x) {
            // group runs from 0 to 4 across the right half, so the period falls through 12, 10, 8,
            // 6 and 4. Each stripe is period/2 columns of 200 or 60.
            const int group = (x - 2 * q) * 5 / (width - 2 * q);
            const int period = 2 + 2 * (5 - group);
            const auto v = static_cast<std::uint8_t>((x / (period / 2)) % 2 ? 200 : 60);
            FillRect(p, x, middle, x + 1, height, v, v, v);
        }
        return p;
    }
    case FrameKind::Cartoon: {
        // Flat colour areas with dark outlines: sky, ground from two thirds down, a sun, three
        // houses and a bush. Later shapes paint over earlier ones, so the drawing order decides
        // which outlines stay visible.
        Picture p = UniformPicture(width, height, 120, 180, 230);
        FillRect(p, 0, height * 2 / 3, width, height, 90, 170, 70);
        const std::uint8_t black[3] = {20, 20, 20};
        const double edge = std::max(1.0, 2.0 * scale);
        const std::uint8_t sun[3] = {250, 215, 60};
        // The sun's centre lies between 70% and 90% of the width, with a radius of 30 pixels per
        // 360 rows.
        FillDisc(p, width * (0.7 + 0.2 * unit(rng)), height * 0.2, 30 * scale, edge, sun, black);
        for (int i = 0; i < 3; ++i) {
            const int x0 = static_cast<int>(width * (0.08 + 0.28 * i + 0.05 * unit(rng)));
            const int w = static_cast<int>(width * 0.16), h = static_cast<int>(height * (0.18 + 0.1 * unit(rng)));
            const int y1 = height * 2 / 3 + static_cast<int>(10 * scale);
            const int e = static_cast<int>(edge);
            // Each house is drawn first as a dark box grown by e pixels on every side, then its
            // body on top, which leaves an e-pixel outline. Its base sits 10 scaled pixels below
            // the horizon.
            FillRect(p, x0 - e, y1 - h - e, x0 + w + e, y1 + e, 20, 20, 20);
            FillRect(p, x0, y1 - h, x0 + w, y1, static_cast<std::uint8_t>(150 + 80 * unit(rng)), 90,
                     static_cast<std::uint8_t>(60 + 60 * unit(rng)));
        }
        const std::uint8_t bush[3] = {40, 120, 40};
        FillDisc(p, width * 0.5, height * 0.8, 22 * scale, edge, bush, black);
        return p;
    }
    case FrameKind::Noisy: {
        Picture p = BlankPicture(width, height);
        std::normal_distribution<double> noise(0.0, 18.0);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // An 8 by 4 checkerboard of levels 170 and 80, plus a ramp rising from 0 to 40
                // across the width. The three channels are offset by -20, 0 and +20.
                const double base = ((x / (width / 8) + y / (height / 4)) % 2 ? 170.0 : 80.0) + 40.0 * x / width;
                std::uint8_t* px = &p.samples[(static_cast<std::size_t>(y) * width + x) * 3];
                // n, with deviation 18, is shared by all channels. Each channel adds its own draw
                // scaled by 0.3, giving deviation 5.4.
                const double n = noise(rng);
                for (int c = 0; c < 3; ++c) px[c] = Clamp(base + (c - 1) * 20 + n + noise(rng) * 0.3);
            }
        }
        return p;
    }
    }
    // Returned only for FrameKind values outside the switch.
    return BlankPicture(width, height);
}

bool WriteJpeg(const std::string& path, const Picture& picture, int quality, const JpegOptions& options) {
    File file(path, "wb");
    // An unopenable path fails before any libjpeg state is created.
    if (!file.f) return false;
    jpeg_compress_struct info;
    Trap trap;
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = Fail;
    trap.mgr.output_message = Quiet;
    // setjmp returns nonzero when Fail jumps back here after a libjpeg error. The compressor is
    // then destroyed, and the partly written file is closed by File on return.
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.f);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = picture.components;
    // in_color_space must be set before jpeg_set_defaults, which derives the JPEG colour space and
    // the per-component settings from it. RGB input is stored as YCbCr.
    info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : picture.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    // TRUE forces baseline-compatible tables, which limits each quantizer entry to 255.
    jpeg_set_quality(&info, quality, TRUE);
    // The defaults subsample chroma 2x2 by giving luma factors of 2, and these flags lower luma
    // factors to 1. fullChroma gives 1x1, halfWidthChroma leaves 2 across and 1 down, and
    // halfHeightChroma leaves 1 across and 2 down. Each flag only lowers a factor, so any two
    // flags together give 1x1.
    if (options.fullChroma && picture.components == 3)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (options.halfWidthChroma && picture.components == 3) info.comp_info[0].v_samp_factor = 1;
    if (options.halfHeightChroma && picture.components == 3) info.comp_info[0].h_samp_factor = 1;
    // All components share table 0, the luma table.
    if (options.oneTable)
        for (int c = 1; c < info.num_components; ++c) info.comp_info[c].quant_tbl_no = 0;
    // Copies table 0 into slot 2 and table 1 into slot 3. Luma then uses slot 2 and Cr slot 3,
    // while Cb keeps slot 1, so three tables with the default values are stored, one per
    // component. The new tables are allocated from the compressor's own memory pool.
    if (options.tablePerComponent && picture.components == 3) {
        for (const auto& [to, from] : {std::pair{2, 0}, std::pair{3, 1}}) {
            info.quant_tbl_ptrs[to] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&info));
            *info.quant_tbl_ptrs[to] = *info.quant_tbl_ptrs[from];
        }
        info.comp_info[0].quant_tbl_no = 2;
        info.comp_info[2].quant_tbl_no = 3;
    }
    // Called after the sampling and table settings, because the scan script is built from the
    // component count.
    if (options.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Markers must be written after jpeg_start_compress and before the first scanline. Each pair
    // holds a marker code and its payload bytes.
    for (const auto& m : options.markers)
        jpeg_write_marker(&info, m.first, reinterpret_cast<const JOCTET*>(m.second.data()),
                          static_cast<unsigned>(m.second.size()));
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    while (info.next_scanline < info.image_height) {
        // libjpeg takes a non-const row pointer but only reads from it during compression. Rows
        // are stride bytes apart in samples.
        JSAMPROW row = const_cast<JSAMPROW>(&picture.samples[info.next_scanline * stride]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

namespace {

// Decodes the file `source` points libjpeg at into `picture`, to `space`
// (JCS_UNKNOWN: RGB, grey or CMYK as the file has), with the accurate
// integer inverse DCT.
template <typename Source>
bool Decode(Source&& source, J_COLOR_SPACE space, Picture& picture) {
    jpeg_decompress_struct info;
    Trap trap;
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = Fail;
    trap.mgr.output_message = Quiet;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    // The callable installs the data source. It runs after jpeg_create_decompress and before the
    // header is read, as libjpeg requires.
    source(&info);
    jpeg_read_header(&info, TRUE);
    // An explicit space wins. Otherwise one component decodes to grey, four to CMYK and any other
    // count to RGB.
    info.out_color_space = space != JCS_UNKNOWN       ? space
                           : info.num_components == 1 ? JCS_GRAYSCALE
                           : info.num_components == 4 ? JCS_CMYK
                                                      : JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&info);
    // The output size and component count are known only after jpeg_start_decompress, so the
    // buffer is sized here. Its old contents are replaced, not appended to.
    picture.width = static_cast<int>(info.output_width);
    picture.height = static_cast<int>(info.output_height);
    picture.components = info.output_components;
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    picture.samples.assign(stride * picture.height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = &picture.samples[info.output_scanline * stride];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace

bool ReadJpeg(const std::string& path, Picture& picture) {
    File file(path, "rb");
    if (!file.f) return false;
    // The File outlives Decode, so libjpeg reads from an open FILE throughout, and the file closes
    // when ReadJpeg returns.
    return Decode([&](j_decompress_ptr info) { jpeg_stdio_src(info, file.f); }, JCS_UNKNOWN, picture);
}

bool DecodeIslow(const std::vector<std::uint8_t>& file, Decoded kind, Picture& picture) {
    // Decodes from memory. Luma yields one grey sample per pixel; otherwise each pixel gets three
    // YCbCr samples, with no conversion to RGB. The byte vector is read in place, so it must stay
    // unchanged during the call.
    return Decode(
        [&](j_decompress_ptr info) { jpeg_mem_src(info, file.data(), static_cast<unsigned long>(file.size())); },
        kind == Decoded::Luma ? JCS_GRAYSCALE : JCS_YCbCr, picture);
}

bool Resave(const std::string& from, const std::string& to, int quality, const JpegOptions& options) {
    Picture p;
    // A failed read short-circuits, so the destination file is not written.
    return ReadJpeg(from, p) && WriteJpeg(to, p, quality, options);
}

bool ResaveWithFfmpeg(const std::string& from, const std::string& to, int qscale) {
    // Success means ffmpeg exited with 0. -y overwrites to, -nostdin keeps ffmpeg from reading the
    // terminal, and qscale is passed as -q:v, where smaller numbers give higher quality.
    return RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", from, "-c:v", "mjpeg", "-q:v",
                       std::to_string(qscale), to},
                      nullptr) == 0;
}

bool FfmpegFrame(const std::string& path, const std::string& source, const std::string& filter, int width, int height) {
    // Renders one frame of a lavfi source. For a source named s at 640x360, the input is
    // s=size=640x360:rate=1. An empty filter adds no -vf, and the frame is stored at -q:v 3.
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-loglevel",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       source + "=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=1"};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-frames:v", "1", "-q:v", "3", path});
    return RunProgram(args, nullptr) == 0;
}

bool ResaveWithCjpeg(const std::string& from, const std::string& to, int quality, bool fullChroma, bool progressive) {
    // djpeg first writes a PPM next to the target, named to plus .ppm, and cjpeg then encodes that
    // PPM.
    const std::string ppm = to + ".ppm";
    if (RunProgram({"djpeg", "-ppm", "-outfile", ppm, from}, nullptr) != 0) return false;
    std::vector<std::string> args = {"cjpeg", "-quality", std::to_string(quality)};
    // -sample 1x1 turns off chroma subsampling.
    if (fullChroma) args.insert(args.end(), {"-sample", "1x1"});
    if (progressive) args.push_back("-progressive");
    args.insert(args.end(), {"-outfile", to, ppm});
    const bool ok = RunProgram(args, nullptr) == 0;
    // The intermediate PPM is deleted whatever cjpeg returns. A failed djpeg returns earlier,
    // before this point.
    std::remove(ppm.c_str());
    return ok;
}

double Psnr(const Picture& a, const Picture& b) {
    // Mismatched or empty pictures give 0 instead of a score.
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const double d = static_cast<double>(a.samples[i]) - b.samples[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.samples.size());
    // Identical pictures give 99 instead of infinity. Otherwise, for example, an mse of 6.5 gives
    // 10 log10(65025 / 6.5), about 40 dB.
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file. A missing or unreadable file gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Truncates any existing file. Write failures are not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lumo::test

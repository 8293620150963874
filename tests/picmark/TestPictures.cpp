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

struct Trap {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

[[noreturn]] void Fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Trap*>(info->err)->jump, 1); }
void Quiet(j_common_ptr) {}

struct File {
    explicit File(const std::string& path, const char* mode) : f(std::fopen(path.c_str(), mode)) {}
    ~File() {
        if (f) std::fclose(f);
    }
    std::FILE* f;
};

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0) + 0.5); }

}  // namespace

Picture BlankPicture(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.samples.resize(static_cast<std::size_t>(width) * height * 3);
    return p;
}

Picture NaturalPicture(int width, int height, std::uint32_t seed) {
    Picture p = BlankPicture(width, height);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 4.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    struct Blob {
        double x, y, r, dr, dg, db;
    };
    std::vector<Blob> blobs;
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
                const double w = std::exp(-(dx * dx + dy * dy) / (2 * bl.r * bl.r));
                r += bl.dr * w;
                g += bl.dg * w;
                b += bl.db * w;
            }
            // Fine texture, then noise.
            const double t = 10 * std::sin(x * 0.31 + 2 * std::sin(y * 0.07)) * std::sin(y * 0.23);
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
            double v = gx * fx + gy * fy + amp * (sx[x] * cy[y] + cx[x] * sy[y]) + amp * 0.5 * sy2[y];
            if (x >= px0 && x < px0 + pw && y >= py0 && y < py0 + ph) v += patch;
            const std::uint32_t r = static_cast<std::uint32_t>(rng());
            std::uint8_t* out = &p.samples[(static_cast<std::size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) out[c] = Clamp(base[c] + v + static_cast<int>((r >> (8 * c)) % 7) - 3);
        }
    }
    return p;
}

bool WriteJpeg(const std::string& path, const Picture& picture, int quality, const JpegOptions& options) {
    File file(path, "wb");
    if (!file.f) return false;
    jpeg_compress_struct info;
    Trap trap;
    info.err = jpeg_std_error(&trap.mgr);
    trap.mgr.error_exit = Fail;
    trap.mgr.output_message = Quiet;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file.f);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = picture.components;
    info.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : picture.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (options.fullChroma && picture.components == 3)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    if (options.oneTable)
        for (int c = 1; c < info.num_components; ++c) info.comp_info[c].quant_tbl_no = 0;
    if (options.progressive) jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (const auto& m : options.markers)
        jpeg_write_marker(&info, m.first, reinterpret_cast<const JOCTET*>(m.second.data()),
                          static_cast<unsigned>(m.second.size()));
    const std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&picture.samples[info.next_scanline * stride]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

bool ReadJpeg(const std::string& path, Picture& picture) {
    File file(path, "rb");
    if (!file.f) return false;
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
    jpeg_stdio_src(&info, file.f);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = info.num_components == 1 ? JCS_GRAYSCALE : info.num_components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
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

bool Resave(const std::string& from, const std::string& to, int quality, const JpegOptions& options) {
    Picture p;
    return ReadJpeg(from, p) && WriteJpeg(to, p, quality, options);
}

bool ResaveWithFfmpeg(const std::string& from, const std::string& to, int qscale) {
    return RunProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", from, "-c:v", "mjpeg", "-q:v",
                       std::to_string(qscale), to},
                      nullptr) == 0;
}

double Psnr(const Picture& a, const Picture& b) {
    if (a.samples.size() != b.samples.size() || a.samples.empty()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.samples.size(); ++i) {
        const double d = static_cast<double>(a.samples[i]) - b.samples[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.samples.size());
    return mse == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace lumo::test

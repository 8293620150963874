// Encode and Decode. The mark is added to the dequantised luminance DCT
// values of the source and stored with fine steps at the marked frequencies;
// chrominance, the other coefficients and the metadata segments are carried
// over unchanged. Reading takes the DCT of the decoded luminance pixels, so it
// does not matter which encoder, tables or subsampling saved the file last.
#include "picmark.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "JpegIO.h"
#include "MarkCodec.h"

namespace lumo::picmark {
namespace {

// Work bound per picture, checked before anything is decoded.
constexpr std::size_t kMaxFileSize = 256u * 1024u * 1024u;
constexpr long long kMaxPixels = 64ll * 1024 * 1024;
constexpr int kMaxScans = 64;

constexpr int kDefaultStrength = 30;
constexpr int kMaxStrength = 255;
// Normalised margin per unit of strength; 30 gives a margin that outlasts
// the rounding of a quality-70 re-save at the marked frequencies.
constexpr double kMarginPerStrength = 1.2;
// Mean square change of the luminance the mark may make (42 dB PSNR).
constexpr double kMaxMarkPower = 4.0;

// The quality-90 steps of the standard luminance table at kPositions: the
// marked values are never stored more coarsely than this.
constexpr int kQuantumCap[kPositionCount] = {2, 2, 3, 2, 2, 2, 3, 3, 3};

constexpr int kMaxAcLevel = 1023;

struct Geometry {
    unsigned width = 0;
    unsigned height = 0;
    unsigned blocksWide = 0;
    unsigned blocksHigh = 0;
    std::size_t chips = 0;
};

// Buffers of one thread, kept between calls; chip values in float and one
// mask weight per block keep them small.
struct Workspace {
    std::vector<unsigned char> file;
    std::vector<float> host;     // chip values of the source, later of the marked picture
    std::vector<float> mask;     // per block
    std::vector<float> changes;  // planned change per chip
    std::vector<JCOEF> levels;   // marked levels per chip
    std::vector<unsigned char> rows;
};

Workspace& ThreadWorkspace() {
    thread_local Workspace workspace;
    return workspace;
}

// Orthonormal 8-point DCT basis: kBasis[u][x].
struct Basis {
    double v[8][8];
    Basis() {
        const double pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                v[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16.0);
    }
};
const Basis kBasis;

// Checks the outline and the header; PICMARK_OK or the failure.
int CheckOutline(const std::vector<unsigned char>& file) {
    JpegOutline outline;
    switch (ReadOutline(file.data(), file.size(), kMaxScans, outline)) {
    case OutlineResult::Ok: break;
    case OutlineResult::NotJpeg:
    case OutlineResult::Damaged: return PICMARK_BAD_IMAGE;
    }
    if (outline.scans > kMaxScans) return PICMARK_UNSUPPORTED;
    if (outline.width == 0 || outline.height == 0) return PICMARK_BAD_IMAGE;
    if (static_cast<long long>(outline.width) * outline.height > kMaxPixels) return PICMARK_UNSUPPORTED;
    return PICMARK_OK;
}

int CheckLayout(const jpeg_decompress_struct& info, Geometry& g) {
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr) return PICMARK_UNSUPPORTED;
    if (info.data_precision != 8 || info.num_components < 1) return PICMARK_UNSUPPORTED;
    const jpeg_component_info& luma = info.comp_info[0];
    if (luma.h_samp_factor != info.max_h_samp_factor || luma.v_samp_factor != info.max_v_samp_factor)
        return PICMARK_UNSUPPORTED;
    if (static_cast<long long>(info.image_width) * info.image_height > kMaxPixels) return PICMARK_UNSUPPORTED;
    g.width = info.image_width;
    g.height = info.image_height;
    g.blocksWide = info.image_width / DCTSIZE;
    g.blocksHigh = info.image_height / DCTSIZE;
    g.chips = static_cast<std::size_t>(g.blocksWide) * g.blocksHigh * kPositionCount;
    return PICMARK_OK;
}

bool CarriesFrame(const Geometry& g, int length) {
    return g.chips / static_cast<std::size_t>(FrameBits(length)) >= static_cast<std::size_t>(kMinChipsPerBit);
}

void SaveMarkers(jpeg_decompress_struct& info) {
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
}

bool StartsWith(const jpeg_saved_marker_ptr m, const char* tag, unsigned length) {
    return m->data_length >= length && std::memcmp(m->data, tag, length) == 0;
}

// Reads a whole image file; a picmark result code.
int ReadImageFile(const char* path, std::vector<unsigned char>& file) {
    switch (ReadWholeFile(path, kMaxFileSize, file)) {
    case FileResult::Ok: break;
    case FileResult::OpenFailed: return PICMARK_OPEN_FAILED;
    case FileResult::TooLarge: return PICMARK_UNSUPPORTED;
    }
    return file.empty() ? PICMARK_BAD_IMAGE : PICMARK_OK;
}

// DCT values at kPositions of every whole 8x8 block of the decoded luminance.
int ReadLumaChips(const unsigned char* data, std::size_t size, Workspace& w, Geometry& g, std::vector<float>& values) {
    Decompressor d;
    if (!d.Ok()) return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& info = d.Info();
    if (!Guarded(d.Trap(), [&] {
            jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
            jpeg_read_header(&info, TRUE);
        }))
        return PICMARK_BAD_IMAGE;
    if (const int rc = CheckLayout(info, g); rc != PICMARK_OK) return rc;
    values.resize(g.chips);
    w.rows.resize(static_cast<std::size_t>(g.width) * DCTSIZE);
    const bool ok = Guarded(d.Trap(), [&] {
        info.out_color_space = JCS_GRAYSCALE;
        info.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&info);
        const std::size_t stride = info.output_width;
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            for (int r = 0; r < DCTSIZE;) {
                JSAMPROW rows[DCTSIZE];
                for (int k = 0; k < DCTSIZE - r; ++k) rows[k] = &w.rows[(r + k) * stride];
                r += static_cast<int>(jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(DCTSIZE - r)));
            }
            for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                // Horizontal transforms of the rows for the four lowest
                // frequencies, then the vertical ones at kPositions.
                double h[DCTSIZE][4];
                for (int y = 0; y < DCTSIZE; ++y) {
                    const unsigned char* p = &w.rows[y * stride + bx * DCTSIZE];
                    for (int v = 0; v < 4; ++v) {
                        double s = 0.0;
                        for (int x = 0; x < DCTSIZE; ++x) s += kBasis.v[v][x] * p[x];
                        h[y][v] = s;
                    }
                }
                float* out = &values[(static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount];
                for (int e = 0; e < kPositionCount; ++e) {
                    const int u = kPositions[e] / DCTSIZE, v = kPositions[e] % DCTSIZE;
                    double s = 0.0;
                    for (int y = 0; y < DCTSIZE; ++y) s += kBasis.v[u][y] * h[y][v];
                    out[e] = static_cast<float>(s);
                }
            }
        }
        jpeg_abort_decompress(&info);
    });
    return ok ? PICMARK_OK : PICMARK_BAD_IMAGE;
}

// Host values and texture mask of the whole blocks, from the coefficients.
bool ReadHost(Decompressor& d, jvirt_barray_ptr array, const Geometry& g, const UINT16* quant, Workspace& w) {
    w.host.resize(g.chips);
    w.mask.resize(g.chips / kPositionCount);
    jpeg_decompress_struct& info = d.Info();
    return Guarded(d.Trap(), [&] {
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            JBLOCKARRAY rows = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), array, by, 1, FALSE);
            for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                const JCOEF* block = rows[0][bx];
                double ac = 0.0;
                for (int k = 1; k < DCTSIZE2; ++k) {
                    const double c = static_cast<double>(block[k]) * quant[k];
                    ac += c * c;
                }
                // Pixel deviation and mean of the block; the change goes
                // where texture hides it, and little near black or white,
                // where the decoder would clip it.
                const double deviation = std::sqrt(ac) / DCTSIZE;
                const double mean = 128.0 + static_cast<double>(block[0]) * quant[0] / DCTSIZE;
                double m = std::min(3.0, 1.0 + deviation / 12.0);
                const double room = std::min(mean, 255.0 - mean) - 2.0 * deviation;
                if (room < 6.0) m *= room < 0.0 ? 0.1 : 0.3;
                const std::size_t index = static_cast<std::size_t>(by) * g.blocksWide + bx;
                w.mask[index] = static_cast<float>(m);
                for (int e = 0; e < kPositionCount; ++e)
                    w.host[index * kPositionCount + e] =
                        static_cast<float>(block[kPositions[e]] * quant[kPositions[e]]);
            }
        }
    });
}

// Levels of the marked chips with steps `quanta`, then single steps of the
// chips that cost least until every bit reaches `margin` again.
void Quantize(const MarkLayout& layout, const std::vector<std::uint8_t>& frame, const int (&quanta)[kPositionCount],
              double margin, Workspace& w) {
    const std::size_t chips = w.host.size();
    w.levels.resize(chips);
    for (std::size_t j = 0; j < chips; j += kPositionCount) {
        for (int e = 0; e < kPositionCount; ++e) {
            const float t = (w.host[j + e] + w.changes[j + e]) / static_cast<float>(quanta[e]);
            const float bounded = std::clamp(t, -static_cast<float>(kMaxAcLevel), static_cast<float>(kMaxAcLevel));
            w.levels[j + e] = static_cast<JCOEF>(bounded + (bounded >= 0.0f ? 0.5f : -0.5f));  // half away from zero
        }
    }
    const auto& order = layout.Order();
    const std::size_t bits = frame.size();
    const double smallest = *std::min_element(quanta, quanta + kPositionCount);
    struct Step {
        double cost;
        std::uint32_t chip;
    };
    std::vector<Step> steps;
    for (std::size_t b = 0; b < bits; ++b) {
        const double want = frame[b] ? 1.0 : -1.0;
        double along = 0.0;
        std::size_t n = 0;
        for (std::size_t i = b; i < order.size(); i += bits, ++n) {
            const std::uint32_t j = order[i];
            along += want * layout.Sign(j) * w.levels[j] * quanta[j % kPositionCount];
        }
        double deficit = margin * std::sqrt(static_cast<double>(n)) - along;
        if (deficit <= 0.0) continue;
        steps.clear();
        for (std::size_t i = b; i < order.size(); i += bits) {
            const std::uint32_t j = order[i];
            const double q = quanta[j % kPositionCount];
            const double now = w.levels[j] * q - (w.host[j] + w.changes[j]);
            const double next = now + want * layout.Sign(j) * q;
            const double mask = std::max(w.mask[j / kPositionCount], 0.05f);
            steps.push_back({(next * next - now * now) / mask, j});
        }
        // Usually a few steps do: order only as many as are likely needed.
        const auto cheaper = [](const Step& a, const Step& c) { return a.cost < c.cost; };
        const std::size_t likely = std::min(steps.size(), 2 * static_cast<std::size_t>(deficit / smallest) + 16);
        std::partial_sort(steps.begin(), steps.begin() + static_cast<long>(likely), steps.end(), cheaper);
        for (std::size_t k = 0; k < steps.size() && deficit > 0.0; ++k) {
            if (k == likely) std::sort(steps.begin() + static_cast<long>(k), steps.end(), cheaper);
            const Step& s = steps[k];
            const int dir = (want * layout.Sign(s.chip)) > 0 ? 1 : -1;
            const int level = w.levels[s.chip] + dir;
            if (level < -kMaxAcLevel || level > kMaxAcLevel) continue;
            w.levels[s.chip] = static_cast<JCOEF>(level);
            deficit -= quanta[s.chip % kPositionCount];
        }
    }
}

int EncodeFile(const char* source, const char* output, const unsigned char* payload, int length, float strength) {
    if (!source || !*source || !output || !*output || !payload) return PICMARK_BAD_ARGUMENT;
    if (length < 1 || length > kMaxPayload) return PICMARK_BAD_ARGUMENT;
    if (!std::isfinite(strength) || strength < 0.5f || strength >= kMaxStrength + 0.5f) return PICMARK_BAD_ARGUMENT;
    const int strengthLevel = static_cast<int>(std::lround(strength));

    Workspace& w = ThreadWorkspace();
    std::vector<unsigned char>& file = w.file;
    if (const int r = ReadImageFile(source, file); r != PICMARK_OK) return r;
    if (const int r = CheckOutline(file); r != PICMARK_OK) return r;

    Decompressor d;
    if (!d.Ok()) return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& src = d.Info();
    if (!Guarded(d.Trap(), [&] {
            jpeg_mem_src(&src, file.data(), static_cast<unsigned long>(file.size()));
            SaveMarkers(src);
            jpeg_read_header(&src, TRUE);
        }))
        return PICMARK_BAD_IMAGE;
    Geometry g;
    if (const int rc = CheckLayout(src, g); rc != PICMARK_OK) return rc;
    if (!CarriesFrame(g, length)) return PICMARK_IMAGE_TOO_SMALL;

    jvirt_barray_ptr* coefficients = nullptr;
    if (!Guarded(d.Trap(), [&] { coefficients = jpeg_read_coefficients(&src); }) || !coefficients)
        return PICMARK_BAD_IMAGE;
    if (d.Warnings() > 0) return PICMARK_BAD_IMAGE;

    const int lumaTable = src.comp_info[0].quant_tbl_no;
    const JQUANT_TBL* sourceQuant = src.comp_info[0].quant_table;
    if (!sourceQuant) return PICMARK_BAD_IMAGE;
    int sourceQuanta[kPositionCount];
    int quanta[kPositionCount];
    bool finer = false;
    for (int e = 0; e < kPositionCount; ++e) {
        sourceQuanta[e] = sourceQuant->quantval[kPositions[e]];
        if (sourceQuanta[e] == 0) return PICMARK_BAD_IMAGE;
        quanta[e] = std::min(sourceQuanta[e], kQuantumCap[e]);
        finer = finer || quanta[e] != sourceQuanta[e];
    }
    for (int k = 0; k < DCTSIZE2; ++k)
        if (sourceQuant->quantval[k] == 0) return PICMARK_BAD_IMAGE;

    // A finer luminance table needs a table slot of its own when the
    // chrominance shares the luminance one.
    int markTable = lumaTable;
    if (finer) {
        for (int c = 1; c < src.num_components; ++c) {
            if (src.comp_info[c].quant_tbl_no == lumaTable) {
                markTable = -1;
                break;
            }
        }
        for (int t = 0; markTable < 0 && t < NUM_QUANT_TBLS; ++t) {
            if (!src.quant_tbl_ptrs[t]) markTable = t;
        }
        if (markTable < 0) {
            std::copy(sourceQuanta, sourceQuanta + kPositionCount, quanta);
            finer = false;
            markTable = lumaTable;
        }
    }

    if (!ReadHost(d, coefficients[0], g, sourceQuant->quantval, w)) return PICMARK_BAD_IMAGE;
    const std::string_view key = CurrentKey();
    const auto layout = LayoutFor(key, g.chips);
    const std::vector<std::uint8_t> frame = BuildFrame(key, payload, length);
    const double budget = kMaxMarkPower * static_cast<double>(g.chips / kPositionCount) * DCTSIZE2;
    const double wanted = strengthLevel * kMarginPerStrength;
    const double margin =
        PlanChanges(*layout, w.host, w.mask, kPositionCount, frame, wanted, wanted / 2, budget, w.changes);
    Quantize(*layout, frame, quanta, margin, w);

    // Store the marked levels; with a finer table, requantise the remaining
    // (partial edge) blocks as well.
    const jpeg_component_info& luma = src.comp_info[0];
    if (!Guarded(d.Trap(), [&] {
            for (JDIMENSION by = 0; by < luma.height_in_blocks; ++by) {
                JBLOCKARRAY rows =
                    src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&src), coefficients[0], by, 1, TRUE);
                for (JDIMENSION bx = 0; bx < luma.width_in_blocks; ++bx) {
                    JCOEF* block = rows[0][bx];
                    const bool whole = by < g.blocksHigh && bx < g.blocksWide;
                    const std::size_t base = (static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount;
                    for (int e = 0; e < kPositionCount; ++e) {
                        long level;
                        if (whole) level = w.levels[base + e];  // already within range
                        else if (finer)
                            level =
                                std::lround(static_cast<double>(block[kPositions[e]]) * sourceQuanta[e] / quanta[e]);
                        else continue;
                        block[kPositions[e]] = static_cast<JCOEF>(std::clamp<long>(level, -kMaxAcLevel, kMaxAcLevel));
                    }
                }
            }
        }))
        return PICMARK_BAD_IMAGE;

    Compressor c;
    if (!c.Ok()) return PICMARK_OUT_OF_MEMORY;
    jpeg_compress_struct& dst = c.Info();
    if (!Guarded(c.Trap(), [&] {
            c.UseMemoryDestination();
            jpeg_copy_critical_parameters(&src, &dst);
            dst.optimize_coding = TRUE;
            dst.write_JFIF_header = src.saw_JFIF_marker;
            if (finer) {
                if (markTable != lumaTable) {
                    dst.quant_tbl_ptrs[markTable] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&dst));
                    std::memcpy(dst.quant_tbl_ptrs[markTable]->quantval, sourceQuant->quantval,
                                sizeof sourceQuant->quantval);
                    dst.comp_info[0].quant_tbl_no = markTable;
                }
                for (int e = 0; e < kPositionCount; ++e)
                    dst.quant_tbl_ptrs[markTable]->quantval[kPositions[e]] = static_cast<UINT16>(quanta[e]);
            }
            jpeg_write_coefficients(&dst, coefficients);
            for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
                if (dst.write_JFIF_header && m->marker == JPEG_APP0 && StartsWith(m, "JFIF", 5)) continue;
                if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && StartsWith(m, "Adobe", 5)) continue;
                jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
            }
            jpeg_finish_compress(&dst);
        }))
        return PICMARK_WRITE_FAILED;

    // The marked picture must read back, through the same path as Decode,
    // before it is written.
    Geometry check;
    std::uint8_t found[kMaxPayload];
    if (ReadLumaChips(c.Data(), c.Size(), w, check, w.host) != PICMARK_OK ||
        ReadFrame(*layout, w.host, found) != length ||
        std::memcmp(found, payload, static_cast<std::size_t>(length)) != 0)
        return PICMARK_VERIFY_FAILED;

    if (!WriteFileReplacing(output, c.Data(), c.Size())) return PICMARK_WRITE_FAILED;
    return PICMARK_OK;
}

int DecodeFile(const char* path, char* out, int outSize) {
    if (!path || !*path || !out || outSize <= 0) return PICMARK_BAD_ARGUMENT;

    Workspace& w = ThreadWorkspace();
    if (const int r = ReadImageFile(path, w.file); r != PICMARK_OK) return r;
    if (const int r = CheckOutline(w.file); r != PICMARK_OK) return r;
    Geometry g;
    if (const int rc = ReadLumaChips(w.file.data(), w.file.size(), w, g, w.host); rc != PICMARK_OK) return rc;
    if (!CarriesFrame(g, 1)) return PICMARK_NOT_FOUND;

    const auto layout = LayoutFor(CurrentKey(), g.chips);
    std::uint8_t payload[kMaxPayload];
    const int length = ReadFrame(*layout, w.host, payload);
    if (length == 0) return PICMARK_NOT_FOUND;
    if (length > outSize) return PICMARK_BUFFER_TOO_SMALL;
    std::memcpy(out, payload, static_cast<std::size_t>(length));
    std::memset(out + length, 0, static_cast<std::size_t>(outSize - length));
    return PICMARK_OK;
}

}  // namespace
}  // namespace lumo::picmark

extern "C" PICMARK_EXPORT int Encode(const char* source, const char* output, const char* /*scratch*/,
                                     const char* payload, int payloadLength, float strength) {
    try {
        return lumo::picmark::EncodeFile(source, output, reinterpret_cast<const unsigned char*>(payload), payloadLength,
                                         strength);
    } catch (const std::bad_alloc&) { return PICMARK_OUT_OF_MEMORY; } catch (...) {
        return PICMARK_BAD_IMAGE;
    }
}

extern "C" PICMARK_EXPORT int Decode(const char* path, char* out, int outSize) {
    try {
        return lumo::picmark::DecodeFile(path, out, outSize);
    } catch (const std::bad_alloc&) { return PICMARK_OUT_OF_MEMORY; } catch (...) {
        return PICMARK_BAD_IMAGE;
    }
}

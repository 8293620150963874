// Encode and Decode: the mark lives in the quantized luminance coefficients of
// the JPEG, so everything else in the file (chrominance, the other
// coefficients, metadata segments) is carried over unchanged.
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

constexpr std::size_t kMaxFileSize = 256u * 1024u * 1024u;
constexpr long long kMaxPixels = 64ll * 1024 * 1024;
constexpr int kDefaultStrength = 30;
constexpr int kMaxStrength = 255;

// The quality-90 steps of the standard luminance table at kPositions: the
// marked coefficients are never stored more coarsely than this.
constexpr int kQuantumCap[kPositionCount] = {3, 3, 3, 3, 5, 4, 3, 3, 4, 5, 5, 4, 4};

constexpr int kMaxAcLevel = 1023;

struct Geometry {
    unsigned blocksWide = 0;
    unsigned blocksHigh = 0;
    std::size_t chips = 0;
};

// Checks the layout after the header was read; PICMARK_OK or the failure.
int CheckLayout(const jpeg_decompress_struct& info, Geometry& geometry)
{
    if (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr)
        return PICMARK_UNSUPPORTED;
    if (info.data_precision != 8 || info.num_components < 1)
        return PICMARK_UNSUPPORTED;
    const jpeg_component_info& luma = info.comp_info[0];
    if (luma.h_samp_factor != info.max_h_samp_factor || luma.v_samp_factor != info.max_v_samp_factor)
        return PICMARK_UNSUPPORTED;
    if (static_cast<long long>(info.image_width) * info.image_height > kMaxPixels)
        return PICMARK_UNSUPPORTED;
    geometry.blocksWide = info.image_width / DCTSIZE;
    geometry.blocksHigh = info.image_height / DCTSIZE;
    geometry.chips = static_cast<std::size_t>(geometry.blocksWide) * geometry.blocksHigh * kPositionCount;
    if (geometry.chips / kFrameBits < static_cast<std::size_t>(kMinChipsPerBit))
        return PICMARK_IMAGE_TOO_SMALL;
    return PICMARK_OK;
}

void SaveMarkers(jpeg_decompress_struct& info)
{
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m)
        jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
}

bool StartsWith(const jpeg_saved_marker_ptr m, const char* tag, unsigned length)
{
    return m->data_length >= length && std::memcmp(m->data, tag, length) == 0;
}

// Dequantized values of the chips of every whole block.
bool ReadChips(Decompressor& d, jvirt_barray_ptr array, const Geometry& g, const UINT16* quant,
               std::vector<double>& values)
{
    values.assign(g.chips, 0.0);
    jpeg_decompress_struct& info = d.Info();
    return Guarded(d.Trap(), [&] {
        for (unsigned by = 0; by < g.blocksHigh; ++by) {
            JBLOCKARRAY rows = info.mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(&info), array, by, 1, FALSE);
            for (unsigned bx = 0; bx < g.blocksWide; ++bx) {
                const std::size_t base = (static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount;
                for (int e = 0; e < kPositionCount; ++e)
                    values[base + e] = static_cast<double>(rows[0][bx][kPositions[e]]) * quant[kPositions[e]];
            }
        }
    });
}

// Reads a whole image file; a picmark result code.
int ReadImageFile(const char* path, std::vector<unsigned char>& file)
{
    switch (ReadWholeFile(path, kMaxFileSize, file)) {
    case FileResult::Ok: break;
    case FileResult::OpenFailed: return PICMARK_OPEN_FAILED;
    case FileResult::TooLarge: return PICMARK_UNSUPPORTED;
    }
    return file.empty() ? PICMARK_BAD_IMAGE : PICMARK_OK;
}

int EncodeFile(const char* source, const char* output, const unsigned char* payload, int length,
               float strength)
{
    if (!source || !*source || !output || !*output || !payload)
        return PICMARK_BAD_ARGUMENT;
    if (length < 1 || length > kMaxPayload)
        return PICMARK_BAD_ARGUMENT;
    if (!std::isfinite(strength) || strength < 0.5f || strength >= kMaxStrength + 0.5f)
        return PICMARK_BAD_ARGUMENT;
    const int strengthLevel = static_cast<int>(std::lround(strength));

    std::vector<unsigned char> file;
    if (const int r = ReadImageFile(source, file); r != PICMARK_OK)
        return r;

    Decompressor d;
    if (!d.Ok())
        return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& src = d.Info();
    if (!Guarded(d.Trap(), [&] {
            jpeg_mem_src(&src, file.data(), static_cast<unsigned long>(file.size()));
            SaveMarkers(src);
            jpeg_read_header(&src, TRUE);
        }))
        return PICMARK_BAD_IMAGE;
    Geometry g;
    if (const int rc = CheckLayout(src, g); rc != PICMARK_OK)
        return rc;

    jvirt_barray_ptr* coefficients = nullptr;
    if (!Guarded(d.Trap(), [&] { coefficients = jpeg_read_coefficients(&src); }) || !coefficients)
        return PICMARK_BAD_IMAGE;
    // A damaged or truncated source is refused rather than marked.
    if (d.Warnings() > 0)
        return PICMARK_BAD_IMAGE;

    const int lumaTable = src.comp_info[0].quant_tbl_no;
    const JQUANT_TBL* sourceQuant = src.comp_info[0].quant_table;
    if (!sourceQuant)
        return PICMARK_BAD_IMAGE;
    int sourceQuanta[kPositionCount];
    int quanta[kPositionCount];
    bool finer = false;
    for (int e = 0; e < kPositionCount; ++e) {
        sourceQuanta[e] = sourceQuant->quantval[kPositions[e]];
        if (sourceQuanta[e] == 0)
            return PICMARK_BAD_IMAGE;
        quanta[e] = std::min(sourceQuanta[e], kQuantumCap[e]);
        finer = finer || quanta[e] != sourceQuanta[e];
    }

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
            if (!src.quant_tbl_ptrs[t])
                markTable = t;
        }
        if (markTable < 0) {
            std::copy(sourceQuanta, sourceQuanta + kPositionCount, quanta);
            finer = false;
            markTable = lumaTable;
        }
    }

    std::vector<double> host;
    if (!ReadChips(d, coefficients[0], g, sourceQuant->quantval, host))
        return PICMARK_BAD_IMAGE;
    const MarkLayout layout(CurrentKey(), g.chips);
    const std::vector<std::uint8_t> frame = BuildFrame(payload, length);
    const std::vector<int> levels = EmbedFrame(layout, host, quanta, frame, StrengthStep(strengthLevel));
    host.clear();
    host.shrink_to_fit();

    // Store the marked levels; with a finer table, requantize the remaining
    // (partial edge) blocks as well.
    const jpeg_component_info& luma = src.comp_info[0];
    if (!Guarded(d.Trap(), [&] {
            for (JDIMENSION by = 0; by < luma.height_in_blocks; ++by) {
                JBLOCKARRAY rows = src.mem->access_virt_barray(
                    reinterpret_cast<j_common_ptr>(&src), coefficients[0], by, 1, TRUE);
                for (JDIMENSION bx = 0; bx < luma.width_in_blocks; ++bx) {
                    JCOEF* block = rows[0][bx];
                    const bool whole = by < g.blocksHigh && bx < g.blocksWide;
                    const std::size_t base =
                        (static_cast<std::size_t>(by) * g.blocksWide + bx) * kPositionCount;
                    for (int e = 0; e < kPositionCount; ++e) {
                        long level;
                        if (whole)
                            level = levels[base + e];
                        else if (finer)
                            level = std::lround(static_cast<double>(block[kPositions[e]]) * sourceQuanta[e] / quanta[e]);
                        else
                            continue;
                        block[kPositions[e]] = static_cast<JCOEF>(std::clamp<long>(level, -kMaxAcLevel, kMaxAcLevel));
                    }
                }
            }
        }))
        return PICMARK_BAD_IMAGE;

    Compressor c;
    if (!c.Ok())
        return PICMARK_OUT_OF_MEMORY;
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
                if (dst.write_JFIF_header && m->marker == JPEG_APP0 && StartsWith(m, "JFIF", 5))
                    continue;
                if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && StartsWith(m, "Adobe", 5))
                    continue;
                jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
            }
            jpeg_finish_compress(&dst);
        }))
        return PICMARK_WRITE_FAILED;

    if (!WriteFileReplacing(output, c.Data(), c.Size()))
        return PICMARK_WRITE_FAILED;
    return PICMARK_OK;
}

int DecodeFile(const char* path, char* out, int outSize)
{
    if (!path || !*path || !out || outSize <= 0)
        return PICMARK_BAD_ARGUMENT;

    std::vector<unsigned char> file;
    if (const int r = ReadImageFile(path, file); r != PICMARK_OK)
        return r;

    Decompressor d;
    if (!d.Ok())
        return PICMARK_OUT_OF_MEMORY;
    jpeg_decompress_struct& info = d.Info();
    if (!Guarded(d.Trap(), [&] {
            jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
            jpeg_read_header(&info, TRUE);
        }))
        return PICMARK_BAD_IMAGE;
    Geometry g;
    if (const int rc = CheckLayout(info, g); rc != PICMARK_OK)
        return rc == PICMARK_IMAGE_TOO_SMALL ? PICMARK_NOT_FOUND : rc;

    jvirt_barray_ptr* coefficients = nullptr;
    if (!Guarded(d.Trap(), [&] { coefficients = jpeg_read_coefficients(&info); }) || !coefficients)
        return PICMARK_BAD_IMAGE;
    // A damaged or truncated file is reported as such, even when what is left
    // of it would still read.
    if (d.Warnings() > 0)
        return PICMARK_BAD_IMAGE;
    const JQUANT_TBL* quant = info.comp_info[0].quant_table;
    if (!quant)
        return PICMARK_BAD_IMAGE;

    std::vector<double> values;
    if (!ReadChips(d, coefficients[0], g, quant->quantval, values))
        return PICMARK_BAD_IMAGE;
    const MarkLayout layout(CurrentKey(), g.chips);
    const std::vector<double> projections = Project(layout, values);

    // The strength is not stored: try the usual one first, then the others.
    std::uint8_t payload[kMaxPayload];
    int length = ReadFrame(layout, projections, StrengthStep(kDefaultStrength), payload);
    for (int s = 1; length == 0 && s <= kMaxStrength; ++s) {
        if (s != kDefaultStrength)
            length = ReadFrame(layout, projections, StrengthStep(s), payload);
    }
    if (length == 0)
        return PICMARK_NOT_FOUND;
    if (length > outSize)
        return PICMARK_BUFFER_TOO_SMALL;
    std::memcpy(out, payload, static_cast<std::size_t>(length));
    std::memset(out + length, 0, static_cast<std::size_t>(outSize - length));
    return PICMARK_OK;
}

}  // namespace
}  // namespace lumo::picmark

extern "C" PICMARK_EXPORT int Encode(const char* source, const char* output, const char* /*scratch*/,
                                     const char* payload, int payloadLength, float strength)
{
    try {
        return lumo::picmark::EncodeFile(source, output, reinterpret_cast<const unsigned char*>(payload),
                                   payloadLength, strength);
    } catch (const std::bad_alloc&) {
        return PICMARK_OUT_OF_MEMORY;
    } catch (...) {
        return PICMARK_BAD_IMAGE;
    }
}

extern "C" PICMARK_EXPORT int Decode(const char* path, char* out, int outSize)
{
    try {
        return lumo::picmark::DecodeFile(path, out, outSize);
    } catch (const std::bad_alloc&) {
        return PICMARK_OUT_OF_MEMORY;
    } catch (...) {
        return PICMARK_BAD_IMAGE;
    }
}

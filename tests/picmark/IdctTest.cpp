// The library's inverse DCT must give the very pixels libjpeg decodes, for
// the coefficients of saved pictures and for ones the mark changed.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "Idct.h"
#include "JpegIO.h"
#include "TestPictures.h"

using namespace lumo::test;
using lumo::picmark::Compressor;
using lumo::picmark::Decompressor;
using lumo::picmark::Guarded;
using lumo::picmark::IdctIslow;
#if defined(__SSE2__)
using lumo::picmark::IdctIslowSse2;
#endif

namespace {

// One picture to encode, with optional changes to its luminance coefficients before it is stored
// again.
struct Case {
    const char* name;
    Picture picture;
    int quality;
    JpegOptions options;
    int changes;  // luminance levels changed by up to 3 steps at random, per block
    bool clips;   // the decoded luminance reaches 0 or 255
};

// Marking stores the low frequencies more finely, as levels of these steps.
constexpr int kChanged = 24;
// The step is capped at 3: 16 becomes 3, while 2 and 1 stay as they are.
int Finer(int step) { return std::min(step, 3); }

// The file of `c`, with its luminance levels changed as the case asks and
// stored with a finer table at the low frequencies, as marking does.
std::vector<std::uint8_t> CaseFile(const Case& c, const std::string& path) {
    EXPECT_TRUE(WriteJpeg(path, c.picture, c.quality, c.options));
    std::vector<std::uint8_t> file = FileBytes(path);
    // An unchanged case is returned just as WriteJpeg wrote it, with no recompression.
    if (c.changes == 0) return file;
    Decompressor d;
    Compressor e;
    EXPECT_TRUE(d.Ok() && e.Ok());
    jpeg_decompress_struct& src = d.Info();
    jpeg_compress_struct& dst = e.Info();
    // The fixed seed makes the changes, and so any mismatch, the same on every run.
    std::mt19937 rng(5);
    jvirt_barray_ptr* arrays = nullptr;
    const bool ok = Guarded(d.Trap(), [&] {
        jpeg_mem_src(&src, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&src, TRUE);
        arrays = jpeg_read_coefficients(&src);
        const jpeg_component_info& luma = src.comp_info[0];
        for (JDIMENSION by = 0; by < luma.height_in_blocks; ++by) {
            JBLOCKARRAY rows =
                src.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&src), arrays[0], by, 1, TRUE);
            for (JDIMENSION bx = 0; bx < luma.width_in_blocks; ++bx) {
                JCOEF* block = rows[0][bx];
                for (int k = 1; k <= kChanged; ++k) {
                    const int q = luma.quant_table->quantval[k];
                    // Each level is rescaled so that level times step stays about the same under
                    // the finer step. A level of 5 at step 16 becomes round(5 * 16 / 3) = 27,
                    // which stands for 81 against the earlier 80.
                    block[k] = static_cast<JCOEF>(std::lround(static_cast<double>(block[k]) * q / Finer(q)));
                }
                for (int k = 0; k < c.changes; ++k) {
                    // The index runs from 1 to kChanged, so the DC coefficient is never picked.
                    JCOEF& v = block[1 + rng() % kChanged];
                    // Each change adds between -3 and +3. The result is clamped to plus or minus
                    // 1023.
                    v = static_cast<JCOEF>(std::clamp(v + static_cast<int>(rng() % 7) - 3, -1023, 1023));
                }
            }
        }
    });
    EXPECT_TRUE(ok);
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(Guarded(e.Trap(), [&] {
        e.UseMemoryDestination();
        // The source's tables and parameters are copied first; the luminance table is replaced
        // afterwards.
        jpeg_copy_critical_parameters(&src, &dst);
        // A luminance table of its own, finer at the changed frequencies.
        JQUANT_TBL* table = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&dst));
        *table = *src.comp_info[0].quant_table;
        // A table marked as not yet sent is written into the output file.
        table->sent_table = FALSE;
        for (int k = 1; k <= kChanged; ++k) table->quantval[k] = static_cast<UINT16>(Finer(table->quantval[k]));
        // Slot 3 receives the new table, and only luminance is pointed at it. The tables the
        // chroma components refer to stay as copied.
        dst.quant_tbl_ptrs[3] = table;
        dst.comp_info[0].quant_tbl_no = 3;
        // The arrays still belong to the decompressor d, so it must stay alive until compression
        // is finished.
        jpeg_write_coefficients(&dst, arrays);
        jpeg_finish_compress(&dst);
    }));
    // The bytes are copied out of the compressor's memory destination before e is destroyed at
    // return.
    out.assign(e.Data(), e.Data() + e.Size());
    return out;
}

// Each full 8×8 luminance block goes through IdctIslow and, where SSE2 is built, through
// IdctIslowSse2. Both outputs are compared with libjpeg's own decode of the same file. Some cases
// use files whose levels CaseFile has changed and stored with the finer table.
TEST(IdctTest, BlocksDecodeToWhatLibjpegDecodes) {
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions fullChroma;
    fullChroma.fullChroma = true;
    const Case cases[] = {
        {"natural q90", NaturalPicture(320, 184, 3u), 90, {}, 0, false},
        {"natural q50", NaturalPicture(320, 184, 4u), 50, {}, 0, false},
        {"natural q100 4:4:4", NaturalPicture(320, 184, 5u), 100, fullChroma, 0, false},
        {"dark q80 progressive", FramePicture(FrameKind::Dark, 320, 184, 6u), 80, progressive, 0, false},
        {"saturated q100", FramePicture(FrameKind::Saturated, 320, 184, 7u), 100, {}, 0, true},
        {"text on dark q95", FramePicture(FrameKind::TextOnDark, 320, 184, 8u), 95, {}, 0, false},
        {"saturated, levels changed", FramePicture(FrameKind::Saturated, 320, 184, 9u), 90, {}, 6, true},
        {"letterboxed, levels changed", FramePicture(FrameKind::Letterboxed, 320, 184, 10u), 75, {}, 12, true},
        {"noisy, levels changed", FramePicture(FrameKind::Noisy, 320, 184, 11u), 100, {}, 20, false},
    };
    const std::string path = ::testing::TempDir() + "idct_case.jpg";
#if defined(__SSE2__)
    std::cout << "[ idct     ] checked: " << (lumo::picmark::IdctUsesAvx2() ? "AVX2 and SSE2" : "SSE2") << "\n";
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> file = CaseFile(c, path);
        Picture luma;
        ASSERT_TRUE(DecodeIslow(file, Decoded::Luma, luma));
        const unsigned width = static_cast<unsigned>(luma.width), height = static_cast<unsigned>(luma.height);
        const std::vector<unsigned char>& decoded = luma.samples;

        Decompressor d;
        ASSERT_TRUE(d.Ok());
        jpeg_decompress_struct& info = d.Info();
        int mismatched = 0, clipped = 0;
        ASSERT_TRUE(Guarded(d.Trap(), [&] {
            jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
            jpeg_read_header(&info, TRUE);
            jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
            int quant[DCTSIZE2];
            // The quantization steps are copied into the int array the library's functions take.
            // They come from the table of the file actually decoded, which may be the finer one.
            for (int k = 0; k < DCTSIZE2; ++k) quant[k] = info.comp_info[0].quant_table->quantval[k];
            // Only whole blocks are checked. At 320 × 184 that is 40 × 23 blocks, covering every
            // pixel.
            for (unsigned by = 0; by < height / DCTSIZE; ++by) {
                JBLOCKARRAY rows =
                    info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[0], by, 1, FALSE);
                for (unsigned bx = 0; bx < width / DCTSIZE; ++bx) {
                    // The code this processor runs and, where it has AVX2,
                    // the SSE2 code others run.
                    unsigned char block[DCTSIZE2], sse2[DCTSIZE2];
                    IdctIslow(rows[0][bx], quant, block, DCTSIZE);
#if defined(__SSE2__)
                    IdctIslowSse2(rows[0][bx], quant, sse2, DCTSIZE);
#else
                    // Without SSE2, the second buffer repeats the first. Each pixel is still
                    // counted twice, and the expected count of zero still holds.
                    std::copy(block, block + DCTSIZE2, sse2);
#endif
                    for (int y = 0; y < DCTSIZE; ++y) {
                        for (int x = 0; x < DCTSIZE; ++x) {
                            const unsigned char want =
                                decoded[(static_cast<std::size_t>(by) * DCTSIZE + y) * width + bx * DCTSIZE + x];
                            mismatched += block[y * DCTSIZE + x] != want;
                            mismatched += sse2[y * DCTSIZE + x] != want;
                            // Samples at 0 or 255 show that the output clamp was reached.
                            clipped += want == 0 || want == 255;
                        }
                    }
                }
            }
            // The decompressor stopped after reading coefficients, so this ends the session before
            // the object is destroyed.
            jpeg_abort_decompress(&info);
        }));
        EXPECT_EQ(mismatched, 0);
        // A case marked as clipping must actually reach the clamp, or it would not test it.
        if (c.clips) { EXPECT_GT(clipped, 0) << "the case reaches the clamp"; }
    }
}

// A flat block comes out as the full method makes it, across the values a
// picture holds and beyond them; any AC coefficient sends it the full way.
TEST(IdctTest, FlatBlocksTakeTheShortWayAlike) {
    // The steps run up to 32767, and the DC values reach plus or minus 2048. DC times step
    // therefore goes far beyond any real picture.
    const int steps[] = {1, 2, 7, 16, 99, 255, 1024, 32767};
    const int dcs[] = {-2048, -1024, -300, -129, -128, -64, -17, -16, -15,  -1,
                       0,     1,     15,   16,   17,   63,  127, 128, 1023, 2047};
    int checked = 0;
    for (const int q : steps) {
        for (const int dc : dcs) {
            SCOPED_TRACE(testing::Message() << "dc " << dc << " step " << q);
            JCOEF coefficients[DCTSIZE2] = {};
            coefficients[0] = static_cast<JCOEF>(dc);
            int quant[DCTSIZE2];
            std::fill(quant, quant + DCTSIZE2, q);
            unsigned char flat[DCTSIZE2], full[DCTSIZE2];
            // Only DC is nonzero here, so the short way must accept the block.
            ASSERT_TRUE(lumo::picmark::IdctIslowFlat(coefficients, quant, flat, DCTSIZE));
            IdctIslow(coefficients, quant, full, DCTSIZE);
            EXPECT_TRUE(std::equal(flat, flat + DCTSIZE2, full));
#if defined(__SSE2__)
            // The full buffer is reused; it now holds the SSE2 result, compared with the same flat
            // output.
            IdctIslowSse2(coefficients, quant, full, DCTSIZE);
            EXPECT_TRUE(std::equal(flat, flat + DCTSIZE2, full));
#endif
            ++checked;
            // Coefficients 1, 8, 9 and 63 lie in the first row, the first column, on the diagonal
            // and in the last position. Any one of them set to 1 must make IdctIslowFlat refuse
            // the block.
            for (const int k : {1, 8, 9, 63}) {
                JCOEF busy[DCTSIZE2];
                std::copy(coefficients, coefficients + DCTSIZE2, busy);
                busy[k] = 1;
                EXPECT_FALSE(lumo::picmark::IdctIslowFlat(busy, quant, flat, DCTSIZE)) << "coefficient " << k;
            }
        }
    }
    // 8 steps × 20 DC values = 160 flat blocks, each checked once.
    EXPECT_EQ(checked, 160);
}

}  // namespace

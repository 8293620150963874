// The libjpeg objects and buffers a thread keeps between pictures: what a
// warm call makes must be what a fresh thread makes, whatever came before.
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "JpegIO.h"
#include "TestPictures.h"
#include "picmark.h"

namespace fs = std::filesystem;
using namespace lumo::test;
using lumo::picmark::Compressor;
using lumo::picmark::Decompressor;
using lumo::picmark::Guarded;

namespace {

const char kPayload[] = "0123456789ABCDEF0123456789ABCDEF012345670A1F";

class JpegReuseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* root = std::getenv("LUMO_TEST_TMP");
        dir_ = fs::path(root ? root : fs::temp_directory_path().string()) / "picmark" /
               ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    // Marks `source` on a thread of its own, the first call of that thread.
    std::vector<std::uint8_t> MarkOnFreshThread(const std::string& source, const std::string& name) {
        int rc = -100;
        std::thread([&] { rc = Encode(source.c_str(), Path(name).c_str(), nullptr, kPayload, 44, 30.0f); }).join();
        EXPECT_EQ(rc, PICMARK_OK) << name;
        return FileBytes(Path(name));
    }
    std::vector<std::uint8_t> Mark(const std::string& source, const std::string& name) {
        EXPECT_EQ(Encode(source.c_str(), Path(name).c_str(), nullptr, kPayload, 44, 30.0f), PICMARK_OK) << name;
        return FileBytes(Path(name));
    }

    fs::path dir_;
};

TEST_F(JpegReuseTest, WarmCallsMakeWhatAFreshThreadMakes) {
    JpegOptions withMarkers;
    withMarkers.markers = {{JPEG_APP0 + 1, std::string("Exif\0\0MM", 8)}, {JPEG_COM, "a comment"}};
    JpegOptions progressive;
    progressive.progressive = true;
    JpegOptions threeTables;
    threeTables.tablePerComponent = true;
    JpegOptions oneTable;
    oneTable.oneTable = true;
    const struct {
        const char* name;
        int width, height, quality;
        JpegOptions options;
    } pictures[] = {
        {"small.jpg", 640, 360, 90, {}},
        {"large.jpg", 1920, 1080, 95, withMarkers},  // larger output than the buffer kept
        {"progressive.jpg", 1280, 720, 80, progressive},
        {"coarse.jpg", 800, 600, 60, {}},  // a finer luminance table is added
        // Tables in slots 1 to 3, which the thread's decoder keeps; then a
        // picture whose finer luminance table needs a slot no component uses.
        {"three-tables.jpg", 800, 600, 60, threeTables},
        {"one-table.jpg", 800, 600, 60, oneTable},
    };
    std::vector<std::vector<std::uint8_t>> fresh;
    for (const auto& p : pictures) {
        ASSERT_TRUE(WriteJpeg(Path(p.name), NaturalPicture(p.width, p.height, 3u), p.quality, p.options));
        fresh.push_back(MarkOnFreshThread(Path(p.name), std::string("fresh-") + p.name));
    }
    // A damaged file and a missing one between the good ones.
    std::vector<std::uint8_t> damaged = FileBytes(Path("large.jpg"));
    damaged.resize(damaged.size() / 2);
    WriteBytes(Path("damaged.jpg"), damaged);

    std::thread([&] {
        for (int round = 0; round < 2; ++round) {
            for (size_t i = 0; i < std::size(pictures); ++i) {
                EXPECT_EQ(Mark(Path(pictures[i].name), "warm.jpg"), fresh[i]) << pictures[i].name << " " << round;
                char out[44] = {};
                EXPECT_EQ(Decode(Path("warm.jpg").c_str(), out, sizeof out), PICMARK_OK);
                EXPECT_EQ(std::string(out, 44), std::string(kPayload, 44));
                EXPECT_EQ(Encode(Path("damaged.jpg").c_str(), Path("bad.jpg").c_str(), nullptr, kPayload, 44, 30.0f),
                          PICMARK_BAD_IMAGE);
                EXPECT_FALSE(fs::exists(Path("bad.jpg")));
            }
        }
    }).join();
}

// A decoder whose memory limit was lowered fails cleanly; the next one the
// thread gets has the usual limit and decodes.
TEST_F(JpegReuseTest, MemoryLimitHoldsAndIsRenewed) {
    ASSERT_TRUE(WriteJpeg(Path("picture.jpg"), NaturalPicture(1280, 720, 5u), 90));
    const std::vector<std::uint8_t> file = FileBytes(Path("picture.jpg"));
    const auto readCoefficients = [&](long limit) {
        Decompressor d;
        EXPECT_TRUE(d.Ok());
        jpeg_decompress_struct& info = d.Info();
        if (limit) info.mem->max_memory_to_use = limit;
        return Guarded(d.Trap(), [&] {
            jpeg_mem_src(&info, file.data(), static_cast<unsigned long>(file.size()));
            jpeg_read_header(&info, TRUE);
            jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
            // The last row of blocks is reachable.
            info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[0],
                                         info.comp_info[0].height_in_blocks - 1, 1, FALSE);
        });
    };
    EXPECT_FALSE(readCoefficients(256 * 1024));
    EXPECT_TRUE(readCoefficients(0));
    EXPECT_TRUE(readCoefficients(0));
}

// A compressor and two decompressors at once on one thread, as a mark uses
// them, are distinct objects with memory of their own.
TEST_F(JpegReuseTest, ObjectsInUseAtOnceAreDistinct) {
    Decompressor a, b;
    Compressor c;
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    EXPECT_NE(&a.Info(), &b.Info());
    EXPECT_NE(a.Info().mem, b.Info().mem);
}

}  // namespace

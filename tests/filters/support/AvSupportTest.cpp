/*
 * Checks the FFmpeg support layer: how AVERROR codes become HRESULTs and Status values with a
 * reason, that the RAII holders release every kind of FFmpeg object, and the seek arithmetic
 * AvioSeek does for a custom I/O source. The holder test builds a small WAV in memory and demuxes
 * it through a custom AVIOContext. Any leak from those holders is left for the sanitizer build to
 * report.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "media/ffmpeg/AvError.h"
#include "media/ffmpeg/AvHolders.h"
#include "media/ffmpeg/AvIo.h"
#include "platform/ByteOrder.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

using namespace lumo::media;

// Non-negative results, including positive counts such as 7, map to S_OK. AVERROR_EOF alone maps
// to S_FALSE, and codes without a mapping such as EAGAIN and AVERROR_EXTERNAL fall back to E_FAIL.
TEST(AvError, CodesMapOntoTheLayersResults) {
    struct Case {
        int averror;
        HRESULT expected;
    };
    const Case cases[] = {
        {0, S_OK},
        {7, S_OK},
        {AVERROR_EOF, S_FALSE},
        {AVERROR_INVALIDDATA, VFW_E_INVALID_FILE_FORMAT},
        {AVERROR_DEMUXER_NOT_FOUND, VFW_E_UNKNOWN_FILE_TYPE},
        {AVERROR_DECODER_NOT_FOUND, VFW_E_UNSUPPORTED_STREAM},
        {AVERROR_ENCODER_NOT_FOUND, VFW_E_UNSUPPORTED_STREAM},
        {AVERROR_STREAM_NOT_FOUND, VFW_E_NOT_FOUND},
        {AVERROR_EXIT, E_ABORT},
        {AVERROR(EINVAL), E_INVALIDARG},
        {AVERROR(ENOMEM), E_OUTOFMEMORY},
        {AVERROR(ENOENT), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {AVERROR(EACCES), E_ACCESSDENIED},
        {AVERROR(ENOSPC), E_DISK_FULL},
        {AVERROR(EIO), HRESULT_FROM_WIN32(ERROR_READ_FAULT)},
        {AVERROR(EAGAIN), E_FAIL},
        {AVERROR_EXTERNAL, E_FAIL},
    };
    for (const Case& c : cases) EXPECT_EQ(HResultFromAvError(c.averror), c.expected) << c.averror;
}

TEST(AvError, StatusCarriesTheReason) {
    EXPECT_TRUE(AvStatus(0, "open").ok());
    lumo::Status s = AvStatus(AVERROR_INVALIDDATA, "reading the header");
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.code(), VFW_E_INVALID_FILE_FORMAT);
    // The reason is the context, a colon and space, then FFmpeg's text for the code.
    EXPECT_EQ(s.reason(), "reading the header: " + AvErrorText(AVERROR_INVALIDDATA));
    EXPECT_FALSE(AvErrorText(AVERROR_INVALIDDATA).empty());
    // An end where a value was wanted is a failure, not S_FALSE.
    EXPECT_EQ(AvStatus(AVERROR_EOF, "x").code(), E_FAIL);

    std::string seen;
    // The previous hook is returned and restored afterwards so later output is not captured here.
    auto old = lumo::SetDebugOutputHook([&](std::string_view t) { seen += t; });
    EXPECT_EQ(s.Report("decoder"), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_TRUE(lumo::Status::Ok().Report("quiet") == S_OK);
    lumo::SetDebugOutputHook(old);
    // Report returns the status code and writes "context: reason" as one line only on failure;
    // Status::Ok().Report writes nothing, so this is the only line captured.
    EXPECT_EQ(seen, "decoder: " + s.reason() + "\n");  // one whole line
}

namespace {

// A 16-bit mono WAV of `samples` zero samples.
std::vector<uint8_t> Wav(uint32_t samples) {
    // A 44-byte header plus 2 bytes per sample: Wav(800) is 1644 bytes, with the RIFF size field
    // holding 1636.
    std::vector<uint8_t> b(44 + samples * 2, 0);
    auto put32 = [&](size_t at, uint32_t v) { lumo::PutLE32(b.data() + at, v); };
    auto put16 = [&](size_t at, uint16_t v) { lumo::PutLE16(b.data() + at, v); };
    std::memcpy(b.data(), "RIFF", 4);
    put32(4, uint32_t(b.size() - 8));
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    // PCM format 1, one channel, 8000 Hz; the byte rate 16000 is 8000 x 1 channel x 2 bytes, and
    // the block align is 2.
    put16(20, 1);
    put16(22, 1);
    put32(24, 8000);
    put32(28, 16000);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(b.data() + 36, "data", 4);
    put32(40, samples * 2);
    return b;
}

}  // namespace

// Every holder releases what it owns (the sanitizer build reports any leak).
TEST(AvHolders, OwnEveryKindOfObject) {
    FramePtr frame = MakeFrame();
    ASSERT_TRUE(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 64;
    frame->height = 48;
    // av_frame_get_buffer needs format, width and height set first.
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);

    PacketPtr packet = MakePacket();
    ASSERT_TRUE(packet);
    ASSERT_GE(av_new_packet(packet.get(), 100), 0);

    CodecContextPtr codec = MakeCodecContext(avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE));
    ASSERT_TRUE(codec);

    ScalerPtr scaler(
        sws_getContext(64, 48, AV_PIX_FMT_YUV420P, 32, 24, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    ASSERT_TRUE(scaler);

    SwrContext* raw = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO, mono = AV_CHANNEL_LAYOUT_MONO;
    // swr_alloc_set_opts2 takes the output side first: stereo 44100 Hz out from mono 48000 Hz in.
    ASSERT_GE(swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, 44100, &mono, AV_SAMPLE_FMT_S16, 48000, 0, nullptr),
              0);
    ResamplerPtr resampler(raw);
    ASSERT_GE(swr_init(resampler.get()), 0);

    // A custom I/O context over memory, read by a demuxer.
    struct Memory {
        std::vector<uint8_t> bytes;
        size_t at = 0;
    } memory{Wav(800)};
    // Copies at most what remains and returns AVERROR_EOF, not 0, once the memory is used up.
    auto read = [](void* opaque, uint8_t* buf, int size) -> int {
        auto* m = static_cast<Memory*>(opaque);
        size_t n = std::min(size_t(size), m->bytes.size() - m->at);
        if (n == 0) return AVERROR_EOF;
        std::memcpy(buf, m->bytes.data() + m->at, n);
        m->at += n;
        return int(n);
    };
    // The I/O buffer comes from av_malloc because FFmpeg may reallocate it while reading.
    auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
    ASSERT_TRUE(buffer);
    // Write flag 0 and no write or seek callback, so the demuxer can only read forward.
    IoContextPtr io(avio_alloc_context(buffer, 4096, 0, &memory, read, nullptr, nullptr));
    ASSERT_TRUE(io);

    AVFormatContext* ctx = avformat_alloc_context();
    ASSERT_TRUE(ctx);
    // Setting pb before opening makes the demuxer read through the custom context, which is why
    // the URL can be null.
    ctx->pb = io.get();
    ASSERT_TRUE(AvStatus(avformat_open_input(&ctx, nullptr, nullptr, nullptr), "open").ok());
    // The holder takes the context only after a successful open; avformat_open_input frees it on
    // failure.
    InputFormatPtr input(ctx);
    ASSERT_TRUE(AvStatus(avformat_find_stream_info(input.get(), nullptr), "probe").ok());
    ASSERT_EQ(input->nb_streams, 1u);
    EXPECT_EQ(input->streams[0]->codecpar->codec_id, AV_CODEC_ID_PCM_S16LE);
    // The format context goes before the I/O context it reads from.
    input.reset();

    OutputFormatPtr output;
    AVFormatContext* out = nullptr;
    // Allocates a Matroska muxer context without opening any file; the holder must free it
    // together with the stream added below.
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "matroska", nullptr), 0);
    output.reset(out);
    EXPECT_TRUE(avformat_new_stream(output.get(), nullptr));
}

TEST(AvIo, SeekArithmeticOverAPositionedSource) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        int64_t position, length, offset;
        int whence;
        int64_t result, after;
    };
    // AvioSeek returns the new position or a negative error and moves position only on success.
    // AVSEEK_SIZE reports the length without moving, and length -1 makes size queries and SEEK_END
    // give ENOSYS. A negative target, an overflowing sum (kMax-1 + 2) or an unknown whence 7 gives
    // EINVAL. AVSEEK_FORCE is accepted alongside SEEK_SET.
    const Case cases[] = {
        {5, 100, 10, SEEK_SET, 10, 10},
        {5, 100, 10, SEEK_CUR, 15, 15},
        {5, 100, -10, SEEK_END, 90, 90},
        {5, 100, 0, SEEK_SET | AVSEEK_FORCE, 0, 0},
        {5, 100, 0, AVSEEK_SIZE, 100, 5},
        {5, -1, 0, AVSEEK_SIZE, AVERROR(ENOSYS), 5},
        {5, -1, 0, SEEK_END, AVERROR(ENOSYS), 5},
        {5, 100, -6, SEEK_CUR, AVERROR(EINVAL), 5},
        {kMax - 1, 100, 2, SEEK_CUR, AVERROR(EINVAL), kMax - 1},
        {5, 100, 0, 7, AVERROR(EINVAL), 5},
        {5, 100, 200, SEEK_SET, 200, 200},  // past the end: the read gives the end
    };
    for (const Case& c : cases) {
        // Copied for each case because AvioSeek updates the position through its reference.
        int64_t position = c.position;
        EXPECT_EQ(AvioSeek(position, c.length, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
        EXPECT_EQ(position, c.after);
    }
}

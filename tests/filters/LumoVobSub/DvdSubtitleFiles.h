/*
 * Builds DVD sub-picture test files in three steps that feed each other. EncodeDvdCues turns each
 * cue into one encoded packet and keeps the encoder's header text. MuxDvdProgramStream writes
 * those packets into a program stream at the cue times, then scans the written bytes for the pack
 * that starts each packet. WriteIdxSub runs both steps and writes the matching .idx. Throughout,
 * packets[i] and positions[i] belong to cues[i], so every step must keep one entry per cue, in
 * order.
 */
#pragma once
// DVD sub-picture files the tests make: pictures encoded with libavcodec's
// dvdsub encoder, muxed into an MPEG-2 program stream ("vob"), and the
// .idx written for that stream (its .sub).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/ffmpeg/AvHolders.h"

namespace lumo::test {

// Times are in milliseconds. The box is drawn as a width by height bitmap with its top-left corner
// at x, y.
struct DvdCue {
    int64_t startMs;
    int64_t durationMs;
    int x, y, width, height;  // in the 720 x 576 sub-picture frame
};

// packets[i] is the encoded picture of cues[i]; an encode that fails leaves an empty packet there,
// so the indices still line up.
struct DvdStream {
    std::string header;  // the encoder's .idx header lines
    std::vector<std::vector<uint8_t>> packets;
};

// Encodes each cue as a white box with a black border.
inline DvdStream EncodeDvdCues(const std::vector<DvdCue>& cues) {
    // If no encoder is found, the result has no header and no packets, and callers then see a
    // count mismatch.
    DvdStream out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVD_SUBTITLE);
    EXPECT_TRUE(codec);
    if (!codec) return out;
    media::CodecContextPtr ctx = media::MakeCodecContext(codec);
    ctx->width = 720;
    ctx->height = 576;
    // A millisecond time base matches the cue fields, so durationMs can be passed to the encoder
    // unchanged.
    ctx->time_base = AVRational{1, 1000};
    EXPECT_EQ(avcodec_open2(ctx.get(), codec, nullptr), 0);
    // The header is copied as exactly extradata_size bytes, and later goes verbatim into the .idx
    // after its first line.
    if (ctx->extradata) out.header.assign(reinterpret_cast<const char*>(ctx->extradata), size_t(ctx->extradata_size));
    for (const DvdCue& c : cues) {
        AVSubtitle sub{};
        // Display times are relative to the packet; the absolute start is set later as the packet
        // pts in MuxDvdProgramStream.
        sub.start_display_time = 0;
        sub.end_display_time = uint32_t(c.durationMs);
        sub.num_rects = 1;
        // Every buffer is taken from av_mallocz, so avsubtitle_free at the end of the iteration
        // can release the rects, bitmap and palette together.
        sub.rects = static_cast<AVSubtitleRect**>(av_mallocz(sizeof(AVSubtitleRect*)));
        AVSubtitleRect* r = sub.rects[0] = static_cast<AVSubtitleRect*>(av_mallocz(sizeof(AVSubtitleRect)));
        r->type = SUBTITLE_BITMAP;
        r->x = c.x;
        r->y = c.y;
        r->w = c.width;
        r->h = c.height;
        r->nb_colors = 4;
        r->linesize[0] = c.width;
        r->data[0] = static_cast<uint8_t*>(av_mallocz(size_t(c.width) * size_t(c.height)));
        r->data[1] = static_cast<uint8_t*>(av_mallocz(4 * 4));
        // In FFmpeg's 32-bit ARGB palette, index 0 is fully transparent, 1 is opaque white, 2 is
        // opaque black and 3 is grey; the bitmap only uses 1 and 2.
        const uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080};
        std::memcpy(r->data[1], palette, sizeof palette);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // The border is two pixels wide: for a 16x16 cue, rows and columns 0, 1, 14 and 15
                // get index 2, and the inner 12x12 gets index 1.
                const bool border = x < 2 || y < 2 || x >= c.width - 2 || y >= c.height - 2;
                r->data[0][size_t(y) * size_t(c.width) + size_t(x)] = border ? 2 : 1;
            }
        // The packet is encoded into a 64 KiB scratch buffer, which is then cut down to the
        // encoded length.
        std::vector<uint8_t> buffer(1 << 16);
        const int n = avcodec_encode_subtitle(ctx.get(), buffer.data(), int(buffer.size()), &sub);
        EXPECT_GT(n, 0);
        // A negative or zero result still pushes an empty packet, which keeps packets aligned with
        // cues.
        buffer.resize(size_t(n > 0 ? n : 0));
        out.packets.push_back(std::move(buffer));
        avsubtitle_free(&sub);
    }
    return out;
}

// Muxes the packets at the cue times into an MPEG-2 program stream; the file
// offsets of the packs that start each packet.
inline std::vector<int64_t> MuxDvdProgramStream(const std::filesystem::path& file, const DvdStream& stream,
                                                const std::vector<DvdCue>& cues) {
    std::vector<int64_t> positions;
    AVFormatContext* raw = nullptr;
    // "vob" selects FFmpeg's MPEG-2 program stream muxer. If no context is made, an empty list is
    // returned.
    EXPECT_GE(avformat_alloc_output_context2(&raw, nullptr, "vob", file.string().c_str()), 0);
    if (!raw) return positions;
    media::OutputFormatPtr oc(raw);
    AVStream* st = avformat_new_stream(oc.get(), nullptr);
    st->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    st->codecpar->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
    st->codecpar->width = 720;
    st->codecpar->height = 576;
    // The time base is only a request; the rescales below read st->time_base after
    // avformat_write_header has run, so they use whatever the muxer settled on.
    st->time_base = AVRational{1, 90000};
    EXPECT_GE(avio_open(&oc->pb, file.string().c_str(), AVIO_FLAG_WRITE), 0);
    EXPECT_GE(avformat_write_header(oc.get(), nullptr), 0);
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        media::PacketPtr pkt = media::MakePacket();
        av_new_packet(pkt.get(), int(stream.packets[i].size()));
        std::memcpy(pkt->data, stream.packets[i].data(), stream.packets[i].size());
        pkt->stream_index = 0;
        // At a 1/90000 time base, a cue at 1000 ms becomes pts 90000. pts and dts are equal
        // because each sub-picture stands alone.
        pkt->pts = pkt->dts = av_rescale_q(cues[i].startMs, AVRational{1, 1000}, st->time_base);
        pkt->duration = av_rescale_q(cues[i].durationMs, AVRational{1, 1000}, st->time_base);
        EXPECT_GE(av_interleaved_write_frame(oc.get(), pkt.get()), 0);
    }
    EXPECT_GE(av_write_trailer(oc.get()), 0);
    // The output is closed before it is read back, so every written byte is in the file that is
    // scanned.
    avio_closep(&oc->pb);

    // Each packet begins in a private-stream-1 PES with a time stamp; its
    // pack header is the last one before it.
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int64_t pack = -1;
    // The scan looks for the 00 00 01 start code prefix. The i + 9 bound keeps bytes[i + 7] in
    // range.
    for (size_t i = 0; i + 9 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
        const auto code = uint8_t(bytes[i + 3]);
        // 0xBA starts a pack header. The latest one is remembered so it can be reported for the
        // PES that follows.
        if (code == 0xBA) pack = int64_t(i);
        // 0xBD is private stream 1. The 0x80 bit of PES header byte 7 is the PTS flag, so only a
        // PES that starts a packet counts. Resetting pack afterwards stops a second such PES in
        // the same pack from reusing that offset.
        if (code == 0xBD && (uint8_t(bytes[i + 7]) & 0x80) && pack >= 0) {
            positions.push_back(pack);
            pack = -1;
        }
    }
    return positions;
}

// An .idx/.sub pair of the cues; the .idx path.
inline std::filesystem::path WriteIdxSub(const std::filesystem::path& dir, const std::string& name,
                                         const std::vector<DvdCue>& cues) {
    const DvdStream stream = EncodeDvdCues(cues);
    // The .sub file is the program stream itself. Its pack offsets become the filepos values.
    const std::vector<int64_t> positions = MuxDvdProgramStream(dir / (name + ".sub"), stream, cues);
    EXPECT_EQ(positions.size(), cues.size());
    std::ofstream idx(dir / (name + ".idx"));
    // The index gets the signature line, then the encoder's header, then a single stream entry.
    idx << "# VobSub index file, v7 (do not modify this line!)\n" << stream.header << "\nid: en, index: 0\n";
    // The loop stops at the shorter list, so a mux that found too few packs writes fewer lines
    // instead of reading past positions.
    for (size_t i = 0; i < cues.size() && i < positions.size(); ++i) {
        const int64_t t = cues[i].startMs;
        char line[96];
        // Times print as hh:mm:ss:mmm and offsets as nine upper-case hex digits. For example,
        // 61250 ms becomes 00:01:01:250, and offset 2048 becomes 000000800.
        std::snprintf(line, sizeof line, "timestamp: %02d:%02d:%02d:%03d, filepos: %09llX\n", int(t / 3600000),
                      int(t / 60000 % 60), int(t / 1000 % 60), int(t % 1000),
                      static_cast<unsigned long long>(positions[i]));
        idx << line;
    }
    return dir / (name + ".idx");
}

}  // namespace lumo::test

#pragma once
// Owners for FFmpeg objects: each frees its object with the call FFmpeg
// pairs with its allocation, so no plug-in writes a free path by hand.
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace lumo::media {

struct InputFormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFormatCloser {
    void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
struct CodecContextCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerCloser {
    void operator()(SwsContext* c) const { sws_freeContext(c); }
};
struct ResamplerCloser {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
// A custom I/O context owns its buffer, which FFmpeg may have replaced.
struct IoContextCloser {
    void operator()(AVIOContext* c) const {
        if (c) av_freep(&c->buffer);
        avio_context_free(&c);
    }
};

// Opened with avformat_open_input.
using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatCloser>;
// Made with avformat_alloc_context / avformat_alloc_output_context2.
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketCloser>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerCloser>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerCloser>;
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextCloser>;

inline FramePtr MakeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr MakePacket() { return PacketPtr(av_packet_alloc()); }
inline CodecContextPtr MakeCodecContext(const AVCodec* codec) { return CodecContextPtr(avcodec_alloc_context3(codec)); }

}  // namespace lumo::media

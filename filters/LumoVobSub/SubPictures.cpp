/*
 * Reads VobSub .idx/.sub pairs and draws their bitmaps. LoadIdxSub opens the pair with the
 * libavformat vobsub demuxer and decodes each timed packet with DvdSubDecoder into RGBA
 * SubPictures carrying absolute millisecond times. It also records the frame size the pictures are
 * laid out in. SubPictureList keeps pictures sorted by start time and closes open-ended ones at
 * the next start. Its Draw scales each picture visible at a given time from that frame size to the
 * video frame and blends it in.
 */
#include "SubPictures.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "media/ffmpeg/AvError.h"

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace lumo::vobsub {

namespace {

// The end used for a picture with no end of its own, so it stays visible from its start on.
constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();

// The RGBA pictures of a decoded subtitle shown from ptsMs.
void TakePictures(const AVSubtitle& sub, int64_t ptsMs, std::vector<SubPicture>* out) {
    // Display times are offsets from the packet time; e.g. pts 10000 ms with start 0 and end 3000
    // gives 10000 to 13000.
    const int64_t start = ptsMs + int64_t(sub.start_display_time);
    // An end that is not after the start, or that equals UINT32_MAX, is stored as 0, which marks
    // the picture as open.
    const int64_t end = sub.end_display_time > sub.start_display_time && sub.end_display_time != UINT32_MAX
                            ? ptsMs + int64_t(sub.end_display_time)
                            : 0;
    for (unsigned i = 0; i < sub.num_rects; ++i) {
        const AVSubtitleRect* r = sub.rects[i];
        // Only bitmap rectangles with a size, index data and a palette are taken.
        if (!r || r->type != SUBTITLE_BITMAP || r->w <= 0 || r->h <= 0 || !r->data[0] || !r->data[1]) continue;
        SubPicture p;
        p.startMs = start;
        p.endMs = end;
        p.x = r->x;
        p.y = r->y;
        p.width = r->w;
        p.height = r->h;
        p.rgba.resize(size_t(r->w) * size_t(r->h) * 4);
        const auto* palette = reinterpret_cast<const uint32_t*>(r->data[1]);
        // An index at or past the palette size gives transparent black.
        const int colours = std::clamp(r->nb_colors, 0, 256);
        for (int y = 0; y < r->h; ++y)
            for (int x = 0; x < r->w; ++x) {
                // Rows are read through linesize, which may exceed the width.
                const uint8_t index = r->data[0][size_t(y) * size_t(r->linesize[0]) + size_t(x)];
                const uint32_t argb = index < colours ? palette[index] : 0;
                uint8_t* d = &p.rgba[(size_t(y) * size_t(r->w) + size_t(x)) * 4];
                // Palette entries are read as ARGB words and written as R, G, B, A bytes.
                d[0] = uint8_t(argb >> 16);
                d[1] = uint8_t(argb >> 8);
                d[2] = uint8_t(argb);
                d[3] = uint8_t(argb >> 24);
            }
        out->push_back(std::move(p));
    }
}

}  // namespace

Status DvdSubDecoder::Open(std::string_view extradata) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVD_SUBTITLE);
    if (!codec) return Status::Fail(E_FAIL, "no dvdsub decoder");
    media::CodecContextPtr context = media::MakeCodecContext(codec);
    if (!context) return Status::Fail(E_OUTOFMEMORY, "dvdsub context");
    if (!extradata.empty()) {
        // The extradata is padded with zeroed bytes, as libavcodec expects of input it reads.
        context->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata) return Status::Fail(E_OUTOFMEMORY, "dvdsub extra data");
        std::copy(extradata.begin(), extradata.end(), context->extradata);
        context->extradata_size = int(extradata.size());
    }
    if (Status s = media::AvStatus(avcodec_open2(context.get(), codec, nullptr), "open dvdsub"); !s) return s;
    // context_ changes only after a successful open, so a failed Open leaves the previous state.
    context_ = std::move(context);
    return {};
}

// Until the decoder reports a size, fixed defaults are used.
int DvdSubDecoder::FrameWidth() const { return context_ && context_->width > 0 ? context_->width : 720; }
int DvdSubDecoder::FrameHeight() const { return context_ && context_->height > 0 ? context_->height : 576; }

Status DvdSubDecoder::Decode(const uint8_t* data, size_t size, int64_t ptsMs, std::vector<SubPicture>* out) {
    if (!context_) return Status::Fail(E_UNEXPECTED, "dvdsub decoder not open");
    // Empty packets and packets over 1 MiB are refused.
    if (!data || size == 0 || size > (1u << 20)) return Status::Fail(E_INVALIDARG, "no sub-picture packet");
    media::PacketPtr packet = media::MakePacket();
    if (!packet || av_new_packet(packet.get(), int(size)) < 0) return Status::Fail(E_OUTOFMEMORY, "packet");
    std::copy(data, data + size, packet->data);
    AVSubtitle sub{};
    int got = 0;
    const int r = avcodec_decode_subtitle2(context_.get(), &sub, &got, packet.get());
    if (r < 0) return media::AvStatus(r, "decode sub-picture");
    // The subtitle is freed only when the decoder produced one.
    if (got) {
        TakePictures(sub, ptsMs, out);
        avsubtitle_free(&sub);
    }
    return {};
}

Status LoadIdxSub(const std::string& idxPath, IdxSubFile* out) {
    std::error_code ec;
    std::filesystem::path idx(idxPath);
    // A .sub path is turned into its .idx, and the .sub beside that .idx must exist as well.
    if (idx.extension() == ".sub" || idx.extension() == ".SUB") idx.replace_extension(".idx");
    std::filesystem::path sub = idx;
    sub.replace_extension(".sub");
    // The error_code forms keep a missing file from throwing.
    if (!std::filesystem::is_regular_file(idx, ec) || !std::filesystem::is_regular_file(sub, ec))
        return Status::Fail(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "no .idx/.sub pair at " + idxPath);
    const AVInputFormat* format = av_find_input_format("vobsub");
    if (!format) return Status::Fail(E_FAIL, "no vobsub demuxer");
    AVFormatContext* raw = nullptr;
    // The demuxer is opened on the .idx, not the .sub.
    if (avformat_open_input(&raw, idx.string().c_str(), format, nullptr) < 0)
        return Status::Fail(VFW_E_INVALID_FILE_FORMAT, "the .idx/.sub pair does not read");
    media::InputFormatPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams == 0)
        return Status::Fail(VFW_E_INVALID_FILE_FORMAT, "no sub-picture stream in " + idx.string());
    const AVStream* stream = input->streams[0];
    const AVCodecParameters* par = stream->codecpar;
    DvdSubDecoder decoder;
    const std::string_view extra(reinterpret_cast<const char*>(par->extradata),
                                 size_t(std::max(0, par->extradata_size)));
    if (Status s = decoder.Open(extra); !s) return s;
    IdxSubFile file;
    media::PacketPtr packet = media::MakePacket();
    if (!packet) return Status::Fail(E_OUTOFMEMORY, "packet");
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Only stream 0 is read, and only its packets that carry a pts.
        if (packet->stream_index == 0 && packet->pts != AV_NOPTS_VALUE) {
            // The pts is rescaled from the stream's time base to milliseconds.
            const int64_t ms = av_rescale_q(packet->pts, stream->time_base, AVRational{1, 1000});
            (void)decoder.Decode(packet->data, size_t(packet->size), ms, &file.pictures);  // bad packets are skipped
        }
        // Each packet is released before the next read reuses it.
        av_packet_unref(packet.get());
    }
    // A pair that decodes to no picture fails, even if the files opened.
    if (file.pictures.empty()) return Status::Fail(VFW_E_INVALID_FILE_FORMAT, "no sub-picture in " + idx.string());
    // The frame size comes from the stream parameters, else from the decoder, else its defaults.
    file.frameWidth = par->width > 0 ? par->width : decoder.FrameWidth();
    file.frameHeight = par->height > 0 ? par->height : decoder.FrameHeight();
    *out = std::move(file);
    return {};
}

// Each earlier open picture that starts before the new one is closed at the new start; e.g. an
// open picture at 1000 followed by one at 4000 runs from 1000 to 4000.
void SubPictureList::Add(SubPicture picture) {
    // An open picture ends where the next one starts.
    for (SubPicture& p : pictures_)
        if (p.endMs <= p.startMs && picture.startMs > p.startMs) p.endMs = picture.startMs;
    // The new picture goes after any with the same start, so equal starts keep insertion order.
    auto at = std::upper_bound(pictures_.begin(), pictures_.end(), picture.startMs,
                               [](int64_t t, const SubPicture& p) { return t < p.startMs; });
    pictures_.insert(at, std::move(picture));
}

bool SubPictureList::Draw(int64_t timeMs, const subtitle::FrameView& frame, bool positioned, int x, int y) const {
    bool drawn = false;
    // The scale runs from the subtitle frame to the video frame; e.g. 720 wide drawn on 1440 gives
    // sx 2.
    const double sx = frameWidth_ > 0 ? double(frame.width) / frameWidth_ : 1.0;
    const double sy = frameHeight_ > 0 ? double(frame.height) / frameHeight_ : 1.0;
    bool first = true;
    int64_t dx = 0, dy = 0;
    for (const SubPicture& p : pictures_) {
        // The list is sorted by start, so the first picture starting after timeMs ends the scan.
        if (p.startMs > timeMs) break;
        const int64_t end = p.endMs > p.startMs ? p.endMs : kOpenEnd;
        if (timeMs >= end) continue;
        // In 64 bits: a small "size:" in the .idx scales a picture far past the frame.
        const int64_t w = std::max<int64_t>(1, int64_t(p.width * sx + 0.5));
        const int64_t h = std::max<int64_t>(1, int64_t(p.height * sy + 0.5));
        int64_t left = int64_t(p.x * sx + 0.5), top = int64_t(p.y * sy + 0.5);
        if (positioned) {
            // With an explicit position, the first visible picture's top left moves to (x, y), and
            // the others move by the same offset, so their arrangement is kept.
            if (first) dx = x - left, dy = y - top;
            left += dx;
            top += dy;
        }
        first = false;
        // Only the part inside the frame is scaled: never more than the frame.
        const int64_t x0 = std::max<int64_t>(0, left), y0 = std::max<int64_t>(0, top);
        const int64_t x1 = std::min<int64_t>(frame.width, left + w), y1 = std::min<int64_t>(frame.height, top + h);
        // A picture entirely outside the frame is skipped.
        if (x0 >= x1 || y0 >= y1) continue;
        const int vw = int(x1 - x0), vh = int(y1 - y0);
        std::vector<uint8_t> scaled(size_t(vw) * size_t(vh) * 4);
        for (int row = 0; row < vh; ++row) {
            // Nearest neighbour: each output row and column maps back to a source row and column,
            // capped at the last one.
            const int from = int(std::min<int64_t>(p.height - 1, int64_t(double(y0 - top + row) / sy)));
            for (int col = 0; col < vw; ++col) {
                const int c = int(std::min<int64_t>(p.width - 1, int64_t(double(x0 - left + col) / sx)));
                std::copy_n(&p.rgba[(size_t(from) * size_t(p.width) + size_t(c)) * 4], 4,
                            &scaled[(size_t(row) * size_t(vw) + size_t(col)) * 4]);
            }
        }
        // The clipped area is blended at its origin, with a row stride of exactly vw pixels.
        subtitle::BlendRgba(frame, int(x0), int(y0), vw, vh, scaled.data(), vw * 4);
        drawn = true;
    }
    // True if any picture was blended into the frame.
    return drawn;
}

}  // namespace lumo::vobsub

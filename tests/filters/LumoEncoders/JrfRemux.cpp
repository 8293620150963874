/*
 * Turns the single stream of a JRF file into a Matroska file that ffmpeg can decode, and reads
 * back what ffprobe decodes from a file. StreamPackets gathers the stream's packets from a
 * CJRFReader and, for Vorbis, sets the first three aside as headers. RemuxToMatroska calls it,
 * builds codec parameters from the stream's description, and writes each packet through
 * libavformat with its presentation time and a derived decode time. DecodeFrames runs ffprobe and
 * parses its compact key=value output into one DecodedFrame per line that carried any value.
 */
#include "JrfRemux.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "JRFFormat.h"
#include "media/ffmpeg/AvHolders.h"
#include "tests/common/Clips.h"

namespace lumo::test {

// Maps each codec to its name; the empty string is reached only for a value outside the four
// cases.
const char* CodecName(Codec c) {
    switch (c) {
    case Codec::H264: return "H264";
    case Codec::Vp8: return "VP8";
    case Codec::Vorbis: return "VORBIS";
    case Codec::Aac: return "AAC";
    }
    return "";
}

bool IsVideo(Codec c) { return c == Codec::H264 || c == Codec::Vp8; }

bool StreamPackets(const lumo::jrf::CJRFReader& reader, Codec codec, JrfStreamPackets& out, std::string& error) {
    // Cleared first so that a failed call leaves no packets from an earlier use; stream is set to
    // 0 only after the one-stream check passes.
    out = {};
    if (reader.Streams().size() != 1) {
        error = "not one stream";
        return false;
    }
    out.stream = 0;
    // Packets name their stream by this number, not by its index in Streams(), so they are matched
    // against it.
    const uint16_t number = reader.Streams()[0].number;
    for (const auto& p : reader.Packets()) {
        if (p.stream != number) continue;
        // For Vorbis the first three packets of the stream are read into headers and kept out of
        // packets and payloadBytes, so payloadBytes counts media packets only.
        if (codec == Codec::Vorbis && out.headers.size() < 3) {
            std::vector<uint8_t> bytes;
            if (!reader.ReadPayload(p, bytes)) {
                error = "unreadable header";
                return false;
            }
            out.headers.push_back(std::move(bytes));
            continue;
        }
        out.packets.push_back(p);
        out.payloadBytes += p.payloadSize;
    }
    // A Vorbis stream with fewer than three packets has no full header set and is rejected.
    if (codec == Codec::Vorbis && out.headers.size() != 3) {
        error = "no three Vorbis headers";
        return false;
    }
    return true;
}

namespace {

// Xiph lacing of the three Vorbis headers, as Matroska keeps them.
std::vector<uint8_t> XiphExtra(const std::vector<std::vector<uint8_t>>& headers) {
    // Starts with the packet count minus one (2 for three headers).
    std::vector<uint8_t> e{2};
    // Only the first two sizes are written, laced: each whole 255 adds a 255 byte and the
    // remainder ends the size, so a 600-byte header gives 255, 255, 90; the third size is what is
    // left after them.
    for (size_t i = 0; i < 2; ++i) {
        size_t n = headers[i].size();
        while (n >= 255) {
            e.push_back(255);
            n -= 255;
        }
        e.push_back(uint8_t(n));
    }
    // All three headers follow in order.
    for (const auto& h : headers) e.insert(e.end(), h.begin(), h.end());
    return e;
}

}  // namespace

// Returns an empty string on success, otherwise a short reason; the stream description supplies
// sizes, audio format and codec extra data.
std::string RemuxToMatroska(const lumo::jrf::CJRFReader& reader, Codec codec, const std::filesystem::path& out) {
    JrfStreamPackets s;
    std::string error;
    if (!StreamPackets(reader, codec, s, error)) return error;
    const MUX_STREAM_DESC& desc = reader.Streams()[0].desc;

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, "matroska", out.string().c_str()) < 0) return "no muxer";
    lumo::media::OutputFormatPtr fmt(raw);
    AVStream* st = avformat_new_stream(fmt.get(), nullptr);
    if (!st) return "no stream";
    AVCodecParameters* par = st->codecpar;
    std::vector<uint8_t> extra;
    // H264 and AAC take the description's extra data as it is, Vorbis takes its headers laced, and
    // VP8 gets none.
    switch (codec) {
    case Codec::H264:
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_H264;
        extra = desc.extra;
        break;
    case Codec::Vp8:
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AV_CODEC_ID_VP8;
        break;
    case Codec::Vorbis:
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_VORBIS;
        extra = XiphExtra(s.headers);
        break;
    case Codec::Aac:
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        extra = desc.extra;
        break;
    }
    if (IsVideo(codec)) {
        par->width = int(desc.video.width);
        par->height = int(desc.video.height);
    } else {
        par->sample_rate = int(desc.audio.sampleRate);
        av_channel_layout_default(&par->ch_layout, int(desc.audio.channels));
    }
    // The buffer is allocated with the input padding libavcodec expects past the data, and
    // av_mallocz zeroes that padding.
    if (!extra.empty()) {
        par->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(par->extradata, extra.data(), extra.size());
        par->extradata_size = int(extra.size());
    }
    // JRF times are in 100 ns units; this time base is only a request that avformat_write_header
    // may replace, which is why every packet is rescaled from 1/10'000'000 afterwards.
    st->time_base = {1, 10'000'000};
    if (avio_open(&fmt->pb, out.string().c_str(), AVIO_FLAG_WRITE) < 0) return "cannot open the output";
    std::string result;
    // A refused header leaves result set, so the packet loop is skipped while the trailer is still
    // attempted.
    if (avformat_write_header(fmt.get(), nullptr) < 0) result = "header refused";
    // Rising decode times at or before each presentation time: the sorted
    // presentation times, moved back by the largest reordering.
    std::vector<int64_t> sorted;
    // Worked case: presentation times 0, 120, 40, 80 in file order sort to 0, 40, 80, 120; the
    // differences sorted[i] - time[i] are 0, -80, 40, 40, so shift is 40 and the decode times
    // become -40, 0, 40, 80, each at or before its packet's time.
    for (const auto& p : s.packets) sorted.push_back(p.time);
    std::sort(sorted.begin(), sorted.end());
    int64_t shift = 0;
    for (size_t i = 0; i < s.packets.size(); ++i) shift = std::max(shift, sorted[i] - s.packets[i].time);
    auto pkt = lumo::media::MakePacket();
    // Video packets each last one frame of the description; audio packets last until the next
    // packet's time, and the last one gets 0.
    const int64_t frame = IsVideo(codec) ? int64_t(desc.video.avgTimePerFrame) : 0;
    for (size_t i = 0; result.empty() && i < s.packets.size(); ++i) {
        const auto& p = s.packets[i];
        std::vector<uint8_t> bytes;
        if (!reader.ReadPayload(p, bytes)) {
            result = "unreadable packet";
            break;
        }
        // Releases the previous payload and resets the packet's fields, so the key flag below
        // starts cleared on every pass.
        av_packet_unref(pkt.get());
        if (av_new_packet(pkt.get(), int(bytes.size())) < 0) {
            result = "no packet";
            break;
        }
        std::memcpy(pkt->data, bytes.data(), bytes.size());
        pkt->stream_index = 0;
        pkt->pts = p.time;
        pkt->dts = sorted[i] - shift;
        pkt->duration = frame ? frame : (i + 1 < s.packets.size() ? s.packets[i + 1].time - p.time : 0);
        // Bit 0 of the packet flags is taken as the key-frame mark.
        if (p.flags & 1) pkt->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(pkt.get(), {1, 10'000'000}, st->time_base);
        // A refused write ends the loop through the result check on the next pass.
        if (av_write_frame(fmt.get(), pkt.get()) < 0) result = "packet refused";
    }
    // The trailer is written even after a failure, but its error is reported only when nothing
    // failed before it.
    if (av_write_trailer(fmt.get()) < 0 && result.empty()) result = "trailer refused";
    avio_closep(&fmt->pb);
    return result;
}

std::vector<DecodedFrame> DecodeFrames(const std::filesystem::path& file) {
    // ffprobe prints one line per decoded frame of stream 0, its fields joined by '|' as key=value
    // pairs (nk=0 keeps the keys, p=0 drops the section name).
    const std::string text = Capture(
        "ffprobe -v error -select_streams 0 -show_entries "
        "frame=pts_time,duration_time,pkt_duration_time,key_frame,width,height,nb_samples -of compact=p=0:nk=0 '" +
        file.string() + "'");
    std::vector<DecodedFrame> frames;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        DecodedFrame f;
        std::stringstream fields(line);
        std::string kv;
        bool any = false;
        while (std::getline(fields, kv, '|')) {
            const auto eq = kv.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
            // N/A and empty values are skipped, so those fields keep their defaults.
            if (v == "N/A" || v.empty()) continue;
            any = true;
            // duration_time always sets the duration; pkt_duration_time sets it only while it is
            // still 0, so whichever order the two come in, a nonzero duration_time wins.
            if (k == "pts_time") f.pts = std::stod(v);
            else if (k == "duration_time" || (k == "pkt_duration_time" && f.duration == 0)) f.duration = std::stod(v);
            else if (k == "key_frame") f.key = v == "1";
            else if (k == "width") f.width = std::stoi(v);
            else if (k == "height") f.height = std::stoi(v);
            else if (k == "nb_samples") f.samples = std::stoi(v);
        }
        // Lines with no usable field, such as blank ones, add no frame.
        if (any) frames.push_back(f);
    }
    return frames;
}

}  // namespace lumo::test

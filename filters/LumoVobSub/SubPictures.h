#pragma once
// DVD sub-pictures: decoded with libavcodec's dvdsub decoder from SPU packets
// (an embedded stream) or from an .idx/.sub pair (libavformat's vobsub
// demuxer), kept as RGBA pictures with their display times, and drawn over
// video frames scaled from the sub-picture's frame size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/ffmpeg/AvHolders.h"
#include "media/subtitle/AssRenderer.h"
#include "platform/Status.h"

namespace lumo::vobsub {

// One picture: shown from startMs up to (not including) endMs.
struct SubPicture {
    int64_t startMs = 0;
    int64_t endMs = 0;
    int x = 0, y = 0, width = 0, height = 0;  // in the sub-picture frame
    std::vector<uint8_t> rgba;                // width x height, 4 bytes a pixel
};

// Decodes SPU packets. The extra data is the .idx header ("size:", "palette:").
class DvdSubDecoder {
public:
    Status Open(std::string_view extradata);
    bool IsOpen() const { return context_ != nullptr; }
    // One packet shown from ptsMs; pictures go to `out`. A packet that does not
    // decode is skipped (a failure is returned, nothing is added).
    Status Decode(const uint8_t* data, size_t size, int64_t ptsMs, std::vector<SubPicture>* out);
    void Close() { context_.reset(); }
    // The sub-picture frame size (720 x 576 when the header names none).
    int FrameWidth() const;
    int FrameHeight() const;

private:
    media::CodecContextPtr context_;
};

// The pictures of an .idx file and the .sub beside it (the first language).
struct IdxSubFile {
    std::vector<SubPicture> pictures;
    int frameWidth = 720, frameHeight = 576;
};
Status LoadIdxSub(const std::string& idxPath, IdxSubFile* out);

// Pictures in display order. A picture without an end (endMs <= startMs) is
// shown until the next one starts.
class SubPictureList {
public:
    void Add(SubPicture picture);
    void Clear() { pictures_.clear(); }
    size_t Count() const { return pictures_.size(); }
    void SetFrameSize(int width, int height) {
        frameWidth_ = width;
        frameHeight_ = height;
    }
    // Draws the pictures that show at timeMs, scaled from the sub-picture
    // frame to the video frame; with `positioned` the first picture's top-left
    // corner goes to x, y (frame pixels) and the others keep their offsets.
    bool Draw(int64_t timeMs, const subtitle::FrameView& frame, bool positioned, int x, int y) const;

private:
    std::vector<SubPicture> pictures_;
    int frameWidth_ = 720, frameHeight_ = 576;
};

}  // namespace lumo::vobsub

#pragma once
// Subtitles drawn over the video with libass: SRT files become one styled
// track (font, colours, alignment from the presenter control); ASS and SSA
// files keep their own styles.
//
// Threads: Draw runs with the renderer's frame lock held (streaming thread
// or a repaint); the settings come from client threads. mutex_ guards
// everything; it is taken after the renderer's frame lock. The libass set-up
// runs under setupMutex_ alone.
#include <ass/ass.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/render/VideoRenderer.h"

namespace lumo::paneforge {

struct SubtitleCue {
    int64_t startMs;
    int64_t endMs;
    std::string text;  // lines joined with \N
};

// The cues of an SRT text (UTF-8, with or without a byte-order mark).
std::vector<SubtitleCue> ParseSrt(const std::string& text);

struct SubtitleStyle {
    std::string font = "sans-serif";
    int size = 0;  // pixels; 0: a fifteenth of the picture height
    bool bold = false;
    bool italic = false;
    uint32_t text = 0xFFFFFF;  // 0x00BBGGRR
    uint32_t secondary = 0xFFFFFF;
    uint32_t outline = 0;
    uint32_t back = 0;
    int alignment = 2;
};

class SubtitleOverlay final : public video::IFrameOverlay {
public:
    SubtitleOverlay();
    ~SubtitleOverlay() override;

    // Loads a file; its number, or -1 when it cannot be read or parsed.
    int Load(const std::string& path);
    int Count() const;
    std::string Name(int index) const;
    void SetStyle(const SubtitleStyle& style);
    SubtitleStyle Style() const;
    void RequestRepaint();

    void Draw(VideoFrame& frame, REFERENCE_TIME time, bool repaint) override;
    bool Active() const override;

private:
    struct Subtitle {
        std::string name;
        bool srt = false;
        std::vector<SubtitleCue> cues;
        std::string script;  // ASS/SSA text as read
    };
    // Builds the track of the shown subtitle for a picture size. Under mutex_.
    bool BuildTrackLocked(int width, int height);
    // libass and its fonts, set up with the first subtitle. Takes
    // setupMutex_, and mutex_ only to publish the set-up.
    void StartRenderer();

    std::mutex setupMutex_;  // taken before mutex_; library_ and renderer_ change under both
    mutable std::mutex mutex_;
    ASS_Library* library_ = nullptr;
    ASS_Renderer* renderer_ = nullptr;
    ASS_Track* track_ = nullptr;
    std::vector<Subtitle> subtitles_;
    SubtitleStyle style_;
    bool dirty_ = true;  // the track must be built again
    int trackWidth_ = 0, trackHeight_ = 0;
    bool repaintRequested_ = false;
};

}  // namespace lumo::paneforge

/*
 * Loads subtitle files and draws the most recently loaded one over video frames with libass. Load
 * keeps an ASS or SSA script as it is or parses SRT into cues, starts libass once and appends the
 * subtitle; loads and style changes set dirty_. Under mutex_, Draw rebuilds the libass track when
 * dirty_ is set or the frame size changed, turning SRT cues into a script in the current style at
 * that size. It then renders the frame's time and blends the images into the frame. setupMutex_
 * serialises libass start-up.
 */
#include "SubtitleOverlay.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace lumo::paneforge {

namespace {

void Quiet(int, const char*, va_list, void*) {}

bool ReadFile(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

// s is taken by value and lowered, so the suffix match ignores case: "A.ASS" matches ".ass".
bool EndsWith(std::string s, const char* suffix) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const std::string x = suffix;
    return s.size() >= x.size() && s.compare(s.size() - x.size(), x.size(), x) == 0;
}

// "hh:mm:ss,mmm" (or with a dot); -1 when malformed.
int64_t ParseTime(const std::string& s) {
    int h = 0, m = 0, sec = 0, ms = 0;
    char sep = 0;
    if (std::sscanf(s.c_str(), "%d:%d:%d%c%d", &h, &m, &sec, &sep, &ms) != 5 || (sep != ',' && sep != '.')) return -1;
    if (h < 0 || m < 0 || m > 59 || sec < 0 || sec > 59 || ms < 0 || ms > 999) return -1;
    // "01:02:03,456" gives (62*60+3)*1000+456 = 3723456 ms.
    return ((int64_t(h) * 60 + m) * 60 + sec) * 1000 + ms;
}

// ASS times carry centiseconds: 3723456 ms gives "1:02:03.45", dropping the last millisecond
// digit.
std::string AssTime(int64_t ms) {
    char b[32];
    std::snprintf(b, sizeof(b), "%lld:%02lld:%02lld.%02lld", (long long)(ms / 3600000), (long long)(ms / 60000 % 60),
                  (long long)(ms / 1000 % 60), (long long)(ms / 10 % 100));
    return b;
}

// ASS colours are &HAABBGGRR with AA = 0 opaque.
std::string AssColour(uint32_t bgr) {
    char b[16];
    std::snprintf(b, sizeof(b), "&H00%06X", unsigned(bgr & 0xFFFFFF));
    return b;
}

void Blend(VideoFrame& frame, const ASS_Image* img) {
    for (; img; img = img->next) {
        // libass colours are RRGGBBAA with AA as transparency, so opacity is 255 minus the low
        // byte.
        const uint32_t c = img->color;
        const int r = int(c >> 24), g = int((c >> 16) & 0xFF), b = int((c >> 8) & 0xFF);
        const int opacity = 255 - int(c & 0xFF);
        for (int y = 0; y < img->h; ++y) {
            const int fy = img->dst_y + y;
            if (fy < 0 || fy >= frame.height) continue;
            uint8_t* row = frame.pixels.data() + size_t(fy) * size_t(frame.stride);
            const unsigned char* src = img->bitmap + size_t(y) * size_t(img->stride);
            for (int x = 0; x < img->w; ++x) {
                const int fx = img->dst_x + x;
                if (fx < 0 || fx >= frame.width) continue;
                // Each bitmap byte is coverage scaled by opacity. Coverage 128 at full opacity
                // gives k = 128, about half text colour and half picture.
                const int k = src[x] * opacity / 255;
                if (k == 0) continue;
                // The frame has four bytes per pixel in blue, green, red order; the fourth byte is
                // left alone.
                uint8_t* p = row + size_t(fx) * 4;
                p[0] = uint8_t((b * k + p[0] * (255 - k)) / 255);
                p[1] = uint8_t((g * k + p[1] * (255 - k)) / 255);
                p[2] = uint8_t((r * k + p[2] * (255 - k)) / 255);
            }
        }
    }
}

}  // namespace

std::vector<SubtitleCue> ParseSrt(const std::string& input) {
    std::string text = input.compare(0, 3, "\xEF\xBB\xBF") == 0 ? input.substr(3) : input;
    std::vector<SubtitleCue> cues;
    std::istringstream in(text);
    std::string line;
    SubtitleCue cue{-1, -1, {}};
    // A cue is kept only with a valid start, an end after it and some text. Either way, a fresh
    // empty cue follows.
    auto finish = [&] {
        if (cue.startMs >= 0 && cue.endMs > cue.startMs && !cue.text.empty()) cues.push_back(cue);
        cue = SubtitleCue{-1, -1, {}};
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t arrow = line.find("-->");
        if (arrow != std::string::npos) {
            // A timing line closes any open cue, even without a blank line before it. A malformed
            // time leaves -1, and that cue is dropped.
            finish();
            cue.startMs = ParseTime(line.substr(0, arrow));
            size_t from = arrow + 3;
            while (from < line.size() && line[from] == ' ') ++from;
            cue.endMs = ParseTime(line.substr(from));
            continue;
        }
        if (line.empty()) {
            finish();
            continue;
        }
        if (cue.startMs < 0) continue;  // the cue number, or stray text
        // Lines of one cue are joined with \N, the ASS line break.
        if (!cue.text.empty()) cue.text += "\\N";
        cue.text += line;
    }
    finish();
    return cues;
}

SubtitleOverlay::SubtitleOverlay() = default;

void SubtitleOverlay::StartRenderer() {
    std::lock_guard<std::mutex> setup(setupMutex_);
    if (library_) return;
    ASS_Library* library = ass_library_init();
    if (!library) return;
    ass_set_message_cb(library, &Quiet, nullptr);
    ASS_Renderer* renderer = ass_renderer_init(library);
    // The font provider's scan of the system's fonts is the costly part:
    // done without mutex_, which a drawing picture waits for.
    if (renderer) ass_set_fonts(renderer, nullptr, "sans-serif", ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
    // library_ and renderer_ are published together under mutex_, so Draw and Active see both at
    // once.
    std::lock_guard<std::mutex> lock(mutex_);
    library_ = library;
    renderer_ = renderer;
}

SubtitleOverlay::~SubtitleOverlay() {
    if (track_) ass_free_track(track_);
    if (renderer_) ass_renderer_done(renderer_);
    if (library_) ass_library_done(library_);
}

int SubtitleOverlay::Load(const std::string& path) {
    std::string content;
    if (!ReadFile(path, &content)) return -1;
    Subtitle s;
    const size_t slash = path.find_last_of('/');
    s.name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Files ending in .ass or .ssa must contain an [Events] section. Any other file is read as SRT
    // and must give at least one cue.
    if (EndsWith(path, ".ass") || EndsWith(path, ".ssa")) {
        if (content.find("[Events]") == std::string::npos) return -1;
        s.script = std::move(content);
    } else {
        s.srt = true;
        s.cues = ParseSrt(content);
        if (s.cues.empty()) return -1;
    }
    // StartRenderer is called before mutex_ is taken, since it takes mutex_ itself.
    StartRenderer();
    std::lock_guard<std::mutex> lock(mutex_);
    subtitles_.push_back(std::move(s));
    dirty_ = true;
    return int(subtitles_.size()) - 1;
}

int SubtitleOverlay::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(subtitles_.size());
}

std::string SubtitleOverlay::Name(int index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return index >= 0 && size_t(index) < subtitles_.size() ? subtitles_[size_t(index)].name : std::string();
}

void SubtitleOverlay::SetStyle(const SubtitleStyle& style) {
    std::lock_guard<std::mutex> lock(mutex_);
    style_ = style;
    dirty_ = true;
}

SubtitleStyle SubtitleOverlay::Style() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return style_;
}

void SubtitleOverlay::RequestRepaint() {
    std::lock_guard<std::mutex> lock(mutex_);
    repaintRequested_ = true;
}

bool SubtitleOverlay::BuildTrackLocked(int width, int height) {
    if (track_) ass_free_track(track_);
    track_ = nullptr;
    // Only the last loaded subtitle is shown, and an ASS or SSA script is used without the style
    // settings.
    if (subtitles_.empty() || !library_) return false;
    const Subtitle& s = subtitles_.back();
    std::string script = s.script;
    if (s.srt) {
        const SubtitleStyle& st = style_;
        // With no size set, the font is a fifteenth of the height and at least 8: 1080 rows give
        // 72, and 90 rows give 8.
        const int size = st.size > 0 ? st.size : std::max(8, height / 15);
        std::ostringstream o;
        // PlayRes equals the frame size, so font size and margins are in frame pixels. The style
        // line uses -1 to turn bold and italic on, outline 2, no shadow, 10-pixel margins and the
        // keypad alignment.
        o << "[Script Info]\nScriptType: v4.00+\nWrapStyle: 0\nScaledBorderAndShadow: yes\nPlayResX: " << width
          << "\nPlayResY: " << height << "\n\n[V4+ Styles]\n"
          << "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
             "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
             "Alignment, MarginL, MarginR, MarginV, Encoding\n"
          << "Style: Default," << st.font << "," << size << "," << AssColour(st.text) << "," << AssColour(st.secondary)
          << "," << AssColour(st.outline) << "," << AssColour(st.back) << "," << (st.bold ? -1 : 0) << ","
          << (st.italic ? -1 : 0) << ",0,0,100,100,0,0,1,2,0," << st.alignment << ",10,10,10,1\n\n[Events]\n"
          << "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
        for (const SubtitleCue& c : s.cues)
            o << "Dialogue: 0," << AssTime(c.startMs) << "," << AssTime(c.endMs) << ",Default,,0,0,0,," << c.text
              << "\n";
        script = o.str();
    }
    track_ = ass_read_memory(library_, script.data(), script.size(), nullptr);
    // The size is recorded and dirty_ cleared even when parsing fails, so Draw does not try again
    // until a load, a style change or a new frame size.
    trackWidth_ = width;
    trackHeight_ = height;
    dirty_ = false;
    return track_ != nullptr;
}

bool SubtitleOverlay::Active() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return renderer_ && !subtitles_.empty();
}

void SubtitleOverlay::Draw(VideoFrame& frame, REFERENCE_TIME time, bool repaint) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!renderer_ || subtitles_.empty()) return;
    // The track is rebuilt only on a change, since SRT styling depends on the frame size.
    if (dirty_ || frame.width != trackWidth_ || frame.height != trackHeight_) {
        if (!BuildTrackLocked(frame.width, frame.height)) return;
    }
    if (!track_) return;
    ass_set_frame_size(renderer_, frame.width, frame.height);
    ass_set_storage_size(renderer_, frame.width, frame.height);
    int changed = 0;
    // The picture is drawn from its unmarked copy each time, so a repaint
    // (asked or not) simply draws the text again.
    (void)repaint;
    repaintRequested_ = false;
    // REFERENCE_TIME is in 100 ns units, so dividing by 10000 gives milliseconds: 37234560000
    // gives 3723456 ms.
    const ASS_Image* img = ass_render_frame(renderer_, track_, (long long)(time / 10000), &changed);
    Blend(frame, img);
}

}  // namespace lumo::paneforge

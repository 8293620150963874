// The files users have, converted through the core's exports from a folder
// that is not the program folder: every source of the table in every mode
// gives a JRF with each stream, the source's frames and length, the picture
// as a player shows it (rotation applied) and sound in step with it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DecodeBack.h"
#include "mediainfo/JRFReader.h"
#include "platform/DebugOutput.h"
#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "tests/common/CoreRecorder.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace {

constexpr int kFrames = 50;  // two seconds at 25 frames per second
constexpr REFERENCE_TIME kSecond = 10'000'000;
constexpr REFERENCE_TIME kMs = 10'000;
constexpr REFERENCE_TIME kOnset = kSecond / 2;  // the tone starts half a second in
constexpr int kPictureChecked = 25;

const std::string kPicture = "-f lavfi -i testsrc2=size=160x96:rate=25:duration=2 ";

// Silence, then a tone from half a second on, on every channel.
std::string Tone(int rate, int channels) {
    std::string expr = "if(gt(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0)";
    std::string all = expr;
    for (int c = 1; c < channels; ++c) all += "|" + expr;
    return "-f lavfi -i 'aevalsrc=" + all + ":s=" + std::to_string(rate) + ":d=2' ";
}

struct Source {
    const char* name;
    std::string args;    // ffmpeg arguments of the clip
    int rotate;          // the rotate tag a copy of the clip gets, 0 none
    int width, height;   // as a player shows it
    int rate, channels;  // of the sound
};

std::vector<Source> Sources() {
    const std::string x264 = "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 ";
    return {
        {"vp9-opus.webm",
         kPicture + Tone(48000, 2) +
             "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -b:v 300k "
             "-c:a libopus -b:a 64k",
         0, 160, 96, 48000, 2},
        {"hevc-eac3.mkv",
         kPicture + Tone(48000, 2) + "-c:v libx265 -preset ultrafast -x265-params log-level=error -c:a eac3 -b:a 96k",
         0, 160, 96, 48000, 2},
        {"dnxhr-s24.mov",
         "-f lavfi -i testsrc2=size=256x144:rate=25:duration=2 " + Tone(48000, 2) +
             "-c:v dnxhd -profile:v dnxhr_lb -pix_fmt yuv422p -c:a pcm_s24le",
         0, 256, 144, 48000, 2},
        {"prores-s16be.mov", kPicture + Tone(48000, 2) + "-c:v prores_ks -profile:v 0 -c:a pcm_s16be", 0, 160, 96,
         48000, 2},
        {"h264-flac.mkv", kPicture + Tone(44100, 2) + x264 + "-c:a flac", 0, 160, 96, 44100, 2},
        {"h264-alac.mov", kPicture + Tone(44100, 2) + x264 + "-c:a alac", 0, 160, 96, 44100, 2},
        {"mpeg1-mp2.mpg", kPicture + Tone(44100, 2) + "-c:v mpeg1video -b:v 800k -c:a mp2 -b:a 128k", 0, 160, 96, 44100,
         2},
        {"h264-aac-rot90.mp4", kPicture + Tone(44100, 2) + x264 + "-c:a aac -b:a 96k", 90, 96, 160, 44100, 2},
        {"h264-aac-rot270.mp4", kPicture + Tone(44100, 2) + x264 + "-c:a aac -b:a 96k", 270, 96, 160, 44100, 2},
        {"h264-aac-8k-mono.mp4", kPicture + Tone(8000, 1) + x264 + "-c:a aac -b:a 24k", 0, 160, 96, 8000, 1},
        {"h264-pcm-96k-6ch.mov", kPicture + Tone(96000, 6) + x264 + "-channel_layout 5.1 -c:a pcm_s16le", 0, 160, 96,
         96000, 6},
    };
}

struct Mode {
    const char* name;
    int32_t video, audio;
    bool lossless;
};
const Mode kModes[] = {
    {"H.264 + AAC", 9, 0, false},
    {"H.264 + Vorbis", 9, 40, false},
    {"VP8 + Vorbis", 30, 40, false},
    {"lossless", 9, 0, true},
};

std::filesystem::path MakeSource(const Source& s) {
    const std::filesystem::path plain = lumo::test::MakeClip(std::string("plain-") + s.name, s.args);
    if (plain.empty() || s.rotate == 0) return plain;
    return lumo::test::MakeClip(
        s.name, "-i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(s.rotate));
}

// The luminance of the picture a player shows, at the output size, as
// ffmpeg decodes it (rotation applied).
std::string ReferenceLuma(const std::filesystem::path& source, int index, int width, int height) {
    const std::string yuv =
        lumo::test::Capture("ffmpeg -v error -i '" + source.string() + "' -vf 'select=eq(n\\," + std::to_string(index) +
                            "),scale=" + std::to_string(width) + ":" + std::to_string(height) +
                            "' -frames:v 1 -f rawvideo -pix_fmt yuv420p -");
    return yuv.substr(0, size_t(width) * size_t(height));  // the Y plane, in video range as decoded
}

double Psnr(const std::vector<uint8_t>& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

class ConversionTable : public ::testing::Test {
protected:
    void SetUp() override {
        // A client that runs in a folder of its own: the catalogue and the
        // plug-ins are found beside the library all the same.
        folder_ = lumo::test::ScratchPath("client-folder");
        std::filesystem::create_directories(folder_);
        ASSERT_NE(std::filesystem::canonical(folder_), std::filesystem::canonical(lumo::ProgramFolder()));
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        ASSERT_TRUE(InitLumoTaskManager(&manager_));
        manager_->SetCallBack(&progress_);
        manager_->SetThreadCount(2);
    }
    void TearDown() override { DestroyLumoTaskManager(manager_); }

    std::filesystem::path folder_;
    ITaskManager* manager_ = nullptr;
    lumo::test::CoreRecorder progress_;
};

TEST_F(ConversionTable, EverySourceInEveryModeKeepsEveryStreamInStep) {
    for (const Source& source : Sources()) {
        const std::filesystem::path clip = MakeSource(source);
        ASSERT_FALSE(clip.empty()) << source.name;
        const std::string reference = ReferenceLuma(clip, kPictureChecked, source.width, source.height);
        ASSERT_EQ(reference.size(), size_t(source.width) * size_t(source.height)) << source.name;
        for (const Mode& mode : kModes) {
            SCOPED_TRACE(std::string(source.name) + ", " + mode.name);
            int32_t id = -1;
            ASSERT_EQ(manager_->CreateTask(lumo::Utf8ToUtf16(clip.string()).c_str(), &id), 0);
            const std::filesystem::path out = folder_ / (std::string(source.name) + "-" + std::to_string(id) + ".jrf");
            TRANSCODE_CONFIG config;
            config.outputPath = lumo::Utf8ToUtf16(out.string());
            config.filmName = u"Table";
            config.videoCodec = mode.video;
            config.audioCodec = mode.audio;
            config.videoBitrate = 400'000;
            config.audioBitrate = 128'000;  // more than some sources' sound takes
            config.width = source.width;
            config.height = source.height;
            config.speed = mode.video == 9 ? 7 : 2;
            config.lossless = mode.lossless ? 1 : 0;
            TRANSCODE_TRACK track;
            track.isSource = 1;
            config.tracks.push_back(track);
            ASSERT_EQ(manager_->SetTranscodeConfig(id, &config), 0);
            const size_t before = progress_.Count();
            std::string log;
            auto old = lumo::SetDebugOutputHook([&](std::string_view t) { log += t; });
            const int32_t started = manager_->StartTask(id);
            lumo::SetDebugOutputHook(old);
            ASSERT_EQ(started, S_OK);
            // A JRF cannot keep a display rotation: the remux gives way to a conversion.
            if (mode.lossless && source.rotate) {
                EXPECT_NE(log.find("lossless remux refused"), std::string::npos) << log;
            }
            const bool done = progress_.WaitForDone(id);
            for (const auto& m : progress_.Messages()) {
                if (m.task == id) { EXPECT_EQ(m.message, LUMO_MSG_PROGRESS) << "the conversion failed: " << m.message; }
            }
            ASSERT_TRUE(done) << "no end within the limit";
            EXPECT_GT(progress_.Count(), before);
            EXPECT_EQ(manager_->StopTask(id), S_OK);
            EXPECT_EQ(manager_->DestroyTask(id), 0);

            lumo::jrf::CJRFReader reader;
            ASSERT_EQ(reader.Open(out.string()), lumo::jrf::ReadError::None) << reader.ErrorText();
            int videoStreams = 0, audioStreams = 0;
            for (const lumo::jrf::StreamInfo& st : reader.Streams()) {
                videoStreams += st.kind == lumo::jrf::kStreamKindVideo;
                audioStreams += st.kind == lumo::jrf::kStreamKindAudio;
            }
            EXPECT_EQ(videoStreams, 1);
            EXPECT_EQ(audioStreams, 1);

            const lumo::test::Decoded d = lumo::test::DecodeJrf(out, kPictureChecked);
            EXPECT_NEAR(d.frames, kFrames, 1);
            EXPECT_EQ(d.width, source.width);
            EXPECT_EQ(d.height, source.height);
            // The source's own start (a container may start its picture late).
            EXPECT_LT(d.videoStart, kSecond / 5);
            EXPECT_NEAR(double(d.videoEnd - d.videoStart), double(2 * kSecond), double(kSecond / 25));
            EXPECT_GE(Psnr(d.luma, reference), 30.0) << "the picture differs from what a player shows";
            // The source's rate where the encoder takes it (libvorbis has no
            // bit-rate setup above 48 kHz); the encoders take mono or stereo.
            EXPECT_EQ(d.sampleRate, mode.audio == 40 && source.rate > 48000 ? 48000 : source.rate);
            EXPECT_EQ(d.channels, std::min(source.channels, 2));
            // The tone starts half a second after the first picture, as in the
            // source, and the sound lasts as long as the picture (a codec's
            // last frame may be padded).
            EXPECT_NEAR(double(d.onset - d.videoStart), double(kOnset), double(20 * kMs));
            EXPECT_GE(d.audioEnd, d.videoEnd - 20 * kMs);
            EXPECT_LE(d.audioEnd, d.videoEnd + 1024 * kSecond / source.rate + 20 * kMs);
            std::filesystem::remove(out);
        }
    }
}

// An AVI whose sound has a format tag no decoder knows: the picture could be
// converted, the sound not, so the task fails instead of leaving it out.
TEST_F(ConversionTable, AStreamThatCannotBeConvertedFailsTheTask) {
    const std::filesystem::path avi =
        lumo::test::MakeClip("mpeg4-pcm.avi", kPicture + Tone(44100, 2) + "-c:v mpeg4 -c:a pcm_s16le");
    ASSERT_FALSE(avi.empty());
    std::string bytes;
    {
        std::ifstream in(avi, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const size_t video = bytes.find("strf");
    const size_t audio = bytes.find("strf", video + 4);
    ASSERT_NE(audio, std::string::npos);
    bytes[audio + 8] = 0x77;  // wFormatTag 0x7777
    bytes[audio + 9] = 0x77;
    const std::filesystem::path odd = folder_ / "unknown-sound.avi";
    std::ofstream(odd, std::ios::binary) << bytes;

    std::string log;
    auto old = lumo::SetDebugOutputHook([&](std::string_view t) { log += t; });
    int32_t id = -1;
    ASSERT_EQ(manager_->CreateTask(lumo::Utf8ToUtf16(odd.string()).c_str(), &id), 0);
    TRANSCODE_CONFIG config;
    config.outputPath = lumo::Utf8ToUtf16((folder_ / "unknown-sound.jrf").string());
    config.videoCodec = 9;
    config.audioCodec = 0;
    config.videoBitrate = 400'000;
    config.audioBitrate = 96'000;
    TRANSCODE_TRACK track;
    track.isSource = 1;
    config.tracks.push_back(track);
    ASSERT_EQ(manager_->SetTranscodeConfig(id, &config), 0);
    EXPECT_EQ(manager_->StartTask(id), VFW_E_UNSUPPORTED_STREAM);
    lumo::SetDebugOutputHook(old);
    EXPECT_NE(log.find("audio stream 1 ("), std::string::npos) << log;
    EXPECT_NE(log.find(") cannot be converted\n"), std::string::npos) << log;
    EXPECT_EQ(manager_->DestroyTask(id), 0);
}

}  // namespace

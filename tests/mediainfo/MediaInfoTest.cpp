// LumoMediaInfo end to end: clips made by ffmpeg (and a JRF file made by the
// JRF writer) read through the loaded module's GetFileDetailMediaInfo, and
// the reported texts mapped through the core's name parsers.
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "mediainfo/DetailReader.h"
#include "mediainfo/LumoMediaInfo.h"
#include "mediainfo/MediaNames.h"
#include "muxfilter/JRFChunkWriter.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "tests/common/JRFTestData.h"
#include "tests/common/MemoryByteStream.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace fs = std::filesystem;

namespace {

// Parser result the cases expect for texts the core's parsers do not map, such as VP9 and Opus in
// WebM and the last rows of each name table.
constexpr int kNotRecognised = 256;

// Returns one folder for the whole process, made on the first call. The lambda runs once because
// it initialises a function-local static, which C++ makes safe even when threads call it. Every
// generated clip, text and list lands here, and MakeBadFile relies on the folder lasting so it can
// reuse whole.mp4 between cases.
fs::path ScratchDir() {
    static const fs::path dir = [] {
        const char* base = std::getenv("LUMO_TEST_TMP");
        // An empty LUMO_TEST_TMP counts as unset, so the system temporary folder is used.
        fs::path d = base && *base ? base : fs::temp_directory_path();
        // The process id keeps concurrent runs out of each other's folder.
        d /= "mediainfo-" + std::to_string(getpid());
        // Removing first clears files left by an earlier run that had the same process id, so no
        // case reads a stale clip.
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// Runs ffmpeg with the arguments as a list (no shell); true when it succeeded.
bool Ffmpeg(const std::vector<std::string>& args) {
    // These leading options log only errors and never read stdin, so a waiting ffmpeg cannot hang
    // the test. -y overwrites outputs, which the tests need because file names repeat. The case's
    // arguments follow these global options.
    std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // execvp wants mutable char pointers. data() on the non-const strings gives them, and `all`
    // stays alive in this scope until exec.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // fork and exec pass each argument whole, with no shell to split or interpret it, so paths
    // with spaces survive.
    const pid_t pid = fork();
    if (pid == 0) {
        // execvp searches PATH for ffmpeg and returns only on failure.
        execvp("ffmpeg", argv.data());
        // _exit skips atexit handlers and the test framework's teardown in the child. 127 is the
        // usual code for a command that could not be run, and the parent treats it as failure.
        _exit(127);
    }
    int status = 0;
    // A failed fork or wait counts as failure without looking at the status.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    // Only a normal exit with status 0 succeeds; a signal or any nonzero code gives false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The module as the core loads it.
class MediaInfoModule {
public:
    // RTLD_NOW resolves every symbol at load, so a module with unresolved references fails here
    // rather than mid-test. RTLD_LOCAL keeps its symbols from serving later loads. If dlopen
    // fails, handle_ is null and get_ stays null, which callers check.
    MediaInfoModule() : handle_(dlopen(LUMO_MEDIAINFO_MODULE, RTLD_NOW | RTLD_LOCAL)) {
        // The function is looked up by its exported name; a missing export also leaves get_ null.
        if (handle_) get_ = reinterpret_cast<PFN_GetFileDetailMediaInfo>(dlsym(handle_, "GetFileDetailMediaInfo"));
    }
    ~MediaInfoModule() {
        // Only a successful open is closed, once per object.
        if (handle_) dlclose(handle_);
    }
    // Copying is deleted so two objects can never close the same handle.
    MediaInfoModule(const MediaInfoModule&) = delete;
    MediaInfoModule& operator=(const MediaInfoModule&) = delete;
    PFN_GetFileDetailMediaInfo get() const { return get_; }

private:
    void* handle_;
    // Stays null unless both the open and the lookup succeeded.
    PFN_GetFileDetailMediaInfo get_ = nullptr;
};

// Loads the module on the first call from any test or thread and keeps it loaded until the process
// exits. On a load failure it records a non-fatal failure with dlerror's text and returns 0, which
// never equals kDetailMediaInfoFilled, so the callers' asserts stop the test. Otherwise the path
// goes to GetFileDetailMediaInfo as UTF-16, and its result code comes back unchanged.
int Read(const fs::path& path, Lumo_DetailMediaInfo& record) {
    static MediaInfoModule module;
    if (!module.get()) {
        ADD_FAILURE() << "cannot load " << LUMO_MEDIAINFO_MODULE << ": " << dlerror();
        return 0;
    }
    // The converted string is a temporary that lives until the end of this statement, so the
    // pointer stays valid for the whole call.
    return module.get()(lumo::Utf8ToUtf16(path.string()).c_str(), &record);
}

// Reads a fixed-size UTF-16 field up to its first zero but never past kDetailNameChars units, so
// an unterminated field is not read beyond its end. A field with no zero inside its bounds fails
// the expectation, yet the full-length text is still returned so the caller's comparison can run.
std::u16string Text(const WCHAR* field) {
    size_t n = 0;
    while (n < kDetailNameChars && field[n]) ++n;
    EXPECT_LT(n, size_t(kDetailNameChars)) << "field not terminated";
    return std::u16string(field, n);
}

// UTF-8 form of a field, used in failure messages and in the subtitle codec comparison.
std::string Utf8(const WCHAR* field) { return lumo::Utf16ToUtf8(Text(field)); }

// Reads a little-endian signed 32-bit value at a byte offset into the stream's library bytes. The
// tests read offset 0 as the sample rate. They expect offset 4 to be 1 for the mono tone and 2 for
// the JRF file's audio.
int32_t AudioValue(const DetailAudioStream& a, int offset) { return int32_t(lumo::GetLE32(a.library + offset)); }

// Two seconds of 160x120 at 25 frames per second and a mono 44.1 kHz tone.
const std::vector<std::string> kVideoIn = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
// Audio input goes after video, so it is ffmpeg input 1 in clips with video and input 0 in
// audio-only clips. Without -map, ffmpeg picks one stream of each kind.
const std::vector<std::string> kAudioIn = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};

// One generated clip and the values the core's parsers should give for what the module reports
// about it. The last three fields default to the size and rate of kVideoIn.
struct ClipCase {
    const char* name;
    const char* file;  // the extension picks the muxer unless the arguments name one
    bool video;
    bool audio;
    std::vector<std::string> codecs;  // ffmpeg output options
    // Expected ContainerFromString result for the reported container text.
    int container;
    int videoCodec;       // of the first video stream; -1 when there is none
    int audioCodec;       // of the first audio stream; -1 when there is none
    bool videoBitRate;    // stored, or the overall rate less known audio rates
    int durationSlackMs;  // one frame of the stream with the longest frames; -1: no duration stored
    // Only the 3GP case overrides the size, to 176x144, one of the fixed picture sizes the H.263
    // encoder accepts.
    int width = 160;
    int height = 120;
    // Compared within 0.01, so holding 25 in a float is harmless.
    float frameRate = 25.0f;
};

// Lets the test framework print a case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ClipCase& c) { return os << c.name; }

// Builds the ffmpeg command as inputs, then the case's output options, then the output path. The
// path is returned even when ffmpeg fails, so the caller's read fails with its own message.
fs::path MakeClip(const ClipCase& c) {
    std::vector<std::string> args;
    if (c.video) {
        args = kVideoIn;
        // Only a width other than 160 rewrites the source, so a case needing another size must
        // change its width. args[3] is the lavfi graph string of kVideoIn.
        if (c.width != 160)
            args[3] =
                "testsrc=size=" + std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=25:duration=2";
    }
    if (c.audio) args.insert(args.end(), kAudioIn.begin(), kAudioIn.end());
    // Output options placed after all inputs apply to the output file.
    args.insert(args.end(), c.codecs.begin(), c.codecs.end());
    const fs::path out = ScratchDir() / c.file;
    args.push_back(out.string());
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(Ffmpeg(args)) << "ffmpeg could not write " << c.file;
    return out;
}

using Opts = std::vector<std::string>;
// Ultrafast keeps encoding quick. The pixel format is pinned rather than left to the encoder's
// choice for the test source.
const Opts kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// Concatenates option lists in the order given.
Opts Join(std::initializer_list<Opts> parts) {
    Opts all;
    for (const Opts& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Slack: one frame, two for audio codecs whose encoder delay and padding the
// container counts (MP3, MP2) and for ASF, which adds the video's start offset.
const ClipCase kClips[] = {
    {"Mp4H264Aac", "a.mp4", true, true, Join({kH264, {"-c:a", "aac"}}), 4, 9, 0, true, 40},
    {"MovH264Aac", "a.mov", true, true, Join({kH264, {"-c:a", "aac"}}), 6, 9, 0, true, 40},
    {"ThreeGpH263Aac", "a.3gp", true, true, {"-c:v", "h263", "-c:a", "aac"}, 5, 7, 0, true, 40, 176, 144},
    {"MkvH264Vorbis", "a.mkv", true, true, Join({kH264, {"-c:a", "libvorbis"}}), 3, 9, 40, false, 40},
    {"WebmVp8Vorbis", "a.webm", true, true, {"-c:v", "libvpx", "-c:a", "libvorbis"}, 23, 30, 40, false, 40},
    {"WebmVp9Opus",
     "b.webm",
     true,
     true,
     {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-c:a", "libopus"},
     23,
     kNotRecognised,
     kNotRecognised,
     false,
     40},
    {"AviMpeg4Mp3", "a.avi", true, true, {"-c:v", "mpeg4", "-c:a", "libmp3lame"}, 2, 2, 4, true, 40},
    {"AviXvidMp3", "b.avi", true, true, {"-c:v", "mpeg4", "-vtag", "XVID", "-c:a", "libmp3lame"}, 2, 4, 4, true, 40},
    {"AviMsMpeg4V3Pcm", "c.avi", true, true, {"-c:v", "msmpeg4", "-c:a", "pcm_s16le"}, 2, 16, 14, true, 40},
    {"FlvSorensonMp3", "a.flv", true, true, {"-c:v", "flv", "-c:a", "libmp3lame"}, 24, 49, 4, true, 40},
    {"FlvH264Aac", "b.flv", true, true, Join({kH264, {"-c:a", "aac"}}), 24, 9, 0, true, 40},
    {"MpegTsMpeg2Mp2", "a.ts", true, true, {"-c:v", "mpeg2video", "-c:a", "mp2"}, 10, 1, 3, true, 40},
    {"M2tsH264Ac3", "a.m2ts", true, true, Join({kH264, {"-c:a", "ac3", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}}), 17,
     9, 1, true, 40},
    {"MpegPsMpeg1Mp2", "a.mpg", true, true, {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}, 11, 0, 3, true, 40},
    {"VobMpeg2Ac3", "a.vob", true, true, {"-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"}, 11, 1, 1, true, 40},
    {"MpegVideoElementary", "a.m2v", true, false, {"-c:v", "mpeg2video", "-f", "mpeg2video"}, 11, 1, -1, false, -1},
    {"WmvWmv2Wma2", "a.wmv", true, true, {"-c:v", "wmv2", "-c:a", "wmav2"}, 14, 18, 21, true, 100},
    {"WmvWmv1Wma1", "b.wmv", true, true, {"-c:v", "wmv1", "-c:a", "wmav1"}, 14, 17, 21, true, 100},
    {"WmaOnly", "a.wma", false, true, {"-c:a", "wmav2"}, 15, -1, 21, false, 50},
    {"OggTheoraVorbis",
     "a.ogv",
     true,
     true,
     {"-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"},
     42,
     51,
     40,
     true,
     40},
    {"Mp3Only", "a.mp3", false, true, {"-c:a", "libmp3lame"}, 56, -1, 4, false, 55},
    {"Mp2Only", "a.mp2", false, true, {"-c:a", "mp2"}, 56, -1, 3, false, 55},
    {"WavPcm", "a.wav", false, true, {"-c:a", "pcm_s16le"}, 60, -1, 14, false, 1},
    {"AiffPcm", "a.aiff", false, true, {"-c:a", "pcm_s16be"}, 48, -1, 15, false, 1},
    {"OggVorbis", "a.ogg", false, true, {"-c:a", "libvorbis"}, 42, -1, 40, false, 50},
    {"Flac", "a.flac", false, true, {"-c:a", "flac"}, 54, -1, 42, false, 100},
    {"AdtsAac", "a.aac", false, true, {"-c:a", "aac"}, 46, -1, 0, false, 50},
    {"Ac3Only", "a.ac3", false, true, {"-c:a", "ac3"}, 47, -1, 1, false, 50},
};

// Each kClips entry becomes one instance of this fixture.
class ClipTest : public ::testing::TestWithParam<ClipCase> {};

// Makes the clip and reads it through the module. Each reported field is then checked against the
// case, with texts mapped through the same parsers the core uses.
TEST_P(ClipTest, ReportsWhatTheParsersMapRight) {
    const ClipCase& c = GetParam();
    const fs::path file = MakeClip(c);
    Lumo_DetailMediaInfo info;
    // ASSERT stops here when the read failed, so the record is never checked after an error.
    ASSERT_EQ(Read(file, info), kDetailMediaInfoFilled);

    // The raw text is printed on a mismatch, so an unmapped name shows what the module reported.
    EXPECT_EQ(ContainerFromString(Text(info.containerName)), c.container) << Utf8(info.containerName);
    // Must equal the size on disk exactly.
    EXPECT_EQ(info.fileSize, int64_t(fs::file_size(file)));
    // Slack -1 marks a clip with no stored duration; the record must then report 0 rather than an
    // estimate.
    if (c.durationSlackMs < 0) {
        EXPECT_EQ(info.duration, 0);
    } else {
        // For example, Mp4H264Aac allows 40 ms, one frame at 25 frames per second, so 1960 to 2040
        // passes. The WMV cases allow 100.
        EXPECT_NEAR(double(info.duration), 2000.0, double(c.durationSlackMs));
    }
    // Exactly one stream for each kind the clip was made with, none otherwise.
    EXPECT_EQ(info.videoCount, c.video ? 1 : 0);
    EXPECT_EQ(info.audioCount, c.audio ? 1 : 0);
    EXPECT_EQ(info.subtitleCount, 0);
    if (c.video) {
        // Stream records are reached through pointers; index 0 is the first stream of that kind.
        const DetailVideoStream& v = *info.videoStreams[0];
        EXPECT_EQ(VideoEncoderFromString(Text(v.codecName)), c.videoCodec) << Utf8(v.codecName);
        EXPECT_EQ(v.width, c.width);
        EXPECT_EQ(v.height, c.height);
        EXPECT_NEAR(v.frameRate, c.frameRate, 0.01);
        // Cases marked false only require a rate that is not negative.
        if (c.videoBitRate) { EXPECT_GT(v.bitRate, 0); }
        EXPECT_GE(v.bitRate, 0);
    }
    if (c.audio) {
        const DetailAudioStream& a = *info.audioStreams[0];
        EXPECT_EQ(AudioEncoderFromString(Text(a.codecName)), c.audioCodec) << Utf8(a.codecName);
        const int32_t rate = AudioValue(a, 0);
        EXPECT_TRUE(rate == 44100 || rate == 48000) << rate;  // some encoders resample
        // The tone input is mono, so 1 is expected.
        EXPECT_EQ(AudioValue(a, 4), 1);
        // No metadata was set, so the stream name must be empty.
        EXPECT_EQ(Text(a.name), u"");
    }
    // Records past the counts stay zero.
    EXPECT_EQ(Text(info.videoStreams[1]->codecName), u"");
    EXPECT_EQ(Text(info.audioStreams[1]->codecName), u"");
}

// The name generator turns each case's name into the test's suffix, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, ClipTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

// Binary mode keeps newlines as written. The temporary stream flushes and closes at the end of the
// statement, so the file is complete when the path is returned.
fs::path WriteText(const std::string& name, const std::string& text) {
    const fs::path p = ScratchDir() / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Two cues. Also used as a subtitle-only file and as an input to the Matroska test.
const char* kSrt = "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:01,600 --> 00:00:01,900\nWorld\n";

// The inputs are the test video, two tones and the subtitle file. -map takes every stream of
// inputs 0 to 3, so the file holds video, audio, audio and subtitle in that order.
TEST(MediaInfoStreams, MatroskaWithTwoNamedAudioStreamsAndASubtitle) {
    const fs::path srt = WriteText("a.srt", kSrt);
    const fs::path out = ScratchDir() / "named.mkv";
    Opts args = Join({kVideoIn,
                      kAudioIn,
                      {"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=2", "-i", srt.string(),
                       "-map", "0", "-map", "1", "-map", "2", "-map", "3"},
                      kH264,
                      {"-c:a", "libvorbis", "-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:0",
                       "title=Main", "-metadata:s:a:1", "language=ger", "-metadata:s:s:0", "language=fre",
                       "-metadata:s:s:0", "title=Untertitel \xE5\xAD\x97\xE5\xB9\x95", out.string()}});
    ASSERT_TRUE(Ffmpeg(args));
    Lumo_DetailMediaInfo info;
    ASSERT_EQ(Read(out, info), kDetailMediaInfoFilled);
    EXPECT_EQ(ContainerFromString(Text(info.containerName)), 3);
    // The whole record's value0 is expected to be the file's stream count: four here, eleven in
    // the next test, two in the JRF file.
    EXPECT_EQ(info.value0, 4);
    ASSERT_EQ(info.videoCount, 1);
    ASSERT_EQ(info.audioCount, 2);
    ASSERT_EQ(info.subtitleCount, 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(AudioEncoderFromString(Text(info.audioStreams[size_t(i)]->codecName)), 40);
        // Each stream's value0 is expected to be its position among all the file's streams,
        // counted from 0. The two audio streams sit at 1 and 2, after the video.
        EXPECT_EQ(info.audioStreams[size_t(i)]->value0, i + 1);
    }
    // A title and a language give "title (language)"; a language alone gives just the language.
    EXPECT_EQ(Text(info.audioStreams[0]->name), u"Main (eng)");
    EXPECT_EQ(Text(info.audioStreams[1]->name), u"ger");
    EXPECT_EQ(Utf8(info.subtitleStreams[0]->codecName), "SRT");
    // The subtitle's title must arrive as UTF-16 with its language appended, by the same rule as
    // for audio.
    EXPECT_EQ(Text(info.subtitleStreams[0]->name), u"Untertitel 字幕 (fre)");
    EXPECT_EQ(info.subtitleStreams[0]->value0, 3);
}

// One video and ten audio inputs make eleven streams. The record holds at most eight audio
// streams, yet value0 still counts all eleven. Low 8 kHz tones and PCM keep the file small and
// quick to write.
TEST(MediaInfoStreams, CountsStopAtEightPerKind) {
    Opts args = kVideoIn;
    for (int i = 0; i < 10; ++i) {
        // Frequencies run from 300 Hz to 750 Hz in steps of 50, so the ten streams differ.
        args.insert(args.end(), {"-f", "lavfi", "-i",
                                 "sine=frequency=" + std::to_string(300 + 50 * i) + ":sample_rate=8000:duration=2"});
    }
    // Maps inputs 0 to 10, one stream each, so every input lands in the file.
    for (int i = 0; i <= 10; ++i) args.insert(args.end(), {"-map", std::to_string(i)});
    const fs::path out = ScratchDir() / "many.mkv";
    args = Join({args, kH264, {"-c:a", "pcm_s16le", out.string()}});
    ASSERT_TRUE(Ffmpeg(args));
    Lumo_DetailMediaInfo info;
    ASSERT_EQ(Read(out, info), kDetailMediaInfoFilled);
    EXPECT_EQ(info.value0, 11);
    EXPECT_EQ(info.videoCount, 1);
    // The ninth and tenth audio streams are dropped without an error.
    EXPECT_EQ(info.audioCount, 8);
    EXPECT_EQ(info.audioStreams[7]->value0, 8);  // the eighth audio stream is the file's ninth stream
}

// An MP3 with a PNG picture marked attached_pic. The picture must not count as a video stream, and
// the container must read as it does for a plain MP3.
TEST(MediaInfoStreams, CoverArtIsNoVideoStream) {
    const fs::path cover = ScratchDir() / "cover.png";
    // One 64x64 frame saved as a PNG image.
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64:duration=1", "-frames:v", "1", cover.string()}));
    const fs::path out = ScratchDir() / "cover.mp3";
    ASSERT_TRUE(Ffmpeg(Join({kAudioIn,
                             {"-i", cover.string(), "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "png",
                              "-disposition:v", "attached_pic", out.string()}})));
    Lumo_DetailMediaInfo info;
    ASSERT_EQ(Read(out, info), kDetailMediaInfoFilled);
    EXPECT_EQ(info.videoCount, 0);
    EXPECT_EQ(info.audioCount, 1);
    // Same value as the Mp3Only case.
    EXPECT_EQ(ContainerFromString(Text(info.containerName)), 56);
}

// Lookups come from several threads of the program at once.
TEST(MediaInfoStreams, ConcurrentLookupsAgree) {
    // Uses the first clip case, the MP4 with H.264 and AAC.
    const fs::path clip = MakeClip(kClips[0]);
    Lumo_DetailMediaInfo first;
    // The reference is read once on this thread before any worker starts; the workers only read
    // it.
    ASSERT_EQ(Read(clip, first), kDetailMediaInfoFilled);
    // One counter per thread, so no two threads write the same element.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t) {
        // Captures by reference, with t by value so each thread keeps its own index.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                Lumo_DetailMediaInfo info;
                // A failed read, or any difference in duration, container text, first video codec
                // or its bit rate, counts as one mismatch.
                if (Read(clip, info) != kDetailMediaInfoFilled || info.duration != first.duration ||
                    Text(info.containerName) != Text(first.containerName) ||
                    Text(info.videoStreams[0]->codecName) != Text(first.videoStreams[0]->codecName) ||
                    info.videoStreams[0]->bitRate != first.videoStreams[0]->bitRate)
                    ++mismatches[t];
            }
        });
    }
    // Joined before the counters are read.
    for (auto& th : threads) th.join();
    // Comparing the whole vector shows which thread disagreed.
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

// A JRF file as the mux writes it: H.264 at 25 frames per second and Vorbis.
TEST(MediaInfoJrf, JrfFileFromTheWriter) {
    // The writer fills memory first; the bytes go to disk only after Finalize.
    MemoryByteStream sink;
    CJRFChunkWriter writer(&sink);
    ASSERT_EQ(writer.Begin(), 0);
    // 400,000 units per frame give 25 frames per second when 10,000,000 units make a second, which
    // is what the reader must report. The bytes are the stream's extra data.
    ASSERT_EQ(writer.AddStreamChunk(lumo::test::VideoDesc(400'000, 500'000, {0x01, 0x64, 0x00, 0x1F}), 0), 0);
    // Audio at 232,199 units per packet, with 96,000 as its stated rate.
    ASSERT_EQ(writer.AddStreamChunk(lumo::test::AudioDesc(232'199, 96'000), 1), 0);
    ASSERT_EQ(writer.AddAttachment(lumo::test::MakeTag(u"Tag", u"d", u"a", u"u", 0, 10'000'000, 0, {}, 0)), 0);
    ASSERT_EQ(writer.WriteHeadChunks(), 0);
    // Frames 0, 25 and 50 are key frames. Audio packets share the video times, and each is flagged
    // 1.
    for (int i = 0; i < 75; ++i) {  // three seconds of frames, interleaved with sound
        const std::vector<uint8_t> payload(100, uint8_t(i));
        // Frame i starts at i × 400,000, so the last of the 75 starts at 29,600,000, which is
        // 2,960 ms.
        ASSERT_EQ(writer.WritePacket(0, i % 25 == 0 ? 1 : 0, int64_t(i) * 400'000, payload.data(), 100), 0);
        ASSERT_EQ(writer.WritePacket(1, 1, int64_t(i) * 400'000, payload.data(), 50), 0);
    }
    // Finalize rewrites the leading chunks with final values, so the buffer is copied to disk only
    // after it.
    ASSERT_EQ(writer.Finalize(), 0);
    const fs::path file = ScratchDir() / "film.jrf";
    // The whole buffer goes out in one call; the temporary stream closes at the end of the
    // statement.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sink.bytes.data()), std::streamsize(sink.bytes.size()));

    Lumo_DetailMediaInfo info;
    ASSERT_EQ(Read(file, info), kDetailMediaInfoFilled);
    EXPECT_EQ(ContainerFromString(Text(info.containerName)), 19);
    EXPECT_EQ(info.fileSize, int64_t(sink.bytes.size()));
    // The last frame's start of 2,960 ms plus one 40 ms frame gives 3,000 ms, the same rule that
    // gives 120 ms for three frames in the chunk writer's worked example.
    EXPECT_NEAR(double(info.duration), 3000.0, 40.0);
    ASSERT_EQ(info.videoCount, 1);
    ASSERT_EQ(info.audioCount, 1);
    EXPECT_EQ(info.subtitleCount, 0);
    EXPECT_EQ(info.value0, 2);
    const DetailVideoStream& v = *info.videoStreams[0];
    // Each stream's value0 is the number it was added with: 0 for video, 1 for audio.
    EXPECT_EQ(v.value0, 0);
    EXPECT_EQ(info.audioStreams[0]->value0, 1);
    EXPECT_EQ(VideoEncoderFromString(Text(v.codecName)), 9);
    // The size carried by the test data's video description.
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    // 10,000,000 / 400,000 = 25 exactly.
    EXPECT_NEAR(v.frameRate, 25.0, 0.001);
    EXPECT_GT(v.bitRate, 0);
    const DetailAudioStream& a = *info.audioStreams[0];
    EXPECT_EQ(AudioEncoderFromString(Text(a.codecName)), 40);
    // The sample rate and the value at offset 4 that the test audio description carries.
    EXPECT_EQ(AudioValue(a, 0), 44100);
    EXPECT_EQ(AudioValue(a, 4), 2);
}

// Bad input: a clean negative code, a reset record, never a crash.
struct BadCase {
    // Also the key MakeBadFile uses to make the file, and the test's suffix.
    const char* name;
    HRESULT code;  // 0: any failure
};

// Prints the case by its name.
std::ostream& operator<<(std::ostream& os, const BadCase& c) { return os << c.name; }

// Makes the file for a bad case, chosen by its name. Names not matched by an early branch fall
// through to the clip-based cases at the end.
fs::path MakeBadFile(const std::string& name) {
    const fs::path dir = ScratchDir();
    // Only the path is formed; nothing is created.
    if (name == "Missing") return dir / "missing.mp4";
    if (name == "Folder") {
        // A folder with a clip's extension, so only the kind of entry is wrong.
        fs::create_directories(dir / "folder.mp4");
        return dir / "folder.mp4";
    }
    // Zero bytes.
    if (name == "Empty") return WriteText("empty.mp4", "");
    if (name == "TextRenamed") return WriteText("text.mp4", "This is a plain text file, not a film.\nLine two.\n");
    if (name == "SubtitleOnly") return WriteText("only.srt", kSrt);
    // A URL on the loopback address. The expected code is the same as for a missing file.
    if (name == "Address") return "http://127.0.0.1:9/film.mp4";
    // Lists that name other files are not followed.
    if (name == "Playlist" || name == "ConcatList") {
        const fs::path segment = dir / "segment.ts";
        // A real segment is written so both lists point at an existing playable file.
        EXPECT_TRUE(Ffmpeg(Join({kVideoIn, {"-c:v", "mpeg2video", segment.string()}})));
        if (name == "Playlist")
            return WriteText("list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" + segment.string() +
                                              "\n#EXT-X-ENDLIST\n");
        // The concat list names the segment relative to the list's own folder, where it also lies.
        return WriteText("list.ffconcat", "ffconcat version 1.0\nfile 'segment.ts'\n");
    }
    // A clip whose index comes last, cut in half or to its first bytes.
    const fs::path clip = dir / "whole.mp4";
    // Made once per process and reused by the later clip-based cases, because the folder persists.
    if (!fs::exists(clip)) { EXPECT_TRUE(Ffmpeg(Join({kVideoIn, kAudioIn, kH264, {"-c:a", "aac", clip.string()}}))); }
    std::ifstream in(clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (name == "TruncatedMp4") bytes.resize(bytes.size() / 2);
    // Only the first 64 bytes remain.
    if (name == "Mp4HeadOnly") bytes.resize(64);
    // The clip bytes are replaced by a JRF file that was never finalised, so its head still holds
    // the values written before any packet.
    if (name == "JrfHeadOnly") {
        MemoryByteStream sink;
        CJRFChunkWriter writer(&sink);
        EXPECT_EQ(writer.Begin(), 0);
        EXPECT_EQ(writer.AddStreamChunk(lumo::test::VideoDesc(), 0), 0);
        EXPECT_EQ(writer.WriteHeadChunks(), 0);  // never finished
        bytes.assign(sink.bytes.begin(), sink.bytes.end());
    }
    // Saved as .bin, so the name gives the module no hint of the format.
    return WriteText(name + ".bin", bytes);
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

// Each case builds its file and fills a record with leftover values. It then expects a negative
// code and every pre-filled field zeroed again.
TEST_P(BadInputTest, FailsCleanlyAndResetsTheRecord) {
    const BadCase& c = GetParam();
    const fs::path file = MakeBadFile(c.name);
    // A record left from an earlier file must not survive the failure.
    Lumo_DetailMediaInfo info;
    // Non-zero counts, duration and texts stand for a record left from an earlier file.
    info.videoCount = 1;
    info.audioCount = 2;
    info.duration = 5;
    info.containerName[0] = u'X';
    // Writes into a stream record beyond the pre-set counts, so the reset must clear those records
    // too.
    info.audioStreams[1]->name[0] = u'Y';
    // Debug output is swallowed during the call. The previous hook is restored right after, so
    // other tests keep their output.
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    const int result = Read(file, info);
    lumo::SetDebugOutputHook(hook);
    EXPECT_LT(result, 0);
    // A case code of 0 accepts any negative result.
    if (c.code) { EXPECT_EQ(result, c.code); }
    EXPECT_EQ(info.videoCount, 0);
    EXPECT_EQ(info.audioCount, 0);
    EXPECT_EQ(info.duration, 0);
    EXPECT_EQ(info.containerName[0], 0);
    EXPECT_EQ(info.audioStreams[1]->name[0], 0);
}

// Cases with code 0 only need a failure; the others must give exactly the code listed.
INSTANTIATE_TEST_SUITE_P(Files, BadInputTest,
                         ::testing::Values(BadCase{"Missing", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                                           BadCase{"Folder", E_ACCESSDENIED}, BadCase{"Empty", VFW_E_FILE_TOO_SHORT},
                                           BadCase{"TextRenamed", 0}, BadCase{"SubtitleOnly", VFW_E_UNKNOWN_FILE_TYPE},
                                           BadCase{"Address", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                                           BadCase{"Playlist", 0}, BadCase{"ConcatList", 0}, BadCase{"TruncatedMp4", 0},
                                           BadCase{"Mp4HeadOnly", 0},
                                           BadCase{"JrfHeadOnly", VFW_E_INVALID_FILE_FORMAT}),
                         [](const auto& info) { return std::string(info.param.name); });

// The core looks for the library in its own folder first.
TEST(MediaInfoArguments, ModuleLiesBesideTheCore) {
    // The path is fixed at build time by LUMO_MEDIAINFO_MODULE.
    const fs::path module(LUMO_MEDIAINFO_MODULE);
    EXPECT_EQ(module.filename(), "LumoMediaInfo.so");
    // Both modules must sit in the same folder.
    EXPECT_EQ(module.parent_path(), fs::path(LUMO_TRANSCODECORE_MODULE).parent_path());
}

TEST(MediaInfoArguments, NullPathOrRecord) {
    // A second handle on the same library. dlopen counts references, so no second copy is loaded.
    static MediaInfoModule module;
    // ASSERT, because the calls below go through the pointer.
    ASSERT_TRUE(module.get());
    Lumo_DetailMediaInfo info;
    const auto hook = lumo::SetDebugOutputHook([](std::string_view) {});
    // Each argument is checked on its own: a null path, a null record and an empty path each give
    // their own code.
    EXPECT_EQ(module.get()(nullptr, &info), E_POINTER);
    EXPECT_EQ(module.get()(u"/tmp/x.mp4", nullptr), E_POINTER);
    EXPECT_EQ(module.get()(u"", &info), E_INVALIDARG);
    lumo::SetDebugOutputHook(hook);
}

// Texts that no generated clip reaches: every codec and demuxer of the
// tables against the value the parsers give for it.
TEST(MediaNames, VideoCodecTexts) {
    using lumo::mediainfo::VideoCodecText;
    // Each row holds a codec id, the codec tag (0 for none), a pixel format set only on the raw
    // video rows, and the expected parser value.
    const struct {
        AVCodecID id;
        uint32_t tag;
        AVPixelFormat format;
        int value;
    } cases[] = {
        {AV_CODEC_ID_H264, 0, AV_PIX_FMT_NONE, 9},
        {AV_CODEC_ID_MPEG4, 0, AV_PIX_FMT_NONE, 2},
        {AV_CODEC_ID_MPEG4, MKTAG('D', 'X', '5', '0'), AV_PIX_FMT_NONE, 5},
        {AV_CODEC_ID_MSMPEG4V1, 0, AV_PIX_FMT_NONE, 14},
        {AV_CODEC_ID_MSMPEG4V2, 0, AV_PIX_FMT_NONE, 15},
        {AV_CODEC_ID_H263P, 0, AV_PIX_FMT_NONE, 7},
        {AV_CODEC_ID_H261, 0, AV_PIX_FMT_NONE, 6},
        {AV_CODEC_ID_SVQ3, 0, AV_PIX_FMT_NONE, 49},
        {AV_CODEC_ID_RV10, 0, AV_PIX_FMT_NONE, 10},
        {AV_CODEC_ID_RV20, 0, AV_PIX_FMT_NONE, 11},
        {AV_CODEC_ID_RV30, 0, AV_PIX_FMT_NONE, 12},
        {AV_CODEC_ID_RV40, 0, AV_PIX_FMT_NONE, 13},
        {AV_CODEC_ID_WMV3, 0, AV_PIX_FMT_NONE, 19},
        {AV_CODEC_ID_VC1, 0, AV_PIX_FMT_NONE, 20},
        {AV_CODEC_ID_MSVIDEO1, 0, AV_PIX_FMT_NONE, 21},
        {AV_CODEC_ID_VP5, 0, AV_PIX_FMT_NONE, 24},
        {AV_CODEC_ID_VP6F, 0, AV_PIX_FMT_NONE, 25},
        {AV_CODEC_ID_VP6A, 0, AV_PIX_FMT_NONE, 25},
        {AV_CODEC_ID_VP7, 0, AV_PIX_FMT_NONE, 29},
        {AV_CODEC_ID_HUFFYUV, 0, AV_PIX_FMT_NONE, 31},
        {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_YUV420P, 33},
        {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_UYVY422, 34},
        {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_YUYV422, 32},
        {AV_CODEC_ID_RAWVIDEO, 0, AV_PIX_FMT_BGR24, 44},
        {AV_CODEC_ID_MJPEG, 0, AV_PIX_FMT_NONE, 39},
        {AV_CODEC_ID_LJPEG, 0, AV_PIX_FMT_NONE, 40},
        {AV_CODEC_ID_JPEGLS, 0, AV_PIX_FMT_NONE, 35},
        {AV_CODEC_ID_PNG, 0, AV_PIX_FMT_NONE, 36},
        {AV_CODEC_ID_INDEO3, MKTAG('I', 'V', '3', '1'), AV_PIX_FMT_NONE, 37},
        {AV_CODEC_ID_INDEO3, MKTAG('I', 'V', '3', '2'), AV_PIX_FMT_NONE, 38},
        {AV_CODEC_ID_ZLIB, 0, AV_PIX_FMT_NONE, 41},
        {AV_CODEC_ID_TSCC, 0, AV_PIX_FMT_NONE, 42},
        {AV_CODEC_ID_CINEPAK, 0, AV_PIX_FMT_NONE, 43},
        {AV_CODEC_ID_SMC, 0, AV_PIX_FMT_NONE, 44},
        {AV_CODEC_ID_QTRLE, 0, AV_PIX_FMT_NONE, 46},
        {AV_CODEC_ID_VP3, 0, AV_PIX_FMT_NONE, kNotRecognised},
        {AV_CODEC_ID_HEVC, 0, AV_PIX_FMT_NONE, kNotRecognised},
        {AV_CODEC_ID_AV1, 0, AV_PIX_FMT_NONE, kNotRecognised},
        {AV_CODEC_ID_PRORES, 0, AV_PIX_FMT_NONE, kNotRecognised},
    };
    // Each text goes through the same UTF-16 parser as the module's output, and the message names
    // the codec and the text. The tag splits MPEG-4 into 2 plain and 5 with DX50, and splits Indeo
    // 3 by its two tags. The pixel format splits raw video into 32, 33, 34 and 44.
    for (const auto& c : cases) {
        const char* text = VideoCodecText(c.id, c.tag, c.format);
        EXPECT_EQ(VideoEncoderFromString(lumo::Utf8ToUtf16(text)), c.value) << avcodec_get_name(c.id) << ": " << text;
    }
}

TEST(MediaNames, AudioCodecTexts) {
    using lumo::mediainfo::AudioCodecText;
    // Codec id and expected parser value. Several ids share one value; for example, both AMR kinds
    // give 6.
    const struct {
        AVCodecID id;
        int value;
    } cases[] = {
        {AV_CODEC_ID_AAC_LATM, 0},
        {AV_CODEC_ID_EAC3, 2},
        {AV_CODEC_ID_MP1, 4},
        {AV_CODEC_ID_AMR_NB, 6},
        {AV_CODEC_ID_AMR_WB, 6},
        {AV_CODEC_ID_DTS, 8},
        {AV_CODEC_ID_PCM_U8, 10},
        {AV_CODEC_ID_PCM_F32LE, 14},
        {AV_CODEC_ID_PCM_S24BE, 15},
        {AV_CODEC_ID_ADPCM_MS, 13},
        {AV_CODEC_ID_ADPCM_IMA_WAV, 13},
        {AV_CODEC_ID_ROQ_DPCM, 11},
        {AV_CODEC_ID_PCM_ALAW, 32},
        {AV_CODEC_ID_PCM_MULAW, 32},
        {AV_CODEC_ID_COOK, 16},
        {AV_CODEC_ID_SIPR, 17},
        {AV_CODEC_ID_QCELP, 19},
        {AV_CODEC_ID_WMAPRO, 28},
        {AV_CODEC_ID_WMALOSSLESS, 28},
        {AV_CODEC_ID_WMAVOICE, 28},
        {AV_CODEC_ID_MACE3, 30},
        {AV_CODEC_ID_MACE6, 30},
        {AV_CODEC_ID_QDM2, 35},
        {AV_CODEC_ID_NELLYMOSER, 38},
        {AV_CODEC_ID_SPEEX, 39},
        {AV_CODEC_ID_MLP, 44},
        {AV_CODEC_ID_TRUEHD, 50},
        {AV_CODEC_ID_APE, 41},
        {AV_CODEC_ID_ALAC, 43},
        {AV_CODEC_ID_TTA, 47},
        {AV_CODEC_ID_MUSEPACK8, 49},
        {AV_CODEC_ID_WAVPACK, 51},
        {AV_CODEC_ID_OPUS, kNotRecognised},
        {AV_CODEC_ID_GSM, kNotRecognised},
    };
    for (const auto& c : cases) {
        const char* text = AudioCodecText(c.id);
        EXPECT_EQ(AudioEncoderFromString(lumo::Utf8ToUtf16(text)), c.value) << avcodec_get_name(c.id) << ": " << text;
    }
}

// Builds hints from a major brand. The Matroska doc type defaults to empty and the
// transport-stream packet size to 0.
lumo::mediainfo::ContainerHints Hints(const char* brand, const char* docType = "", int64_t tsPacketSize = 0) {
    lumo::mediainfo::ContainerHints h;
    h.majorBrand = brand;
    h.docType = docType;
    h.tsPacketSize = tsPacketSize;
    return h;
}

// One demuxer name covers MP4, MOV and 3GP, so the brand decides: "isom" and "M4A " give 4, "qt  "
// and an empty brand give 6, and "3g2a" gives 5. For Matroska the doc type decides. For MPEG-TS
// the packet size decides: 188 and 204 give 10, and 192 gives 17.
TEST(MediaNames, ContainerTexts) {
    using lumo::mediainfo::ContainerHints;
    const char* mov = "mov,mp4,m4a,3gp,3g2,mj2";
    const struct {
        const char* demuxer;
        ContainerHints hints;
        int value;
    } cases[] = {
        {mov, Hints("isom"), 4},
        {mov, Hints("M4A "), 4},
        {mov, Hints("qt  "), 6},
        {mov, Hints(""), 6},
        {mov, Hints("3g2a"), 5},
        {"matroska,webm", Hints("", "matroska"), 3},
        {"matroska,webm", Hints("", "webm"), 23},
        {"mpegts", Hints("", "", 188), 10},
        {"mpegts", Hints("", "", 204), 10},
        {"mpegts", Hints("", "", 192), 17},
        {"m4v", Hints(""), 9},
        {"rm", Hints(""), 1},
        {"live_flv", Hints(""), 24},
        {"w64", Hints(""), 60},
        {"eac3", Hints(""), 47},
        {"dts", Hints(""), 43},
        {"amr", Hints(""), 37},
        {"au", Hints(""), 51},
        {"ape", Hints(""), 50},
        {"tta", Hints(""), 59},
        {"mpc8", Hints(""), 57},
        {"wv", Hints(""), 45},
        {"dv", Hints(""), 28},
        {"mxf", Hints(""), 64},
        {"ivf", Hints(""), 33},
        {"mtv", Hints(""), 63},
        {"h264", Hints(""), kNotRecognised},
        {"nut", Hints(""), kNotRecognised},
    };
    for (const auto& c : cases) {
        const char* text = lumo::mediainfo::ContainerText(c.demuxer, c.hints);
        EXPECT_EQ(ContainerFromString(lumo::Utf8ToUtf16(text)), c.value) << c.demuxer << ": " << text;
    }
}

// Only a head that starts with the right ID, has a valid length and holds the whole type yields a
// type. Every other case gives an empty string.
TEST(MediaNames, EbmlDocTypeNeedsAWellFormedHead) {
    using lumo::mediainfo::EbmlDocType;
    // EBML head of 15 bytes: version 1, then DocType "webm".
    const uint8_t webm[] = {0x1A, 0x45, 0xDF, 0xA3, 0x8B, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm'};
    EXPECT_EQ(EbmlDocType(webm, sizeof webm), "webm");
    // Twelve bytes stop just before the four type bytes.
    EXPECT_EQ(EbmlDocType(webm, 12), "");  // the type runs past the bytes
    uint8_t wrongId[sizeof webm];
    std::copy(std::begin(webm), std::end(webm), wrongId);
    // One byte of the head ID is changed.
    wrongId[0] = 0x1B;
    EXPECT_EQ(EbmlDocType(wrongId, sizeof wrongId), "");
    const uint8_t badLength[] = {0x1A, 0x45, 0xDF, 0xA3, 0x00};  // no length marker
    EXPECT_EQ(EbmlDocType(badLength, sizeof badLength), "");
    // With a length of zero, nothing may be read.
    EXPECT_EQ(EbmlDocType(webm, 0), "");
}

// PutText always leaves room for a terminator and zeroes the rest of the field. An overlong text,
// a split pair and a short text show both rules.
TEST(MediaNames, PutTextTerminatesWithinTheField) {
    using lumo::mediainfo::PutText;
    WCHAR field[kDetailNameChars];
    // Filled with '#' so any unit PutText leaves unwritten shows up.
    std::fill(std::begin(field), std::end(field), u'#');
    // 150 units go into the field. 99 are kept, and index 99 holds the terminator.
    PutText(field, kDetailNameChars, std::u16string(150, u'a'));
    EXPECT_EQ(std::u16string(field, 99), std::u16string(99, u'a'));
    EXPECT_EQ(field[99], 0);

    // A surrogate pair that does not fit whole is left out.
    std::u16string text(98, u'b');
    // The pair would need indexes 98 and 99, leaving no room for a terminator. So it is dropped,
    // and the text stops after the 98 b's.
    text += u"\U0001F600";
    PutText(field, kDetailNameChars, text);
    EXPECT_EQ(std::u16string(field), std::u16string(98, u'b'));
    EXPECT_EQ(field[98], 0);
    // Index 99 is zeroed too, not left holding the earlier 'a'.
    EXPECT_EQ(field[99], 0);

    PutText(field, kDetailNameChars, u"short");
    EXPECT_EQ(std::u16string(field), u"short");
    // Everything after "short" is cleared, overwriting the earlier b's.
    for (int i = 5; i < kDetailNameChars; ++i) EXPECT_EQ(field[i], 0) << i;
}

}  // namespace

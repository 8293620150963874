/*
 * Lists the clips the splitter tests use. Each entry gives a file name, the ffmpeg arguments that
 * build it from generated video and sine-tone sources, and the subtypes, format types and stream
 * counts the splitter must report for it. Clips() builds a new list on each call, and its MKV
 * entry calls SubtitleFile(), which writes the SubRip input into ClipDir() the first time.
 */
#pragma once
// The containers the splitter is tested on: how each clip is made and what
// its picked streams must look like.
#include <filesystem>
#include <fstream>
#include <string>

#include "Clips.h"
#include "platform/DShow.h"

namespace lumo::test {

// One expected result per container; audioStreams and subtitleStreams are the counts of streams of
// each kind the splitter must offer.
struct ClipCase {
    const char* name;  // file name in ClipDir()
    std::string args;  // ffmpeg arguments before the output file
    GUID videoSubtype, videoFormat;
    GUID audioSubtype, audioFormat;
    int audioStreams;
    int subtitleStreams;
    bool muxInputs;  // video and audio are what the mux takes from the encoders
};

// Three seconds at 25 fps, which is 75 frames of 160x120 video.
inline const std::string kVideoIn = "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 ";
inline const std::string kAudioIn = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=3 ";
inline const std::string kAudio2In = "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=3 ";
// -g 25 together with keyint_min 25 and sc_threshold 0 puts a key frame exactly every 25 frames,
// once a second at this rate.
inline const std::string kX264 = "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 ";

// The SubRip file the MKV clip carries.
inline std::filesystem::path SubtitleFile() {
    const std::filesystem::path file = ClipDir() / "subs.srt";
    // The file is written under a pid-named temporary name and then renamed, so another test
    // process never reads a partly written file.
    if (!std::filesystem::exists(file)) {
        const std::filesystem::path temp = ClipDir() / ("subs-" + std::to_string(::getpid()) + ".srt");
        std::ofstream(temp) << "1\n00:00:00,500 --> 00:00:01,200\nHello\n\n2\n00:00:01,500 --> 00:00:02,500\nWorld\n\n";
        std::filesystem::rename(temp, file);
    }
    return file;
}

// ffmpeg numbers the inputs in the order given. In the MKV recipe, 0 is the video, 1 and 2 are the
// two tones and 3 is the subtitles; each -map picks one stream from one input, which is why that
// entry expects 2 audio streams and 1 subtitle stream.
inline std::vector<ClipCase> Clips() {
    const GUID wave = FORMAT_WaveFormatEx;
    return {
        {"h264-aac.mp4", kVideoIn + kAudioIn + kX264 + "-c:a aac -b:a 96k", MEDIASUBTYPE_AVC1, FORMAT_MPEG2Video,
         FourccSubtype(0xFF), wave, 1, 0, true},
        {"h264-pcm.mov", kVideoIn + kAudioIn + kX264 + "-c:a pcm_s16le", MEDIASUBTYPE_AVC1, FORMAT_MPEG2Video,
         MEDIASUBTYPE_PCM, wave, 1, 0, false},
        {"h264-vorbis-2a-srt.mkv",
         kVideoIn + kAudioIn + kAudio2In + "-i '" + SubtitleFile().string() + "' -map 0:v -map 1:a -map 2:a -map 3:s " +
             kX264 +
             "-c:a libvorbis -c:s srt -metadata:s:a:0 language=eng -metadata:s:a:1 language=fra "
             "-metadata:s:s:0 language=eng",
         MEDIASUBTYPE_AVC1, FORMAT_MPEG2Video, MEDIASUBTYPE_Vorbis, FORMAT_VorbisFormat, 2, 1, true},
        {"vp8-vorbis.webm", kVideoIn + kAudioIn + "-c:v libvpx -g 25 -b:v 200k -c:a libvorbis", MEDIASUBTYPE_VP80,
         FORMAT_VideoInfo2, MEDIASUBTYPE_Vorbis, FORMAT_VorbisFormat, 1, 0, true},
        {"mpeg4-mp3.avi", kVideoIn + kAudioIn + "-c:v mpeg4 -g 25 -c:a libmp3lame -b:a 64k", FourccSubtype(0x5634504D),
         FORMAT_VideoInfo2, FourccSubtype(0x55), wave, 1, 0, false},
        {"h264-aac.flv", kVideoIn + kAudioIn + kX264 + "-c:a aac -b:a 96k", MEDIASUBTYPE_AVC1, FORMAT_MPEG2Video,
         FourccSubtype(0xFF), wave, 1, 0, true},
        {"mpeg2-mp2.ts", kVideoIn + kAudioIn + "-c:v mpeg2video -g 25 -c:a mp2", MEDIASUBTYPE_MPEG2_VIDEO,
         FORMAT_MPEG2Video, FourccSubtype(0x50), wave, 1, 0, false},
        {"h264-aac.ts", kVideoIn + kAudioIn + kX264 + "-c:a aac -b:a 96k", MEDIASUBTYPE_H264, FORMAT_MPEG2Video,
         FourccSubtype(0xFF), wave, 1, 0, false},
        {"mpeg1-mp2.mpg", kVideoIn + kAudioIn + "-f mpeg -c:v mpeg1video -g 25 -c:a mp2", MEDIASUBTYPE_MPEG1Payload,
         FORMAT_MPEGVideo, FourccSubtype(0x50), wave, 1, 0, false},
        {"wmv2-wma2.wmv", kVideoIn + kAudioIn + "-c:v wmv2 -g 25 -c:a wmav2 -b:a 64k", FourccSubtype(0x32564D57),
         FORMAT_VideoInfo2, FourccSubtype(0x161), wave, 1, 0, false},
        {"hevc-ac3.mkv",
         kVideoIn + kAudioIn + "-c:v libx265 -x265-params log-level=error:keyint=25:min-keyint=25 -c:a ac3",
         FourccSubtype(0x31435648), FORMAT_MPEG2Video, FourccSubtype(0x2000), wave, 1, 0, false},
    };
}

}  // namespace lumo::test

// The records handed across the core's boundary: defaults and copies.
#include <gtest/gtest.h>

#include <cstring>

#include "Lumo_DetailMediaInfo.h"
#include "SubtitleConfig.h"
#include "TranscodeConfig.h"

namespace {

// Strings, the track vector and the fixed filmHash array are copied by value. encoderBlock is a
// raw pointer, so the copy points at the caller's local block.
TEST(TranscodeConfig, CopyIsDeepExceptTheCallersEncoderBlock) {
    const int32_t block[2] = {1, 2};
    TRANSCODE_CONFIG a;
    EXPECT_TRUE(a.outputPath.empty());
    EXPECT_TRUE(a.tracks.empty());
    EXPECT_EQ(a.encoderBlock, nullptr);
    a.outputPath = u"/videos/out.jrf";
    a.filmName = u"film";
    std::memcpy(a.filmHash, "0123456789ABCDEF0123456789ABCDEF01234567", 40);
    a.container = E_CON_JRF;
    a.videoCodec = E_V_VP8;
    // 8 is the byte size of block: two int32_t of 4 bytes each.
    a.encoderBlockLength = 8;
    a.encoderBlock = block;
    a.audioCodec = E_A_VORBIS;
    a.volume = 150;
    a.keepAspect = 1;
    TRANSCODE_TRACK source;
    source.path = u"/videos/in.mp4";
    source.isSource = source.secondFlag = source.externalSubtitle = 1;
    // isSource stays at its default here, which the check on b.tracks[1] expects to be 0.
    TRANSCODE_TRACK subtitle;
    subtitle.path = u"/videos/in.srt";
    subtitle.secondFlag = subtitle.externalSubtitle = 1;
    a.tracks = {source, subtitle};

    TRANSCODE_CONFIG b = a;
    // Changing the original after the copy shows that b's string, vector and array are independent
    // of a's storage.
    a.outputPath[1] = u'X';
    a.tracks[0].path.clear();
    a.filmHash[0] = 'Z';
    EXPECT_EQ(b.outputPath, u"/videos/out.jrf");
    EXPECT_EQ(std::memcmp(b.filmHash, "0123456789", 10), 0);
    ASSERT_EQ(b.tracks.size(), 2u);
    EXPECT_EQ(b.tracks[0].path, u"/videos/in.mp4");
    EXPECT_EQ(b.tracks[1].isSource, 0);
    EXPECT_EQ(b.tracks[1].externalSubtitle, 1);
    EXPECT_EQ(b.encoderBlock, block) << "the pointer is copied, not the block";
    // The enumerators are checked by their numeric values, so renumbering E_V_VP8 or E_A_VORBIS
    // breaks this check.
    EXPECT_EQ(b.videoCodec, 30);
    EXPECT_EQ(b.audioCodec, 40);
    EXPECT_EQ(b.volume, 150);
    EXPECT_EQ(b.keepAspect, 1);
}

TEST(SubtitleConfig, DefaultsAndCopy) {
    SubtitleConfig s;
    EXPECT_TRUE(s.path.empty());
    EXPECT_EQ(s.font.lfWeight, 700);
    EXPECT_EQ(s.font.lfCharSet, 1);
    EXPECT_EQ(s.font.lfHeight, 0);
    EXPECT_EQ(s.font.lfFaceName[0], 0);
    EXPECT_EQ(s.textColor, -1);
    EXPECT_EQ(s.outlineColor, 0xFFFFFF);
    EXPECT_EQ(s.x, 0);
    EXPECT_EQ(s.y, 0);
    EXPECT_EQ(s.offset, 0);
    EXPECT_EQ(s.innerStream, 0);

    s.path = u"a.ass";
    s.font.lfHeight = -24;
    s.font.lfFaceName[0] = u'N';
    s.alignment = SUBTITLE_ALIGN_POSITION;
    s.reserved = 9;
    s.innerStream = -1;
    const SubtitleConfig t = s;
    EXPECT_EQ(t.path, u"a.ass");
    EXPECT_EQ(t.font.lfHeight, -24);
    EXPECT_EQ(t.font.lfFaceName[0], u'N');
    // SUBTITLE_ALIGN_POSITION is expected to equal 10.
    EXPECT_EQ(t.alignment, 10);
    EXPECT_EQ(t.reserved, 9);
    EXPECT_EQ(t.innerStream, -1);

    const AudioConfig audio;
    EXPECT_EQ(audio.audioStream, 0);
    EXPECT_EQ(audio.volume, 0);
}

// Copies up to and including a terminator, with no bound. The text must be shorter than the
// destination array.
void SetName(WCHAR* dst, const char16_t* text) {
    for (; *text; ++text) *dst++ = *text;
    *dst = 0;
}

// Each of the kDetailMaxStreams slots per kind holds its own non-null record from construction.
// Copy construction allocates fresh records and copies their contents.
TEST(DetailMediaInfo, OwnsZeroedStreamRecordsAndCopiesTheirContents) {
    Lumo_DetailMediaInfo a;
    for (int i = 0; i < kDetailMaxStreams; ++i) {
        ASSERT_NE(a.videoStreams[i], nullptr);
        EXPECT_EQ(a.videoStreams[i]->codecName[0], 0);
        EXPECT_EQ(a.audioStreams[i]->name[0], 0);
        EXPECT_EQ(a.subtitleStreams[i]->name[0], 0);
    }
    a.value0 = 7;
    a.videoCount = 1;
    a.audioCount = 2;
    a.subtitleCount = 1;
    a.duration = 61'000;
    a.value24 = 3;
    // 1 << 20 is 1,048,576 bytes.
    a.fileSize = 1 << 20;
    SetName(a.containerName, u"MPEG-4");
    SetName(a.videoStreams[0]->codecName, u"AVC");
    a.videoStreams[0]->width = 640;
    a.videoStreams[0]->frameRate = 25.0f;
    SetName(a.audioStreams[1]->codecName, u"AAC");
    SetName(a.audioStreams[1]->name, u"English");
    SetName(a.subtitleStreams[0]->name, u"Chinese");

    Lumo_DetailMediaInfo b = a;
    EXPECT_NE(b.videoStreams[0].get(), a.videoStreams[0].get()) << "own records";
    a.videoStreams[0]->width = 1;
    a.containerName[0] = u'X';
    EXPECT_EQ(b.value0, 7);
    EXPECT_EQ(b.audioCount, 2);
    EXPECT_EQ(b.duration, 61'000);
    EXPECT_EQ(b.value24, 3);
    EXPECT_EQ(b.fileSize, 1 << 20);
    EXPECT_EQ(std::u16string(b.containerName), u"MPEG-4");
    EXPECT_EQ(b.videoStreams[0]->width, 640);
    EXPECT_EQ(b.videoStreams[0]->frameRate, 25.0f);
    EXPECT_EQ(std::u16string(b.videoStreams[0]->codecName), u"AVC");
    EXPECT_EQ(std::u16string(b.audioStreams[1]->name), u"English");
    EXPECT_EQ(std::u16string(b.subtitleStreams[0]->name), u"Chinese");

    // Assignment reuses the destination's records.
    Lumo_DetailMediaInfo c;
    DetailVideoStream* own = c.videoStreams[0].get();
    c = b;
    EXPECT_EQ(c.videoStreams[0].get(), own);
    EXPECT_EQ(c.videoStreams[0]->width, 640);
    c = c;
    EXPECT_EQ(c.videoStreams[0]->width, 640);

    // Reset zeroes the scalars, the names and the fields inside each record, but keeps the records
    // themselves.
    c.Reset();
    EXPECT_EQ(c.value0, 0);
    EXPECT_EQ(c.audioCount, 0);
    EXPECT_EQ(c.duration, 0);
    EXPECT_EQ(c.fileSize, 0);
    EXPECT_EQ(c.containerName[0], 0);
    EXPECT_EQ(c.videoStreams[0]->width, 0);
    EXPECT_EQ(c.audioStreams[1]->name[0], 0);
    EXPECT_EQ(c.videoStreams[0].get(), own) << "reset keeps the records";
}

// containerName is filled with no terminator. The copy keeps kDetailNameChars - 1 characters and
// writes a terminator in the last slot, so the string read from b ends inside the array.
TEST(DetailMediaInfo, UnterminatedNameIsCutAndTerminated) {
    Lumo_DetailMediaInfo a;
    for (auto& ch : a.containerName) ch = u'A';
    const Lumo_DetailMediaInfo b = a;
    EXPECT_EQ(std::u16string(b.containerName).size(), size_t(kDetailNameChars - 1));
}

}  // namespace

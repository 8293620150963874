/*
 * Fills a detail record from a file path. Read opens the path as a regular file and reads up to
 * 4096 bytes from its start. A file whose first big-endian word is the JRF head id goes to
 * ReadJrf. Every other file goes to ReadWithLibav, which demuxes through libavformat, serving
 * reads from the descriptor that is already open. Both readers fill per-kind stream slots up to
 * kDetailMaxStreams, then the record totals. ReadDetailMediaInfo resets the record before the read
 * and again on failure, so a caller sees either a filled record or a reset one.
 */
#include "mediainfo/DetailReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "media/ffmpeg/AvError.h"
#include "media/ffmpeg/AvHolders.h"
#include "media/ffmpeg/AvIo.h"
#include "media/ffmpeg/StreamShape.h"
#include "mediainfo/JRFReader.h"
#include "mediainfo/MediaNames.h"
#include "platform/ByteOrder.h"
#include "platform/DebugOutput.h"
#include "platform/FileDescriptor.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace lumo::mediainfo {
namespace {

using media::AvStatus;

// How much of the file start is read for the JRF test and the EBML doc-type hint.
constexpr size_t kHeadBytes = 4096;
constexpr int kIoBufferSize = 64 * 1024;

using FileHandle = lumo::FileDescriptor;

// Positioned read that retries when a signal interrupts it; it may return fewer bytes than asked,
// and 0 at end of file.
ssize_t ReadAt(int fd, uint8_t* buf, size_t size, int64_t position) {
    ssize_t n;
    do { n = ::pread(fd, buf, size, off_t(position)); } while (n < 0 && errno == EINTR);
    return n;
}

// The file as libavformat reads it: our own descriptor, positioned reads.
struct FileInput {
    int fd = -1;
    int64_t size = 0;
    // The read offset is kept here, because pread never moves the descriptor's own offset.
    int64_t position = 0;

    // AVIO read callback: returns the byte count, AVERROR_EOF rather than 0 at the end, or the
    // errno of a failed read as an AVERROR code.
    static int Read(void* opaque, uint8_t* buf, int size) {
        auto* self = static_cast<FileInput*>(opaque);
        if (size <= 0) return 0;
        const ssize_t n = ReadAt(self->fd, buf, size_t(size), self->position);
        if (n < 0) return AVERROR(errno);
        if (n == 0) return AVERROR_EOF;
        self->position += n;
        return int(n);
    }

    // Seek callback: hands the stored position and the file size recorded at open to
    // media::AvioSeek.
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<FileInput*>(opaque);
        return media::AvioSeek(self->position, self->size, offset, whence);
    }
};

// Demuxers that would open further files or addresses named inside the
// input (playlists, image sequences) are refused that.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Fits a value into the record's int32 fields: -5 becomes 0, and 3,000,000,000 becomes
// 2,147,483,647.
int32_t ClampToInt32(int64_t v) { return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max())); }

void PutAscii(WCHAR* field, size_t capacity, const char* text) { PutText(field, capacity, Utf8ToUtf16(text)); }

// Gives an empty string for a missing key or value, so callers can build a std::string from the
// result directly.
const char* DictValue(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);
    return e && e->value ? e->value : "";
}

// "title (lang)", either one alone, or empty; "und" is no language.
std::u16string StreamName(const AVStream* st) {
    std::string title = DictValue(st->metadata, "title");
    std::string language = DictValue(st->metadata, "language");
    if (language == "und") language.clear();
    std::string name = title;
    // Example: title "Commentary" with language "eng" gives "Commentary (eng)"; the language alone
    // gives "eng".
    if (!language.empty()) name = title.empty() ? language : title + " (" + language + ")";
    return Utf8ToUtf16(name);
}

// Writes four clamped little-endian int32 values into library bytes 0, 4, 8 and 12.
void PutAudioValues(DetailAudioStream& a, int64_t sampleRate, int64_t channels, int64_t bits, int64_t bitRate) {
    PutLE32(a.library + 0, uint32_t(ClampToInt32(sampleRate)));
    PutLE32(a.library + 4, uint32_t(ClampToInt32(channels)));
    PutLE32(a.library + 8, uint32_t(ClampToInt32(bits)));
    PutLE32(a.library + 12, uint32_t(ClampToInt32(bitRate)));
}

int64_t DurationMs(const AVFormatContext* ctx) {
    // The container duration is in AV_TIME_BASE microseconds, and adding 500 rounds to the nearest
    // millisecond: 1,234,500 us gives 1235 ms.
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) return (ctx->duration + 500) / 1000;
    // Without a container duration, the longest stream duration in milliseconds is used. Streams
    // with no duration or a bad time base are skipped, and 0 means unknown.
    int64_t longest = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (st->duration == AV_NOPTS_VALUE || st->duration <= 0 || st->time_base.den <= 0) continue;
        longest = std::max(longest, av_rescale_q(st->duration, st->time_base, AVRational{1, 1000}));
    }
    return longest;
}

Status ReadWithLibav(const FileHandle& file, int64_t size, const std::string& url, const uint8_t* head, size_t headSize,
                     Lumo_DetailMediaInfo& record) {
    // Reads start at offset 0 of the descriptor Read opened; the stat size serves the seek
    // callback.
    FileInput input{file.get(), size, 0};
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) return Status::Fail(E_OUTOFMEMORY, "no memory for the read buffer");
    media::IoContextPtr io(
        avio_alloc_context(buffer, kIoBufferSize, 0, &input, &FileInput::Read, nullptr, &FileInput::Seek));
    if (!io) {
        // The context was not created, so nothing else holds the buffer and it is freed here.
        av_free(buffer);
        return Status::Fail(E_OUTOFMEMORY, "no memory for the I/O context");
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return Status::Fail(E_OUTOFMEMORY, "no memory for the format context");
    raw->pb = io.get();
    // AVFMT_FLAG_CUSTOM_IO marks pb as caller-owned, so closing the input leaves the I/O context
    // to `io`.
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = &RefuseNestedOpen;
    // Demuxers that open nested inputs themselves (concatenation lists) get
    // an empty protocol list: no protocol is named "none".
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // On failure the context is freed and raw set to null.
    const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    // The status is checked before `raw` is wrapped, because a failed open leaves it null.
    if (Status s = AvStatus(opened, "opening the file"); !s) return s;
    // From here on, ctx owns the format context and closes it on every return.
    media::InputFormatPtr ctx(raw);
    if (Status s = AvStatus(avformat_find_stream_info(ctx.get(), nullptr), "reading the stream parameters"); !s)
        return s;

    ContainerHints hints;
    hints.majorBrand = DictValue(ctx->metadata, "major_brand");
    const std::string docType = EbmlDocType(head, headSize);
    hints.docType = docType;
    // ts_packetsize is found through the child-object search. When the demuxer has no such option,
    // the hint is set to 0.
    if (av_opt_get_int(ctx.get(), "ts_packetsize", AV_OPT_SEARCH_CHILDREN, &hints.tsPacketSize) < 0)
        hints.tsPacketSize = 0;

    int video = 0, audio = 0, subtitle = 0;
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        const AVCodecParameters* par = st->codecpar;
        // Attached pictures are video streams in libavformat, but they are not counted as video
        // here.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            hints.hasVideo = true;
            // hasVideo is set before the slot check, so the container hints see video even when
            // every slot is taken; firstAudio below follows the same order.
            if (video == kDetailMaxStreams) continue;
            DetailVideoStream& v = *record.videoStreams[size_t(video++)];
            // value0 keeps the stream's index in the file, not its slot number.
            v.value0 = int32_t(i);
            PutAscii(v.codecName, kDetailNameChars,
                     VideoCodecText(par->codec_id, par->codec_tag, AVPixelFormat(par->format)));
            v.bitRate = ClampToInt32(par->bit_rate);
            AVRational rate = st->avg_frame_rate;
            // avg_frame_rate is preferred, with r_frame_rate as the fallback; 0 is stored when
            // neither is a positive fraction.
            if (rate.num <= 0 || rate.den <= 0) rate = st->r_frame_rate;
            v.frameRate = rate.num > 0 && rate.den > 0 ? float(av_q2d(rate)) : 0.0f;
            const media::PictureSize shown = media::ShownSizeOf(*st);
            v.width = shown.width;
            v.height = shown.height;
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (hints.firstAudio == AV_CODEC_ID_NONE) hints.firstAudio = par->codec_id;
            if (audio == kDetailMaxStreams) continue;
            DetailAudioStream& a = *record.audioStreams[size_t(audio++)];
            a.value0 = int32_t(i);
            PutAscii(a.codecName, kDetailNameChars, AudioCodecText(par->codec_id));
            // Bits per sample prefers bits_per_raw_sample and uses bits_per_coded_sample when the
            // former is 0.
            PutAudioValues(a, par->sample_rate, par->ch_layout.nb_channels,
                           par->bits_per_raw_sample ? par->bits_per_raw_sample : par->bits_per_coded_sample,
                           par->bit_rate);
            PutText(a.name, kDetailNameChars, StreamName(st));
        } else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            if (subtitle == kDetailMaxStreams) continue;
            DetailSubtitleStream& t = *record.subtitleStreams[size_t(subtitle++)];
            t.value0 = int32_t(i);
            PutAscii(t.codecName, kDetailNameChars, SubtitleCodecText(par->codec_id));
            PutText(t.name, kDetailNameChars, StreamName(st));
        }
    }
    // A container that stores no video rate: the overall rate less the sound's.
    if (video == 1 && record.videoStreams[0]->bitRate == 0 && ctx->bit_rate > 0) {
        int64_t rest = ctx->bit_rate;
        for (unsigned i = 0; i < ctx->nb_streams && rest > 0; ++i) {
            const AVCodecParameters* par = ctx->streams[i]->codecpar;
            // Example: an overall 1,128,000 b/s with one 128,000 b/s audio stream leaves 1,000,000
            // for video. An audio stream of unknown rate sets rest to 0, which ends the loop and
            // stores 0; a negative rest is clamped to 0 as well.
            if (par->codec_type == AVMEDIA_TYPE_AUDIO) rest = par->bit_rate > 0 ? rest - par->bit_rate : 0;
        }
        record.videoStreams[0]->bitRate = ClampToInt32(rest);
    }
    // Subtitle files and other inputs without sound or picture are no media here.
    if (video == 0 && audio == 0)
        return Status::Fail(VFW_E_UNKNOWN_FILE_TYPE,
                            std::string("no audio or video stream in a \"") + ctx->iformat->name + "\" input");

    // Counts every stream, including attached pictures and streams past the slot limit.
    record.value0 = ClampToInt32(ctx->nb_streams);
    record.videoCount = video;
    record.audioCount = audio;
    record.subtitleCount = subtitle;
    record.duration = DurationMs(ctx.get());
    record.value24 = ClampToInt32(ctx->bit_rate);
    record.fileSize = size;
    // The container name comes from the demuxer name combined with the brand, doc type, packet
    // size, video and first-audio hints gathered above.
    PutAscii(record.containerName, kDetailNameChars, ContainerText(ctx->iformat->name, hints));
    return Status::Ok();
}

// The JRF writer's codec names ("H264", "VP8", "AAC", "VORBIS") are what the
// parsers expect; only printable ASCII is taken from the file.
std::u16string JrfCodecName(const uint8_t (&name)[32], uint32_t fallbackFourcc) {
    std::u16string text;
    for (uint8_t c : name) {
        if (!c) break;
        // Bytes outside printable ASCII become '?', so 'H', '2', 0x01 gives "H2?".
        text += c >= 0x20 && c < 0x7F ? char16_t(c) : u'?';
    }
    // With an empty name, the compression code supplies four characters, lowest byte first:
    // 0x34363248 gives "H264".
    if (text.empty() && fallbackFourcc) {
        for (int i = 0; i < 4; ++i) {
            const uint8_t c = uint8_t(fallbackFourcc >> (8 * i));
            text += c >= 0x20 && c < 0x7F ? char16_t(c) : u'?';
        }
    }
    // Audio passes 0 as the fallback, so an empty audio name gives kUnknownText.
    return text.empty() ? Utf8ToUtf16(kUnknownText) : text;
}

// Opens the file again by path through the JRF reader; the descriptor Read opened is not used
// here.
Status ReadJrf(const std::string& path, Lumo_DetailMediaInfo& record) {
    jrf::CJRFReader reader;
    if (jrf::ReadError e = reader.Open(path); e != jrf::ReadError::None)
        return Status::Fail(JrfReadErrorCode(e), "JRF: " + reader.ErrorText());
    int video = 0, audio = 0;
    const std::vector<jrf::StreamInfo>& streams = reader.Streams();
    for (size_t index = 0; index < streams.size(); ++index) {
        const jrf::StreamInfo& s = streams[index];
        // Streams past kDetailMaxStreams get no slot, but they are still counted in value0.
        if (s.kind == jrf::kStreamKindVideo && video < kDetailMaxStreams) {
            DetailVideoStream& v = *record.videoStreams[size_t(video)];
            v.value0 = ClampToInt32(int64_t(index));
            PutText(v.codecName, kDetailNameChars, JrfCodecName(s.desc.codecName, s.desc.video.compression));
            // The stream's own bit rate wins; the descriptor's rate is used when it is 0.
            v.bitRate = ClampToInt32(s.bitRate ? s.bitRate : s.desc.video.bitRate);
            const uint32_t frameTime = s.desc.video.avgTimePerFrame;  // 100-ns units
            // Frame time is in 100 ns units: 400,000 gives 1e7 / 400,000 = 25 frames per second,
            // and 0 gives 0.
            v.frameRate = frameTime ? float(1e7 / double(frameTime)) : 0.0f;
            const media::PictureSize shown =
                media::ShownSize(ClampToInt32(s.desc.video.width), ClampToInt32(s.desc.video.height),
                                 s.desc.video.aspectX, s.desc.video.aspectY, 0);
            v.width = shown.width;
            v.height = shown.height;
            ++video;
        } else if (s.kind == jrf::kStreamKindAudio && audio < kDetailMaxStreams) {
            DetailAudioStream& a = *record.audioStreams[size_t(audio)];
            a.value0 = ClampToInt32(int64_t(index));
            PutText(a.codecName, kDetailNameChars, JrfCodecName(s.desc.codecName, 0));
            PutAudioValues(a, s.desc.audio.sampleRate, s.desc.audio.channels, s.desc.audio.bitsPerSample,
                           s.bitRate ? s.bitRate : s.desc.audio.bitRate);
            ++audio;
        }
    }
    record.value0 = ClampToInt32(int64_t(streams.size()));
    record.videoCount = video;
    record.audioCount = audio;
    // No subtitle streams are read from JRF files.
    record.subtitleCount = 0;
    // The head's unsigned duration and the reader's size are capped at INT64_MAX for the signed
    // fields.
    record.duration = int64_t(std::min<uint64_t>(reader.Head().duration, std::numeric_limits<int64_t>::max()));
    record.value24 = ClampToInt32(reader.Head().bitRateSum);
    record.fileSize = int64_t(std::min<uint64_t>(reader.FileSize(), std::numeric_limits<int64_t>::max()));
    PutAscii(record.containerName, kDetailNameChars, kJrfContainerText);
    return Status::Ok();
}

Status Read(std::u16string_view path, Lumo_DetailMediaInfo& record) {
    if (path.empty()) return Status::Fail(E_INVALIDARG, "empty path");
    const std::string utf8 = Utf16ToUtf8(path);
    struct stat st {};
    FileHandle file(OpenRegularFile(utf8.c_str(), &st));
    // Tested before the general failure check, which would otherwise report this case with errno
    // text.
    if (file.get() == kNotRegularFile) return Status::Fail(E_ACCESSDENIED, utf8 + ": not a regular file");
    if (file.get() < 0) {
        // errno is saved at once, before strerror or string building can change it.
        const int e = errno;
        return Status::Fail(HResultFromErrno(e, E_FAIL), utf8 + ": " + std::strerror(e));
    }
    // An empty file is refused before any reader sees it.
    if (st.st_size == 0) return Status::Fail(VFW_E_FILE_TOO_SHORT, utf8 + ": empty file");

    uint8_t head[kHeadBytes];
    const ssize_t got = ReadAt(file.get(), head, sizeof head, 0);
    // A short read is accepted: headSize is whatever came back, and the JRF test needs only 4
    // bytes.
    if (got < 0) return Status::Fail(HResultFromErrno(errno, E_FAIL), utf8 + ": read failed");
    const size_t headSize = size_t(got);
    if (headSize >= 4 && GetBE32(head) == jrf::kIdHead) return ReadJrf(utf8, record);
    return ReadWithLibav(file, int64_t(st.st_size), utf8, head, headSize, record);
}

}  // namespace

// OpenFailed maps to a read fault and Truncated to too-short; BadChunk, Unfinished, Inconsistent
// and any other value become invalid-format.
HRESULT JrfReadErrorCode(jrf::ReadError e) {
    switch (e) {
    case jrf::ReadError::None: return S_OK;
    case jrf::ReadError::OpenFailed: return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    case jrf::ReadError::Truncated: return VFW_E_FILE_TOO_SHORT;
    default: return VFW_E_INVALID_FILE_FORMAT;
    }
}

// Example with capacity 4 and text "abcdef": "abc" is copied and the fourth unit is zero.
void PutText(WCHAR* field, size_t capacity, std::u16string_view text) {
    if (!capacity) return;
    size_t n = std::min(text.size(), capacity - 1);
    // Do not end on the first half of a surrogate pair.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    std::copy_n(text.data(), n, field);
    // Everything after the text is zeroed, not just one terminator, so no earlier contents remain
    // in the field.
    std::fill(field + n, field + capacity, WCHAR(0));
}

Status ReadDetailMediaInfo(std::u16string_view path, Lumo_DetailMediaInfo& record) {
    // The first reset empties any slot the readers skip; the second keeps a partly filled record
    // from being returned.
    record.Reset();
    Status s = Read(path, record);
    if (!s) record.Reset();
    return s;
}

}  // namespace lumo::mediainfo

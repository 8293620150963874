#include "imageinfo/ImageSeed.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "imageinfo/Carriers.h"
#include "imageinfo/FileUtil.h"
#include "imageinfo/TextCodec.h"
#include "picmark/picmark.h"

namespace lumo::imageinfo {

namespace {

static_assert(std::is_same_v<PicmarkEncodeFunc, decltype(&::Encode)>);
static_assert(std::is_same_v<PicmarkDecodeFunc, decltype(&::Decode)>);

constexpr int kPayloadBytes = 44;
constexpr float kStrength = 30.0f;

struct Picmark {
    PicmarkEncodeFunc encode = nullptr;
    PicmarkDecodeFunc decode = nullptr;
};

// picmark is loaded on first use and stays loaded.
Picmark LoadPicmark() {
    static std::mutex mutex;
    static void* module = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    if (module == nullptr) module = ::dlopen(PicmarkPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    Picmark p;
    if (module != nullptr) {
        p.encode = reinterpret_cast<PicmarkEncodeFunc>(::dlsym(module, "Encode"));
        p.decode = reinterpret_cast<PicmarkDecodeFunc>(::dlsym(module, "Decode"));
    }
    return p;
}

std::string Utf8Path(const WCHAR* path) {
    return WideToUtf8(std::u16string_view(path, std::char_traits<char16_t>::length(path)));
}

// The extension of the file name, from its last "." on; empty when none.
std::string ExtensionOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

// The path without the extension of its file name.
std::string StemOf(const std::string& path) { return path.substr(0, path.size() - ExtensionOf(path).size()); }

bool IsJpegPath(const std::string& path) {
    const std::string ext = ExtensionOf(path);
    return strcasecmp(ext.c_str(), ".jpg") == 0 || strcasecmp(ext.c_str(), ".jpeg") == 0;
}

// A new, unique, empty file "<stem><tag>XXXXXX.jpg" beside the image.
bool MakeTempBeside(const std::string& path, const char* tag, std::string* out) {
    std::string name = StemOf(path) + tag + "XXXXXX.jpg";
    int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    *out = name;
    return true;
}

int CheckArguments(const WCHAR* imagePath, const ImageTaskInfo* info, std::string* path) {
    if (imagePath == nullptr || info == nullptr) return IMAGEINFO_BAD_ARGUMENT;
    *path = Utf8Path(imagePath);
    struct stat st;
    if (path->empty() || ::stat(path->c_str(), &st) != 0) return IMAGEINFO_NO_FILE;
    return IMAGEINFO_OK;
}

}  // namespace

std::string PicmarkPath() {
    Dl_info dl;
    if (::dladdr(reinterpret_cast<void*>(&PicmarkPath), &dl) == 0 || dl.dli_fname == nullptr)
        return PICMARK_LIBRARY_FILE;
    return FolderOf(dl.dli_fname) + "/" + PICMARK_LIBRARY_FILE;
}

int WriteMetadataSeed(const std::string& path, const ImageTaskInfo& info) {
    const std::string ext = ExtensionOf(path);
    if (strcasecmp(ext.c_str(), ".bmp") == 0) return WriteBmpSeed(path, info);
    if (strcasecmp(ext.c_str(), ".gif") == 0) return WriteGifSeed(path, info);
    if (IsJpegPath(path)) return WriteJpegSeed(path, info);
    return IMAGEINFO_NO_CARRIER;
}

int ReadMetadataSeed(const std::string& path, ImageTaskInfo* info) {
    const std::string ext = ExtensionOf(path);
    if (strcasecmp(ext.c_str(), ".bmp") == 0) return ReadBmpSeed(path, info);
    if (strcasecmp(ext.c_str(), ".gif") == 0) return ReadGifSeed(path, info);
    if (IsJpegPath(path)) return ReadJpegSeed(path, info);
    return IMAGEINFO_NO_CARRIER;
}

namespace {

// The watermark payload: the hash, and the code unless it is all zero,
// upper-cased; returns its length.
int BuildPayload(const ImageTaskInfo& info, char (&payload)[kPayloadBytes]) {
    std::memcpy(payload, info.filmHash, 40);
    int length = 40;
    if (info.tagCode[0] || info.tagCode[1] || info.tagCode[2] || info.tagCode[3]) {
        std::memcpy(payload + 40, info.tagCode, 4);
        length = kPayloadBytes;
    }
    for (int i = 0; i < length; ++i)
        if (payload[i] >= 'a' && payload[i] <= 'z') payload[i] = char(payload[i] - 'a' + 'A');
    return length;
}

// Marks `source` into a scratch file beside the image and renames that over
// the image: the image is written once, and only when picmark succeeded.
int MarkOver(const Picmark& picmark, const std::string& path, const std::string& source, const ImageTaskInfo& info) {
    char payload[kPayloadBytes];
    const int length = BuildPayload(info, payload);

    // Unique scratch names beside the image, so that no file of the user's
    // is overwritten or deleted.
    std::string marked, scratch;
    if (!MakeTempBeside(path, "temp0", &marked)) return IMAGEINFO_FAILED;
    if (!MakeTempBeside(path, "temp1", &scratch)) {
        ::unlink(marked.c_str());
        return IMAGEINFO_FAILED;
    }
    int result = picmark.encode(source.c_str(), marked.c_str(), scratch.c_str(), payload, length, kStrength);
    if (result == 0) {
        struct stat st;
        bool ok = ::stat(path.c_str(), &st) == 0 && ::chmod(marked.c_str(), st.st_mode & 07777) == 0;
        struct stat mk;
        ok = ok && ::stat(marked.c_str(), &mk) == 0 && mk.st_size > 0;
        ok = ok && ::rename(marked.c_str(), path.c_str()) == 0;
        if (!ok) result = IMAGEINFO_FAILED;
    }
    ::unlink(marked.c_str());
    ::unlink(scratch.c_str());
    return result;
}

// Mode 2 for a JPEG: the seed is stamped into a copy of the image, picmark
// marks that copy (it keeps the metadata segments), and the result replaces
// the image in one write. When picmark fails, the stamped copy is written
// instead; when the stamp fails, the mark alone.
int MarkAndStampJpeg(const std::string& path, const ImageTaskInfo& info) {
    ThreadBuffer store;
    std::vector<uint8_t>& stamped = store.get();
    const bool stampOk = StampJpegSeed(path, info, &stamped) == IMAGEINFO_OK;
    const Picmark picmark = LoadPicmark();
    int mark = IMAGEINFO_NO_WATERMARKER;
    bool carried = false;  // the marked file holds the stamp too
    if (picmark.encode != nullptr) {
        bool tried = false;
        std::string copy;
        if (stampOk && MakeTempBeside(path, "temp2", &copy)) {
            if (WriteScratchFile(copy, stamped.data(), stamped.size())) {
                mark = MarkOver(picmark, path, copy, info);
                carried = mark == 0;
                tried = true;
            }
            ::unlink(copy.c_str());
        }
        if (!tried) mark = MarkOver(picmark, path, path, info);
    }
    if (carried) return IMAGEINFO_OK;
    if (mark == 0) {
        // Marked, but the stamp could not ride along: stamp the marked file.
        if (stampOk) WriteJpegSeed(path, info);
        return IMAGEINFO_OK;
    }
    if (stampOk && ReplaceFileContents(path, stamped.data(), stamped.size())) return IMAGEINFO_OK;
    return IMAGEINFO_FAILED;
}

}  // namespace

int EncodeWatermark(const std::string& path, const ImageTaskInfo& info) {
    const Picmark picmark = LoadPicmark();
    if (picmark.encode == nullptr) return IMAGEINFO_NO_WATERMARKER;
    return MarkOver(picmark, path, path, info);
}

int DecodeWatermark(const std::string& path, ImageTaskInfo* info) {
    const Picmark picmark = LoadPicmark();
    if (picmark.decode == nullptr) return IMAGEINFO_NO_WATERMARKER;
    char payload[kPayloadBytes] = {};
    int result = picmark.decode(path.c_str(), payload, kPayloadBytes);
    if (result == 0) {
        std::memcpy(info->filmHash, payload, 40);
        info->filmHash[40] = 0;
        std::memcpy(info->tagCode, payload + 40, 4);
        info->tagCode[4] = 0;
    }
    if (info->fileSize == 0) info->fileSize = 1;
    return result;
}

int SetImageSeed(const WCHAR* imagePath, ImageTaskInfo* info, int mode) {
    std::string path;
    int r = CheckArguments(imagePath, info, &path);
    if (r != IMAGEINFO_OK) return r;
    switch (mode) {
    case 0: return WriteMetadataSeed(path, *info);
    case 1: return EncodeWatermark(path, *info);
    case 2: {
        if (IsJpegPath(path)) return MarkAndStampJpeg(path, *info);
        int result = IMAGEINFO_FAILED;
        if (EncodeWatermark(path, *info) == 0) result = IMAGEINFO_OK;
        if (WriteMetadataSeed(path, *info) == 0) result = IMAGEINFO_OK;
        return result;
    }
    default: return IMAGEINFO_FAILED;
    }
}

int GetImageSeed(const WCHAR* imagePath, ImageTaskInfo* info, int mode) {
    std::string path;
    int r = CheckArguments(imagePath, info, &path);
    if (r != IMAGEINFO_OK) return r;
    switch (mode) {
    case 0: return ReadMetadataSeed(path, info);
    case 1: return DecodeWatermark(path, info);
    case 2:
        if (ReadMetadataSeed(path, info) == 0) return IMAGEINFO_OK;
        return DecodeWatermark(path, info) == 0 ? IMAGEINFO_OK : IMAGEINFO_FAILED;
    default: return IMAGEINFO_FAILED;
    }
}

}  // namespace lumo::imageinfo

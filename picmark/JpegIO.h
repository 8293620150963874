// libjpeg in RAII wrappers, with errors turned into return values, and the
// whole-file reads and atomic writes the library needs.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace lumo::picmark {

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void InstallErrorTrap(JpegErrorTrap& trap);

// Runs `f` (which calls libjpeg) and returns false if libjpeg raised an error.
// `f` must not create objects with destructors: a libjpeg error leaves it by longjmp.
template <typename F>
bool Guarded(JpegErrorTrap& trap, F&& f) {
    if (setjmp(trap.jump)) return false;
    f();
    return true;
}

class Decompressor {
public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    bool Ok() const { return created_; }
    jpeg_decompress_struct& Info() { return info_; }
    JpegErrorTrap& Trap() { return trap_; }
    // Corrupt-data warnings seen so far.
    long Warnings() const { return trap_.manager.num_warnings; }

private:
    JpegErrorTrap trap_;
    jpeg_decompress_struct info_;
    bool created_ = false;
};

class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bool Ok() const { return created_; }
    jpeg_compress_struct& Info() { return info_; }
    JpegErrorTrap& Trap() { return trap_; }
    // Sends the output to memory; valid after jpeg_finish_compress.
    void UseMemoryDestination();
    const unsigned char* Data() const { return buffer_; }
    std::size_t Size() const { return static_cast<std::size_t>(size_); }

private:
    JpegErrorTrap trap_;
    jpeg_compress_struct info_;
    bool created_ = false;
    unsigned char* buffer_ = nullptr;
    unsigned long size_ = 0;
};

// What a JPEG's headers ask of a decoder, found without decoding it.
struct JpegOutline {
    unsigned width = 0;
    unsigned height = 0;
    int components = 0;
    int scans = 0;
    bool progressive = false;
};

enum class OutlineResult { Ok, NotJpeg, Damaged };

// Walks the marker segments of a whole JPEG file, skipping entropy-coded
// data, and counts its scans; stops early once `maxScans` is exceeded.
OutlineResult ReadOutline(const unsigned char* data, std::size_t size, int maxScans, JpegOutline& outline);

enum class FileResult { Ok, OpenFailed, TooLarge };

// Reads a whole regular file of at most `limit` bytes.
FileResult ReadWholeFile(const char* path, std::size_t limit, std::vector<unsigned char>& data);

// Writes `data` to a temporary file beside `path` and renames it over `path`.
// On failure `path` is untouched and no temporary file remains.
bool WriteFileReplacing(const char* path, const unsigned char* data, std::size_t size);

}  // namespace lumo::picmark

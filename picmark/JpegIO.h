// libjpeg in RAII wrappers, with errors turned into return values, and the
// whole-file reads and atomic writes the library needs.
//
// A thread keeps its libjpeg objects between pictures: a Decompressor or
// Compressor takes one of the calling thread's idle objects (or makes one)
// and gives it back when it goes. Their memory manager keeps the picture's
// buffers (coefficient arrays, sample rows, the encoded output) for the next
// picture, so a warm call touches no fresh pages. Objects never pass between
// threads; a wrapper must go on the thread that made it. A kept object keeps
// its source and destination managers too: read and write through memory
// (jpeg_mem_src, UseMemoryDestination) only, as libjpeg refuses to switch.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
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

struct DecompressObject;
struct CompressObject;

class Decompressor {
public:
    Decompressor();
    ~Decompressor();
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    bool Ok() const;
    jpeg_decompress_struct& Info();
    JpegErrorTrap& Trap();
    // Corrupt-data warnings seen so far.
    long Warnings() const;

private:
    std::unique_ptr<DecompressObject> object_;
};

class Compressor {
public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    bool Ok() const;
    jpeg_compress_struct& Info();
    JpegErrorTrap& Trap();
    // Sends the output to memory; valid after jpeg_finish_compress.
    void UseMemoryDestination();
    const unsigned char* Data() const { return buffer_; }
    std::size_t Size() const { return static_cast<std::size_t>(size_); }

private:
    std::unique_ptr<CompressObject> object_;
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

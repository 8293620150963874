#pragma once
// The bytes a demuxer reads: a file, or the file reader's IAsyncReader
// upstream of the splitter.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Com.h"
#include "platform/DShow.h"

namespace lumo::avsource {

// Random-access bytes. Read may be called from the demuxer's thread while
// another thread calls nothing but Length; implementations need no lock of
// their own beyond what their transport needs.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Total length in bytes; -1 when unknown.
    virtual int64_t Length() = 0;
    // Reads up to `length` bytes at `position`: the number of bytes read,
    // 0 at the end, negative on a read error.
    virtual int64_t Read(int64_t position, int32_t length, uint8_t* buffer) = 0;
};

// A ByteSource over IAsyncReader::SyncRead; holds a reference on the reader.
class AsyncReaderByteSource final : public ByteSource {
public:
    explicit AsyncReaderByteSource(IAsyncReader* reader) : reader_(reader) {}
    int64_t Length() override;
    int64_t Read(int64_t position, int32_t length, uint8_t* buffer) override;

private:
    lumo::ComPtr<IAsyncReader> reader_;
};

// A ByteSource over a file of its own (the source form).
class FileByteSource final : public ByteSource {
public:
    // Takes the open descriptor.
    FileByteSource(int fd, int64_t length) : fd_(fd), length_(length) {}
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;
    // Opens the file for reading; null with the reason in *hr.
    static std::shared_ptr<FileByteSource> Open(const std::string& utf8Path, HRESULT* hr);
    int64_t Length() override { return length_; }
    // A file that now ends before the length it had when it was opened (cut
    // or overwritten by a shorter one) reads as an error there.
    int64_t Read(int64_t position, int32_t length, uint8_t* buffer) override;

private:
    int fd_;
    int64_t length_;
};

}  // namespace lumo::avsource

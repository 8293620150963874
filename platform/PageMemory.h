#pragma once
// Zeroed memory straight from the system, as VirtualAlloc gives it: pages are
// made on first touch, and a block of 2 MiB or more asks for huge pages, so
// a large buffer set costs a handful of page faults instead of one per 4 KiB.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace lumo {

// Marks bytes the address sanitizer reports a use of, and takes the mark
// away; no-ops in other builds. For memory handed out in pieces (a
// PageBlock), where the sanitizer sees no allocation of its own.
void PoisonForSanitizer(const void* data, size_t size);
void UnpoisonForSanitizer(const void* data, size_t size);

class PageBlock {
public:
    PageBlock() = default;
    // An empty block when the system has no memory for `size` bytes.
    explicit PageBlock(size_t size);
    ~PageBlock();
    PageBlock(PageBlock&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    PageBlock& operator=(PageBlock&& other) noexcept;
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace lumo

/*
 * Wraps anonymous private mmap blocks as move-only owners, and exposes the address sanitizer's
 * manual poison marks, which compile to nothing in other builds. A PageBlock removes the marks
 * from its whole range before munmap, both in the destructor and in move assignment.
 */
#include "platform/PageMemory.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace lumo {

void PoisonForSanitizer([[maybe_unused]] const void* data, [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(data, size);
#endif
}

void UnpoisonForSanitizer([[maybe_unused]] const void* data, [[maybe_unused]] size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(data, size);
#endif
}

namespace {
// 2 MiB: blocks at least this large get MADV_HUGEPAGE.
constexpr size_t kHugePage = size_t(2) << 20;
}

PageBlock::PageBlock(size_t size) {
    // A zero size or a failed mapping leaves data_ null and size_ zero, so empty() reports it.
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    // Advice only: without transparent huge pages the block still works.
    if (size >= kHugePage) ::madvise(p, size, MADV_HUGEPAGE);
    data_ = static_cast<uint8_t*>(p);
    size_ = size;
}

PageBlock::~PageBlock() {
    if (!data_) return;
    // A later mapping at the same address starts unmarked.
    UnpoisonForSanitizer(data_, size_);
    ::munmap(data_, size_);
}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
    if (this != &other) {
        if (data_) {
            UnpoisonForSanitizer(data_, size_);
            ::munmap(data_, size_);
        }
        // The source is left empty, so its destructor unmaps nothing.
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace lumo

#include "JpegIO.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jerror.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumo::picmark {
namespace {

// Large enough for any picture a user stamps; a hostile header asking for
// more makes libjpeg fail instead of exhausting memory.
constexpr long kMemoryLimit = 1024L * 1024L * 1024L;

[[noreturn]] void ErrorExit(j_common_ptr info) {
    auto* trap = reinterpret_cast<JpegErrorTrap*>(info->err);
    std::longjmp(trap->jump, 1);
}

void SilentOutput(j_common_ptr) {}

// Corrupt-data warnings end the work at once: a damaged file is refused
// anyway, and going on through it can take long.
void WarningsAreErrors(j_common_ptr info, int level) {
    if (level < 0) {
        ++info->err->num_warnings;
        ErrorExit(info);
    }
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }
    bool Close() {
        if (fd_ < 0) return true;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

}  // namespace

void InstallErrorTrap(JpegErrorTrap& trap) {
    jpeg_std_error(&trap.manager);
    trap.manager.error_exit = ErrorExit;
    trap.manager.output_message = SilentOutput;
    trap.manager.emit_message = WarningsAreErrors;
}

OutlineResult ReadOutline(const unsigned char* data, std::size_t size, int maxScans, JpegOutline& outline) {
    outline = JpegOutline{};
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return OutlineResult::NotJpeg;
    std::size_t i = 2;
    bool frame = false;
    while (i + 1 < size) {
        if (data[i] != 0xFF) return OutlineResult::Damaged;
        const unsigned char code = data[i + 1];
        if (code == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (code == 0xD9) return frame && outline.scans > 0 ? OutlineResult::Ok : OutlineResult::Damaged;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (code == 0xD8 || code == 0x00)  // a second SOI, or a stuffed byte outside a scan
            return OutlineResult::Damaged;
        if (i + 2 > size) return OutlineResult::Damaged;
        const std::size_t length = (static_cast<std::size_t>(data[i]) << 8) | data[i + 1];
        if (length < 2 || i + length > size) return OutlineResult::Damaged;
        const unsigned char* body = data + i + 2;
        const bool sof = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (sof) {
            if (frame || length < 8) return OutlineResult::Damaged;
            frame = true;
            outline.height = (static_cast<unsigned>(body[1]) << 8) | body[2];
            outline.width = (static_cast<unsigned>(body[3]) << 8) | body[4];
            outline.components = body[5];
            outline.progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
        }
        i += length;
        if (code != 0xDA) continue;
        if (!frame) return OutlineResult::Damaged;
        if (++outline.scans > maxScans) return OutlineResult::Ok;  // the caller refuses it; no need to read on
        // Entropy-coded data runs to the next marker that is not a stuffed
        // zero or a restart marker.
        while (i + 1 < size) {
            if (data[i] == 0xFF && data[i + 1] != 0x00 && !(data[i + 1] >= 0xD0 && data[i + 1] <= 0xD7)) break;
            ++i;
        }
    }
    return OutlineResult::Damaged;
}

// ---- a memory manager that keeps its buffers between pictures ----

namespace {

constexpr std::size_t kAlign = 64;  // libjpeg-turbo's SIMD code wants 32 and rows of a multiple of 64
constexpr std::size_t kSmallChunk = 256 * 1024;
constexpr std::size_t kSmallLimit = kSmallChunk / 4;  // larger requests get blocks of their own
// Picture memory an object keeps for the next picture (a 4K picture's
// coefficients fit); beyond it everything goes back to the system.
constexpr std::size_t kKeepLimit = 32u << 20;
// Permanent memory (tables, managers) after which an object is not kept:
// some callers add a table to every picture.
constexpr std::size_t kPermanentLimit = 1u << 20;
// Idle objects a thread keeps of each kind.
constexpr std::size_t kIdleObjects = 2;

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

struct FreeDelete {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Memory of one pool: small requests bump through chunks, large ones take
// the best-fitting idle block. Reset makes all of it idle again, keeping it.
class Arena {
public:
    // nullptr when the system has no memory. Never throws.
    void* Allocate(std::size_t n) noexcept {
        n = RoundUp(n == 0 ? 1 : n, kAlign);
        try {
            if (n <= kSmallLimit) {
                for (Block& c : small_)
                    if (c.size - c.used >= n) return Take(c, n);
                small_.push_back(NewBlock(kSmallChunk));
                return small_.back().data ? Take(small_.back(), n) : Drop(small_);
            }
            Block* best = nullptr;
            for (Block& b : large_)
                if (b.used == 0 && b.size >= n && (!best || b.size < best->size)) best = &b;
            if (best) return Take(*best, best->size);
            large_.push_back(NewBlock(n));
            return large_.back().data ? Take(large_.back(), n) : Drop(large_);
        } catch (...) { return nullptr; }
    }
    std::size_t Held() const { return held_; }
    void Reset() {
        for (Block& b : small_) b.used = 0;
        for (Block& b : large_) b.used = 0;
        if (held_ > kKeepLimit) Release();
    }
    void Release() {
        small_.clear();
        large_.clear();
        held_ = 0;
    }

private:
    struct Block {
        std::unique_ptr<unsigned char, FreeDelete> owner;
        unsigned char* data = nullptr;
        std::size_t size = 0;
        std::size_t used = 0;
    };
    Block NewBlock(std::size_t size) {
        Block b;
        b.owner.reset(static_cast<unsigned char*>(std::aligned_alloc(kAlign, size)));
        b.data = b.owner.get();
        b.size = b.data ? size : 0;
        held_ += b.size;
        return b;
    }
    static void* Take(Block& b, std::size_t n) {
        void* p = b.data + b.used;
        b.used += n;
        return p;
    }
    static void* Drop(std::vector<Block>& blocks) {
        blocks.pop_back();
        return nullptr;
    }

    std::vector<Block> small_;
    std::vector<Block> large_;
    std::size_t held_ = 0;
};

// A virtual array, always whole in memory. Trivial: it lives in the pool.
struct VirtualArray {
    JDIMENSION width = 0;  // samples or blocks per row
    JDIMENSION rows = 0;
    JDIMENSION maxAccess = 0;
    bool preZero = false;
    bool blocks = false;
    void* rowPointers = nullptr;  // JSAMPARRAY or JBLOCKARRAY, once realised
    VirtualArray* next = nullptr;
};

struct Memory;

// What libjpeg sees at cinfo->mem, with the way back to the rest.
struct MemoryShell {
    jpeg_memory_mgr pub;
    Memory* self;
};

struct Memory {
    MemoryShell shell;
    jpeg_memory_mgr* library = nullptr;  // the manager jpeg_create_* made; destroyed after ours
    Arena pools[JPOOL_NUMPOOLS];
    VirtualArray* arrays = nullptr;          // requested in the image pool
    std::size_t inUse[JPOOL_NUMPOOLS] = {};  // bytes asked for, against max_memory_to_use
};

Memory& MemoryOf(j_common_ptr info) { return *reinterpret_cast<MemoryShell*>(info->mem)->self; }

void* PoolAllocate(j_common_ptr info, int pool, std::size_t size) {
    if (pool < 0 || pool >= JPOOL_NUMPOOLS) ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    Memory& m = MemoryOf(info);
    const long limit = m.shell.pub.max_memory_to_use;
    const std::size_t total = m.inUse[JPOOL_PERMANENT] + m.inUse[JPOOL_IMAGE];
    if (size > (std::size_t(1) << 40) || (limit > 0 && total + size > static_cast<std::size_t>(limit)))
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 1);
    void* p = m.pools[pool].Allocate(size);
    if (!p) ERREXIT1(info, JERR_OUT_OF_MEMORY, 2);
    m.inUse[pool] += size;
    return p;
}

void* AllocSmall(j_common_ptr info, int pool, std::size_t size) { return PoolAllocate(info, pool, size); }
void* AllocLarge(j_common_ptr info, int pool, std::size_t size) { return PoolAllocate(info, pool, size); }

// Rows of `rowBytes` each, in one block, and their row pointers.
void** AllocRows(j_common_ptr info, int pool, std::size_t rowBytes, JDIMENSION rows) {
    std::size_t total = 0;
    rowBytes = RoundUp(rowBytes, kAlign);
    if (__builtin_mul_overflow(rowBytes, static_cast<std::size_t>(rows), &total)) ERREXIT1(info, JERR_OUT_OF_MEMORY, 3);
    auto** pointers = static_cast<void**>(PoolAllocate(info, pool, sizeof(void*) * (rows ? rows : 1)));
    auto* data = static_cast<unsigned char*>(PoolAllocate(info, pool, total));
    for (JDIMENSION r = 0; r < rows; ++r) pointers[r] = data + static_cast<std::size_t>(r) * rowBytes;
    return pointers;
}

JSAMPARRAY AllocSampleArray(j_common_ptr info, int pool, JDIMENSION samplesPerRow, JDIMENSION rows) {
    return reinterpret_cast<JSAMPARRAY>(AllocRows(info, pool, std::size_t(samplesPerRow) * sizeof(JSAMPLE), rows));
}

JBLOCKARRAY AllocBlockArray(j_common_ptr info, int pool, JDIMENSION blocksPerRow, JDIMENSION rows) {
    return reinterpret_cast<JBLOCKARRAY>(AllocRows(info, pool, std::size_t(blocksPerRow) * sizeof(JBLOCK), rows));
}

VirtualArray* RequestArray(j_common_ptr info, int pool, boolean preZero, JDIMENSION width, JDIMENSION rows,
                           JDIMENSION maxAccess, bool blocks) {
    if (pool != JPOOL_IMAGE) ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    auto* a = static_cast<VirtualArray*>(PoolAllocate(info, pool, sizeof(VirtualArray)));
    Memory& m = MemoryOf(info);
    a = new (a) VirtualArray;
    a->width = width;
    a->rows = rows;
    a->maxAccess = maxAccess;
    a->preZero = preZero;
    a->blocks = blocks;
    a->next = m.arrays;
    m.arrays = a;
    return a;
}

jvirt_sarray_ptr RequestSampleArray(j_common_ptr info, int pool, boolean preZero, JDIMENSION samplesPerRow,
                                    JDIMENSION rows, JDIMENSION maxAccess) {
    return reinterpret_cast<jvirt_sarray_ptr>(RequestArray(info, pool, preZero, samplesPerRow, rows, maxAccess, false));
}

jvirt_barray_ptr RequestBlockArray(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                   JDIMENSION rows, JDIMENSION maxAccess) {
    return reinterpret_cast<jvirt_barray_ptr>(RequestArray(info, pool, preZero, blocksPerRow, rows, maxAccess, true));
}

void RealizeArrays(j_common_ptr info) {
    for (VirtualArray* a = MemoryOf(info).arrays; a; a = a->next) {
        if (a->rowPointers) continue;
        const std::size_t rowBytes = a->blocks ? std::size_t(a->width) * sizeof(JBLOCK) : std::size_t(a->width);
        void** rows = AllocRows(info, JPOOL_IMAGE, rowBytes, a->rows);
        if (a->preZero && a->rows) std::memset(rows[0], 0, RoundUp(rowBytes, kAlign) * a->rows);
        a->rowPointers = rows;
    }
}

void** AccessArray(j_common_ptr info, VirtualArray* a, JDIMENSION start, JDIMENSION count) {
    if (!a->rowPointers || count > a->maxAccess || start > a->rows || count > a->rows - start)
        ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
    return static_cast<void**>(a->rowPointers) + start;
}

JSAMPARRAY AccessSampleArray(j_common_ptr info, jvirt_sarray_ptr array, JDIMENSION start, JDIMENSION count, boolean) {
    return reinterpret_cast<JSAMPARRAY>(AccessArray(info, reinterpret_cast<VirtualArray*>(array), start, count));
}

JBLOCKARRAY AccessBlockArray(j_common_ptr info, jvirt_barray_ptr array, JDIMENSION start, JDIMENSION count, boolean) {
    return reinterpret_cast<JBLOCKARRAY>(AccessArray(info, reinterpret_cast<VirtualArray*>(array), start, count));
}

void FreePool(j_common_ptr info, int pool) {
    if (pool < 0 || pool >= JPOOL_NUMPOOLS) ERREXIT1(info, JERR_BAD_POOL_ID, pool);
    Memory& m = MemoryOf(info);
    m.arrays = nullptr;  // they lie in the image pool
    if (pool == JPOOL_IMAGE) {
        m.pools[JPOOL_IMAGE].Reset();
        m.inUse[JPOOL_IMAGE] = 0;
        return;
    }
    for (int p = 0; p < JPOOL_NUMPOOLS; ++p) {
        m.pools[p].Release();
        m.inUse[p] = 0;
    }
}

// Frees nothing of ours (the object that owns the Memory does), then lets
// the library's own manager go.
void SelfDestruct(j_common_ptr info) {
    Memory& m = MemoryOf(info);
    info->mem = m.library;
    m.library = nullptr;
    (*info->mem->self_destruct)(info);
}

// Puts `m` in place of the manager jpeg_create_* made.
void InstallMemory(j_common_ptr info, Memory& m) {
    m.library = info->mem;
    jpeg_memory_mgr& pub = m.shell.pub;
    pub = *info->mem;
    pub.alloc_small = AllocSmall;
    pub.alloc_large = AllocLarge;
    pub.alloc_sarray = AllocSampleArray;
    pub.alloc_barray = AllocBlockArray;
    pub.request_virt_sarray = RequestSampleArray;
    pub.request_virt_barray = RequestBlockArray;
    pub.realize_virt_arrays = RealizeArrays;
    pub.access_virt_sarray = AccessSampleArray;
    pub.access_virt_barray = AccessBlockArray;
    pub.free_pool = FreePool;
    pub.self_destruct = SelfDestruct;
    pub.max_memory_to_use = kMemoryLimit;
    m.shell.self = &m;
    info->mem = &pub;
}

void Create(jpeg_decompress_struct& info) { jpeg_create_decompress(&info); }
void Create(jpeg_compress_struct& info) { jpeg_create_compress(&info); }

}  // namespace

// A libjpeg object of a thread with its error trap and memory; the struct
// never moves once created (libjpeg keeps pointers into it).
template <typename Info>
struct JpegObject {
    JpegObject() {
        std::memset(&info, 0, sizeof info);
        InstallErrorTrap(trap);
        info.err = &trap.manager;
        created = Guarded(trap, [this] {
            Create(info);
            InstallMemory(Common(), memory);
        });
    }
    ~JpegObject() {
        if (created) Guarded(trap, [this] { jpeg_destroy(Common()); });
    }
    JpegObject(const JpegObject&) = delete;
    JpegObject& operator=(const JpegObject&) = delete;

    j_common_ptr Common() { return reinterpret_cast<j_common_ptr>(&info); }
    // Ready for the next picture.
    void RenewCommon() {
        InstallErrorTrap(trap);
        info.mem->max_memory_to_use = kMemoryLimit;
    }
    // Done with the picture; its memory stays for the next.
    bool Idle() {
        return Guarded(trap, [this] { jpeg_abort(Common()); });
    }

    JpegErrorTrap trap;
    Info info;
    Memory memory;
    bool created = false;
};

struct DecompressObject : JpegObject<jpeg_decompress_struct> {
    // With libjpeg's default marker handling again.
    bool Renew() {
        RenewCommon();
        return Guarded(trap, [this] {
            jpeg_save_markers(&info, JPEG_COM, 0);
            for (int m = 0; m < 16; ++m) jpeg_save_markers(&info, JPEG_APP0 + m, 0);
        });
    }
};

struct CompressObject : JpegObject<jpeg_compress_struct> {
    bool Renew() {
        RenewCommon();
        return true;
    }

    // The encoded output of the last picture, malloc'd (libjpeg's memory
    // destination may replace it with a larger one).
    std::unique_ptr<unsigned char, FreeDelete> output;
    unsigned long outputCapacity = 0;
};

namespace {

template <typename Object>
std::vector<std::unique_ptr<Object>>& IdleObjects() {
    thread_local std::vector<std::unique_ptr<Object>> idle;
    return idle;
}

// One of the thread's idle objects, or a new one; nullptr when libjpeg or
// the system refused.
template <typename Object>
std::unique_ptr<Object> TakeObject() {
    auto& idle = IdleObjects<Object>();
    while (!idle.empty()) {
        std::unique_ptr<Object> o = std::move(idle.back());
        idle.pop_back();
        if (o->Renew()) return o;
    }
    auto o = std::make_unique<Object>();
    return o->created ? std::move(o) : nullptr;
}

// Keeps `o` for the thread's next picture unless it grew too large.
template <typename Object>
void GiveBack(std::unique_ptr<Object> o) {
    if (!o || !o->created || !o->Idle()) return;
    auto& idle = IdleObjects<Object>();
    if (o->memory.inUse[JPOOL_PERMANENT] > kPermanentLimit || idle.size() >= kIdleObjects) return;
    idle.push_back(std::move(o));
}

}  // namespace

Decompressor::Decompressor() {
    try {
        object_ = TakeObject<DecompressObject>();
    } catch (const std::bad_alloc&) {}
}

Decompressor::~Decompressor() { GiveBack(std::move(object_)); }

bool Decompressor::Ok() const { return object_ != nullptr; }
jpeg_decompress_struct& Decompressor::Info() { return object_->info; }
JpegErrorTrap& Decompressor::Trap() { return object_->trap; }
long Decompressor::Warnings() const { return object_->trap.manager.num_warnings; }

Compressor::Compressor() {
    try {
        object_ = TakeObject<CompressObject>();
    } catch (const std::bad_alloc&) {}
}

Compressor::~Compressor() {
    if (!object_) return;
    // The output stays for the next picture; a larger one libjpeg made
    // replaces it.
    if (buffer_ && buffer_ != object_->output.get()) {
        object_->output.reset(buffer_);
        object_->outputCapacity = size_;
    }
    if (object_->outputCapacity > kKeepLimit) {
        object_->output.reset();
        object_->outputCapacity = 0;
    }
    GiveBack(std::move(object_));
}

bool Compressor::Ok() const { return object_ != nullptr; }
jpeg_compress_struct& Compressor::Info() { return object_->info; }
JpegErrorTrap& Compressor::Trap() { return object_->trap; }

void Compressor::UseMemoryDestination() {
    buffer_ = object_->output.get();
    size_ = buffer_ ? object_->outputCapacity : 0;
    jpeg_mem_dest(&object_->info, &buffer_, &size_);
}

FileResult ReadWholeFile(const char* path, std::size_t limit, std::vector<unsigned char>& data) {
    FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) return FileResult::OpenFailed;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return FileResult::OpenFailed;
    if (static_cast<unsigned long long>(st.st_size) > limit) return FileResult::TooLarge;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::read(fd.Get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);  // a file that shrank while read is read as it was
    return FileResult::Ok;
}

bool WriteFileReplacing(const char* path, const unsigned char* data, std::size_t size) {
    std::string dir(path);
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
    std::string temp = dir + "/.picmark-XXXXXX";

    // Keep the permissions of the file being replaced.
    mode_t mode = 0644;
    struct stat st;
    if (::stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return false;
        mode = st.st_mode & 07777;
    }

    FileDescriptor fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) return false;
    bool ok = ::fchmod(fd.Get(), mode) == 0;
    std::size_t done = 0;
    while (ok && done < size) {
        const ssize_t n = ::write(fd.Get(), data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd.Get()) == 0;
    ok = fd.Close() && ok;
    ok = ok && ::rename(temp.c_str(), path) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace lumo::picmark

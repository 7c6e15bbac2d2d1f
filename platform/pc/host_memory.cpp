/*
 * Owns at most one anonymous private mapping, with a null data_ and a zero size_ standing for
 * none, a state that moving, releasing, discarding and counting accept.
 */
#include "platform/pc/host_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace pc {

HostMemory::HostMemory(HostMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

HostMemory& HostMemory::operator=(HostMemory&& other) noexcept {
    if (this != &other) {
        // The old mapping must go before data_ is overwritten, or nothing could unmap it; the
        // self-test keeps this from freeing the memory being moved.
        Release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool HostMemory::Allocate(std::size_t bytes) {
    Release();
    if (bytes == 0) return true;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) return false;
    data_ = static_cast<uint8_t*>(memory);
    size_ = bytes;
    return true;
}

void HostMemory::Discard(std::size_t offset, std::size_t bytes) {
    if (data_ == nullptr || offset >= size_) return;
    bytes = std::min(bytes, size_ - offset);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, so a partly covered page keeps its contents. With
    // 4096-byte pages, offset 100 and 10000 bytes give 4096 to 8192, one page; a range smaller
    // than a page gives none.
    const std::size_t first = (offset + page - 1) / page * page;
    const std::size_t end = (offset + bytes) / page * page;
    if (end > first) madvise(data_ + first, end - first, MADV_DONTNEED);
}

std::size_t HostMemory::ResidentBytes() const {
    if (data_ == nullptr) return 0;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size_ + page - 1) / page);
    if (mincore(data_, size_, resident.data()) != 0) return 0;
    return page * static_cast<std::size_t>(std::count_if(resident.begin(), resident.end(),
                                                         [](unsigned char state) { return (state & 1) != 0; }));
}

void HostMemory::Release() {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace pc

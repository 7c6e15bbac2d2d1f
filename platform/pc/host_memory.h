// A piece of real memory for the emulated PC's memory drivers: taken from
// Linux in whole pages when allocated (the kernel backs a page only once it
// is touched) and given back when released or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class HostMemory {
public:
    HostMemory() = default;
    HostMemory(const HostMemory&) = delete;
    HostMemory& operator=(const HostMemory&) = delete;
    HostMemory(HostMemory&& other) noexcept;
    HostMemory& operator=(HostMemory&& other) noexcept;
    ~HostMemory() { Release(); }

    // False (and nothing held) when Linux refuses; 0 bytes holds nothing.
    bool Allocate(std::size_t bytes);
    void Release();
    // Gives the whole pages inside [offset, offset + bytes) back to Linux;
    // they read as zeros afterwards.
    void Discard(std::size_t offset, std::size_t bytes);
    // How many of its bytes Linux holds in memory now (whole pages).
    std::size_t ResidentBytes() const;

    uint8_t* Data() { return data_; }
    std::size_t Size() const { return size_; }

private:
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace pc

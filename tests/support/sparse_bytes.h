#pragma once
// A very large read-only byte range of which only the first and last few bytes are memory: the
// rest is reserved address space that no page backs, and touching it crashes. Lets a test hand
// a walker a source of nearly 4 GiB without allocating it, and shows that the code under test
// reads only the bytes it should.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace lumo::test {

class SparseBytes {
 public:
  // `size` bytes: `head` at the start, `tail` at the end, nothing usable in between.
  SparseBytes(std::uint64_t size, std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail = {})
      : size_(size) {
    if (head.size() + tail.size() > size) throw std::runtime_error("sparse range too small");
#ifdef _WIN32
    base_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS));
    if (base_ == nullptr) throw std::runtime_error("could not reserve address space");
#else
    void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("could not reserve address space");
    base_ = static_cast<std::uint8_t*>(base);
#endif
    Place(0, head);
    Place(size - tail.size(), tail);
  }
  ~SparseBytes() {
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
  }
  SparseBytes(const SparseBytes&) = delete;
  SparseBytes& operator=(const SparseBytes&) = delete;

  std::span<const std::uint8_t> bytes() const { return {base_, size_}; }

 private:
  static constexpr std::uint64_t kPage = 65536;  // a multiple of the page size on both systems

  // Makes the pages under [offset, offset + data.size()) usable and copies the data there.
  void Place(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    const std::uint64_t first = offset / kPage * kPage;
    const std::uint64_t last = std::min<std::uint64_t>((offset + data.size() + kPage - 1) / kPage * kPage, size_);
#ifdef _WIN32
    if (VirtualAlloc(base_ + first, last - first, MEM_COMMIT, PAGE_READWRITE) == nullptr)
      throw std::runtime_error("could not commit pages");
#else
    if (mprotect(base_ + first, last - first, PROT_READ | PROT_WRITE) != 0)
      throw std::runtime_error("could not make pages usable");
#endif
    std::memcpy(base_ + offset, data.data(), data.size());
  }

  std::uint64_t size_;
  std::uint8_t* base_ = nullptr;
};

}  // namespace lumo::test

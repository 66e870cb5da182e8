// Memory with no-access pages around it, so that any read or write past either end faults at
// once: mmap with PROT_NONE neighbours on Linux, VirtualAlloc with PAGE_NOACCESS on Windows.
// Single pages inside can be made no-access too, to guard a row's padding.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace quillmote::test {

inline size_t PageSize() {
#if defined(_WIN32)
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
#else
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
#endif
}

class GuardedMemory {
 public:
  // `bytes` usable bytes between a no-access page before and one after. With atEnd the usable
  // bytes end right at the following guard page; otherwise they start right after the first.
  GuardedMemory(size_t bytes, bool atEnd) {
    page_ = PageSize();
    const size_t pages = (bytes + page_ - 1) / page_;
    mapped_ = (pages + 2) * page_;
#if defined(_WIN32)
    base_ = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, mapped_, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    DWORD old = 0;
    if (base_ != nullptr && pages > 0) {
      VirtualProtect(base_ + page_, pages * page_, PAGE_READWRITE, &old);
    }
#else
    void* p = mmap(nullptr, mapped_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    if (base_ != nullptr && pages > 0) {
      mprotect(base_ + page_, pages * page_, PROT_READ | PROT_WRITE);
    }
#endif
    begin_ = base_ == nullptr ? nullptr
             : atEnd          ? base_ + page_ + pages * page_ - bytes
                              : base_ + page_;
  }
  ~GuardedMemory() {
#if defined(_WIN32)
    if (base_ != nullptr)
      VirtualFree(base_, 0, MEM_RELEASE);
#else
    if (base_ != nullptr)
      munmap(base_, mapped_);
#endif
  }
  GuardedMemory(const GuardedMemory&) = delete;
  GuardedMemory& operator=(const GuardedMemory&) = delete;

  bool ok() const {
    return base_ != nullptr;
  }
  unsigned char* begin() const {
    return begin_;
  }
  size_t page() const {
    return page_;
  }

  // Makes the page holding `address` no-access.
  void Forbid(const void* address) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address) & ~(uintptr_t{page_} - 1);
#if defined(_WIN32)
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(a), page_, PAGE_NOACCESS, &old);
#else
    mprotect(reinterpret_cast<void*>(a), page_, PROT_NONE);
#endif
  }

 private:
  size_t page_ = 0;
  size_t mapped_ = 0;
  unsigned char* base_ = nullptr;
  unsigned char* begin_ = nullptr;
};

}  // namespace quillmote::test

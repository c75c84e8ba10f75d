#include "freed_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define FREED_MEMORY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FREED_MEMORY_SANITIZER 1
#endif
#endif

#if !defined(FREED_MEMORY_SANITIZER) && defined(__GLIBC__)
#define FREED_MEMORY_GLIBC 1
#include <malloc.h>
#endif

namespace freed_memory {
namespace {

constexpr std::size_t kMostNeedles = 4;
constexpr std::size_t kLongestNeedle = 64;

// Fixed storage: the search runs inside free() and must not allocate.
char g_needles[kMostNeedles][kLongestNeedle];
std::size_t g_lengths[kMostNeedles];
std::size_t g_count = 0;
std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_blocks{0};
std::atomic<std::size_t> g_holding{0};

// A plain byte search, so that no intercepted library call runs on a block
// that is being freed.
bool Contains(const unsigned char* block, std::size_t size, const char* needle,
              std::size_t length) {
  if (length == 0 || size < length) return false;
  for (std::size_t at = 0; at + length <= size; ++at) {
    if (block[at] != static_cast<unsigned char>(needle[0])) continue;
    std::size_t k = 1;
    while (k < length && block[at + k] == static_cast<unsigned char>(needle[k])) ++k;
    if (k == length) return true;
  }
  return false;
}

bool Holds(const void* block, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (std::size_t i = 0; i < g_count; ++i) {
    if (Contains(bytes, size, g_needles[i], g_lengths[i])) return true;
  }
  return false;
}

// A block about to go back to the heap.
void Look(const void* block, std::size_t size) {
  if (block == nullptr || !g_watching.load(std::memory_order_acquire)) return;
  g_blocks.fetch_add(1, std::memory_order_relaxed);
  if (Holds(block, size)) g_holding.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace
}  // namespace freed_memory

#if defined(FREED_MEMORY_SANITIZER)

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace freed_memory {
namespace {

// Runs before the sanitizer takes the block back, while it is still
// readable.
void FreeHook(const volatile void* block) {
  if (block == nullptr || !g_watching.load(std::memory_order_acquire)) return;
  Look(const_cast<const void*>(block), __sanitizer_get_allocated_size(block));
}

// The sanitizer takes hooks only in pairs; nothing is done on allocation.
void MallocHook(const volatile void*, std::size_t) {}

bool Hooked() {
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook) != 0;
  return hooked;
}

}  // namespace

bool Available() { return Hooked(); }

}  // namespace freed_memory

#elif defined(FREED_MEMORY_GLIBC)

// The C library's own entry points, which the program's replacements below
// hand the work on to.
extern "C" void __libc_free(void* block);
extern "C" void* __libc_realloc(void* block, std::size_t size);

extern "C" void free(void* block) noexcept {
  if (block != nullptr) freed_memory::Look(block, malloc_usable_size(block));
  __libc_free(block);
}

// A block that realloc moves is freed inside the C library: it is searched
// first, and counted once it is known to have moved.
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  bool watching = block != nullptr && freed_memory::g_watching.load(std::memory_order_acquire);
  bool holding = watching && freed_memory::Holds(block, malloc_usable_size(block));
  void* moved = __libc_realloc(block, size);
  if (watching && moved != block && (moved != nullptr || size == 0)) {
    freed_memory::g_blocks.fetch_add(1, std::memory_order_relaxed);
    if (holding) freed_memory::g_holding.fetch_add(1, std::memory_order_relaxed);
  }
  return moved;
}

namespace freed_memory {
bool Available() { return true; }
}  // namespace freed_memory

#else

namespace freed_memory {
bool Available() { return false; }
}  // namespace freed_memory

#endif

namespace freed_memory {

void Watch(const std::vector<std::string>& needles) {
  g_watching.store(false, std::memory_order_release);
  g_count = 0;
  for (const std::string& needle : needles) {
    if (g_count == kMostNeedles) std::abort();
    if (needle.size() > kLongestNeedle) std::abort();
    std::memcpy(g_needles[g_count], needle.data(), needle.size());
    g_lengths[g_count++] = needle.size();
  }
  g_blocks.store(0);
  g_holding.store(0);
  g_watching.store(true, std::memory_order_release);
}

Seen Stop() {
  g_watching.store(false, std::memory_order_release);
  Seen seen{g_blocks.load(), g_holding.load()};
  // The needles themselves are a password too.
  volatile char* p = &g_needles[0][0];
  for (std::size_t i = 0; i < sizeof g_needles; ++i) p[i] = 0;
  g_count = 0;
  return seen;
}

}  // namespace freed_memory

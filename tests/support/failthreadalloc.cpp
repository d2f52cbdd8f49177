// Preloaded into the program by tests: allocations of at least
// HMAPCONV_TEST_THREAD_ALLOC_LIMIT bytes fail on every thread but the
// first, as they do when a memory limit is reached while a worker runs.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sys/syscall.h>
#include <unistd.h>

extern "C" {

void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* at, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);

}

namespace {

std::size_t limit = SIZE_MAX;

__attribute__((constructor)) void readLimit() {
    if (const char* text = std::getenv("HMAPCONV_TEST_THREAD_ALLOC_LIMIT")) {
        limit = std::strtoull(text, nullptr, 10);
    }
}

bool refused(std::size_t size) {
    if (size < limit || ::syscall(SYS_gettid) == ::getpid()) return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return refused(size) ? nullptr : __libc_malloc(size); }

void* calloc(std::size_t count, std::size_t size) {
    return count != 0 && refused(count * size) ? nullptr : __libc_calloc(count, size);
}

void* realloc(void* at, std::size_t size) {
    return refused(size) ? nullptr : __libc_realloc(at, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    return refused(size) ? nullptr : __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** at, std::size_t alignment, std::size_t size) {
    void* const memory = memalign(alignment, size);
    if (memory == nullptr) return ENOMEM;
    *at = memory;
    return 0;
}

}

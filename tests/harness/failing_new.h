// An operator new that fails on request, for tests of what a C entry point
// does when an allocation fails. It replaces the program's own: include this
// header in one source file of a test program only.
#ifndef HARNESS_FAILING_NEW_H
#define HARNESS_FAILING_NEW_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace harness {

// While true, every operator new throws std::bad_alloc.
inline std::atomic<bool> gNewFails{false};

} // namespace harness

void *operator new(std::size_t size)
{
	if (harness::gNewFails.load(std::memory_order_relaxed))
		throw std::bad_alloc();
	if (void *p = malloc(size ? size : 1))
		return p;
	throw std::bad_alloc();
}

// The pair above and below is one allocator: malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
	free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
	free(p);
}
#pragma GCC diagnostic pop

#endif

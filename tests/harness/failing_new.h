// An operator new that fails on request, for tests of what a C entry point
// does when an allocation fails. It replaces the program's own: include this
// header in one source file of a test program only.
#ifndef HARNESS_FAILING_NEW_H
#define HARNESS_FAILING_NEW_H

#include <atomic>
#include <cstdlib>
#include <new>

namespace harness {

// While true, every operator new fails: the throwing forms throw
// std::bad_alloc, the non-throwing ones give nullptr.
inline std::atomic<bool> gNewFails{false};

} // namespace harness

namespace harness {

// nullptr while allocations fail or when malloc has nothing.
inline void *FailingAlloc(std::size_t size) noexcept
{
	if (gNewFails.load(std::memory_order_relaxed))
		return nullptr;
	return malloc(size ? size : 1);
}

} // namespace harness

// Every form is replaced, the non-throwing ones too: a sanitizer runtime
// brings its own of each form not replaced here, and its memory would then
// reach the free() below.
void *operator new(std::size_t size)
{
	if (void *p = harness::FailingAlloc(size))
		return p;
	throw std::bad_alloc();
}

void *operator new[](std::size_t size)
{
	if (void *p = harness::FailingAlloc(size))
		return p;
	throw std::bad_alloc();
}

void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
	return harness::FailingAlloc(size);
}

void *operator new[](std::size_t size, const std::nothrow_t &) noexcept
{
	return harness::FailingAlloc(size);
}

// The news above and the deletes below are one allocator: malloc's.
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

void operator delete[](void *p) noexcept
{
	free(p);
}

void operator delete[](void *p, std::size_t) noexcept
{
	free(p);
}

void operator delete(void *p, const std::nothrow_t &) noexcept
{
	free(p);
}

void operator delete[](void *p, const std::nothrow_t &) noexcept
{
	free(p);
}
#pragma GCC diagnostic pop

#endif

/*
 * Swaps the two bytes at p in place. A null p does nothing.
 */
#include <cstdint>
#include <utility>

#include "quorhw/smart_read.h"

extern "C" void SmartSwap2(void *p)
{
	if (!p)
		return;
	uint8_t *b = static_cast<uint8_t *>(p);
	std::swap(b[0], b[1]);
}

#include <cstdint>

#include "quorhw/smart_read.h"

extern "C" int SmartBlockChecksum(const void *pBlock)
{
	if (!pBlock)
		return -1; // never 0: a missing block is not a valid one
	const uint8_t *b = static_cast<const uint8_t *>(pBlock);
	uint8_t sum = 0;
	for (int i = 0; i < SMART_BLOCK_SIZE; ++i)
		sum = static_cast<uint8_t>(sum + b[i]);
	return sum;
}

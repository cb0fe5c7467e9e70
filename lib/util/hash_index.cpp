#include <cstdint>

#include "qlibc/szhash.h"

extern "C" int QLIBCSzHashIndex(const char *key, int buckets)
{
	if (!key || buckets <= 0)
		return -1;
	// Little-endian 32-bit words whatever the host, so a table's bucket numbers
	// are the same on every machine.
	const auto *p = reinterpret_cast<const unsigned char *>(key);
	uint32_t sum = 0;
	for (;;) {
		uint32_t word = 0;
		int i = 0;
		for (; i < 4 && p[i]; ++i)
			word |= static_cast<uint32_t>(p[i]) << (8 * i);
		sum += word;
		if (i < 4)
			break;
		p += 4;
	}
	return static_cast<int>(sum % static_cast<uint32_t>(buckets));
}

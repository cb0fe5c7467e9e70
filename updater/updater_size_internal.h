// Size arithmetic on the KB counts a patch announces, shared by the steps
// that compare them with the room on a volume or partition.
#ifndef UPDATER_SIZE_INTERNAL_H
#define UPDATER_SIZE_INTERNAL_H

#include <cstdint>

// a + b, stopping at the int64 limits: an absurd size from the patch must
// not wrap into a small or negative need.
inline int64_t UPDTSaturatingAdd(int64_t a, int64_t b)
{
	int64_t sum;
	if (__builtin_add_overflow(a, b, &sum))
		return b > 0 ? INT64_MAX : INT64_MIN;
	return sum;
}

// The progress value while the archive is unpacked: 70 when sizeBytes (the
// target so far) reaches extractKB KB, more for a larger target; 0 without a
// size to measure against. Integer arithmetic: 90 % of the size must show 63.
int UPDTExtractProgress(long long sizeBytes, long long extractKB);

#endif

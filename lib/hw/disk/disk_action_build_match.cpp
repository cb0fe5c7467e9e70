#include <cstdio>
#include <cstring>

#include "quorhw/disk_action.h"

namespace {

// The scans read from the start of one range up to the next ",": neither "%d"
// nor "-" takes a comma, so the rest of the text never changes their answer.
bool InRange(unsigned int build, const char *range)
{
	int low = 0, high = 0;
	return sscanf(range, "%d-%d", &low, &high) == 2 && static_cast<unsigned>(low) <= build &&
	       build <= static_cast<unsigned>(high);
}

// "a-$": open upwards; allowed only as the last range.
bool FromOn(unsigned int build, const char *range)
{
	int low = 0;
	char end = 0;
	return sscanf(range, "%d-%c", &low, &end) == 2 && end == '$' && build >= static_cast<unsigned>(low);
}

} // namespace

extern "C" int QUORDiskActionBuildMatch(unsigned int build, const char *szRanges)
{
	if (!szRanges)
		return 0;
	for (const char *range = szRanges;;) {
		const char *comma = strchr(range, ',');
		if (!comma)
			return InRange(build, range) || FromOn(build, range) ? 1 : 0;
		if (InRange(build, range))
			return 1;
		range = comma + 1;
	}
}

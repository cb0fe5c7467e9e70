#include <cstdio>
#include <string>

#include "quorhw/disk_action.h"

namespace {

bool InRange(unsigned int build, const std::string &range)
{
	int low = 0, high = 0;
	return sscanf(range.c_str(), "%d-%d", &low, &high) == 2 && static_cast<unsigned>(low) <= build &&
	       build <= static_cast<unsigned>(high);
}

// "a-$": open upwards; allowed only as the last range.
bool FromOn(unsigned int build, const std::string &range)
{
	int low = 0;
	char end = 0;
	return sscanf(range.c_str(), "%d-%c", &low, &end) == 2 && end == '$' && build >= static_cast<unsigned>(low);
}

} // namespace

extern "C" int QUORDiskActionBuildMatch(unsigned int build, const char *szRanges)
{
	if (!szRanges)
		return 0;
	const std::string ranges(szRanges);
	size_t begin = 0;
	for (;;) {
		size_t comma = ranges.find(',', begin);
		if (comma == std::string::npos) {
			const std::string last = ranges.substr(begin);
			return InRange(build, last) || FromOn(build, last) ? 1 : 0;
		}
		if (InRange(build, ranges.substr(begin, comma - begin)))
			return 1;
		begin = comma + 1;
	}
}

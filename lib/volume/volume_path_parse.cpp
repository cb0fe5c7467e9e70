/*
 * Classifies a mount path by its /volume prefix into a path type and a volume number. It returns 1
 * when the prefix is known, 0 for an unsupported path and -1 on bad arguments. For internal and X
 * paths the text up to the first slash must be all digits; other types take whatever number leads
 * the rest.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/volume.h"

namespace {

struct Prefix {
	const char *text;
	int type;
};

// Longer prefixes first: every one of them begins with "/volume".
constexpr Prefix kPrefixes[] = {
	{"/volumeX", VOLUME_PATH_X},
	{"/volumeUSB", VOLUME_PATH_USB},
	{"/volumeSATA", VOLUME_PATH_SATA},
	{"/volumeGluster", VOLUME_PATH_GLUSTER},
	{"/volume", VOLUME_PATH_INTERNAL},
};

// atoi's value without its overflow: out-of-range numbers are clamped.
int LeadingNumber(const char *s)
{
	errno = 0;
	long v = strtol(s, nullptr, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

} // namespace

extern "C" int QUORVolumePathParse(const char *path, VolumePathInfo *info)
{
	if (!path || !info) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	const Prefix *found = nullptr;
	for (const auto &p : kPrefixes) {
		if (strncmp(path, p.text, strlen(p.text)) == 0) {
			found = &p;
			break;
		}
	}
	if (!found) {
		QLOG(LOG_DEBUG, "NOT supported volume path: %s", path);
		return 0;
	}
	const char *rest = path + strlen(found->text);
	// Example: "/volume12/data" gives 12; "/volume1a" returns 0; a bare "/volume" passes and gives
	// number 0.
	if (found->type == VOLUME_PATH_X || found->type == VOLUME_PATH_INTERNAL) {
		for (const char *c = rest; *c && *c != '/'; c++) {
			if (!isdigit(static_cast<unsigned char>(*c))) {
				QLOG(LOG_DEBUG, "NOT supported volume path: %s", path);
				return 0;
			}
		}
	}
	// USB, SATA and Gluster skip the digit check, so "/volumeUSBx" still returns 1 with number 0.
	info->vol_num = LeadingNumber(rest);
	info->path_type = found->type;
	return 1;
}

#include <cctype>
#include <climits>
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk.h"

namespace {

// The number a "%d" conversion reads at p: blanks skipped, an optional sign, at
// least one digit. False when none is there or it lies outside 0..INT_MAX
// (a negative number would read as the error result).
bool ReadNumber(const char *p, int *out, bool *present)
{
	while (isspace(static_cast<unsigned char>(*p)))
		++p;
	bool negative = *p == '-';
	if (*p == '+' || *p == '-')
		++p;
	*present = isdigit(static_cast<unsigned char>(*p));
	if (!*present)
		return true;
	long long value = 0;
	for (; isdigit(static_cast<unsigned char>(*p)); ++p) {
		value = value * 10 + (*p - '0');
		if (value > INT_MAX)
			return false;
	}
	if (negative && value != 0)
		return false;
	*out = static_cast<int>(value);
	return true;
}

} // namespace

extern "C" int QUORDevPartitionGet(const char *szDevPartName, char *szDevName, int cbDevName)
{
	const char *failed = !szDevPartName ? "((void *)0) != szDevPartName"
			     : !szDevName   ? "((void *)0) != szDevName"
			     : cbDevName < 1 ? "0 < cbDevName"
					     : nullptr;
	if (failed) {
		QUOR_DISK_BAD_ARG(failed);
		return -1;
	}
	const char *name = quorhw::disk::SkipDevDir(szDevPartName);
	// sd and isd disks carry the number right after the letters, all others after a "p".
	const bool sdStyle = strncmp(name, "sd", 2) == 0 || strncmp(name, "isd", 3) == 0;
	memset(szDevName, 0, static_cast<size_t>(cbDevName));
	// The scan a format "%<len-1>[...]%d" would do, by hand: a width of 0 would
	// mean no width at all to scanf and overrun a one-byte buffer.
	if (*name == '\0') {
		QLOG(LOG_ERR, "Failed to scanf partition number from %s", szDevPartName);
		return -1;
	}
	const size_t width = static_cast<size_t>(cbDevName - 1);
	size_t n = sdStyle ? strcspn(name, "123456789") : strcspn(name, "p");
	if (n > width)
		n = width;
	if (n == 0)
		return 0;
	memcpy(szDevName, name, n);
	const char *rest = name + n;
	if (!sdStyle) {
		if (*rest != 'p')
			return 0;
		++rest;
	}
	int number = 0;
	bool present = false;
	if (!ReadNumber(rest, &number, &present)) {
		QLOG(LOG_ERR, "Failed to scanf partition number from %s", szDevPartName);
		return -1;
	}
	return present ? number : 0;
}

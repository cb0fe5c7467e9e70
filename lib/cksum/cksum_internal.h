// Field parsing and file kinds shared by the manifest check, the sample and the
// scratch-file comparison.
#ifndef QLIBC_CKSUM_INTERNAL_H
#define QLIBC_CKSUM_INTERNAL_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sys/stat.h>

#include "qlibc/cksum.h"

namespace qlibc {

// Devices and FIFOs: the tool is not run on them, and fixed values stand for
// their sample.
inline bool CksumSpecialFile(mode_t mode)
{
	return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode);
}

inline bool CksumBlank(char c)
{
	return c == ' ' || c == '\t';
}

// The next field after blanks, copied into out (max + 1 bytes): it ends at a
// blank, a newline or the end. False when there is none or it is longer than max.
inline bool CksumNextField(const char *&p, char *out, size_t max)
{
	while (CksumBlank(*p))
		++p;
	const char *begin = p;
	while (*p && !CksumBlank(*p) && *p != '\n')
		++p;
	size_t len = static_cast<size_t>(p - begin);
	if (len == 0 || len > max)
		return false;
	memcpy(out, begin, len);
	out[len] = '\0';
	return true;
}

// A whole decimal field as a 32-bit number. Values between INT32_MAX and
// UINT32_MAX are taken as their 32-bit pattern, as a 32-bit total is printed
// either signed or unsigned.
inline bool CksumNumber(const char *text, int32_t *value)
{
	if (!text[0])
		return false;
	errno = 0;
	char *end = nullptr;
	long long v = strtoll(text, &end, 10);
	if (errno != 0 || *end != '\0' || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
		return false;
	*value = static_cast<int32_t>(static_cast<uint32_t>(v));
	return true;
}

// An entry line's fields, each within its limit, and its three numbers.
struct CksumEntryLine {
	char crc[QLIBC_CKSUM_NUM_MAX + 1];
	char size[QLIBC_CKSUM_NUM_MAX + 1];
	char path[QLIBC_CKSUM_PATH_MAX + 1];
	int32_t sizeNum = 0;
	int32_t sizeOffset = 0;
	int32_t sample = 0;
};

// Reads a manifest line by line and hands every entry to verify, which checks it
// against the directory (0, or the code that ends the walk). Keeps the totals and
// applies the trailer and end-of-file rules; 0 or the first failing code.
int CksumReadManifest(FILE *fp, int trailer_required, const std::function<int(const CksumEntryLine &)> &verify);

// Verifies one entry against the file it names below dir: path, scratch file and sample.
int CksumCheckEntry(const char *dir, const CksumEntryLine &e);

} // namespace qlibc

#endif

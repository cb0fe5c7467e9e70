/*
 * Turns an ATA IDENTIFY text field into a C string and strips leading and trailing whitespace. The
 * field is stored as 16-bit words with the two bytes of each word swapped, and input longer than
 * 64 bytes is cut to 64.
 */
#include <cctype>
#include <cstdint>
#include <cstring>

#include "quorhw/smart_read.h"

namespace {
constexpr int kMaxSource = 64;
}

extern "C" void AtaIdentifyStringGet(char *szOut, const uint8_t *pSrc, int len)
{
	if (!szOut)
		return;
	szOut[0] = '\0';
	if (!pSrc || len <= 0)
		return;
	if (len > kMaxSource)
		len = kMaxSource;

	// Each word holds its first character in the high byte.
	char text[kMaxSource + 1] = {};
	// Source bytes "BA" "DC" become "ABCD". With an odd len, the last lone byte is taken as it is.
	for (int i = 0; i < len; i += 2) {
		if (i + 1 < len) {
			text[i] = static_cast<char>(pSrc[i + 1]);
			text[i + 1] = static_cast<char>(pSrc[i]);
		} else {
			text[i] = static_cast<char>(pSrc[i]);
		}
	}
	text[len] = '\0';

	const char *begin = text;
	while (*begin && isspace(static_cast<unsigned char>(*begin)))
		++begin;
	size_t n = strlen(begin);
	while (n > 0 && isspace(static_cast<unsigned char>(begin[n - 1])))
		--n;
	// szOut must hold n + 1 bytes, which is at most the clamped len plus one.
	memcpy(szOut, begin, n);
	szOut[n] = '\0';
}

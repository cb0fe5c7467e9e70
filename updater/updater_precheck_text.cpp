// The patch's message table: where it lies, reading a text, filling its "%s".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "raii.h"
#include "updater.h"
#include "updater_precheck.h"

namespace {

// Finds the patch's strings file beside the program under texts/<language>/, reads one key's text
// from it, and fills a text's "%s" slots with values. UPDTPreCheckStringsPath gives the path that
// UPDTPreCheckGetText's callers pass in; UPDTPreCheckFillText works on the text alone. Path and
// text lookups leave an empty buffer on any failure.
constexpr const char *kDefaultLanguage = "enu";

// The language names a directory: anything that could climb out of texts/ or
// name something odd falls back to the default.
bool IsPlainLanguage(const char *lang)
{
	// An empty name is refused too.
	if (!lang[0])
		return false;
	for (const char *p = lang; *p; ++p) {
		char c = *p;
		bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
			  c == '-';
		if (!ok)
			return false;
	}
	return true;
}

} // namespace

// -1 for a bad buffer or a failed strdup, -2 when cut. Example: program /tmp/patch/updater with
// language "enu" gives "/tmp/patch/texts/enu/strings".
extern "C" int UPDTPreCheckStringsPath(char *buf, size_t size)
{
	if (!buf || size == 0)
		return -1;
	buf[0] = '\0';
	qlibc::UniqueMalloc<char> copy(strdup(gszProgramPath));
	if (!copy) {
		QLOG(LOG_ERR, "Failed to strdup, err=%m");
		return -1;
	}
	const char *lang = IsPlainLanguage(gszLanguage) ? gszLanguage : kDefaultLanguage;
	int n = snprintf(buf, size, "%s/texts/%s/strings", dirname(copy.get()), lang);
	// A cut path would name another file.
	if (n < 0 || static_cast<size_t>(n) >= size) {
		buf[0] = '\0';
		return -2;
	}
	return 0;
}

// The text's length, or 0 for a bad buffer or missing key, so 0 does not tell an empty text from a
// missing one.
extern "C" int UPDTPreCheckGetText(const char *strings, const char *key, char *buf, int len)
{
	if (!buf || len < 1)
		return 0;
	buf[0] = '\0';
	if (QLIBCFileGetKeyValue(strings, key, buf, len, 0) < 1) {
		buf[0] = '\0';
		QLOG(LOG_ERR, "Failed to find key " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return 0;
	}
	return static_cast<int>(strlen(buf));
}

extern "C" void UPDTPreCheckFillText(const char *text, const char *const values[], int count, char *out,
				     size_t size)
{
	if (!out || size == 0)
		return;
	size_t n = 0;
	auto put = [&](const char *s, size_t len) {
		// n never passes size - 1, so one byte always remains for the terminator; text past it is
		// dropped.
		size_t room = size - 1 - n;
		if (len > room)
			len = room;
		memcpy(out + n, s, len);
		n += len;
	};
	int next = 0;
	for (const char *p = text ? text : ""; *p;) {
		if (p[0] == '%' && p[1] == 's') {
			// Slots past count or with a null value fill as empty and extra values go unused.
			// Example: "%s of %s%%" with {"3", "5"} gives "3 of 5%".
			const char *value = next < count && values && values[next] ? values[next] : "";
			++next;
			put(value, strlen(value));
			p += 2;
		} else if (p[0] == '%' && p[1] == '%') {
			put("%", 1);
			p += 2;
		} else {
			// A "%" followed by anything else is copied as it stands.
			put(p, 1);
			++p;
		}
	}
	out[n] = '\0';
}

/*
 * Copies the value of one key inside one section of a settings file into buf: 0 on success, -1
 * with a recorded error otherwise. The section is first loaded whole into a temporary 1024-slot
 * hash.
 */
#include <cstring>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/szhash.h"

namespace {

// Logs and records a bad-parameter error when ok is false; the caller's || chain stops at the
// first failed check.
bool ArgOk(bool ok, const char *what)
{
	if (!ok) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", what, 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
	}
	return ok;
}

} // namespace

extern "C" int QLIBCFileGetSectionValue(const char *path, const char *section, const char *key, char *buf, int len)
{
	using namespace qlibc::kv;
	if (!ArgOk(path != nullptr, "((void *)0) != szFile") || !ArgOk(section != nullptr, "((void *)0) != szSection") ||
	    !ArgOk(key != nullptr, "((void *)0) != szKey") || !ArgOk(buf != nullptr, "((void *)0) != szValue") ||
	    !ArgOk(len > 0, "0 < cbValue"))
		return -1;
	UniqueSzHash pairs(QLIBCSzHashAlloc(1024));
	if (!pairs)
		return -1;
	SzHash *table = pairs.release();
	int count = QLIBCFileGetSection(path, section, &table);
	pairs.reset(table);
	// A section with no stored pairs reads as not found.
	if (count < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_SECTION_NOT_FOUND);
		return -1;
	}
	const char *value = QLIBCSzHashGetValue(pairs.get(), key);
	if (!value) {
		QLIBC_ERR_RECORD(QLIBC_ERR_KEY_NOT_FOUND);
		return -1;
	}
	// Cut to len - 1 bytes, always NUL-terminated: len 4 and value "abcdef" give n 3 and buf
	// "abc".
	size_t n = strnlen(value, static_cast<size_t>(len) - 1);
	memcpy(buf, value, n);
	buf[n] = '\0';
	return 0;
}

#include <cstdio>
#include <cstring>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/str.h"
#include "raii.h"

namespace {

// The raw value text of a line: after its first "=" (its second when the line
// starts with "="), or nullptr when there is none.
char *RawValue(char *line)
{
	char *p = line[0] == '=' ? line + 1 : line;
	p = strchr(p, '=');
	return p ? p + 1 : nullptr;
}

} // namespace

extern "C" int QLIBCFileGetKeyValue(const char *path, const char *key, char *buf, int len, int flags)
{
	if (!path || !key || flags < 0 || (!buf && len != 0)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	const bool lastMatch = flags & QLIBC_KV_LAST_MATCH;
	int result = 0;
	qlibc::kv::LineReader reader(fp.get());
	while (reader.Next()) {
		char *line = reader.Data();
		// Found before the key test: that test cuts the line at this "=" and
		// trims only the key in front of it, so the value text stays as read.
		// No copy of the line, so no allocation can fail here.
		char *value = RawValue(line);
		if (!QLIBCFileLineKeyMatch(line, key))
			continue;
		if (value)
			value[strcspn(value, "\n")] = '\0';
		if (!value || !*value) {
			if (lastMatch)
				continue;
			result = 0;
			break;
		}
		int vlen = QLIBCStrTrimSpace(value, nullptr);
		result = vlen + 1;
		if (buf && result <= len)
			memcpy(buf, value, static_cast<size_t>(result));
		if (!lastMatch)
			break;
	}
	if (buf && result > len) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BUF_TOO_SMALL);
		return -1;
	}
	if (result == 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_KEY_NOT_FOUND);
		return 0;
	}
	return result;
}

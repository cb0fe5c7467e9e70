#include <cstdio>
#include <cstring>
#include <string>

#include "keyvalue_internal.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/str.h"
#include "raii.h"

namespace {

// The raw value text of a matching line: after its first "=" (its second when the
// line starts with "="), up to the first newline.
std::string RawValue(const char *line)
{
	const char *p = line[0] == '=' ? line + 1 : line;
	p = strchr(p, '=');
	if (!p)
		return {};
	++p;
	return std::string(p, strcspn(p, "\n"));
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
		const char *line = reader.Data();
		std::string copy = reader.Copy();
		if (!QLIBCFileLineKeyMatch(copy.data(), key))
			continue;
		std::string value = RawValue(line);
		if (value.empty()) {
			if (lastMatch)
				continue;
			result = 0;
			break;
		}
		int vlen = QLIBCStrTrimSpace(value.data(), nullptr);
		result = vlen + 1;
		if (buf && result <= len)
			memcpy(buf, value.c_str(), static_cast<size_t>(result));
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

#include <cstring>
#include <new>
#include <string>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/unicode.h"

namespace {

// The upper-cased form of text, sized to fit: a form longer than the text
// (some letters grow when upper-cased) must not come out empty, or an empty
// pattern would match everything.
bool Upper(const char *text, std::string &out)
{
	int len = QLIBCUnicodeUtf8StrUpper(text, nullptr, 0);
	if (len < 0)
		return false;
	out.assign(static_cast<size_t>(len) + 1, '\0');
	if (QLIBCUnicodeUtf8StrUpper(text, out.data(), len + 1) != len)
		return false;
	out.resize(static_cast<size_t>(len));
	return true;
}

bool Match(const std::string &text, const std::string &pattern, int flags)
{
	if (flags & QLIBC_FILE_MATCH_PREFIX)
		return text.compare(0, pattern.size(), pattern) == 0;
	if (flags & QLIBC_FILE_MATCH_SUFFIX) {
		// The text ends at its last newline, if any.
		size_t end = text.rfind('\n');
		if (end == std::string::npos)
			end = text.size();
		if (end < pattern.size())
			return false;
		return text.compare(end - pattern.size(), pattern.size(), pattern) == 0;
	}
	return text.find(pattern) != std::string::npos;
}

} // namespace

extern "C" int QLIBCFileLineMatch(const char *text, const char *pattern, int flags)
{
	if (!text || !pattern || flags < 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	// Commented-out lines (and names) never match.
	if (text[0] == '#' || text[0] == ';')
		return 0;
	try {
		std::string t, p;
		if (flags & QLIBC_FILE_MATCH_CASE_INSENSITIVE) {
			if (!Upper(text, t) || !Upper(pattern, p))
				return 0;
		} else {
			t = text;
			p = pattern;
		}
		return Match(t, p, flags) ? 1 : 0;
	} catch (const std::bad_alloc &) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return 0;
	}
}

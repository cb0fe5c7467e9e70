#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "disk_compat_internal.h"
#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_compat.h"

namespace quorhw::disk {

UniqueJson CompatibilityDbLoad(const char *path)
{
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return nullptr;
	// json-c holds the whole text and its tree in memory: bound what it may take.
	if (st.st_size > QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE) {
		QLOG(LOG_ERR, "Compatibility database %s is larger than %ld bytes", path,
		     static_cast<long>(QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE));
		return nullptr;
	}
	UniqueJson root(json_object_from_fd(fd.get()));
	if (!root || !json_object_is_type(root.get(), json_type_object))
		return nullptr;
	return root;
}

json_object *CompatibilityModelFind(json_object *info, const char *model)
{
	json_object *found = nullptr;
	if (json_object_object_get_ex(info, model, &found) && json_object_is_type(found, json_type_object))
		return found;
	json_object_object_foreach(info, key, value)
	{
		if (json_object_is_type(value, json_type_object) && PatternAffordable(key) &&
		    QUORDiskRegexMatch(model, key, REG_EXTENDED | REG_ICASE, 0, 0))
			return value;
	}
	return nullptr;
}

bool PatternAffordable(const char *pattern)
{
	// A model key is a disk model's text, not a program.
	constexpr size_t kMaxLength = 255;
	constexpr unsigned long kMaxRepeat = 256;
	if (strlen(pattern) > kMaxLength)
		return false;
	unsigned long repeat = 1;
	for (const char *p = pattern; *p; ++p) {
		// Back-references make the match exponential in the text.
		if (p[0] == '\\' && p[1] >= '1' && p[1] <= '9')
			return false;
		if (p[0] == '\\' && p[1]) {
			++p;
			continue;
		}
		if (*p != '{')
			continue;
		// "{m}", "{m,}" or "{m,n}": the largest count given, counted as if
		// every repetition were nested in every other.
		unsigned long most = 0, n = 0;
		const char *q = p + 1;
		for (; (*q >= '0' && *q <= '9') || *q == ','; ++q) {
			n = *q == ',' ? 0 : n * 10 + static_cast<unsigned long>(*q - '0');
			if (n > kMaxRepeat)
				return false;
			most = n > most ? n : most;
		}
		if (*q != '}')
			continue; // a plain "{"
		if (most > 1 && (repeat *= most) > kMaxRepeat)
			return false;
		p = q;
	}
	return true;
}

bool CompatibilityVersionParse(const char *text, int *build, int *nano)
{
	const char *p = text;
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		++p;
	char *end = nullptr;
	errno = 0;
	long b = strtol(p, &end, 10);
	if (end == p || errno != 0 || b < INT_MIN || b > INT_MAX)
		return false;
	long n = 0;
	if (*end == '.') {
		p = end + 1;
		if (*p >= '0' && *p <= '9') {
			errno = 0;
			n = strtol(p, &end, 10);
			if (errno != 0 || n > INT_MAX)
				return false;
		} else {
			end = const_cast<char *>(p);
		}
	}
	while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
		++end;
	if (*end != '\0')
		return false;
	*build = static_cast<int>(b);
	*nano = static_cast<int>(n);
	return true;
}

} // namespace quorhw::disk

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
		if (json_object_is_type(value, json_type_object) &&
		    QUORDiskRegexMatch(model, key, REG_EXTENDED | REG_ICASE, 0, 0))
			return value;
	}
	return nullptr;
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

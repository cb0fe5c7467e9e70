#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "feature_marker_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "raii.h"

namespace qlibc {

bool FeatureMarkerPresent(const char *path)
{
	// Only its presence counts, and nothing is opened.
	return QLIBCTrustFilePresentAt(AT_FDCWD, path) == 1;
}

void FeatureMarkerCreate(const char *path)
{
	// Mode 0644 whatever the caller's umask.
	UniqueFd fd(QLIBCTrustFileOpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_EXCL, 0644));
	if (fd)
		return;
	// Another process may have created the same marker just now.
	if (errno == EEXIST && FeatureMarkerPresent(path))
		return;
	QLOG(LOG_ERR, "Failed to touch '%s'", path);
}

int FeatureMarkerRead(const char *yesPath, const char *noPath)
{
	if (FeatureMarkerPresent(yesPath))
		return 1;
	if (FeatureMarkerPresent(noPath))
		return 0;
	return -1;
}

int FeatureMarkerAnswer(const char *yesPath, const char *noPath, const char *conf, const char *key)
{
	int answer = FeatureMarkerRead(yesPath, noPath);
	if (answer == 0 || answer == 1)
		return answer;
	answer = QLIBCFileCheckKeyValue(conf, key, "yes", 0) == 1 ? 1 : 0;
	FeatureMarkerCreate(answer ? yesPath : noPath);
	return answer;
}

} // namespace qlibc

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ha_env_internal.h"
#include "ha_internal.h"
#include "quorha/ha_bind.h"

extern "C" int HAEnvSet(void)
{
	try {
		std::string path;
		if (HAEnvGet("PATH", &path) < 0) {
			HA_LOG(ERROR, "util", "Failed to get env of PATH");
			return -1;
		}
		if (path.find(HA_ENV_SBIN_DIR) == std::string::npos)
			path.insert(0, HA_ENV_SBIN_DIR);
		if (path.find(HA_ENV_USR_BIN_DIR) == std::string::npos)
			path.insert(0, HA_ENV_USR_BIN_DIR);
		if (path.find(HA_ENV_PATH_TAIL) == std::string::npos) {
			// After a trailing ":" (an unset PATH leaves one behind the package
			// directories) a second ":" would add an empty element: the current directory.
			path += path.back() == ':' ? HA_ENV_PATH_TAIL + 1 : HA_ENV_PATH_TAIL;
		}
		if (setenv("PATH", path.c_str(), 1) != 0) {
			HA_LOG(ERROR, "util", "%s", strerror(errno));
			return -1;
		}
		if (setenv("OCF_ROOT", HA_ENV_OCF_ROOT, 1) != 0) {
			HA_LOG(ERROR, "util", "%s", strerror(errno));
			return -1;
		}
		return 0;
	} catch (const std::bad_alloc &) {
		HA_LOG(ERROR, "util", "%s", strerror(ENOMEM));
		return -1;
	}
}

/*
 * Fetches the HA serial number, custom or plain, from the configuration, and falls back to the
 * kernel's proc entry when that fails. The proc text is cut to 35 characters and a final newline
 * is dropped. It is copied only when it fits buf with its terminator. Otherwise buf is zeroed, an
 * error is recorded, and 0 is still returned. The priority boost lasts for the whole call.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/proc.h"
#include "quorha/ha_conf.h"
#include "raii.h"

namespace {

constexpr const char *kKernelSerial = "/proc/sys/kernel/quor_serial";
constexpr const char *kKernelCustomSerial = "/proc/sys/kernel/quor_custom_serial";

} // namespace

extern "C" int HAGetSN(int custom, char *buf, int len)
{
	if (!buf || len <= 0) {
		HA_LOG(ERROR, "ha_get_sn", "%s", strerror(EINVAL));
		return -1;
	}
	HAPriorityBoost boost;
	if (HAConfGet(custom ? HA_CONF_HA_SN_CUSTOM : HA_CONF_HA_SN, 0, buf, len) == 0)
		return 0;
	HA_LOG(ERROR, "ha_get_sn", "Failed to get HA serial number from conf.");

	// At most 35 characters count, as the kernel keeps them.
	char serial[36] = {};
	qlibc::UniqueFd fd(open(custom ? kKernelCustomSerial : kKernelSerial, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	int n = fd ? QLIBCProcRead(fd.get(), serial, sizeof(serial)) : -1;
	if (n <= 0) {
		HA_LOG(ERROR, "ha_get_sn", "Failed to get serial number");
		return -1;
	}
	serial[sizeof(serial) - 1] = '\0';
	size_t length = strlen(serial);
	if (length > 0 && serial[length - 1] == '\n')
		serial[--length] = '\0';
	// With len 10 a 9-character serial fits (10 bytes with the NUL); a 10-character one does not.
	if (length < static_cast<size_t>(len)) {
		memcpy(buf, serial, length + 1);
		return 0;
	}
	// Callers that need a serial test buf as well as the result.
	memset(buf, 0, static_cast<size_t>(len));
	QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
	return 0;
}

#include <cstring>
#include <fcntl.h>

#include "../../util/raii.h"
#include "../smartctl/smart_internal.h"
#include "disk_internal.h"
#include "quorhw/disk.h"
#include "quorhw/disk_attr.h"
#include "quorhw/disk_temp.h"
#include "quorhw/smart.h"
#include "quorhw/smart_read.h"

namespace {

// LOG SENSE answer: page code in byte 0, big-endian length of what follows the
// 4-byte header in bytes 2-3, the current temperature in byte 9.
constexpr int kLogPageHeader = 4;
constexpr int kTempByte = 9;
constexpr int kTempPage = 0x0D;

int SasTemperatureGet(const char *szDiskPath)
{
	qlibc::UniqueFd fd(open(szDiskPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (!fd) {
		QLOG(LOG_ERR, "open %s failed.", szDiskPath);
		return -1;
	}
	unsigned char page[512];
	memset(page, 0, sizeof(page));
	int returned = 0;
	if (quorhw::smart::SasCommand(fd.get(), SMART_CMD_LOG_SENSE_TEMPERATURE, reinterpret_cast<char *>(page),
				      &returned) != 0) {
		QLOG(LOG_ERR, "sas_command_interface get temp failed.");
		return -1;
	}
	// The temperature byte counts only inside both the page's own length and
	// what the device actually sent.
	int length = kLogPageHeader + ((page[2] << 8) | page[3]);
	if (returned < length)
		length = returned;
	if (length <= kTempByte) {
		QLOG(LOG_ERR, "SMART log page of %s too short: %d bytes", szDiskPath, length);
		return -1;
	}
	if (page[kTempByte] != 0)
		return page[kTempByte];
	if ((page[0] & 0x3F) != kTempPage) {
		QLOG(LOG_ERR, "Invaild SMART log page: %x", page[0] & 0x3F);
		return -1;
	}
	return 0;
}

int SmartTemperatureGet(const char *szDiskPath)
{
	SmartValues values;
	memset(&values, 0, sizeof(values));
	if (SmartDataRead(szDiskPath, &values, nullptr) != 0) {
		QLOG(LOG_ERR, "read value %s fail", szDiskPath);
		return -1;
	}
	int temperature = SmartAttrTemperatureGet(&values);
	if (temperature < 0)
		temperature = SmartAttrAirflowTemperatureGet(&values);
	return temperature;
}

// The first source that answers; a disk that is asleep or being erased is not
// asked at all.
int SourceTemperatureGet(const char *szDiskPath)
{
	if (!QUORDiskIsRunning(szDiskPath))
		return -1;
	if (QUORDiskIsSecureErasing(szDiskPath))
		return -1;
	int temperature = -1;
	if (QUORDiskStatusDebugTempGet(szDiskPath, &temperature) == 1)
		return temperature;
	temperature = QUORDiskSctTemperatureGet(szDiskPath);
	if (temperature != -1)
		return temperature;
	if (QUORDiskScsiProtocolGet(szDiskPath) == QUOR_DISK_PROTOCOL_SAS)
		return SasTemperatureGet(szDiskPath);
	return SmartTemperatureGet(szDiskPath);
}

} // namespace

extern "C" int QUORDiskTemperatureGet(const char *szDiskPath)
{
	if (!szDiskPath)
		return -1;
	int temperature = SourceTemperatureGet(szDiskPath);
	return temperature > QUOR_DISK_TEMP_MAX ? 0 : temperature;
}

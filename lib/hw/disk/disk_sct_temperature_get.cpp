#include <cstdio>

#include "disk_internal.h"
#include "qlibc/pipe.h"
#include "qlibc/proc.h"
#include "quorhw/disk_temp.h"

namespace {

// The dump line holding byte 200 starts at 0xC0 (16 bytes a line); the first
// line at or past 0xB9 is that one.
constexpr unsigned kTempLineOffset = 0xB9;

} // namespace

extern "C" int QUORDiskSctTemperatureGet(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	if (!QUORDiskSctCmdSupportGet(szDiskPath))
		return -1;
	// ATA PASS-THROUGH(16): READ LOG EXT of the SCT command/status log (0xE0),
	// one 512-byte block, PIO data in.
	FILE *fp = QLIBCPopen(SZF_SG_RAW, "r", "-r", "512", szDiskPath, "85", "08", "0e", "00", "00", "00", "01", "00",
			      "e0", "00", "00", "00", "00", "00", "2f", "00", nullptr);
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	unsigned value = static_cast<unsigned>(-1);
	bool found = false;
	char line[256];
	while (QLIBCProcFgets(line, sizeof(line), fp)) {
		unsigned offset = 0;
		if (found || sscanf(line, "%x", &offset) != 1 || offset < kTempLineOffset)
			continue; // the rest is read so that the tool ends on its own
		found = true;
		sscanf(line, "%*x%*x%*x%*x%*x%*x%*x%*x%*x%x", &value);
	}
	int temperature = value > QUOR_DISK_SCT_TEMP_MAX ? -1 : static_cast<int>(value);
	if (QLIBCPclose(fp) != 0)
		temperature = -1;
	return temperature;
}

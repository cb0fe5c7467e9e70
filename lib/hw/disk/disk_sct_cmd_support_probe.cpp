/*
 * Decides whether a SATA disk supports SCT commands by running an identify tool and reading bit 0
 * of one word in its hex dump. No probe is run unless the config enables it, the disk is SATA and
 * no SCT_OFF action is configured for it.
 */
#include <cstdio>
#include <cstring>

#include "disk_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/pipe.h"
#include "qlibc/proc.h"
#include "quorhw/ebox.h"
#include "quorhw/disk_temp.h"

namespace {

constexpr const char *kIdentifyHeader = "Response for IDENTIFY DEVICE ATA";
// With 8 words a line, the line holding word 206 (SCT Command Transport)
// starts at word 200, the first at or past 199.
constexpr unsigned kSctWordLine = 199;

} // namespace

extern "C" int QUORDiskSctCmdSupportProbe(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	if (QLIBCFileCheckKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "support_sct_cmd", "yes", 0) != 1)
		return 0;
	if (QUORDiskIsSataDisk(szDiskPath) != 1)
		return 0;
	if (QUORDiskSctOffActionGet(szDiskPath) == 1)
		return 0;
	FILE *fp = QLIBCPopen(SZF_SG_SAT_IDENTIFY, "r", szDiskPath, nullptr);
	if (!fp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return 0;
	}
	char line[256];
	bool header = false;
	// Lines are skipped up to the identify header, and if there is no header the result is 0.
	while (!header && QLIBCProcFgets(line, sizeof(line), fp))
		header = strstr(line, kIdentifyHeader) != nullptr;
	unsigned short word = 0;
	while (header && QLIBCProcFgets(line, sizeof(line), fp)) {
		unsigned offset = 0;
		// The first line whose leading hex offset is at least 199 is used. Its eighth field is the
		// word six past the offset, which is word 206 for the line at 200.
		if (sscanf(line, "%x", &offset) == 1 && offset >= kSctWordLine) {
			sscanf(line, "%*x%*x%*x%*x%*x%*x%*x%hx%*x", &word);
			break;
		}
	}
	QLIBCPclose(fp);
	// Only bit 0 of that word is returned, and a dump that ends early leaves the word at 0.
	return word & 1;
}

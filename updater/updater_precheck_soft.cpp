// The soft phase of the pre-upgrade check. No warning is collected yet, so
// every check that reaches it allows the upgrade with the leading note alone.
#include "qlibc/log.h"
#include "qlibc/error.h"
#include "updater.h"
#include "updater_precheck.h"

extern "C" int UPDTPreUpgradeSoftCheck(const char *strings)
{
	char note[1024];
	UPDTPreCheckGetText(strings, "must_read_description_short", note, sizeof(note));
	const char *const pairs[][2] = {
		{UPDT_VERDICT_LEADING_NOTE, note},
		{UPDT_VERDICT_CAN_CONTINUE, "yes"},
		{UPDT_VERDICT_REASON, ""},
	};
	for (const auto &pair : pairs)
		if (UPDTPreCheckSetVerdict(pair[0], pair[1]) < 0)
			QLOG(LOG_ERR, "Failed to set key value " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
	return UPDT_OK;
}

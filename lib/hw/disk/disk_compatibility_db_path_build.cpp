/*
 * Builds the path of the compatibility database file that applies to one disk. The file name comes
 * from the lowercased, trimmed "upnpmodelname" value joined with the adapter card name when the
 * disk sits on card models MC01 to MC04. Otherwise it comes from the disk's locate host name:
 * "<model>_host" when that name is empty or the drive ability feature is on, else the location
 * with its unit number cut. The name is then checked, lowercased and joined as szDir + name +
 * SZ_DISK_COMPATIBILITY_DB_SUFFIX. Every failure logs and returns -1, and 0 means szPath holds the
 * whole path.
 */
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/str.h"
#include "quorhw/disk.h"
#include "quorhw/disk_compat.h"
#include "quorhw/m2card.h"

namespace {

// "XU05-1" names unit 1 of model XU05; the database is per model.
void CutUnitNumber(char *name)
{
	// Only a run of digits after the last dash is cut, so "AB-CD" keeps its dash. A name ending in
	// a bare dash loses that dash, because an empty tail counts as all digits.
	char *dash = strrchr(name, '-');
	if (dash && strspn(dash + 1, "0123456789") == strlen(dash + 1))
		*dash = '\0';
}

} // namespace

extern "C" int QUORDiskCompatibilityDbPathBuild(const char *szDiskPath, const char *szDir, char *szPath, int cbPath)
{
	if (!szDiskPath || !szDir || !szPath || cbPath <= 0) {
		QLOG(LOG_ERR, "Invalid argument");
		return -1;
	}
	const M2CardModelId card = QUORM2AdapterCardModelGet(szDiskPath);

	char model[32] = "";
	// A non-positive return, an empty value included, is treated as failure.
	if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, "upnpmodelname", model, sizeof(model), 0) <= 0) {
		QLOG(LOG_ERR, "Failed to get value of %s in %s", "upnpmodelname", QLIBC_SZF_QUORINFO_CONF_DEFAULT);
		return -1;
	}
	if (!QLIBCStrCaseLower(model, 0, nullptr, 0) || QLIBCStrTrimSpace(model, nullptr) < 0) {
		QLOG(LOG_ERR, "Failed to lower case/trim model name %s", model);
		return -1;
	}

	// Sized for the longest location name and for the model with its suffix.
	char name[1024] = "";
	// Any card model outside MC01..MC04, no card included, takes the locate-host branch.
	if (card >= M2CARD_MC01 && card <= M2CARD_MC04) {
		const char *cardName = QUORM2AdapterCardNameGet(card);
		if (!cardName) {
			QLOG(LOG_ERR, "Failed to get container name %s", szDiskPath);
			return -1;
		}
		snprintf(name, sizeof(name), "%s_%s", model, cardName);
	} else {
		// Zeroed: a disk outside any unit leaves it as it was.
		char location[sizeof(name)] = {};
		uid_t euid = 0;
		gid_t egid = 0;
		// The lookup is bracketed by the enter and leave macros, so leave runs right after it and
		// before the error return below.
		QUOR_ENTER_CRITICAL_SECTION(euid, egid);
		int r = QUORDiskLocateHostNameGet(szDiskPath, location, sizeof(location), 0);
		QUOR_LEAVE_CRITICAL_SECTION(euid, egid);
		if (r < 0) {
			QLOG(LOG_ERR, "Failed to get container name %s", szDiskPath);
			return -1;
		}
		if (!location[0] || QLIBCConfSupportQuordriveAbility()) {
			snprintf(name, sizeof(name), "%s_host", model);
		} else {
			CutUnitNumber(location);
			snprintf(name, sizeof(name), "%s", location);
		}
	}
	// The name becomes one file name in szDir.
	if (strchr(name, '/')) {
		QLOG(LOG_ERR, "Invalid database name %s", name);
		return -1;
	}
	if (!QLIBCStrCaseLower(name, 0, nullptr, 0)) {
		QLOG(LOG_ERR, "Failed to lower case container name %s", name);
		return -1;
	}
	// snprintf returns the length it wanted, so n >= cbPath means the text was cut; the cut text
	// stays in szPath but -1 is returned. For example, szDir "/d/" with name "xu05" gives
	// "/d/xu05" followed by the suffix.
	int n = snprintf(szPath, static_cast<size_t>(cbPath), "%s%s%s", szDir, name,
			 SZ_DISK_COMPATIBILITY_DB_SUFFIX);
	if (n < 0 || n >= cbPath) {
		QLOG(LOG_ERR, "Database path of %s does not fit %d bytes", szDiskPath, cbPath);
		return -1;
	}
	return 0;
}

// Builds the same path in the default SZD_DISK_COMPATIBILITY directory.
extern "C" int QUORDiskCompatibilityDbPathGet(const char *szDiskPath, char *szPath, int cbPath)
{
	return QUORDiskCompatibilityDbPathBuild(szDiskPath, SZD_DISK_COMPATIBILITY, szPath, cbPath);
}

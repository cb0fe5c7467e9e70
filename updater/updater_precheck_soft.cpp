// The soft phase of the pre-upgrade check: warnings the user must read but
// may accept. On the way it installs the patch's newer disk-compatibility
// databases, so that the maker's drives are judged by the patch's knowledge.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_compat.h"
#include "quorhw/disk_info.h"
#include "quorhw/drive_bundle.h"
#include "quorsdk/fs.h"
#include "quorsdk/volume.h"
#include "raii.h"
#include "updater.h"
#include "updater_precheck.h"
#include "updater_precheck_disk_db.h"
#include "updater_size_internal.h"

namespace {

// UPDTPreUpgradeSoftCheck fills up to four warning parts, one per check: enabled packages from the
// two tables, no internal data volume with room, a Gridwell major of 2 or below, and a maker drive
// the patch's databases do not call supported. The drive check runs only after
// UPDTPreCheckDiskDbInstall reports the archive unpacked. The parts are joined in field order into
// one reason, which WriteVerdict records with "yes" for continuing. An empty reason gives UPDT_OK
// and any text gives UPDT_ERR_PRECHECK_REASON, the same code kSoftFailed returns when lists,
// buffers or the patch identity cannot be had.
constexpr int kSoftFailed = UPDT_ERR_PRECHECK_REASON;

// id names the directory under /var/packages whose enabled file marks the package on; name is the
// text shown in its list item.
struct PackageRow {
	const char *id;
	const char *name;
};

// Packages the new system does not run; each ends with an empty row.
constexpr PackageRow kIncompatiblePackages[] = {
	{"Quillframe", "Quillframe"},
	{"Tidelog", "Tidelog"},
	{nullptr, nullptr},
};
constexpr PackageRow kNeverSupportedPackages[] = {
	{"Harborcast", "Harborcast Media Relay"},
	{"Lumenfold", "Lumenfold Photo Index"},
	{"Vaultkeep", "Vaultkeep Legacy Backup"},
	{"Emberchat", "Emberchat Server"},
	{"Corvidmail", "Corvidmail Web Client"},
	{nullptr, nullptr},
};

// The items are dumped with an empty separator, so only this markup lays them out.
constexpr const char *kListItem = "<li style=\"list-style-position: inside;\">%s</li>";
constexpr const char *kGridwellInfo = "/var/packages/Gridwell/INFO";
constexpr const char *kNimbusportInfo = "/var/packages/Nimbusport/INFO";
// Majors 1 and 2 bring the warning; 0, which strtol also gives for a non-number, and anything
// above 2 do not.
constexpr int kLastGridwellMajorToUpgrade = 2;

// The warnings, each ending with "<br>" when present, in the order joined.
struct SoftParts {
	// Every part starts empty, so a check that finds nothing adds nothing to the joined reason;
	// package is larger because it may hold both descriptions with both lists.
	char package[8192] = "";
	char fullVolume[512] = "";
	char gridwell[512] = "";
	char drive[1024] = "";
};

// Lets the drive list be freed by QUORDiskInfoListFree on every way out of CheckQuorvaneDrives.
struct DiskListFree {
	void operator()(DiskInfoList *list) const { QUORDiskInfoListFree(list); }
};

// "%s<br>" of key's text.
void TextWithBreak(const char *strings, const char *key, char *out, size_t size)
{
	// A missing key leaves text empty, so the part is still "<br>" and the reason is not empty.
	char text[1024];
	UPDTPreCheckGetText(strings, key, text, sizeof(text));
	// A part holds what its buffer holds: a longer text is cut there.
	if (snprintf(out, size, "%s<br>", text) >= static_cast<int>(size))
		out[size - 1] = '\0';
}

// Walks rows up to the null id; a failed push is only logged, and that package is then left out of
// the warning.
void CollectEnabled(const PackageRow *rows, SzList **items)
{
	for (const PackageRow *row = rows; row->id; ++row) {
		char enabled[256], item[512];
		snprintf(enabled, sizeof(enabled), "/var/packages/%s/enabled", row->id);
		if (!QLIBCFileIsRegular(enabled))
			continue;
		snprintf(item, sizeof(item), kListItem, row->name);
		if (QLIBCSzListPush(items, item) < 0)
			QLOG(LOG_ERR, "Failed to append %s to list", row->name);
	}
}

void CheckPackages(const char *strings, SzList **incompatible, SzList **neverSupported, SoftParts *parts)
{
	CollectEnabled(kIncompatiblePackages, incompatible);
	CollectEnabled(kNeverSupportedPackages, neverSupported);
	// With neither list filled, package stays empty.
	if ((*incompatible)->count == 0 && (*neverSupported)->count == 0)
		return;
	char incompatibleText[512], neverText[512];
	UPDTPreCheckGetText(strings, "incompatible_desc", incompatibleText, sizeof(incompatibleText));
	UPDTPreCheckGetText(strings, "never_support_desc", neverText, sizeof(neverText));
	char incompatibleItems[2048] = "", neverItems[2048] = "";
	// A failed dump is only logged: the description is still written.
	if (QLIBCSzListDump2Str(*incompatible, "", incompatibleItems, sizeof(incompatibleItems)) < 0)
		QLOG(LOG_ERR, "Failed to dump incompatible list to string");
	if (QLIBCSzListDump2Str(*neverSupported, "", neverItems, sizeof(neverItems)) < 0)
		QLOG(LOG_ERR, "Failed to dump never_support list to string");
	// With Tidelog and Emberchat enabled both halves appear, each description followed by its
	// items and "<br>"; with one list filled only its half.
	if ((*incompatible)->count && (*neverSupported)->count)
		snprintf(parts->package, sizeof(parts->package), "%s%s<br>%s%s<br>", incompatibleText,
			 incompatibleItems, neverText, neverItems);
	else if ((*incompatible)->count)
		snprintf(parts->package, sizeof(parts->package), "%s%s<br>", incompatibleText, incompatibleItems);
	else
		snprintf(parts->package, sizeof(parts->package), "%s%s<br>", neverText, neverItems);
}

// 0 when a data volume has room for twice the packages, -1 when none has
// (or the volumes cannot be listed).
int CheckPackageSizeFullVolume(int64_t packageKB)
{
	static const char kName[] = "CheckPackageSizeFullVolume";
	// Saturated: a size that wraps negative would find room everywhere.
	const int64_t needKB = UPDTSaturatingAdd(packageKB, packageKB);
	// external counts every listed path that is not an internal volume, including paths that fail
	// to parse.
	int count = 0, external = 0;
	bool room = false;
	qlibc::UniqueSzList paths(QLIBCSzListAlloc(1024));
	bool listed = false;
	if (paths) {
		const FSPathFilter filter = {"/volume", FS_PATH_WANT_RW};
		// The enum call takes an SzList** and may change the list, so ownership leaves the unique
		// pointer for the call and takes back whatever list it leaves.
		SzList *list = paths.release();
		int ret = QUORFSPathEnum(&filter, &list);
		paths.reset(list);
		if (ret < 0)
			QLOG(LOG_ERR, "Failed to enumerate file system path, errno=%d \n", errno);
		else
			listed = true;
	}
	if (listed) {
		count = paths->count;
		// The loop stops at the first internal volume with room.
		for (int i = 0; i < count && !room; ++i) {
			const char *path = QLIBCSzListGet(paths.get(), i);
			VolumePathInfo info{};
			if (QUORVolumePathParse(path, &info) != 1 || info.path_type != VOLUME_PATH_INTERNAL) {
				++external;
				continue;
			}
			// Available bytes shifted right by 10 give kilobytes, the unit of needKB.
			const int64_t availKB = static_cast<int64_t>(QUORFSGetFSAvailSize(path) >> 10);
			room = needKB < availKB;
		}
	}
	if (count != external)
		QLOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", kName, count, external);
	// No internal volumes (zero paths included) give 0; internal volumes none with room give -1; a
	// failed listing gives -1. Example: packageKB 1000000 needs more than 2000000 KB available on
	// one internal volume.
	const int err = listed && (room || count == external) ? 0 : -1;
	QLOG(LOG_ERR, "%s, err=%d", kName, err);
	return err;
}

void CheckGridwell(const char *strings, SoftParts *parts)
{
	// No INFO file, no Gridwell warning.
	if (access(kGridwellInfo, F_OK) != 0)
		return;
	char version[32] = "";
	if (QLIBCFileGetKeyValue(kGridwellInfo, "version", version, sizeof(version), 0) < 1) {
		QLOG(LOG_ERR, "Failed to get Tabulo version " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return;
	}
	qlibc::UniqueSzList tokens(QLIBCSzListAlloc(32));
	if (!tokens) {
		QLOG(LOG_ERR, "Failed to allocate memory " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return;
	}
	SzList *list = tokens.release();
	int split = QLIBCStrTok(version, ".", &list);
	tokens.reset(list);
	if (split < 0) {
		QLOG(LOG_ERR, "Failed to get Tabulo token from %s. " QLIBC_ERR_FMT, version, QLIBC_ERR_ARGS);
		return;
	}
	if (tokens->count < 1) {
		QLOG(LOG_ERR, "Failed to get Tabulo version from %s", version);
		return;
	}
	// Only the part before the first dot counts: "2.1.5" gives 2 and warns, "3.0" gives 3 and does
	// not.
	const long major = strtol(QLIBCSzListGet(tokens.get(), 0), nullptr, 10);
	if (major == 0 || major > kLastGridwellMajorToUpgrade)
		return;
	// Which text is shown depends on whether Nimbusport's INFO is a regular file.
	const char *key = QLIBCFileIsRegular(kNimbusportInfo) ? "update_to_tabulo3_and_replace_cloud" : "update_to_tabulo3";
	TextWithBreak(strings, key, parts->gridwell, sizeof(parts->gridwell));
}

// The first maker drive that the patch's database does not call supported
// brings the firmware warning.
void CheckQuorvaneDrives(const char *strings, int build, SoftParts *parts)
{
	DiskInfoList *found = nullptr;
	if (QUORDriveBundleQuorvaneDiskEnum(&found) < 0) {
		QLOG(LOG_ERR, "Fail to enum Quorvane drive");
		return;
	}
	std::unique_ptr<DiskInfoList, DiskListFree> drives(found);
	for (DiskInfoList *node = drives.get(); node; node = node->next) {
		// Any answer but DISK_COMPATIBILITY_SUPPORT warns, and the loop ends there, so the text
		// appears once however many drives qualify.
		if (QUORDiskCompatibilityGet(node->info->path, build, 0, 1) != DISK_COMPATIBILITY_SUPPORT) {
			TextWithBreak(strings, "fwupgrade_upgrade_zms_warning", parts->drive, sizeof(parts->drive));
			break;
		}
	}
}

// The patch directory (the program's) as an absolute path: the tools run in "/".
bool PatchDirGet(char *dir, size_t size)
{
	// dirname may change its argument, so it works on a copy of gszProgramPath.
	qlibc::UniqueMalloc<char> copy(strdup(gszProgramPath));
	if (!copy) {
		QLOG(LOG_ERR, "Failed to strdup, err=%m");
		return false;
	}
	char resolved[PATH_MAX];
	if (!realpath(dirname(copy.get()), resolved)) {
		QLOG(LOG_ERR, "Failed to get patch info, errorNum = %d", UPDT_ERR_PATCH_VERSION);
		return false;
	}
	int n = snprintf(dir, size, "%s", resolved);
	// A path cut by the buffer would name another directory, so it is refused.
	if (n < 0 || static_cast<size_t>(n) >= size) {
		QLOG(LOG_ERR, "Failed to get patch info, errorNum = %d", UPDT_ERR_PATCH_VERSION);
		return false;
	}
	return true;
}

// Each key's failure is only logged and 0 is returned whatever happens; continuing is "yes" even
// with an empty reason.
int WriteVerdict(const char *strings, const char *reason)
{
	char note[1024];
	UPDTPreCheckGetText(strings, "must_read_description_short", note, sizeof(note));
	const char *const pairs[][2] = {
		{UPDT_VERDICT_LEADING_NOTE, note},
		{UPDT_VERDICT_CAN_CONTINUE, "yes"},
		{UPDT_VERDICT_REASON, reason},
	};
	for (const auto &pair : pairs)
		if (UPDTPreCheckSetVerdict(pair[0], pair[1]) < 0)
			QLOG(LOG_ERR, "Failed to set key value " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
	return 0;
}

} // namespace

extern "C" int UPDTPreUpgradeSoftCheck(const char *strings)
{
	qlibc::UniqueSzList incompatible(QLIBCSzListAlloc(512));
	qlibc::UniqueSzList neverSupported(QLIBCSzListAlloc(512));
	if (!incompatible || !neverSupported) {
		QLOG(LOG_ERR, "Failed to allocate list");
		QLOG(LOG_ERR, "soft check failed");
		return kSoftFailed;
	}
	// SoftParts holds about ten kilobytes of text, so it lives on the heap; nothrow makes a failed
	// allocation a null pointer.
	std::unique_ptr<SoftParts> parts(new (std::nothrow) SoftParts());
	if (!parts) {
		QLOG(LOG_ERR, "out of memory for the warning texts");
		QLOG(LOG_ERR, "soft check failed");
		return kSoftFailed;
	}
	SzList *inc = incompatible.release(), *never = neverSupported.release();
	CheckPackages(strings, &inc, &never, parts.get());
	incompatible.reset(inc);
	neverSupported.reset(never);

	char patchDir[PATH_MAX];
	PatchIdentity patch{};
	int err = 0;
	// A failure from here on drops the package text already built.
	if (!PatchDirGet(patchDir, sizeof(patchDir))) {
		QLOG(LOG_ERR, "soft check failed");
		return kSoftFailed;
	}
	if (UPDTGetPatchIdentity(patchDir, &patch, &err) != 0) {
		QLOG(LOG_ERR, "Failed to get patch info, errorNum = %d", err);
		QLOG(LOG_ERR, "soft check failed");
		return kSoftFailed;
	}

	// A failed volume listing also brings the full-volume warning.
	if (CheckPackageSizeFullVolume(patch.packageextractsize) != 0)
		TextWithBreak(strings, "full_volume_desc", parts->fullVolume, sizeof(parts->fullVolume));
	CheckGridwell(strings, parts.get());
	if (UPDTPreCheckDiskDbInstall(patchDir))
		CheckQuorvaneDrives(strings, patch.buildnumber, parts.get());

	char reason[8192];
	// The reason holds 8192 characters: longer warnings are cut there.
	if (snprintf(reason, sizeof(reason), "%s%s%s%s", parts->package, parts->fullVolume, parts->gridwell,
		     parts->drive) >= static_cast<int>(sizeof(reason)))
		reason[sizeof(reason) - 1] = '\0';
	WriteVerdict(strings, reason);
	// Empty only when no check produced a part.
	if (!reason[0])
		return UPDT_OK;
	QLOG(LOG_ERR, "Inform user or block update flow");
	return UPDT_ERR_PRECHECK_REASON;
}

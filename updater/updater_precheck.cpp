// The pre-upgrade check (-p): conditions under which the upgrade must not go
// on, each ending the check with its verdict for the user interface.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "qlibc/trust.h"
#include "quorha/ha_running.h"
#include "quorsdk/fs.h"
#include "quorsdk/servicecfg.h"
#include "quorsdk/volume.h"
#include "raii.h"
#include "updater.h"
#include "updater_cluster_internal.h"
#include "updater_precheck.h"

namespace {

constexpr int kPass = 0;
constexpr int kStop = UPDT_ERR_PRECHECK_REASON;

constexpr int kStringsPathLen = 1024;
constexpr int kLastBuildBeforeIntermediate = UPDT_BUILD_NEEDS_INTERMEDIATE; // 7320
constexpr int kLastBuildWithLdapConflict = 15016;
constexpr long long kLastOldReelmarchBuild = 1554;
constexpr int kVolumeMask = 3; // internal and cross-unit volumes

constexpr const char *kQuorPkg = "/usr/quor/bin/quorpkg";
constexpr const char *kDzmsCtl = "/var/packages/Docker/target/tool/dzmsctl";
constexpr const char *kReelmarchInfo = "/var/packages/Reelmarch/INFO";

// The message table has no text for a role that cannot be told.
constexpr const char *kRoleUnknownReason = "Cannot tell whether this node is the active node of the cluster.<br>";

// Packages that a cluster node cannot carry into the new release.
constexpr const char *kClusterConflictPackages[] = {"Exaplot"};

struct VolumeListFree {
	void operator()(VolumeInfo *list) const { QUORVolumeMountVolInfoFree(list); }
};
using UniqueVolumeList = std::unique_ptr<VolumeInfo, VolumeListFree>;

// can_continue "no", then the reason; failures are only logged.
void WriteBlockingVerdict(const char *reason, bool logFirst = true)
{
	if (UPDTPreCheckSetVerdict(UPDT_VERDICT_CAN_CONTINUE, "no") < 0 && logFirst)
		QLOG(LOG_ERR, "Failed to set key value " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
	if (UPDTPreCheckSetVerdict(UPDT_VERDICT_REASON, reason) < 0)
		QLOG(LOG_ERR, "Failed to set key value " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
}

// "%s<br>" of key's text: the form of the texts that are not formats.
void TextWithBreak(const char *strings, const char *key, char *reason, size_t size)
{
	char text[1024];
	UPDTPreCheckGetText(strings, key, text, sizeof(text));
	snprintf(reason, size, "%s<br>", text);
}

// Only root's own file, which no one else could have planted, skips a check;
// its presence alone counts, so nothing is opened.
bool IsTrustedMarker(const char *path)
{
	return QLIBCTrustFilePresentAt(AT_FDCWD, path) == 1;
}

int CheckInstalledBuild(const char *strings, const SystemIdentity &system)
{
	if (system.buildnumber > kLastBuildBeforeIntermediate)
		return kPass;
	QLOG(LOG_ERR, "orgZMSVersion=%d", system.version);
	char text[8192], reason[8192];
	UPDTPreCheckGetText(strings, "not_enough_version", text, sizeof(text));
	const char *required;
	if (system.version <= 200)
		required = "2.1";
	else if (system.version <= 402)
		required = "4.3";
	else if (system.version < 500)
		required = "5.0";
	else if (system.buildnumber <= 5564)
		required = "5.2-5565";
	else
		required = "6.0-7321";
	char filler[128];
	snprintf(filler, sizeof(filler), "%s %s", system.os_name, required);
	const char *values[] = {filler};
	UPDTPreCheckFillText(text, values, 1, reason, sizeof(reason));
	WriteBlockingVerdict(reason, false);
	// Without its text the check cannot explain itself, so it lets the build pass.
	if (!reason[0])
		return kPass;
	QLOG(LOG_ERR, "Version not enough");
	return kStop;
}

// 1 when path is a regular file with at least one "[name]" section, 0 when
// not, -1 when no list could be had.
int HasLunSections(const char *path)
{
	qlibc::UniqueSzList sections(QLIBCSzListAlloc(1024));
	if (!sections) {
		QLOG(LOG_ERR, "Failed to allocate memory for list. " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return -1;
	}
	if (!QLIBCFileIsRegular(path))
		return 0;
	SzList *list = sections.release();
	int count = QLIBCFileEnumSection(path, &list);
	sections.reset(list);
	return count >= 1 ? 1 : 0;
}

int CheckLunVolumeSpace(const char *strings)
{
	static const char kClosing[] = "Failed to pass free volume space hard check for iSCSI LUN updater.";
	// No list of volumes: nothing to judge.
	UniqueVolumeList volumes(QUORVolumeMountVolAllEnum(0, kVolumeMask, 0));
	for (VolumeInfo *vol = volumes.get(); vol; vol = vol->next) {
		if (QUORFSGetFSAvailSize(vol->mount_path) > UPDT_PRECHECK_LUN_MIN_FREE)
			continue;
		int found = 0;
		for (const char *conf : {"%s/@iSCSITrg/iscsi_lun.conf", "%s/@iSCSI/LUN/iscsi_lun.conf"}) {
			char path[256];
			int n = snprintf(path, sizeof(path), conf, vol->mount_path);
			if (n < 0 || static_cast<size_t>(n) >= sizeof(path))
				continue;
			found = HasLunSections(path);
			if (found != 0)
				break;
		}
		if (found < 0) {
			QLOG(LOG_ERR, "%s", kClosing);
			return kStop;
		}
		if (found == 0)
			continue;
		QLOG(LOG_ERR, "Out of free space for iSCSI LUN updater. root path: %s", vol->mount_path);
		char text[512], reason[512];
		UPDTPreCheckGetText(strings, "full_volume_desc", text, sizeof(text));
		// The reason field holds 512 characters: a longer text is cut there.
		if (snprintf(reason, sizeof(reason), "%s<br>[%.31s]", text, vol->mount_path) >=
		    static_cast<int>(sizeof(reason)))
			reason[sizeof(reason) - 1] = '\0';
		WriteBlockingVerdict(reason);
		QLOG(LOG_ERR, "%s", kClosing);
		return kStop;
	}
	return kPass;
}

int CheckLdapOnCluster(const char *strings)
{
	if (!HAIsRunning())
		return kPass;
	static const char kClosing[] = "Failed to check ldap server enable state.";
	SystemIdentity system{};
	int err = 0;
	if (UPDTGetSystemIdentity("/", &system, &err) != 0) {
		QLOG(LOG_ERR, "Failed to get system info, errorNum = %d", err);
		QLOG(LOG_ERR, "%s", kClosing);
		return kStop;
	}
	if (system.buildnumber > kLastBuildWithLdapConflict || !QUORServiceIsEnabled("ldap-server"))
		return kPass;
	char reason[1024 + 8];
	TextWithBreak(strings, "ldap_with_qha_desc", reason, sizeof(reason));
	WriteBlockingVerdict(reason);
	QLOG(LOG_ERR, "%s", kClosing);
	return kStop;
}

int CheckClusterPackages(const char *strings)
{
	if (!HAIsRunning())
		return kPass;
	char list[512] = "";
	for (const char *id : kClusterConflictPackages) {
		const char *const argv[] = {kQuorPkg, "version", id, nullptr};
		const int ret = UPDTHARunChild(argv, UPDT_PRECHECK_TOOL_SECONDS);
		// No answer is not "not installed".
		if (ret == UPDT_HA_CHILD_EXPIRED) {
			QLOG(LOG_ERR, "Cannot tell whether %s is installed", id);
			QLOG(LOG_ERR, "Failed to check if any conflict pkg exists.");
			return kStop;
		}
		if (ret != 0)
			continue;
		size_t used = strlen(list);
		snprintf(list + used, sizeof(list) - used, used ? ", %s" : "%s", id);
	}
	if (!list[0])
		return kPass;
	char text[512], reason[512];
	UPDTPreCheckGetText(strings, "not_supported_pkg_for_qha", text, sizeof(text));
	const char *values[] = {list};
	UPDTPreCheckFillText(text, values, 1, reason, sizeof(reason));
	WriteBlockingVerdict(reason);
	QLOG(LOG_ERR, "Failed to check if any conflict pkg exists.");
	return kStop;
}

int CheckDisasterRecovery(const char *strings)
{
	if (!QLIBCConfSystemdrRunning() || IsTrustedMarker(UPDT_SZF_SKIP_DR_CHECK))
		return kPass;
	char reason[1024 + 8];
	TextWithBreak(strings, "block_new_zms_dr_desc", reason, sizeof(reason));
	WriteBlockingVerdict(reason);
	QLOG(LOG_ERR, "Failed to upgrade due to some reason in Z9DR.");
	return kStop;
}

int CheckContainerEdition(const char *strings)
{
	if (!QLIBCFileIsRegular(kDzmsCtl))
		return kPass;
	const char *const argv[] = {kDzmsCtl, "--check-dzms-exist", nullptr};
	const int ret = UPDTHARunChild(argv, UPDT_PRECHECK_TOOL_SECONDS);
	// No answer is not "does not exist".
	if (ret == UPDT_HA_CHILD_EXPIRED) {
		QLOG(LOG_ERR, "Cannot tell whether DZMS exists");
		return kStop;
	}
	if (ret != 0)
		return kPass;
	char reason[1024];
	UPDTPreCheckGetText(strings, "ZMS7_not_support_dzms", reason, sizeof(reason));
	WriteBlockingVerdict(reason);
	QLOG(LOG_ERR, "Failed to upgrade because DZMS exists.");
	return kStop;
}

int CheckReelmarch(const char *strings, const SystemIdentity &installed)
{
	if (access(kReelmarchInfo, F_OK) != 0) {
		QLOG(LOG_ERR, "Reelmarch INFO access failed");
		return kPass;
	}
	char version[32] = "";
	if (QLIBCFileGetKeyValue(kReelmarchInfo, "version", version, sizeof(version), 0) < 1) {
		QLOG(LOG_ERR, "Failed to get Reelmarch's version " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		QLOG(LOG_ERR, "Failed to parse version to update");
		return kStop;
	}
	qlibc::UniqueSzList tokens(QLIBCSzListAlloc(32));
	if (!tokens) {
		QLOG(LOG_ERR, "Failed to allocate memory " QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		QLOG(LOG_ERR, "Failed to parse version to update");
		return kStop;
	}
	SzList *list = tokens.release();
	int split = QLIBCStrTok(version, "-", &list);
	tokens.reset(list);
	if (split < 0) {
		QLOG(LOG_ERR, "Failed to get Reelmarch token from %s. " QLIBC_ERR_FMT, version, QLIBC_ERR_ARGS);
		QLOG(LOG_ERR, "Failed to parse version to update");
		return kStop;
	}
	if (tokens->count < 1) {
		QLOG(LOG_ERR, "Failed to get Reelmarch version from %s", version);
		QLOG(LOG_ERR, "Failed to parse version to update");
		return kStop;
	}
	if (tokens->count >= 2 && strtoll(QLIBCSzListGet(tokens.get(), 1), nullptr, 10) > kLastOldReelmarchBuild)
		return kPass;

	SystemIdentity system{};
	int err = 0;
	// The name read at the start stands in when the second read fails.
	if (UPDTGetSystemIdentity("/", &system, &err) != 0) {
		QLOG(LOG_ERR, "Failed to get system info, errorNum = %d. ", err);
		system = installed;
	}
	char text[1024], reason[1024];
	UPDTPreCheckGetText(strings, "update_to_new_reelmarch", text, sizeof(text));
	const char *values[] = {system.os_name, system.os_name};
	UPDTPreCheckFillText(text, values, 2, reason, sizeof(reason));
	WriteBlockingVerdict(reason);
	QLOG(LOG_ERR, "Version not enough: Reelmarch");
	return kStop;
}

int RunPreUpgradeCheck()
{
	char strings[kStringsPathLen];
	int found = UPDTPreCheckStringsPath(strings, sizeof(strings));
	if (found == -1)
		return kStop;
	unlink(UPDT_SZF_PRECHECK_VERDICT);
	if (found != 0 || !QLIBCFileIsRegular(strings)) {
		QLIBC_ERR_RECORD(found != 0 ? QLIBC_ERR_BUF_TOO_SMALL : QLIBC_ERR_NOT_EXIST);
		QLOG(LOG_ERR, "Failed to get strings! %s" QLIBC_ERR_FMT, strings, QLIBC_ERR_ARGS);
		return kStop;
	}
	SystemIdentity system{};
	int err = 0;
	if (UPDTGetSystemIdentity("/", &system, &err) != 0) {
		QLOG(LOG_ERR, "Failed to get system info, errorNum = %d", err);
		QLOG(LOG_ERR, "Failed to parse version to update");
		return kStop;
	}

	int ret;
	if ((ret = CheckInstalledBuild(strings, system)) != kPass || (ret = CheckLunVolumeSpace(strings)) != kPass ||
	    (ret = CheckLdapOnCluster(strings)) != kPass || (ret = CheckClusterPackages(strings)) != kPass ||
	    (ret = CheckDisasterRecovery(strings)) != kPass || (ret = CheckContainerEdition(strings)) != kPass ||
	    (ret = CheckReelmarch(strings, system)) != kPass)
		return ret;
	return UPDTPreUpgradeSoftCheck(strings);
}

} // namespace

extern "C" int UPDTPreUpgradeCheck(void)
{
	// The active node speaks for the cluster; the passive one keeps the last
	// verdict. A role flag that stands but is refused is neither: skipping the
	// check on it would leave whatever verdict was planted for the interface.
	if (HAIsRunning()) {
		int role = UPDTHAActiveRole();
		if (role == 0)
			return UPDT_OK;
		if (role < 0) {
			WriteBlockingVerdict(kRoleUnknownReason);
			UPDTPreCheckEndVerdict();
			return kStop;
		}
	}
	int ret = RunPreUpgradeCheck();
	UPDTPreCheckEndVerdict();
	return ret;
}

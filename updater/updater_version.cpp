#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "updater.h"
#include "raii.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr const char *kVersionFile = "VERSION";
constexpr const char *kSystemVersionFile = "/etc.defaults/VERSION";
constexpr const char *kSystemSettingsFile = "/etc.defaults/quorinfo.conf";
constexpr const char *kDefaultOsName = "ZMS";
constexpr const char *kMessageKey = "extramsg";

// Buffers of the reads: a value that does not fit counts as a failed read.
constexpr int kUniqueLen = 129;
constexpr int kProductVersionLen = 33;
constexpr int kMajorLen = 5;
constexpr int kMinorLen = 5;
constexpr int kBuildPhaseLen = 17;
constexpr int kBuildNumberLen = 9;
constexpr int kSizeLen = 128;
constexpr int kOsNameLen = 9;

// Decimal like atoi, but saturating instead of wrapping on absurd values.
int32_t ToInt32(const char *text)
{
	long long v = strtoll(text, nullptr, 10);
	if (v > INT32_MAX)
		return INT32_MAX;
	if (v < INT32_MIN)
		return INT32_MIN;
	return static_cast<int32_t>(v);
}

int64_t ToInt64(const char *text)
{
	return strtoll(text, nullptr, 10);
}

// Truncating remainder on purpose: a negative minor lowers the version.
int32_t ComputeVersion(int32_t major, int32_t minor)
{
	return major * 100 + minor % 100;
}

int ReadKey(const char *path, const char *key, char *buf, int len)
{
	return QLIBCFileGetKeyValue(path, key, buf, len, 0);
}

// One key of a VERSION file; an optional key only has a read error noted.
struct KeyRead {
	const char *key;
	char *buf;
	int len;
	const char *failure;
	bool optional;
};

// Reads the keys in order and stops at the first required one that is absent or
// does not fit; its failure text, followed by where, is logged.
template <size_t N> bool ReadKeys(const char *path, const KeyRead (&reads)[N], const char *where)
{
	for (const auto &r : reads) {
		int ret = ReadKey(path, r.key, r.buf, r.len);
		if (ret >= 1 || (r.optional && ret == 0))
			continue;
		QLOG(LOG_ERR, "%s%s", r.failure, where);
		if (!r.optional)
			return false;
	}
	return true;
}

// A line of the patch's VERSION holds one key and its value: longer ones are
// not a VERSION file.
constexpr size_t kVersionLineMax = 256;

bool LinesFit(const char *text, size_t size)
{
	size_t start = 0;
	while (start < size) {
		const void *newline = memchr(text + start, '\n', size - start);
		size_t end = newline ? static_cast<size_t>(static_cast<const char *>(newline) - text) : size;
		if (end - start > kVersionLineMax)
			return false;
		start = end + 1;
	}
	return true;
}

// The patch's VERSION, read once through its checked open file into a private
// copy that the key reads use (*keyPath names it): they never see more than
// was checked. False when the file is missing, empty, not the owner's to read
// or not a checked regular file, or has a line too long.
bool CopyVersionFile(const char *path, qlibc::UniqueFd &copy, char *keyPath, size_t size)
{
	qlibc::UniqueFd in(UPDTOpenPatchFile(path));
	struct stat st;
	if (!in || fstat(in.get(), &st) != 0 || st.st_size == 0 || !(st.st_mode & S_IRUSR))
		return false;
	// Bounded by the check of the patch files.
	size_t bytes = static_cast<size_t>(st.st_size);
	qlibc::UniqueMalloc<char> text(static_cast<char *>(malloc(bytes)));
	if (!text) {
		QLOG(LOG_ERR, "out of memory reading [%s] (%zu bytes)", UPDTShowPath(path).text, bytes);
		return false;
	}
	ssize_t n = UPDTReadAll(in.get(), text.get(), bytes);
	if (n <= 0 || !LinesFit(text.get(), static_cast<size_t>(n)))
		return false;
	copy.reset(memfd_create(kVersionFile, MFD_CLOEXEC));
	return copy && UPDTWriteAll(copy.get(), text.get(), static_cast<size_t>(n)) &&
	       UPDTFormat(keyPath, size, "/proc/self/fd/%d", copy.get());
}

const char *TooOldText(int32_t version, int32_t buildnumber)
{
	if (version <= 200)
		return "Please upgrade to ZMS 2.1 first.";
	if (version <= 402)
		return "Please upgrade to ZMS 4.3 first.";
	if (version <= 499)
		return "Please upgrade to ZMS 5.0 first.";
	if (buildnumber <= 5564)
		return "Please upgrade to ZMS 5.2-5565 first.";
	return "Please upgrade to ZMS 6.0-7321 first.";
}

int ComponentValue(const char *component)
{
	int value = ToInt32(component);
	if (value != 0)
		return value;
	if (strcasecmp(component, "alpha") == 0)
		return -30;
	if (strcasecmp(component, "beta") == 0)
		return -20;
	if (strcasecmp(component, "rc") == 0)
		return -10;
	return 0;
}

} // namespace

extern "C" int UPDTGetPatchIdentity(const char *patchDir, PatchIdentity *patch, int *err)
{
	if (!patchDir || !patch || !err) {
		QLOG(LOG_ERR, "bad parameters");
		return -1;
	}

	char path[512];
	qlibc::UniqueFd copy;
	char keys[64];
	if (!UPDTJoinPath(path, sizeof(path), patchDir, kVersionFile) ||
	    !CopyVersionFile(path, copy, keys, sizeof(keys))) {
		QLOG(LOG_ERR, "the file [%s]", UPDTShowPath(path).text);
		*err = UPDT_ERR_PATCH_VERSION;
		return -1;
	}

	char unique[kUniqueLen] = "";
	if (ReadKey(keys, "unique", unique, sizeof(unique)) < 1) {
		*err = UPDT_ERR_PATCH_UNIQUE;
		return -1;
	}

	char major[kMajorLen] = "", minor[kMinorLen] = "", buildphase[kBuildPhaseLen] = "";
	char productversion[kProductVersionLen] = "", buildnumber[kBuildNumberLen] = "";
	char extractsize[kSizeLen] = "", packagesize[kSizeLen] = "", indexdbsize[kSizeLen] = "";
	char hdpacksize[kSizeLen] = "";
	const KeyRead reads[] = {
		{"majorversion", major, kMajorLen, "Fail to read new major version", false},
		{"minorversion", minor, kMinorLen, "Fail to read new minor version", false},
		{"buildphase", buildphase, kBuildPhaseLen, "Fail to read new build phase", false},
		{"productversion", productversion, kProductVersionLen, "Fail to read new product version", true},
		{"buildnumber", buildnumber, kBuildNumberLen, "Fail to read new build number", false},
		{"extractsize", extractsize, kSizeLen, "Fail to get patch size", false},
		{"packageextractsize", packagesize, kSizeLen, "Fail to get package size", false},
		{"indexdbextractsize", indexdbsize, kSizeLen, "Fail to get indexdb size", false},
		{"quorhdpackimgextractsize", hdpacksize, kSizeLen, "Fail to get quorhdpack size", false},
	};
	if (!ReadKeys(keys, reads, "")) {
		*err = UPDT_ERR_PATCH_VERSION;
		return -1;
	}

	snprintf(patch->unique, sizeof(patch->unique), "%s", unique);
	snprintf(patch->productversion, sizeof(patch->productversion), "%s", productversion);
	patch->major = ToInt32(major);
	patch->minor = ToInt32(minor);
	patch->buildphase = ToInt32(buildphase);
	patch->buildnumber = ToInt32(buildnumber);
	patch->version = ComputeVersion(patch->major, patch->minor);
	patch->extractsize = ToInt64(extractsize);
	patch->packageextractsize = ToInt64(packagesize);
	patch->indexdbextractsize = ToInt64(indexdbsize);
	patch->quorhdpackimgextractsize = ToInt64(hdpacksize);

	if (patch->buildnumber == 0 || patch->version < 100) {
		QLOG(LOG_ERR, "bad buildnumber or version of patch in [%s]: %s, %s, %s", path, buildnumber, major,
		     minor);
		*err = UPDT_ERR_PATCH_VERSION;
		return -1;
	}
	return 0;
}

extern "C" int UPDTGetSystemIdentity(const char *root, SystemIdentity *system, int *err)
{
	if (!root || !system || !err) {
		QLOG(LOG_ERR, "bad parameters");
		return -1;
	}

	char settings[128];
	char unique[kUniqueLen] = "";
	if (!UPDTJoinPath(settings, sizeof(settings), root, kSystemSettingsFile) ||
	    ReadKey(settings, "unique", unique, sizeof(unique)) < 1) {
		QLOG(LOG_ERR, "fail to read company in %s", settings);
		*err = UPDT_ERR_SYSTEM_UNIQUE;
		return -1;
	}

	// An empty name is as good as none.
	char osName[kOsNameLen] = "";
	if (ReadKey(settings, "os_name", osName, sizeof(osName)) < 1 || osName[0] == '\0')
		snprintf(osName, sizeof(osName), "%s", kDefaultOsName);

	char path[128];
	char major[kMajorLen] = "", minor[kMinorLen] = "", buildphase[kBuildPhaseLen] = "";
	char productversion[kProductVersionLen] = "", buildnumber[kBuildNumberLen] = "";
	// Shorter than the settings path, which fitted.
	UPDTJoinPath(path, sizeof(path), root, kSystemVersionFile);
	const KeyRead reads[] = {
		{"majorversion", major, kMajorLen, "fail to read major version in ", false},
		{"minorversion", minor, kMinorLen, "fail to read minor version in ", false},
		{"buildphase", buildphase, kBuildPhaseLen, "fail to read buildphase in ", false},
		{"productversion", productversion, kProductVersionLen, "fail to read porduct version in ", true},
		{"buildnumber", buildnumber, kBuildNumberLen, "fail to read buildnumber in ", false},
	};
	if (!ReadKeys(path, reads, path)) {
		*err = UPDT_ERR_SYSTEM_VERSION;
		return -1;
	}

	system->major = ToInt32(major);
	system->minor = ToInt32(minor);
	system->version = ComputeVersion(system->major, system->minor);
	system->buildnumber = ToInt32(buildnumber);
	system->buildphase = ToInt32(buildphase);
	snprintf(system->productversion, sizeof(system->productversion), "%s", productversion);
	snprintf(system->unique, sizeof(system->unique), "%s", unique);
	snprintf(system->os_name, sizeof(system->os_name), "%s", osName);

	if (system->buildnumber == 0 || system->version < 100) {
		QLOG(LOG_ERR, "bad buildnumber or version of system in [%s]: %s, %s, %s", root, buildnumber, major,
		     minor);
		*err = UPDT_ERR_SYSTEM_VERSION;
		return -1;
	}
	return 0;
}

extern "C" int UPDTCheckVersion(const SystemIdentity *system, const PatchIdentity *patch, int isNetworkInstall,
				int isOnDisk, int *err)
{
	if (!system || !patch || !err) {
		QLOG(LOG_ERR, "bad parameters");
		return -1;
	}

	if (system->major < UPDT_MAJOR_VERSION_MIN || patch->major < UPDT_MAJOR_VERSION_MIN) {
		QLOG(LOG_ERR, "orgMajorVersion=%d, patch version: %d", system->major, patch->major);
		*err = UPDT_ERR_MAJOR_TOO_OLD;
		return -1;
	}

	// The installer's own system is not an installed one that needs a stepping stone.
	if (!isNetworkInstall && system->buildnumber <= UPDT_BUILD_NEEDS_INTERMEDIATE) {
		QLOG(LOG_ERR, "orgZMSVersion=%d", system->version);
		const char *text = TooOldText(system->version, system->buildnumber);
		if (UPDTSetMessageValue(kMessageKey, text) < 1)
			QLOG(LOG_ERR, "Failed to QLIBCFileSetKeyValue" QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		*err = UPDT_ERR_FLASH_WRITE;
		return -1;
	}

	// Reinstalling the same build is allowed only from the installer or a disk check.
	bool refused = (isNetworkInstall || isOnDisk) ? patch->buildnumber < system->buildnumber
						      : patch->buildnumber <= system->buildnumber;
	QLOG(LOG_ERR, "orgBuildNumber = %d, newBuildNumber=%d", system->buildnumber, patch->buildnumber);
	if (refused) {
		*err = UPDT_ERR_BUILD_NOT_NEWER;
		return -1;
	}

	char text[1024];
	if (system->productversion[0] != '\0')
		snprintf(text, sizeof(text), "Upgrade from version %s.%d to version %s.%d", system->productversion,
			 system->buildnumber, patch->productversion, patch->buildnumber);
	else
		snprintf(text, sizeof(text), "Upgrade from version %d.%d.%d.%d to version %s.%d", system->major,
			 system->minor, system->buildphase, system->buildnumber, patch->productversion,
			 patch->buildnumber);
	UPDTWriteUpdateLog(text);
	return 0;
}

extern "C" int UPDTCompareVersionString(const char *a, const char *b)
{
	if (!a || !b)
		return 0;
	if (a[0] == '\0' && b[0] != '\0')
		return -1;
	if (a[0] != '\0' && b[0] == '\0')
		return 1;

	char copyA[32], copyB[32];
	snprintf(copyA, sizeof(copyA), "%s", a);
	snprintf(copyB, sizeof(copyB), "%s", b);
	char *restA = copyA, *restB = copyB;
	for (;;) {
		int valueA = ComponentValue(strsep(&restA, "."));
		int valueB = ComponentValue(strsep(&restB, "."));
		if (valueA != valueB)
			return valueA > valueB ? 1 : -1;
		// A further component is a "." followed by text.
		if (!restA || restA[0] == '\0')
			return (restB && restB[0] != '\0') ? -1 : 0;
		if (!restB)
			return 1;
	}
}

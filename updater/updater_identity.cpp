#include <cstdio>
#include <cstring>
#include <string_view>
#include <syslog.h>

#include "qlibc/log.h"
#include "quorsdk/serial.h"
#include "updater.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr std::string_view kUnknownSystem = "system=unknown\n";

// The installed root: the running one, or the disk's in a network install.
const char *InstalledRoot()
{
	return gIsNetworkInstall ? UPDT_ROOT_MOUNT_POINT : "/";
}

constexpr std::string_view kSerialKey = "serial=";

// The three lines that name the installed system under root and the unit;
// false when the system's VERSION or settings cannot be read. A serial number
// that cannot be read is recorded empty, as a unit without one: it names no
// unit (see UPDTIdentityJudge).
bool InstalledLines(const char *root, char *out, size_t size)
{
	SystemIdentity system = {};
	int err = 0;
	if (UPDTGetSystemIdentity(root, &system, &err) != 0)
		return false;
	char serial[QUOR_SERIAL_MAX_LEN + 1] = "";
	if (QUORSerialNumberGetLocal(serial, sizeof(serial)) < 0)
		serial[0] = '\0';
	int n = snprintf(out, size, "system=%d.%d.%d-%d %s %s\nunique=%s\nserial=%s\n", system.major, system.minor,
			 system.buildphase, system.buildnumber, system.productversion, system.os_name, system.unique,
			 serial);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// The run's reading of the installed system, once taken.
struct Reading {
	bool taken = false;
	bool read = false;
	char lines[kUpdtIdentityMax] = "";
};
Reading gReading;

// The installed system's lines as this run knows them; false when it cannot
// be told.
bool Installed(char *out, size_t size)
{
	if (!gReading.taken)
		return InstalledLines(InstalledRoot(), out, size);
	if (!gReading.read)
		return false;
	int n = snprintf(out, size, "%s", gReading.lines);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// The lines of text that start with key, up to the first that does not name
// the installed system.
std::string_view SystemPart(std::string_view text)
{
	size_t end = 0;
	for (std::string_view key : {"system=", "unique=", "serial="}) {
		if (text.substr(end, key.size()) != key)
			return {};
		size_t nl = text.find('\n', end);
		if (nl == std::string_view::npos)
			return {};
		end = nl + 1;
	}
	return text.substr(0, end);
}

} // namespace

bool UPDTIdentityTake(const char *root)
{
	gReading.taken = true;
	gReading.read = root && InstalledLines(root, gReading.lines, sizeof(gReading.lines));
	if (!gReading.read)
		QLOG(LOG_ERR, "the installed system under [%s] cannot be read: no backup of this run names a system",
		     root ? root : "");
	return gReading.read;
}

int UPDTIdentityRecord(const char *stage, char *out, size_t size)
{
	if (!stage || !out || size == 0)
		return -1;
	char installed[kUpdtIdentityMax];
	if (!Installed(installed, sizeof(installed)))
		snprintf(installed, sizeof(installed), "%.*s", static_cast<int>(kUnknownSystem.size()),
			 kUnknownSystem.data());
	char patchLine[256];
	if (!UPDTIdentityPatch(UPDTPatchDir(), patchLine, sizeof(patchLine)))
		snprintf(patchLine, sizeof(patchLine), "unknown");
	int n = snprintf(out, size, "%spatch=%s\nstage=%s\n", installed, patchLine, stage);
	return n >= 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

bool UPDTIdentityPatch(const char *dir, char *out, size_t size)
{
	PatchIdentity patch = {};
	int err = 0;
	if (!dir || !out || UPDTGetPatchIdentity(dir, &patch, &err) != 0)
		return false;
	int n = snprintf(out, size, "%d.%d-%d %s", patch.major, patch.minor, patch.buildnumber, patch.unique);
	return n >= 0 && static_cast<size_t>(n) < size;
}

int UPDTIdentityJudge(const char *text, size_t len, const char *what)
{
	const std::string_view recorded = SystemPart(std::string_view(text ? text : "", text ? len : 0));
	if (recorded.empty() || recorded.substr(0, kUnknownSystem.size()) == kUnknownSystem) {
		QLOG(LOG_ERR, "%s does not say which system it saved", what);
		return -1;
	}
	char installed[kUpdtIdentityMax];
	if (!Installed(installed, sizeof(installed))) {
		QLOG(LOG_ERR, "cannot tell whether %s is of the installed system: it cannot be read", what);
		return -1;
	}
	if (recorded != installed) {
		// The first line that differs says why: another build, model or unit.
		std::string_view now(installed), was(recorded);
		while (now.substr(0, now.find('\n')) == was.substr(0, was.find('\n'))) {
			now.remove_prefix(now.find('\n') + 1);
			was.remove_prefix(was.find('\n') + 1);
		}
		// A serial number on one side only: the other was not read, and no
		// one can tell whether it is the same unit.
		const size_t emptySerial = kSerialKey.size() + 1;
		if (now.substr(0, kSerialKey.size()) == kSerialKey &&
		    (now.find('\n') + 1 == emptySerial || was.find('\n') + 1 == emptySerial)) {
			QLOG(LOG_ERR, "cannot tell whether %s is of the installed system: %s", what,
			     now.find('\n') + 1 == emptySerial ? "the unit's serial number cannot be read"
							       : "the set names no serial number");
			return -1;
		}
		QLOG(LOG_ERR, "%s was saved from another system: [%.*s] is installed, the set names [%.*s]", what,
		     static_cast<int>(now.find('\n')), now.data(), static_cast<int>(was.find('\n')), was.data());
		return 0;
	}
	return 1;
}

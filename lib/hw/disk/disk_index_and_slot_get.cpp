/*
 * Finds a disk's ATA port number and the PCI slot of its adapter card from sysfs. The partition
 * number is stripped and the name checked with IsSafeName. AtaPortNoGet then reads the port_no
 * file above the block device, and PciSlotGet matches the disk's resolved sysfs path against the
 * "pci" section of /etc.defaults/extensionPorts. On-board and non-card disks always fail. *index
 * is written before the slot lookup, so a slot failure can leave it set while returning -1.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glob.h>
#include <memory>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "quorhw/disk.h"
#include "quorhw/disk_info.h"
#include "quorhw/ebox.h"
#include "quorhw/m2card.h"

namespace {

constexpr const char *kExtensionPorts = "/etc.defaults/extensionPorts";
constexpr int kPathSize = 4096;

struct GlobFreer {
	// Frees the glob results on each return once glob has run.
	void operator()(glob_t *g) const { globfree(g); }
};

// The ATA port number that sysfs shows for the device's host.
bool AtaPortNoGet(const char *name, int *index)
{
	qlibc::UniqueSzList lines(QLIBCSzListAlloc(1024));
	if (!lines) {
		QLOG(LOG_ERR, "fail to allocate pslAtaPortNo");
		return false;
	}
	char pattern[kPathSize];
	// The glob climbs five levels from the block entry to reach the host's ata_port entries.
	if (snprintf(pattern, sizeof(pattern), "/sys/block/%s/../../../../../ata_port/ata*/port_no", name) >=
	    static_cast<int>(sizeof(pattern)))
		return false;
	glob_t g = {};
	std::unique_ptr<glob_t, GlobFreer> owner(&g);
	// GLOB_NOMATCH and any other code fall to the default failure without a log.
	switch (glob(pattern, 0, nullptr, &g)) {
	case 0:
		break;
	case GLOB_ABORTED:
		QLOG(LOG_ERR, "read error :%s", pattern);
		return false;
	case GLOB_NOSPACE:
		QLOG(LOG_ERR, "out of memory to alloc glob function when looking for:%s", pattern);
		return false;
	default:
		return false;
	}
	// Only the first match is read, so a host with several ata ports uses the first one in glob's
	// sorted order.
	if (g.gl_pathc == 0 || !g.gl_pathv[0]) {
		QLOG(LOG_ERR, "glob found nothing: %s", pattern);
		return false;
	}
	SzList *raw = lines.release();
	int rc = QLIBCFileReadLines(g.gl_pathv[0], &raw);
	lines.reset(raw);
	// Only the first line is parsed.
	if (rc != 0 || lines->count < 1 || sscanf(QLIBCSzListGet(lines.get(), 0), "%d", index) != 1) {
		QLOG(LOG_ERR, "Fail to read ata port_no of %s", g.gl_pathv[0]);
		return false;
	}
	return true;
}

// The slot of the "pci" entry of the extension ports whose device text begins
// with a component of the disk's resolved sysfs path, nearest the root first.
bool PciSlotGet(const char *name, int *slot)
{
	qlibc::UniqueSzHash ids(QLIBCSzHashAlloc(1024));
	if (!ids) {
		QLOG(LOG_ERR, "fail to allocate pshPCIDeviceIds");
		return false;
	}
	qlibc::UniqueSzList keys(QLIBCSzListAlloc(1024));
	if (!keys) {
		QLOG(LOG_ERR, "fail to allocate pslPCIKeys");
		return false;
	}
	SzHash *rawIds = ids.release();
	// Each key of the section, such as "pci2", maps to a device text.
	int count = QLIBCFileGetSection(kExtensionPorts, "pci", &rawIds);
	ids.reset(rawIds);
	if (count <= 0) {
		QLOG(LOG_ERR, "fail to get all pci device Ids from %s", kExtensionPorts);
		return false;
	}
	SzList *rawKeys = keys.release();
	count = QLIBCSzHashEnumKey(ids.get(), &rawKeys);
	keys.reset(rawKeys);
	if (count < 0) {
		QLOG(LOG_ERR, "fail to enum all pci device ports");
		return false;
	}
	char link[kPathSize];
	if (snprintf(link, sizeof(link), "/sys/block/%s", name) >= static_cast<int>(sizeof(link)))
		return false;
	// realpath allocates the result, which real frees; strtok_r then splits it in place.
	qlibc::UniqueMalloc<char> real(realpath(link, nullptr));
	if (!real) {
		QLOG(LOG_ERR, "Fail to get real path of %s", link);
		return false;
	}
	char *save = nullptr;
	// Components nearest the root are tested first, each against the keys in hash enumeration
	// order, and the first match wins.
	for (char *comp = strtok_r(real.get(), "/", &save); comp; comp = strtok_r(nullptr, "/", &save)) {
		const size_t n = strlen(comp);
		for (int i = 0; i < keys->count; ++i) {
			const char *key = QLIBCSzListGet(keys.get(), i);
			if (!key) {
				QLOG(LOG_ERR, "fail to get pci device sequence");
				continue;
			}
			const char *value = QLIBCSzHashGetValue(ids.get(), key);
			if (!value) {
				QLOG(LOG_ERR, "find no pci device id");
				continue;
			}
			// n is the component's length, so a value matches when it starts with the component. A
			// value shorter than the component never matches.
			if (strncmp(value, comp, n) != 0)
				continue;
			// For example, "pci2" gives slot 2. A key that does not parse ends the search with
			// failure instead of trying the remaining keys.
			if (sscanf(key, "pci%d", slot) != 1) {
				QLOG(LOG_ERR, "Fail to paring pci slot from %s", key);
				return false;
			}
			return true;
		}
	}
	return false;
}

} // namespace

extern "C" int QUORDiskIndexAndSlotGet(const char *szDisk, int *index, int *slot)
{
	if (!szDisk || !index || !slot) {
		QLOG(LOG_ERR, "Bad Parameters");
		return -1;
	}
	char base[kPathSize];
	if (QUORDiskPartitionNumRemove(szDisk, base, sizeof(base)) != 0) {
		QLOG(LOG_ERR, "Fail to remove the partition number of %s", szDisk);
		return -1;
	}
	const char *name = quorhw::disk::SkipDevDir(base);
	if (!quorhw::disk::IsSafeName(name)) {
		QUOR_DISK_BAD_ARG("IsSafeName(name)");
		return -1;
	}
	if (!AtaPortNoGet(name, index)) {
		QLOG(LOG_ERR, "Fail to get disk host port: %s", name);
		return -1;
	}
	switch (QUORM2AdapterCardModelGet(szDisk)) {
	case M2CARD_NOT_CARD:
		QLOG(LOG_ERR, "Unknown M2 card model: %s", szDisk);
		return -1;
	case M2CARD_ON_BOARD: {
		// No slot numbering is known for the on-board slot on any hardware.
		char version[32] = {};
		QUORHwVersionGet(version, sizeof(version));
		QLOG(LOG_ERR, "disk index and slot remap failed");
		return -1;
	}
	// Every other card model gets its slot from the extension ports.
	default:
		if (!PciSlotGet(name, slot)) {
			QLOG(LOG_ERR, "Fail to get disk PCI slot: %s", name);
			return -1;
		}
		return 0;
	}
}

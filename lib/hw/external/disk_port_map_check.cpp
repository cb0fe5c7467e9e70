#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_port.h"
#include "quorhw/ebox.h"

namespace {

// The model's port maps, kept for the life of the process once the USB map is set.
struct PortMaps {
	uint64_t usb = 0;
	uint64_t esata = 0;
	uint64_t internal = 0;
	uint64_t cache = 0;
};

std::mutex gMapsLock;
PortMaps gMaps;

// The key's hexadecimal value into map; false when the key is absent or unreadable.
bool ReadMap(const char *key, uint64_t &map)
{
	char value[65];
	if (QLIBCFileGetKeyValue(QLIBC_SZF_QUORINFO_CONF_DEFAULT, key, value, sizeof(value), 0) < 1)
		return false;
	map = strtoull(value, nullptr, 16);
	return true;
}

// A copy of the maps, loaded first while the USB map is 0; false when the USB
// map cannot be read.
bool LoadMaps(PortMaps &maps)
{
	std::lock_guard<std::mutex> hold(gMapsLock);
	if (gMaps.usb == 0) {
		if (!ReadMap(SZK_USB_PORT_CFG, gMaps.usb)) {
			QLOG(LOG_ERR, "Get %s key from %s Error", SZK_USB_PORT_CFG, QLIBC_SZF_QUORINFO_CONF_DEFAULT);
			return false;
		}
		ReadMap(SZK_ESATA_PORT_CFG, gMaps.esata);
		ReadMap(SZK_INTERNAL_PORT_CFG, gMaps.internal);
		ReadMap(SZK_CACHE_PORT_CFG, gMaps.cache);
	}
	maps = gMaps;
	return true;
}

bool BitSet(uint64_t map, int bit)
{
	return bit >= 0 && bit < 64 && ((map >> bit) & 1) != 0;
}

// True when an expansion unit's disk list holds name (anywhere inside a name).
bool InUnitList(const char *name)
{
	char units[1024];
	return QUORExternalDiskPortEnumEunit(0, units, sizeof(units)) == 0 && strstr(units, name) != nullptr;
}

} // namespace

extern "C" DiskPortType QUORDiskPortMapCheck(const char *szName)
{
	if (!szName) {
		QLOG(LOG_ERR, "device path should not be NULL");
		return DISK_PORT_TYPE_UNKNOWN;
	}
	PortMaps maps;
	if (!LoadMaps(maps))
		return DISK_PORT_TYPE_UNKNOWN;
	if (strncmp(szName, "isd", 3) == 0)
		return DISK_PORT_TYPE_ISCSI;
	if (strncmp(szName, "sd", 2) != 0) {
		QLOG(LOG_DEBUG, "expected sdx or /dev/sdx, not %s, not match any port type", szName);
		return DISK_PORT_TYPE_UNKNOWN;
	}
	const int index = QUORDiskNameIndexGet(szName);
	if (index < 0) {
		QLOG(LOG_ERR, "error or not supported disk path %s.", szName);
		return DISK_PORT_TYPE_UNKNOWN;
	}
	if (maps.esata != 0) {
		// Two-letter names hang on the eSATA port that carries their unit.
		if (index < 26 && BitSet(maps.esata, index))
			return InUnitList(szName) ? DISK_PORT_TYPE_EUNIT : DISK_PORT_TYPE_ESATA;
		if (index >= 26 && BitSet(maps.esata, index / 26 - 1))
			return DISK_PORT_TYPE_EUNIT;
	}
	if (BitSet(maps.internal, index))
		return DISK_PORT_TYPE_INTERNAL;
	if (BitSet(maps.usb, index))
		return DISK_PORT_TYPE_USB;
	if (BitSet(maps.cache, index))
		return DISK_PORT_TYPE_CACHE;
	return DISK_PORT_TYPE_UNKNOWN_SD;
}

/*
 * Reads the SMART values block of a disk through the command interface chosen for its path. Disks
 * on the SAS interface are refused before any request is sent. On a big-endian host, the block's
 * 16-bit fields are byte-swapped into host order after a successful read.
 */
#include <cstddef>
#include <cstdint>

#include "quorhw/disk.h"
#include "quorhw/smart_read.h"

namespace {

// The block's 16-bit fields into host order (only a big-endian host differs).
void SwapToHost(SmartValues *pValues)
{
	uint8_t *b = reinterpret_cast<uint8_t *>(pValues);
	SmartSwap2(b + offsetof(SmartValues, revision));
	SmartSwap2(b + offsetof(SmartValues, offline_time));
	SmartSwap2(b + offsetof(SmartValues, smart_capability));
	SmartSwap2(b + offsetof(SmartValues, extend_test_time_word));
	// Each attribute entry keeps its flags word at the same offset. So entry i's flags sit i entry
	// sizes past attrs, plus that offset.
	for (int i = 0; i < SMART_ATTR_COUNT; ++i)
		SmartSwap2(b + offsetof(SmartValues, attrs) + i * sizeof(SmartAttrEntry) +
			   offsetof(SmartAttrEntry, flags));
}

} // namespace

extern "C" int AtaSmartValuesRead(const char *szDiskPath, int fd, SmartValues *pValues)
{
	if (!pValues)
		return -1;
	SmartCommandInterface iface = QUORSmartCommandInterfaceGet(szDiskPath);
	// The SAS transport has no SMART READ VALUES, so the function fails here without any request.
	if (iface == sas_command_interface)
		return -1;
	int ret = iface(fd, SMART_CMD_READ_VALUES, reinterpret_cast<char *>(pValues));
	if (ret == 0 && QUORHostIsBigEndian())
		SwapToHost(pValues);
	return ret;
}

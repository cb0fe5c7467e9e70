// Expansion-unit hosts for the tests: an information file under
// /sys/class/scsi_host/hostN/, its register file served by the board stand-in,
// and chip handles filled by hand with one family's operations.
#ifndef TESTS_HW_EBOX_FIXTURE_H
#define TESTS_HW_EBOX_FIXTURE_H

#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "fakeboard_client.h"
#include "files.h"
#include "qlibc/error.h"
#include "quorhw/ebox.h"

namespace ebox_test {

inline std::string SysfsDir(unsigned host)
{
	return "/sys/class/scsi_host/host" + std::to_string(host) + "/";
}

inline void WriteInfo(unsigned host, const std::string &text)
{
	harness::WriteText(SysfsDir(host) + SZF_EBOX_INFO_FILE, text);
}

using Handle = std::unique_ptr<EBoxHandle>;

// A chip handle of the family with the operations of the handle record and
// register access; no semaphore yet. The register file is a chip of that family.
inline Handle NewChip(unsigned host, fakeboard::Chip chip)
{
	Handle h(new EBoxHandle{});
	std::string dir = SysfsDir(host);
	snprintf(h->gpio_path, sizeof(h->gpio_path), "%s%s", dir.c_str(), SZF_EBOX_GPIO_FILE);
	snprintf(h->info_path, sizeof(h->info_path), "%s%s", dir.c_str(), SZF_EBOX_INFO_FILE);
	h->host = host;
	h->Semid = -1;
	bool is9705 = chip == fakeboard::Chip::k9705;
	h->RegCmdGet = is9705 ? EBox9705RegCmdGet : EBox3xxxRegCmdGet;
	h->ReadGpio = is9705 ? EBox9705ReadGpio : EBox3xxxReadGpio;
	h->WriteGpio = is9705 ? EBox9705WriteGpio : EBox3xxxWriteGpio;
	h->UniqueGet = is9705 ? EBox9705UniqueGet : EBox3xxxUniqueGet;
	h->VendorIdGet = EBoxVendorIdGet;
	h->DeviceIdGet = EBoxDeviceIdGet;
	h->DiskPathGet = EBoxDiskPathGet;
	h->ErrorProcessGet = EBoxErrorProcessGet;
	h->HasDeviceList = EBoxHasDeviceList;
	h->MaxDiskGet = EBoxMaxDiskGet;
	h->FanCountGet = EBoxFanCountGet;
	h->Wait = EBox3xxxWait;
	h->Signal = EBox3xxxSignal;
	fakeboard::AddChip(host, chip);
	return h;
}

inline int SemKey(unsigned host)
{
	return static_cast<int>(host + QUOR_EBOX_SEM_KEY_BASE);
}

// The host semaphore's value, or -1 when its set does not exist.
inline int SemValue(unsigned host)
{
	int id = semget(SemKey(host), 1, 0);
	return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Forgets whatever error an earlier call recorded.
inline void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

} // namespace ebox_test

#endif

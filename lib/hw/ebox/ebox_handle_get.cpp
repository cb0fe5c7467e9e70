/*
 * Builds an expansion-unit chip handle from a SCSI host's sysfs directory. It reads the device id,
 * EMID and Unique values from the info file, picks the 3xxx or 9705 slot set by device id, and
 * fills the optional slots according to model lists. Cascaded units, whose EMID is not "0", get
 * only the per-chip slots, and only when their model is listed. The handle is zeroed first, so any
 * slot left unfilled stays null for callers to test. The paths are stored and the host semaphore
 * id is fetched last.
 */
#include <cstdio>
#include <cstring>

#include "ebox_internal.h"
#include "qlibc/log.h"
#include "quorhw/ebox_chip.h"

using namespace quorhw::ebox;

namespace {

// Model lists, each ending in nullptr for ModelIn, that gate the optional slots or let a cascaded
// unit get any slots at all.
const char *const k3xxxTwoSupply[] = {"XU07", nullptr};
const char *const k3xxxPowerButton[] = {"XU14", "XU16", "XU04", nullptr};
const char *const k3xxxSampling[] = {"XU06", "XU07", "XU17", "XU14", "XU04", nullptr};
const char *const k3xxxCascade[] = {"XU06", "XU07", "XU17", nullptr};
const char *const k9705TwoSupply[] = {"XU09", "XU11", nullptr};
const char *const k9705Cascade[] = {"XU08", "XU09", "XU10", "XU11", "XU18", "XU20", "XU19", nullptr};

// The slots every chip handle with operations has, head or cascaded.
void FillCommon(EBoxHandle *h)
{
	h->VendorIdGet = EBoxVendorIdGet;
	h->DeviceIdGet = EBoxDeviceIdGet;
	h->DiskPathGet = EBoxDiskPathGet;
	h->ErrorProcessGet = EBoxErrorProcessGet;
	h->HasDeviceList = EBoxHasDeviceList;
	h->MaxDiskGet = EBoxMaxDiskGet;
	// Both families take the 3xxx Wait and Signal.
	h->Wait = EBox3xxxWait;
	h->Signal = EBox3xxxSignal;
}

void Fill3xxx(EBoxHandle *h, const char *unique, bool head)
{
	// A cascaded unit of an unlisted model returns with every slot still null.
	if (!head && !ModelIn(unique, k3xxxCascade))
		return;
	FillCommon(h);
	h->RegCmdGet = EBox3xxxRegCmdGet;
	h->ReadGpio = EBox3xxxReadGpio;
	h->WriteGpio = EBox3xxxWriteGpio;
	h->IsPowerOn = EBox3xxxIsPowerOn;
	h->UniqueGet = EBox3xxxUniqueGet;
	h->LedDiskStatusControl = EBox3xxxLedDiskStatusControl;
	h->LedDiskStatusAllControl = EBox3xxxLedDiskStatusAllControl;
	// Cascaded units stop here, so fan, power and LED control are filled only on the head.
	if (!head)
		return;
	// Sampling models get a different fan-error reader.
	h->WhichFanErr = ModelIn(unique, k3xxxSampling) ? EBox3xxxWhichFanErrSampling : EBox3xxxWhichFanErr;
	h->FanspeedGet = EBox3xxxFanspeedGet;
	h->PowerControl = EBox3xxxPowerControl;
	h->LedRaidReadyControl = EBox3xxxLedRaidReadyControl;
	h->FanControl = EBox3xxxFanControl;
	h->FanCountGet = EBoxFanCountGet;
	if (ModelIn(unique, k3xxxTwoSupply)) {
		h->RedundantPowerStatGet = EBox3xxxRedundantPowerStatGet;
		h->PsuBuzzerMute = EBox3xxxPsuBuzzerMute;
	}
	if (ModelIn(unique, k3xxxPowerButton)) {
		h->PowerBtnDisableSet = EBox3826PowerBtnDisableSet;
		h->IsPowerBtnDisabled = EBox3826IsPowerBtnDisabled;
		h->SwitchModeGet = EBox3826SwitchModeGet;
	}
}

void Fill9705(EBoxHandle *h, const char *unique, bool head)
{
	if (!head && !ModelIn(unique, k9705Cascade))
		return;
	FillCommon(h);
	h->RegCmdGet = EBox9705RegCmdGet;
	h->ReadGpio = EBox9705ReadGpio;
	h->WriteGpio = EBox9705WriteGpio;
	h->IsPowerOn = EBox9705IsPowerOn;
	h->UniqueGet = EBox9705UniqueGet;
	h->LedDiskStatusControl = EBox9705LedDiskStatusControl;
	h->LedDiskStatusAllControl = EBox9705LedDiskStatusAllControl;
	h->LedDiskLight = EBox9705LedDiskLight;
	if (!head)
		return;
	h->WhichFanErr = EBox9705WhichFanErr;
	h->FanspeedGet = EBox9705FanspeedGet;
	h->PowerControl = EBox9705PowerControl;
	h->LedRaidReadyControl = EBox9705LedRaidReadyControl;
	h->FanControl = EBox9705FanControl;
	h->FanCountGet = EBoxFanCountGet;
	h->PowerBtnDisableSet = EBox9705PowerBtnDisableSet;
	h->IsPowerBtnDisabled = EBox9705IsPowerBtnDisabled;
	h->SwitchModeGet = EBox9705SwitchModeGet;
	h->DeepSleepLedCtl = EBox9705DeepSleepLedCtl;
	if (ModelIn(unique, k9705TwoSupply)) {
		h->RedundantPowerStatGet = EBox9705RedundantPowerStatGet;
		h->PsuBuzzerMute = EBox9705PsuBuzzerMute;
	}
}

} // namespace

extern "C" int QUOREBoxHandleGet(const char *sysfs_dir, EBoxHandle *handle, unsigned host)
{
	if (!sysfs_dir || !handle || !EBoxHostIsEunit(sysfs_dir))
		return 0;
	// Zeroing first leaves every unfilled slot null; Semid -1 marks that no semaphore is held
	// until one is fetched.
	memset(handle, 0, sizeof(*handle));
	handle->Semid = -1;
	char info[QUOR_EBOX_PATH_MAX];
	char gpio[QUOR_EBOX_PATH_MAX];
	int n = snprintf(info, sizeof(info), "%s%s", sysfs_dir, SZF_EBOX_INFO_FILE);
	int m = snprintf(gpio, sizeof(gpio), "%s%s", sysfs_dir, SZF_EBOX_GPIO_FILE);
	// A truncated or failed path fails the whole call instead of storing a shortened path.
	if (n < 0 || n >= static_cast<int>(sizeof(info)) || m < 0 || m >= static_cast<int>(sizeof(gpio)))
		return 0;
	char deviceid[QUOR_EBOX_ID_SIZE];
	char emid[QUOR_EBOX_ID_SIZE];
	char unique[QUOR_EBOX_ID_SIZE];
	if (!EBoxInfoValueGet(SZK_EBOX_DEVICE_ID, info, deviceid, sizeof(deviceid)) ||
	    !EBoxInfoValueGet(SZK_EBOX_EMID, info, emid, sizeof(emid)) ||
	    !EBoxInfoValueGet(SZK_EBOX_UNIQUE, info, unique, sizeof(unique)))
		return 0;
	// An EMID of "0" marks the head of a cascade.
	const bool head = strcmp(emid, "0") == 0;
	// A chip that claims both families is driven as a 3xxx.
	if (EBoxIs3xxx(deviceid))
		Fill3xxx(handle, unique, head);
	else if (EBoxIs9705(deviceid))
		Fill9705(handle, unique, head);
	else
		return 0;
	handle->host = host;
	// n and m exclude the terminator, so the +1 copies it too.
	memcpy(handle->gpio_path, gpio, static_cast<size_t>(m) + 1);
	memcpy(handle->info_path, info, static_cast<size_t>(n) + 1);
	int semid = -1;
	// A missing semaphore is logged, but the handle is still returned as valid with Semid -1.
	if (QUOREBox3xxxSemGet(handle, &semid))
		handle->Semid = semid;
	else
		QLOG(LOG_ERR, "init public member Semid fail\n");
	return 1;
}

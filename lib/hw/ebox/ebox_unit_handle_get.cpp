/*
 * Sets up a unit handle for an expansion unit found under a sysfs directory. It reads the device
 * id from the directory's information file and accepts only the two model families checked here.
 * It then installs the unit operations that forward to the unit's chips, records the host and both
 * paths, and gets the semaphore. It returns 1 only when a zeroed chip handle was allocated into
 * next for the caller to fill. A semaphore that cannot be got leaves Semid at -1 and is only
 * logged.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlibc/log.h"
#include "quorhw/ebox_unit.h"

extern "C" int QUOREBoxUnitHandleGet(const char *sysfs_dir, EBoxHandle *handle, unsigned host)
{
	if (!sysfs_dir || !handle)
		return 0;
	// Zeroing first leaves next and every operation not set below null; Semid -1 marks that no
	// semaphore is held yet.
	memset(handle, 0, sizeof(*handle));
	handle->Semid = -1;
	char info[QUOR_EBOX_PATH_MAX];
	char gpio[QUOR_EBOX_PATH_MAX];
	int n = snprintf(info, sizeof(info), "%s%s", sysfs_dir, SZF_EBOX_INFO_FILE);
	int m = snprintf(gpio, sizeof(gpio), "%s%s", sysfs_dir, SZF_EBOX_GPIO_FILE);
	// A path that would be cut short is rejected rather than used truncated, so n and m are the
	// exact lengths copied below.
	if (n < 0 || n >= static_cast<int>(sizeof(info)) || m < 0 || m >= static_cast<int>(sizeof(gpio)))
		return 0;
	char deviceid[QUOR_EBOX_ID_SIZE];
	// An unreadable id fails the same way as an unsupported model.
	if (!EBoxInfoValueGet(SZK_EBOX_DEVICE_ID, info, deviceid, sizeof(deviceid)) ||
	    (!EBoxIs3xxx(deviceid) && !EBoxIs9705(deviceid)))
		return 0;

	handle->RegCmdGet = EBoxUnitRegCmdGet;
	handle->ReadGpio = EBoxUnitReadGpio;
	handle->WriteGpio = EBoxUnitWriteGpio;
	handle->IsPowerOn = EBoxUnitIsPowerOn;
	handle->WhichFanErr = EBoxUnitWhichFanErr;
	handle->FanspeedGet = EBoxUnitFanspeedGet;
	handle->UniqueGet = EBoxUnitUniqueGet;
	handle->PowerControl = EBoxUnitPowerControl;
	handle->LedRaidReadyControl = EBoxUnitLedRaidReadyControl;
	handle->LedDiskStatusControl = EBoxUnitLedDiskStatusControl;
	handle->LedDiskStatusAllControl = EBoxUnitLedDiskStatusAllControl;
	handle->FanControl = EBoxUnitFanControl;
	// The head's own information file answers for the unit.
	handle->VendorIdGet = EBoxVendorIdGet;
	handle->DeviceIdGet = EBoxDeviceIdGet;
	handle->RedundantPowerStatGet = EBoxUnitRedundantPowerStatGet;
	handle->DiskPathGet = EBoxUnitDiskPathGet;
	handle->ErrorProcessGet = EBoxUnitErrorProcessGet;
	handle->HasDeviceList = EBoxHasDeviceList;
	handle->MaxDiskGet = EBoxUnitMaxDiskGet;
	handle->FanCountGet = EBoxUnitFanCountGet;
	handle->Wait = EBoxUnitWait;
	handle->Signal = EBoxUnitSignal;
	handle->PsuBuzzerMute = EBoxUnitPsuBuzzerMute;
	handle->PowerBtnDisableSet = EBoxUnitPowerBtnDisableSet;
	handle->IsPowerBtnDisabled = EBoxUnitIsPowerBtnDisabled;
	handle->IsSupportPowerBtnDisable = EBoxUnitIsSupportPowerBtnDisable;
	handle->SwitchModeGet = EBoxUnitSwitchModeGet;
	handle->DeepSleepLedCtl = EBoxUnitDeepSleepLedCtl;
	handle->LedDiskLight = EBoxUnitLedDiskLight;

	handle->host = host;
	// Copies m+1 and n+1 bytes, the NUL included, as measured by snprintf above.
	memcpy(handle->gpio_path, gpio, static_cast<size_t>(m) + 1);
	memcpy(handle->info_path, info, static_cast<size_t>(n) + 1);
	int semid = -1;
	if (QUOREBox3xxxSemGet(handle, &semid))
		handle->Semid = semid;
	else
		QLOG(LOG_ERR, "init public member Semid fail\n");
	// The head's chip handle, filled by the caller.
	handle->next = static_cast<EBoxHandle *>(calloc(1, sizeof(EBoxHandle)));
	// When calloc fails, next stays null and the handle is reported as not set up.
	return handle->next ? 1 : 0;
}

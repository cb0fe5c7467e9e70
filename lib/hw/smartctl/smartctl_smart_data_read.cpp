/*
 * Opens a disk and reads its SMART values. When pThres is given, it also reads the SMART
 * thresholds through the interface chosen for the path and holds that block to its checksum. Disks
 * on the SAS interface fail at both steps, and the values block itself is not checksummed here.
 */
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "quorhw/smart_read.h"

extern "C" int SmartDataRead(const char *szDiskPath, SmartValues *pValues, SmartThresholds *pThres)
{
	if (!szDiskPath || !pValues) {
		syslog(LOG_ERR, "%s(%d) Bad parameter", __func__, __LINE__);
		return -1;
	}
	qlibc::UniqueFd fd(open(szDiskPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (!fd) {
		syslog(LOG_ERR, "%s(%d) open device %s fail", __func__, __LINE__, szDiskPath);
		return -1;
	}
	// A busy disk may miss the first read, so it gets a second one.
	if (AtaSmartValuesRead(szDiskPath, fd.get(), pValues) != 0 &&
	    AtaSmartValuesRead(szDiskPath, fd.get(), pValues) != 0) {
		syslog(LOG_ERR, "%s(%d) read value %s fail", __func__, __LINE__, szDiskPath);
		return -1;
	}
	// With a null pThres, the values alone are read and 0 is returned.
	if (pThres) {
		SmartCommandInterface iface = QUORSmartCommandInterfaceGet(szDiskPath);
		// The checks stop at the first failure. SAS fails before any request is sent, and the
		// checksum runs only after a successful read.
		if (iface == sas_command_interface ||
		    iface(fd.get(), SMART_CMD_READ_THRESHOLDS, reinterpret_cast<char *>(pThres)) != 0 ||
		    SmartBlockChecksum(pThres) != 0) {
			syslog(LOG_ERR, "%s(%d) read threshhold %s fail", __func__, __LINE__, szDiskPath);
			return -1;
		}
	}
	return 0;
}

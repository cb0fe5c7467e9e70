/*
 * Picks the command transport for a disk path from its container, its SCSI protocol and its
 * driver, checked in a fixed order. A failed container lookup falls back to the ATA drive command
 * whatever the protocol is. A disk that matches none of the checks also gets the ATA interface.
 */
#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_port.h"
#include "quorhw/smart.h"

namespace {
// QUORDiskScsiProtocolGet: SATA behind a translation layer.
constexpr int kProtocolSat = 1;
}

extern "C" SmartCommandInterface QUORSmartCommandInterfaceGet(const char *szDiskPath)
{
	const int protocol = QUORDiskScsiProtocolGet(szDiskPath);
	int container = 0;
	if (QUORDiskContainerGet(szDiskPath, &container) != 0) {
		QLOG(LOG_ERR, "Failed to get container of %s, return ata_command_interface instead",
		     szDiskPath ? szDiskPath : "(null)");
		return ata_command_interface;
	}
	// Removable comes first, so a removable SAS disk still gets SAT.
	if (container == DISK_CONTAINER_REMOVABLE || protocol == kProtocolSat)
		return sat_command_interface;
	if (protocol == QUOR_DISK_PROTOCOL_SAS)
		return sas_command_interface;
	// A value other than 1, such as a failed lookup, does not count as a match.
	if (QUORDiskIsMvSocDriver(szDiskPath) == 1)
		return marvell_command_interface;
	if (QUORDiskIsMv1475Driver(szDiskPath) == 1)
		return sat_command_interface;
	return ata_command_interface;
}

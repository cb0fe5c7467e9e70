/*
 * Decides whether a PCI device directory belongs to a table row. The vendor and device ids must
 * match. After that, a row with both subsystem ids needs those to match too, and any other row
 * needs a masked field of a 32-bit config-space word to equal its value. The C entry point checks
 * the row and treats allocation failure as no match.
 */
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "../../util/raii.h"
#include "qlibc/log.h"
#include "quorhw/m2card.h"

namespace {

int PciIdMatch(const char *szDir, const M2CardPciIdRow *pRow)
{
	const std::string dir(szDir);
	if (!QUORM2CardSysfsIdMatch((dir + "/vendor").c_str(), pRow->vendor) ||
	    !QUORM2CardSysfsIdMatch((dir + "/device").c_str(), pRow->device))
		return 0;
	if (pRow->subVendor && pRow->subDevice)
		return QUORM2CardSysfsIdMatch((dir + "/subsystem_vendor").c_str(), pRow->subVendor) &&
			       QUORM2CardSysfsIdMatch((dir + "/subsystem_device").c_str(), pRow->subDevice)
		       ? 1
		       : 0;
	const std::string config = dir + "/config";
	qlibc::UniqueFile fp(fopen(config.c_str(), "re"));
	if (!fp) {
		QLOG(LOG_ERR, "%s could not be opened", config.c_str());
		return 0;
	}
	if (fseek(fp.get(), pRow->configOffset, SEEK_SET) != 0) {
		QLOG(LOG_ERR, "fseek failed");
		return 0;
	}
	unsigned char bytes[4];
	if (fread(bytes, 1, sizeof(bytes), fp.get()) != sizeof(bytes)) {
		QLOG(LOG_ERR, "fscanf failed");
		return 0;
	}
	// A shift outside 0-31 would be undefined on a 32-bit word, so such a row never matches.
	if (pRow->configShift < 0 || pRow->configShift > 31)
		return 0;
	// Config space is little-endian whatever the host.
	const uint32_t word = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
	// For example, with mask 0x780 and shift 7, a word of 0x0080 gives 1 and matches the MC02 row,
	// while 0x0000 gives 0 and matches MC01.
	return static_cast<int32_t>((word & pRow->configMask) >> pRow->configShift) == pRow->configValue ? 1 : 0;
}

} // namespace

extern "C" int QUORM2CardPciIdMatch(const char *szDir, const M2CardPciIdRow *pRow)
{
	if (!szDir || !pRow || !pRow->vendor || !pRow->device) {
		QLOG(LOG_ERR, "Bad Parameters");
		return 0;
	}
	try {
		return PciIdMatch(szDir, pRow);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "Out of memory matching the card at %s", szDir);
		return 0;
	}
}

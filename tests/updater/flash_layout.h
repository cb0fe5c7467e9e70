// The flash of a system without a boot device as the flash tests lay it out:
// six partitions behind one directory, erase size 64 KiB.
#ifndef TESTS_UPDATER_FLASH_LAYOUT_H
#define TESTS_UPDATER_FLASH_LAYOUT_H

#include <cstdint>
#include <cstring>
#include <string>

#include "quorhw/mtd.h"

namespace flashtest {

constexpr uint32_t kEb = 0x10000;

struct Part {
	const char *device;
	const char *name;
	uint32_t base, size, datalen;
};

inline const Part kParts[] = {
	{"/dev/mtd0", "RedBoot", 0, 0x40000, 0x20000},
	{"/dev/mtd1", "zImage", 0x40000, 0x100000, 0x80000},
	{"/dev/mtd2", "rd.gz", 0x140000, 0x100000, 0x90000},
	{"/dev/mtd3", "vendor", 0x240000, kEb, 0x100},
	{"/dev/mtd4", "RedBoot Config", 0x250000, kEb, 0x1000},
	{"/dev/mtd5", "FIS directory", 0x260000, kEb, kEb},
};
constexpr uint32_t kFlashSize = 0x270000;

// One 256-byte directory entry as it stands on flash.
inline std::string FisEntry(const char *name, uint32_t base, uint32_t size, uint32_t datalen)
{
	FisDirectoryEntry e;
	memset(&e, 0, sizeof(e));
	strncpy(e.name, name, sizeof(e.name) - 1);
	e.flash_base = base;
	e.size = size;
	e.data_length = datalen;
	return std::string(reinterpret_cast<const char *>(&e), sizeof(e));
}

inline std::string FisEntry(const Part &p)
{
	return FisEntry(p.name, p.base, p.size, p.datalen);
}

} // namespace flashtest

#endif

/*
 * Checks the updater's partition tables: the constant image sets, what UPDTSetupImageTables puts
 * in the working table, the eMMC table and the MTD device map for each boot setting, and the
 * lookups by name over the device map and a FIS directory. The tables are process-wide globals
 * shared by the set-up and SzUPDTGetDeviceByName, so each case starts from ClearTables, and
 * messages sent to /dev/log are captured to check what a lookup reports.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <syslog.h>
#include <vector>

#include "log_capture.h"
#include "updater.h"

namespace {

// Zeroes every table and count the set-up writes, so no case sees another's leftovers; the zeroed
// pointers also leave an end pair at the map's first slot.
void ClearTables()
{
	memset(gPatchInfo, 0, sizeof(gPatchInfo));
	memset(gEmmcPatchInfo, 0, sizeof(gEmmcPatchInfo));
	memset(gMtdDeviceMap, 0, sizeof(gMtdDeviceMap));
	memset(gszDevMtdPartition, 0, sizeof(gszDevMtdPartition));
	gPatchInfoCount = 0;
	gEmmcPatchCount = 0;
	gSupportEmmcBoot = 0;
}

// Renders the first count entries as "part|file", so a whole table compares as one vector and a
// wrong order shows.
std::vector<std::string> Parts(const PATCHINFO *table, int count)
{
	std::vector<std::string> parts;
	for (int i = 0; i < count; ++i)
		parts.push_back(std::string(table[i].part) + "|" + table[i].file);
	return parts;
}

// Stops at the first pair whose name and device are both null; without such a pair it walks to the
// array's end.
std::vector<std::string> Pairs()
{
	std::vector<std::string> pairs;
	for (const DeviceNamePair &p : gMtdDeviceMap) {
		if (!p.name && !p.device)
			break;
		pairs.push_back(std::string(p.name) + "=" + p.device);
	}
	return pairs;
}

const std::vector<std::string> kBootParts = {"hda1.tgz|hda1.tgz", "indexdb.txz|indexdb.txz",
					     "quorhdpack_img.txz|quorhdpack_img.txz"};
const std::vector<std::string> kFlashParts = {
	"RedBoot|RedBoot.msys", "zImage|zImage", "rd.gz|rd.bin", "vendor|vendor", "RedBoot Config|RedBoot Config",
	"FIS directory|FIS directory"};

TEST(ImageTables, ConstantEntries)
{
	for (const PATCHINFO &p : gBootImageSet) {
		SCOPED_TRACE(p.part);
		EXPECT_EQ(p.required, 0);
		EXPECT_EQ(p.start | p.datalen | p.size, 0u);
	}
	for (const PATCHINFO &p : gFlashImageSet) {
		SCOPED_TRACE(p.part);
		EXPECT_EQ(p.required, 1);
		EXPECT_EQ(p.fneedupdate, 0);
	}
	EXPECT_STREQ(gBootLoaderEntry.part, "RedBoot");
	EXPECT_STREQ(gBootLoaderEntry.file, "RedBoot.msys");
	EXPECT_EQ(gBootLoaderEntry.required, 1);
	EXPECT_EQ(gBootLoaderEntry.size, 0u);
}

TEST(ImageTables, SetupPerSystem)
{
	// One row per boot setting: an emmcCount of 3 means the eMMC table was filled with the
	// boot-device images, and fisDevice is the FIS directory's device, left empty when the boot
	// device is used.
	struct {
		const char *name;
		int bootDevice;
		int emmc;
		std::vector<std::string> parts;
		int emmcCount;
		std::vector<std::string> pairs;
		const char *fisDevice;
		std::vector<std::string> logs;
	} cases[] = {
		{"boot device", 1, 0, kBootParts, 0, {"RedBoot=/dev/mtd0", "RedBoot Config=/dev/mtd1"}, "",
		 {"The QuorBoot partitions exist."}},
		// The boot device wins over eMMC: the eMMC table stays empty.
		{"boot device with eMMC setting", 1, 1, kBootParts, 0,
		 {"RedBoot=/dev/mtd0", "RedBoot Config=/dev/mtd1"}, "", {"The QuorBoot partitions exist."}},
		{"eMMC boot", 0, 1, kFlashParts, 3,
		 {"RedBoot=/dev/mtd0", "zImage=/dev/mtd1", "rd.gz=/dev/mtd2", "vendor=/dev/mtd3",
		  "RedBoot Config=/dev/mtd4", "FIS directory=/dev/mtd5"},
		 "/dev/mtd5", {"The Emmc exist.", "This is junior, gszDevMtdPartition=[/dev/mtd5]"}},
		{"plain flash", 0, 0, kFlashParts, 0,
		 {"RedBoot=/dev/mtd0", "zImage=/dev/mtd1", "rd.gz=/dev/mtd2", "vendor=/dev/mtd3",
		  "RedBoot Config=/dev/mtd4", "FIS directory=/dev/mtd5"},
		 "/dev/mtd5", {"This is junior, gszDevMtdPartition=[/dev/mtd5]"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::LogCapture log("/dev/log");
		ClearTables();
		// Stale slots from an earlier set must not survive the set-up.
		for (PATCHINFO &p : gPatchInfo)
			p = gFlashImageSet[1];
		// Every map slot gets a non-null pair, which removes the end pair too, so Pairs returns
		// just the listed pairs only when the set-up writes a new end pair or clears the slots
		// after its own.
		for (DeviceNamePair &p : gMtdDeviceMap)
			p = {"stale", "/dev/stale"};
		// The set-up reads gSupportEmmcBoot, so it is set after ClearTables and before the call.
		gSupportEmmcBoot = c.emmc;
		UPDTSetupImageTables(c.bootDevice);
		EXPECT_EQ(gPatchInfoCount, static_cast<int>(c.parts.size()));
		EXPECT_EQ(Parts(gPatchInfo, gPatchInfoCount), c.parts);
		for (int i = gPatchInfoCount; i < UPDT_PATCH_INFO_MAX; ++i)
			EXPECT_EQ(gPatchInfo[i].part, nullptr) << "slot " << i;
		EXPECT_EQ(gEmmcPatchCount, c.emmcCount);
		if (c.emmcCount) {
			EXPECT_EQ(Parts(gEmmcPatchInfo, gEmmcPatchCount), kBootParts);
		}
		EXPECT_EQ(Pairs(), c.pairs);
		EXPECT_STREQ(gszDevMtdPartition, c.fisDevice);
		for (const std::string &line : c.logs)
			EXPECT_TRUE(log.Has(line)) << line;
		// The eMMC line is logged only when the eMMC table was filled; with the boot device it is
		// absent even though gSupportEmmcBoot is 1.
		EXPECT_EQ(log.Has("The Emmc exist."), c.emmcCount == 3);
		// The working table is a copy: planning must not touch the constants.
		gPatchInfo[0].size = 1;
		EXPECT_EQ(gFlashImageSet[0].size, 0u);
		EXPECT_EQ(gBootImageSet[0].size, 0u);
	}
}

TEST(ImageTables, DeviceByName)
{
	struct {
		int bootDevice;
		const char *name;
		const char *device; // nullptr: none
		const char *log;    // nullptr: nothing logged
	} cases[] = {
		{1, "redboot config", "/dev/mtd1", nullptr},
		{0, "redboot config", "/dev/mtd4", nullptr},
		{0, "REDBOOT", "/dev/mtd0", nullptr},
		{0, "rd.gz", "/dev/mtd2", nullptr},
		{0, "rd.bin", nullptr, "unknown partition name [rd.bin]"},
		{0, "fis DIRECTORY", "/dev/mtd5", nullptr},
		{1, "zImage", nullptr, "unknown partition name [zImage]"},
		{0, "RedBoot Config ", nullptr, "unknown partition name [RedBoot Config ]"},
		{0, "", nullptr, "unknown partition name []"},
		{0, nullptr, nullptr, "parameter error"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.bootDevice) + " " + (c.name ? c.name : "(null)"));
		ClearTables();
		// The capture starts after the set-up, so only the lookup's own messages count, and an
		// empty capture means it logged nothing.
		UPDTSetupImageTables(c.bootDevice);
		harness::LogCapture log("/dev/log");
		// Names match in any case but whole: "REDBOOT" finds /dev/mtd0, while "RedBoot Config "
		// with its trailing space and the file name "rd.bin" find nothing; with the boot device
		// the map holds only the two RedBoot pairs, so zImage is unknown.
		const char *device = SzUPDTGetDeviceByName(c.name);
		if (c.device) {
			EXPECT_STREQ(device, c.device);
		} else {
			EXPECT_EQ(device, nullptr);
		}
		if (c.log) {
			auto entry = log.Find(c.log);
			ASSERT_TRUE(entry.has_value());
			// Masking with 7 keeps the severity and drops the facility bits, so only the level has
			// to be LOG_ERR.
			EXPECT_EQ(entry->priority & 7, LOG_ERR);
			EXPECT_EQ(entry->message.rfind("SzUPDTGetDeviceByName(", 0), 0u) << entry->message;
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}
}

TEST(ImageTables, DeviceMapFullWithoutEndPair)
{
	// Fifteen pairs and no end pair: the walk stops at the last slot.
	static char names[UPDT_MTD_DEVICE_MAP_MAX][8];
	ClearTables();
	for (int i = 0; i < UPDT_MTD_DEVICE_MAP_MAX; ++i) {
		snprintf(names[i], sizeof(names[i]), "p%d", i);
		gMtdDeviceMap[i] = {names[i], names[i]};
	}
	// The uppercase query finding the last slot shows the walk reaches slot 14 without an end
	// pair; "p15" names no slot and comes back null.
	EXPECT_STREQ(SzUPDTGetDeviceByName("P14"), "p14");
	EXPECT_EQ(SzUPDTGetDeviceByName("p15"), nullptr);
	// Only the end pair ends the walk; a pair without a name is passed over.
	gMtdDeviceMap[3] = {nullptr, "/dev/x"};
	EXPECT_STREQ(SzUPDTGetDeviceByName("p4"), "p4");
}

FisDirectoryEntry Entry(const char *name)
{
	FisDirectoryEntry e;
	memset(&e, 0, sizeof(e));
	// strnlen bounds the copy to the field, so a name of 16 bytes or more fills it with no
	// terminator, while memset leaves shorter names ending in NUL.
	memcpy(e.name, name, strnlen(name, sizeof(e.name)));
	return e;
}

TEST(ImageTables, IndexByName)
{
	const std::vector<FisDirectoryEntry> dir = {
		Entry("RedBoot"), Entry("zImage"), Entry("rd.gz"), Entry("ZIMAGE"),
		Entry("0123456789abcdef"), // all 16 bytes used, no terminator
		Entry("FIS directory"),
	};
	// count limits the entries searched: 5 leaves out the FIS directory at index 5, and 0 or -1
	// search nothing. ZIMAGE at index 3 repeats zImage, so a hit at 1 shows the first match wins,
	// and the 15-byte prefix of the unterminated name finds nothing.
	struct {
		const char *name;
		int count;
		bool noArray;
		int index;
		const char *log;
	} cases[] = {
		{"zimage", 6, false, 1, nullptr},
		{"ZImage", 6, false, 1, nullptr},
		{"fis directory", 6, false, 5, nullptr},
		{"0123456789ABCDEF", 6, false, 4, nullptr},
		{"0123456789abcde", 6, false, -1, "unknown partition name [0123456789abcde]"},
		{"FIS directory", 5, false, -1, "unknown partition name [FIS directory]"},
		{"RedBoot", 0, false, -1, "unknown partition name [RedBoot]"},
		{"RedBoot", -1, false, -1, "unknown partition name [RedBoot]"},
		{"rd.bin", 6, false, -1, "unknown partition name [rd.bin]"},
		{nullptr, 6, false, -1, "parameter error"},
		{"RedBoot", 6, true, -1, "parameter error"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " count " + std::to_string(c.count));
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(GetIdxByName(c.name, c.noArray ? nullptr : dir.data(), c.count), c.index);
		if (c.log) {
			auto entry = log.Find(c.log);
			ASSERT_TRUE(entry.has_value());
			EXPECT_EQ(entry->message.rfind("GetIdxByName(", 0), 0u) << entry->message;
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}
}

TEST(ImageTables, FixedPartitions)
{
	struct {
		const char *name;
		int fixed;
	} cases[] = {
		{"vendor", 1}, {"VENDOR", 1}, {"RedBoot Config", 1}, {"redboot config", 1}, {"FIS DIRECTORY", 1},
		{"FIS directory", 1}, {"RedBoot", 0}, {"zImage", 0}, {"rd.gz", 0}, {"vendo", 0}, {"", 0},
		{nullptr, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name ? c.name : "(null)");
		// Only vendor, RedBoot Config and FIS directory are fixed, in any case; the prefix
		// "vendo", an empty name and a null name are not.
		EXPECT_EQ(UPDTIsFixedPartition(c.name), c.fixed);
	}
}

} // namespace

// A six-partition flash on the stand-in, its directory, images in the patch
// directory and the driver's tables set up as the planning leaves them.
#ifndef TESTS_UPDATER_FLASH_WRITE_FIXTURE_H
#define TESTS_UPDATER_FLASH_WRITE_FIXTURE_H

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <syslog.h>
#include <vector>

#include "fakemtd_client.h"
#include "files.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"

namespace flashfix {

constexpr const char *kPatch = "/tmp/patch";
constexpr const char *kFis = "/dev/mtd5";
constexpr uint32_t kEb = 0x10000;

struct Partition {
	const char *device;
	const char *name;
	uint32_t offset;
	uint32_t size;
	uint32_t dataLength; // in the directory
};

// RedBoot, zImage, rd.gz, vendor, RedBoot Config, FIS directory.
inline const std::vector<Partition> &Partitions()
{
	static const std::vector<Partition> parts = {
		{"/dev/mtd0", "RedBoot", 0x0, 0x40000, 0x40000},
		{"/dev/mtd1", "zImage", 0x40000, 0x200000, 1500000},
		{"/dev/mtd2", "rd.gz", 0x240000, 0x200000, 1200000},
		{"/dev/mtd3", "vendor", 0x440000, 0x80000, 0x40000},
		{"/dev/mtd4", "RedBoot Config", 0x4C0000, 0x10000, 0x1000},
		{"/dev/mtd5", "FIS directory", 0x4D0000, 0x10000, 0x10000},
	};
	return parts;
}

// Bytes that differ from another seed's almost everywhere, and from 0xFF.
inline std::string Pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	uint32_t x = seed * 2654435761u + 1;
	for (size_t i = 0; i < n; ++i) {
		x = x * 1103515245u + 12345u;
		s[i] = static_cast<char>((x >> 16) & 0x7F); // never 0xFF
	}
	return s;
}

inline FisDirectoryEntry Entry(const char *name, uint32_t base, uint32_t size, uint32_t dataLength)
{
	FisDirectoryEntry e;
	memset(&e, 0, sizeof(e));
	strncpy(e.name, name, sizeof(e.name) - 1);
	e.flash_base = base;
	e.mem_base = 0x8000 + base;
	e.size = size;
	e.entry_point = 0x8000;
	e.data_length = dataLength;
	for (size_t i = 0; i < sizeof(e.rest); ++i)
		e.rest[i] = static_cast<unsigned char>(i * 7 + base);
	return e;
}

inline std::vector<FisDirectoryEntry> Directory()
{
	std::vector<FisDirectoryEntry> dir;
	for (const Partition &p : Partitions())
		dir.push_back(Entry(p.name, p.offset, p.size, p.dataLength));
	return dir;
}

// The directory device's bytes: the entries, then erased flash.
inline std::string DirectoryBytes(const std::vector<FisDirectoryEntry> &dir, uint32_t size)
{
	std::string bytes(reinterpret_cast<const char *>(dir.data()), dir.size() * sizeof(FisDirectoryEntry));
	bytes.resize(size, '\xFF');
	return bytes;
}

// Entries parsed from a directory device's bytes, up to the 0xFF entry.
inline std::vector<FisDirectoryEntry> ParseDirectory(const std::string &bytes)
{
	std::vector<FisDirectoryEntry> dir;
	for (size_t off = 0; off + sizeof(FisDirectoryEntry) <= bytes.size(); off += sizeof(FisDirectoryEntry)) {
		if (static_cast<unsigned char>(bytes[off]) == 0xFF)
			break;
		FisDirectoryEntry e;
		memcpy(&e, bytes.data() + off, sizeof(e));
		dir.push_back(e);
	}
	return dir;
}

inline std::vector<fakemtd::Device> Layout(uint32_t erasesize = kEb)
{
	std::vector<fakemtd::Device> devices;
	for (const Partition &p : Partitions())
		devices.push_back({p.device, p.name, p.offset, p.size, erasesize});
	return devices;
}

// The devices with distinct old contents and the directory; returns each
// device's bytes as installed.
inline std::vector<std::string> InstallFlash(uint32_t erasesize = kEb)
{
	fakemtd::Install(Layout(erasesize));
	std::vector<std::string> before;
	unsigned seed = 100;
	for (const Partition &p : Partitions()) {
		std::string bytes = std::string(p.device) == kFis ? DirectoryBytes(Directory(), p.size)
								  : Pattern(p.size, seed++);
		fakemtd::Write(p.device, bytes);
		before.push_back(fakemtd::Contents(p.device));
	}
	return before;
}

// The driver's tables for a flash system, every entry kept as the directory
// has it (nothing to write), as the planning leaves a patch without images.
inline void KeepAll()
{
	gSupportEmmcBoot = 0;
	UPDTSetupImageTables(0);
	gEraseBlockSize = kEb;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", kPatch);
	for (int k = 0; k < gPatchInfoCount; ++k) {
		PATCHINFO &e = gPatchInfo[k];
		const Partition &p = Partitions()[k];
		e.start = p.offset;
		e.size = p.size;
		e.datalen = p.dataLength;
		e.balance = static_cast<int32_t>(p.size / kEb - (p.dataLength + kEb - 1) / kEb);
		e.delta = 0;
		e.fneedupdate = 0;
	}
}

// The installed system the backup records (its build and the unit's serial),
// and the patch's VERSION.
inline void InstallSystem(const std::string &build = "7400", const std::string &serial = "Q1234567")
{
	harness::WriteText("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
						    "productversion=\"6.2\"\nbuildnumber=\"" +
							    build + "\"\n");
	harness::WriteText("/etc.defaults/quorinfo.conf", "unique=\"quor_x86_ts-x53\"\n");
	harness::WriteText("/proc/sys/kernel/quor_serial", serial + "\n");
	harness::WriteText(std::string(kPatch) + "/VERSION",
			   "majorversion=\"6\"\nminorversion=\"3\"\nbuildphase=\"0\"\nproductversion=\"6.3\"\n"
			   "buildnumber=\"8100\"\nunique=\"quor_x86_ts-x53\"\nextractsize=\"10240\"\n"
			   "packageextractsize=\"1024\"\nindexdbextractsize=\"0\"\nquorhdpackimgextractsize=\"0\"\n");
}

inline PATCHINFO &Info(const char *part)
{
	for (int k = 0; k < gPatchInfoCount; ++k)
		if (strcmp(gPatchInfo[k].part, part) == 0)
			return gPatchInfo[k];
	ADD_FAILURE() << "no entry " << part;
	return gPatchInfo[0];
}

// An image of length bytes in the patch directory, planned for writing at
// start/size; returns its bytes.
inline std::string PlanImage(const char *part, uint32_t start, uint32_t size, uint32_t length, unsigned seed)
{
	PATCHINFO &e = Info(part);
	std::string image = Pattern(length, seed);
	harness::WriteText(std::string(kPatch) + "/" + e.file, image);
	e.start = start;
	e.size = size;
	e.datalen = length;
	e.balance = static_cast<int32_t>(size / kEb - (length + kEb - 1) / kEb);
	e.fneedupdate = 1;
	return image;
}

// Messages that hold text anywhere.
inline int CountLog(harness::LogCapture &log, const std::string &text)
{
	int n = 0;
	for (const auto &e : log.Entries())
		n += e.message.find(text) != std::string::npos;
	return n;
}

// Every message in order, source file and line numbers left out
// ("file:12(op) text" gives "(op) text", "op(12): text" gives "op(): text");
// each must be at error level.
inline std::vector<std::string> Messages(harness::LogCapture &log)
{
	static const std::regex fileLine(R"(^[A-Za-z0-9_.+-]+:[0-9]+(\(| ))");
	static const std::regex opLine(R"(^([A-Za-z0-9_]+)\([0-9]+\): )");
	std::vector<std::string> out;
	for (const auto &e : log.Entries()) {
		EXPECT_EQ(e.priority & 7, LOG_ERR) << e.message;
		std::string m = std::regex_replace(e.message, fileLine, "$1", std::regex_constants::format_first_only);
		m = std::regex_replace(m, opLine, "$1(): ", std::regex_constants::format_first_only);
		if (!m.empty() && m[0] == ' ')
			m.erase(0, 1);
		out.push_back(m);
	}
	return out;
}

// The calls of the ops named, in order, runs of one op on one device folded.
inline std::vector<std::string> OpSequence(const std::vector<std::string> &ops)
{
	std::vector<std::string> seq;
	for (const auto &c : fakemtd::Journal()) {
		bool wanted = false;
		for (const std::string &op : ops)
			wanted = wanted || c.op == op;
		std::string item = c.op + " " + c.device;
		if (wanted && (seq.empty() || seq.back() != item))
			seq.push_back(item);
	}
	return seq;
}

inline std::vector<fakemtd::Call> Calls(const std::string &op, const std::string &device = "")
{
	std::vector<fakemtd::Call> calls;
	for (const auto &c : fakemtd::Journal())
		if (c.op == op && (device.empty() || c.device == device))
			calls.push_back(c);
	return calls;
}

// Every device as installed, the directory included.
inline void ExpectFlashAsBefore(const std::vector<std::string> &before)
{
	for (size_t i = 0; i < Partitions().size(); ++i)
		EXPECT_TRUE(fakemtd::Contents(Partitions()[i].device) == before[i]) << Partitions()[i].device << " changed";
}

} // namespace flashfix

#endif

// Expansion units: the chip identity tests, the information-file readers, the
// error-recovery state, the model tables and the board's permission.
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "child.h"
#include "ebox_fixture.h"
#include "log_capture.h"
#include "sandbox.h"

using namespace ebox_test;

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakeboard::Preload(box);
}

namespace {

// The host whose information file and register file each case writes; the log texts checked below
// name it as "host 3".
constexpr unsigned kHost = 3;

TEST(EBoxIdentity, ChipFamilies)
{
	// One identity string with the answer each of the two family tests should give.
	struct Row {
		const char *deviceid;
		int is9705, is3xxx;
	};
	// The two tests are independent: "9705/3826" satisfies both, while "3727" and the cut-short
	// "970" satisfy neither, so only certain chip numbers count, found anywhere in the text; empty
	// and null give 0 for both.
	const Row rows[] = {
		{"0x9705", 1, 0},    {"JMB3726", 0, 1},	 {"sii3826 rev2", 0, 1}, {"9705/3826", 1, 1},
		{"3727", 0, 0},	     {"970", 0, 0},	 {"", 0, 0},		 {nullptr, 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.deviceid ? r.deviceid : "NULL");
		EXPECT_EQ(EBoxIs9705(r.deviceid), r.is9705);
		EXPECT_EQ(EBoxIs3xxx(r.deviceid), r.is3xxx);
	}
}

TEST(EBoxInfo, ValueGet)
{
	// The file holds a value, an empty value, a value of blanks and a ten-character value, so the
	// rows can probe each case against the buffer length.
	WriteInfo(kHost, "deviceid=9705\nsata_host=\nport_no=  \nlong=0123456789\n");
	const std::string path = SysfsDir(kHost) + SZF_EBOX_INFO_FILE;
	struct Row {
		const char *key;
		const char *path;
		int len;
		int result;
		std::string value;
	};
	// The length includes the terminator: "9705" needs 5 bytes, so 4 fails, and the ten-character
	// "long" fails at 10. A missing file, a null key or path and a zero length all give 0.
	const Row rows[] = {
		{"deviceid", path.c_str(), 32, 1, "9705"},
		{"deviceid", path.c_str(), 5, 1, "9705"},
		{"deviceid", path.c_str(), 4, 0, ""},	  // no room for the terminator
		{"long", path.c_str(), 10, 0, ""},
		{"sata_host", path.c_str(), 32, 0, ""},	  // nothing after "="
		{"port_no", path.c_str(), 32, 1, ""},	  // blanks: present and empty
		{"EMID", path.c_str(), 32, 0, ""},
		{"deviceid", "/sys/class/scsi_host/host9/quor_pm_info", 32, 0, ""},
		{nullptr, path.c_str(), 32, 0, ""},
		{"deviceid", nullptr, 32, 0, ""},
		{"deviceid", path.c_str(), 0, 0, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.key ? r.key : "NULL") + "/" + std::to_string(r.len));
		char buf[64];
		// Filling with 'x' shows what the call wrote: every failing row with usable arguments
		// expects an empty string, so a failed read still leaves the buffer terminated at its
		// start.
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(EBoxInfoValueGet(r.key, r.path, buf, r.len), r.result);
		if (r.len > 0 && r.key && r.path) {
			EXPECT_EQ(std::string(buf), r.value);
		}
	}
}

using Reader = int (*)(EBoxHandle *, char *, int);

TEST(EBoxInfo, ReadersKeysAndMinimumBuffers)
{
	std::string list = "/dev/sdb,/dev/sdc";
	WriteInfo(kHost, "vendorid=1b4b\ndeviceid=9705\nquor_device_list=" + list +
				 "\nsata_host=ata5\nport_no=2\nUnique=XU08\nEMID=0\n");
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	struct Row {
		const char *name;
		Reader reader;
		int min;
		std::string value;
	};
	// min is the smallest buffer each reader accepts; the vendor id reader takes any length from 1
	// up, while the disk list needs 512.
	const Row rows[] = {
		{"VendorIdGet", EBoxVendorIdGet, 1, "1b4b"},
		{"DeviceIdGet", EBoxDeviceIdGet, 32, "9705"},
		{"DiskPathGet", EBoxDiskPathGet, 512, list},
		{"SataHostGet", EBoxSataHostGet, 32, "ata5"},
		{"PortNoGet", EBoxPortNoGet, 32, "2"},
		{"DeviceUniqueGet", EBoxDeviceUniqueGet, 32, "XU08"},
		{"DeviceEmidGet", EBoxDeviceEmidGet, 32, "0"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		std::vector<char> buf(1024, 'x');
		// The length is the larger of the minimum and the value plus its terminator: the vendor id
		// gets max(1, 4 + 1) = 5, the disk list max(512, 17 + 1) = 512.
		int len = std::max(r.min, static_cast<int>(r.value.size()) + 1);
		EXPECT_EQ(r.reader(h.get(), buf.data(), len), 1);
		EXPECT_EQ(std::string(buf.data()), r.value);
		buf.assign(1024, 'x');
		// One byte under the minimum; for the vendor id this is a length of 0, which is refused as
		// well.
		EXPECT_EQ(r.reader(h.get(), buf.data(), r.min - 1), 0) << "below the minimum";
		EXPECT_EQ(buf[0], 'x') << "refused before reading";
		EXPECT_EQ(r.reader(nullptr, buf.data(), 1024), 0);
		EXPECT_EQ(r.reader(h.get(), nullptr, 1024), 0);
	}
}

TEST(EBoxInfo, UniqueAndEmidFailuresAreLogged)
{
	// Captures what the library sends to syslog, so the cases can check which failures are
	// reported.
	harness::LogCapture log("/dev/log");
	WriteInfo(kHost, "deviceid=9705\n");
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	char buf[32];
	// Both readers require 32 bytes, so 31 is refused before the information file is looked at.
	EXPECT_EQ(EBoxDeviceUniqueGet(h.get(), buf, 31), 0);
	EXPECT_EQ(EBoxDeviceEmidGet(h.get(), buf, 31), 0);
	EXPECT_TRUE(log.Entries().empty()) << "a short buffer is refused silently";
	// With a big enough buffer the missing Unique and EMID keys are real failures, and each is
	// logged with its host number.
	EXPECT_EQ(EBoxDeviceUniqueGet(h.get(), buf, 32), 0);
	EXPECT_EQ(EBoxDeviceEmidGet(h.get(), buf, 32), 0);
	EXPECT_TRUE(log.Has("Failed to get Unique of host 3"));
	EXPECT_TRUE(log.Has("Failed to get EMID of host 3"));
}

TEST(EBoxInfo, HasDeviceList)
{
	// The device-list test reads only the information file, so the chip family does not matter
	// here.
	auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
	struct Row {
		const char *info;
		int result;
	};
	// A value that is only a pair of quotes counts as empty, like a bare "=" or a missing key.
	const Row rows[] = {
		{"quor_device_list=/dev/sdb\n", 1},
		{"quor_device_list=\n", 0},
		{"quor_device_list=\"\"\n", 0},
		{"deviceid=3726\n", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.info);
		WriteInfo(kHost, r.info);
		EXPECT_EQ(EBoxHasDeviceList(h.get()), r.result);
	}
	EXPECT_EQ(EBoxHasDeviceList(nullptr), 0);
}

TEST(EBoxInfo, ErrorProcessGet)
{
	harness::LogCapture log("/dev/log");
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	struct Row {
		const char *info;
		int result;
		int recovering;
		const char *logged;
	};
	// Only the start of the value is compared, and case matters: "nothing to do" reads as no and
	// "yesterday" as yes, while "No" and "maybe" fail and are logged. An empty value or a missing
	// key fails without a log entry.
	const Row rows[] = {
		{"error_handle=no\n", 1, 0, nullptr},
		{"error_handle=nothing to do\n", 1, 0, nullptr},
		{"error_handle=yes\n", 1, 1, nullptr},
		{"error_handle=yesterday\n", 1, 1, nullptr},
		{"error_handle=No\n", 0, 0, "value of [error_handle] is [No]. Not right"},
		{"error_handle=maybe\n", 0, 0, "value of [error_handle] is [maybe]. Not right"},
		{"error_handle=\n", 0, 0, nullptr},
		{"EMID=0\n", 0, 0, nullptr},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.info);
		WriteInfo(kHost, r.info);
		log.Clear();
		// Starting from 7 shows the output is set to 0 before the read, so even a failed call
		// leaves 0; with a null handle it is left alone.
		int recovering = 7;
		EXPECT_EQ(EBoxErrorProcessGet(h.get(), &recovering), r.result);
		EXPECT_EQ(recovering, r.recovering) << "cleared before the read";
		if (r.logged) {
			EXPECT_TRUE(log.Has(r.logged));
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}
	int recovering = 7;
	EXPECT_EQ(EBoxErrorProcessGet(nullptr, &recovering), 0);
	EXPECT_EQ(recovering, 7);
	EXPECT_EQ(EBoxErrorProcessGet(h.get(), nullptr), 0);
}

// A model name from the Unique key, the family whose table knows it, and the fan and disk counts
// that model reports.
struct ModelRow {
	const char *unique;
	bool is9705; // named by the 9705 family, else by the 3xxx one
	int fans;
	int disks;
};

// Twenty models, ten known to each family; FanAndDiskCounts and CountsRefused read their counts
// from this table.
const ModelRow kModels[] = {
	{"XU01", false, 1, 4}, {"XU02", false, 1, 4}, {"XU03", true, 3, 4},  {"XU04", false, 3, 4},
	{"XU05", true, 3, 4},  {"XU06", false, 4, 3}, {"XU07", false, 4, 3}, {"XU08", true, 4, 3},
	{"XU09", true, 4, 3},  {"XU10", true, 3, 3},  {"XU11", true, 3, 3},  {"XU12", false, 1, 5},
	{"XU13", false, 1, 5}, {"XU14", false, 2, 5}, {"XU15", true, 2, 5},  {"XU16", false, 1, 2},
	{"XU17", false, 4, 3}, {"XU18", true, 2, 3},  {"XU19", true, 2, 3},  {"XU20", true, 2, 3},
};

TEST(EBoxModels, UniqueGetNamesItsFamilysTenModels)
{
	// Both handles serve the same host, so each family's name getter reads the same Unique line.
	auto chip9705 = NewChip(kHost, fakeboard::Chip::k9705);
	auto chip3xxx = NewChip(kHost, fakeboard::Chip::k3xxx);
	int named9705 = 0, named3xxx = 0;
	for (const auto &m : kModels) {
		SCOPED_TRACE(m.unique);
		WriteInfo(kHost, std::string("Unique=") + m.unique + "\n");
		std::string name = std::string("Quorvane-") + m.unique;
		ClearError();
		// A known model comes back with the maker prefix; any other value gives "Unknown".
		EXPECT_EQ(std::string(EBox9705UniqueGet(chip9705.get())), m.is9705 ? name : "Unknown");
		EXPECT_EQ(std::string(EBox3xxxUniqueGet(chip3xxx.get())), m.is9705 ? "Unknown" : name);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE) << "a model of the other family is no error";
		named9705 += m.is9705;
		named3xxx += !m.is9705;
	}
	// These counts check that the table itself is split ten and ten.
	EXPECT_EQ(named9705, 10);
	EXPECT_EQ(named3xxx, 10);
	WriteInfo(kHost, "Unique=XU21\n");
	EXPECT_STREQ(EBox9705UniqueGet(chip9705.get()), "Unknown");
	EXPECT_STREQ(EBox3xxxUniqueGet(chip3xxx.get()), "Unknown");
	// A value that already carries the prefix is not a model name.
	WriteInfo(kHost, "Unique=Quorvane-XU08\n");
	EXPECT_STREQ(EBox9705UniqueGet(chip9705.get()), "Unknown") << "the value has no maker prefix";
}

TEST(EBoxModels, UniqueGetFailures)
{
	auto chip9705 = NewChip(kHost, fakeboard::Chip::k9705);
	auto chip3xxx = NewChip(kHost, fakeboard::Chip::k3xxx);
	// An information file with no Unique key, so the handles that get past their argument check
	// fail on the read.
	WriteInfo(kHost, "EMID=0\n");
	struct Row {
		const char *name;
		const char *(*get)(EBoxHandle *);
		EBoxHandle *handle;
		int code;
	};
	const Row rows[] = {
		{"9705 NULL", EBox9705UniqueGet, nullptr, QLIBC_ERR_BAD_PARAMETERS},
		{"9705 unreadable", EBox9705UniqueGet, chip9705.get(), QLIBC_ERR_EXEC},
		// Only what the key reader itself records.
		{"3xxx NULL", EBox3xxxUniqueGet, nullptr, QLIBC_ERR_NONE},
		{"3xxx unreadable", EBox3xxxUniqueGet, chip3xxx.get(), QLIBC_ERR_KEY_NOT_FOUND},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		ClearError();
		EXPECT_STREQ(r.get(r.handle), "Unknown");
		EXPECT_EQ(QLIBCErrorGet(), r.code);
	}
}

TEST(EBoxModels, FanAndDiskCounts)
{
	// Each model on a chip of its own family; error_handle=no is needed, since CountsRefused shows
	// that a missing or positive recovery state turns the counts into -1.
	for (const auto &m : kModels) {
		SCOPED_TRACE(m.unique);
		auto h = NewChip(kHost, m.is9705 ? fakeboard::Chip::k9705 : fakeboard::Chip::k3xxx);
		WriteInfo(kHost, std::string("Unique=") + m.unique + "\nerror_handle=no\n");
		EXPECT_EQ(EBoxFanCountGet(h.get()), m.fans);
		EXPECT_EQ(EBoxMaxDiskGet(h.get()), m.disks);
		// The other family's UniqueGet does not know the model.
		auto other = NewChip(kHost, m.is9705 ? fakeboard::Chip::k3xxx : fakeboard::Chip::k9705);
		EXPECT_EQ(EBoxFanCountGet(other.get()), -1);
		EXPECT_EQ(EBoxMaxDiskGet(other.get()), -1);
	}
}

TEST(EBoxModels, CountsRefused)
{
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	struct Row {
		const char *name;
		const char *info;
		bool dropUnique;
		bool dropErrorProcess;
		int result;
	};
	// The counts need a known model and a recovery state read as "no"; "unsure" and a missing key
	// both fail that read. Without an ErrorProcessGet slot the state is not checked at all, and
	// without a UniqueGet slot no model can be found.
	const Row rows[] = {
		{"known", "Unique=XU05\nerror_handle=no\n", false, false, 3},
		{"unknown model", "Unique=XU99\nerror_handle=no\n", false, false, -1},
		{"recovering", "Unique=XU05\nerror_handle=yes\n", false, false, -1},
		{"check fails", "Unique=XU05\nerror_handle=unsure\n", false, false, -1},
		{"check absent", "Unique=XU05\n", false, false, -1},
		{"no check slot", "Unique=XU05\n", false, true, 3},
		{"no UniqueGet slot", "Unique=XU05\nerror_handle=no\n", true, false, -1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		WriteInfo(kHost, r.info);
		// A copy of the record, so setting a slot to null in one row leaves h whole for the next.
		EBoxHandle copy = *h;
		if (r.dropUnique)
			copy.UniqueGet = nullptr;
		if (r.dropErrorProcess)
			copy.ErrorProcessGet = nullptr;
		EXPECT_EQ(EBoxFanCountGet(&copy), r.result);
		// XU05 has 3 fans and 4 disks, so a fan count of 3 goes with a disk count of 4, and every
		// refusal gives -1 for both.
		EXPECT_EQ(EBoxMaxDiskGet(&copy), r.result == 3 ? 4 : -1);
	}
	EXPECT_EQ(EBoxFanCountGet(nullptr), -1);
	EXPECT_EQ(EBoxMaxDiskGet(nullptr), -1);
}

// Each row in a fresh process: the permission is cached process-wide.
TEST(EBoxPermission, AnswersAndCache)
{
	struct Row {
		const char *name;
		std::vector<int> answers; // the driver's answer before each call
		const char *faults;
		std::vector<int> results;
		int queries;
	};
	// A refusal (0 or 3) is not kept, so the board is asked again; any other answer is kept and
	// never asked again. A failed query is one query and no permission; a device that does not
	// open is no query at all.
	const Row rows[] = {
		{"3 is a refusal, asked again", {3, 3}, "", {0, 0}, 2},
		{"0 is a refusal, asked again", {0, 0}, "", {0, 0}, 2},
		{"1 is kept", {1, 0, 3}, "", {1, 1, 1}, 1},
		{"2 is a permission", {2}, "", {1}, 1},
		{"-1 is a permission", {-1}, "", {1}, 1},
		{"refused, then permitted", {3, 1, 0}, "", {0, 1, 1}, 2},
		{"failed query", {1}, "permit /dev/quorbios * EIO", {0}, 1},
		{"device cannot be opened", {1}, "open /dev/quorbios * ENOENT", {0}, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fakeboard::ClearJournal();
		fakeboard::SetFaults(r.faults);
		// A fresh process starts with no kept answer; it returns 1 at the first answer that does
		// not match.
		int failed = harness::InChild([&] {
			for (size_t i = 0; i < r.answers.size(); ++i) {
				fakeboard::SetPermission(r.answers[i]);
				if (QUOREBoxIsPermitted() != r.results[i])
					return 1;
			}
			return 0;
		});
		EXPECT_EQ(failed, 0);
		// The journal is cleared in the parent, and the count read here includes the queries the
		// child made.
		EXPECT_EQ(fakeboard::PermissionQueries(), r.queries);
	}
}

TEST(EBoxPermission, HostIsEunit)
{
	const std::string dir = SysfsDir(kHost);
	// A refusal is not kept, so the next call, with permission given, asks the board again.
	fakeboard::SetPermission(3);
	WriteInfo(kHost, "quor_device_list=/dev/sdb\n");
	EXPECT_EQ(EBoxHostIsEunit(dir.c_str()), 0) << "refused by the board";
	fakeboard::SetPermission(1);
	EXPECT_EQ(EBoxHostIsEunit(dir.c_str()), 1);
	WriteInfo(kHost, "quor_device_list=\n");
	// Permission alone is not enough: the host also needs a non-empty device list, and a deviceid
	// line does not count.
	EXPECT_EQ(EBoxHostIsEunit(dir.c_str()), 0);
	WriteInfo(kHost, "deviceid=9705\n");
	EXPECT_EQ(EBoxHostIsEunit(dir.c_str()), 0);
	EXPECT_EQ(EBoxHostIsEunit("/sys/class/scsi_host/host4/"), 0);
	EXPECT_EQ(EBoxHostIsEunit(nullptr), 0);
	// An over-long directory path is refused.
	EXPECT_EQ(EBoxHostIsEunit(std::string(5000, 'a').c_str()), 0);
}

} // namespace

// Filling chip and unit handles: which slots each chip family, model and
// cascade position gets, and what the getters refuse.
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "child.h"
#include "ebox_fixture.h"
#include "log_capture.h"
#include "quorhw/ebox_chip.h"
#include "quorhw/ebox_unit.h"
#include "sandbox.h"

using namespace ebox_test;

// Builds chip and unit handles from fake information files and checks which function slots end up
// filled and with which functions, what host, paths and semaphore are stored, and when the getters
// refuse. Slots are read by number straight from the handle's memory, so one set of numbers per
// chip family, model and cascade position describes a whole fill, and Show turns a set into text
// so a mismatch prints the slot numbers. Each test rewrites host 6's information file before
// calling QUOREBoxHandleGet or QUOREBoxUnitHandleGet. A unit handle hands back an allocated next
// handle, which the test frees.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakeboard::Preload(box);
}

namespace {

// Every information file, handle and semaphore checked in this file belongs to this host.
constexpr unsigned kHost = 6;
using Slots = std::set<int>;
using Fn = void (*)();

// Slot n (1 to 30) of a handle, as the header lays them out.
Fn SlotOf(const EBoxHandle &h, int n)
{
	Fn f = nullptr;
	// Slot 1 is RegCmdGet and each further slot is the next pointer-sized field, so slot n sits n
	// - 1 pointers past it. memcpy reads the pointer bytes without treating the handle's memory as
	// a function-pointer object.
	memcpy(&f, reinterpret_cast<const char *>(&h) + offsetof(EBoxHandle, RegCmdGet) + (n - 1) * sizeof(void *),
	       sizeof(f));
	return f;
}

Slots Filled(const EBoxHandle &h)
{
	Slots s;
	// A slot counts as filled when its pointer is non-null.
	for (int n = 1; n <= QUOR_EBOX_SLOT_COUNT; ++n)
		if (SlotOf(h, n))
			s.insert(n);
	return s;
}

std::string Show(const Slots &s)
{
	std::string out;
	for (int n : s)
		out += std::to_string(n) + " ";
	return out;
}

// Casts functions of differing signatures to one type, so a slot can be compared with the function
// expected in it.
template <typename F> Fn AsFn(F f)
{
	return reinterpret_cast<Fn>(f);
}

void WriteUnit(const char *deviceid, const char *emid, const char *unique)
{
	// error_handle=no keeps the unit out of recovery, and the non-empty device list avoids the
	// chip getter's refusal of a missing or empty list.
	WriteInfo(kHost, std::string("vendorid=1b4b\ndeviceid=") + deviceid + "\nEMID=" + emid + "\nUnique=" + unique +
				 "\nquor_device_list=/dev/sdb,/dev/sdc\nerror_handle=no\n");
}

// A cascaded unit gets a subset of its family's head slots. The 9705 head adds 25, 26, 28, 29 and
// 30 to the 3xxx head, and a cascaded 9705 keeps only 30 of those.
const Slots k3xxxHead = {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23};
const Slots k3xxxCascaded = {1, 3, 4, 5, 8, 11, 12, 14, 15, 17, 18, 19, 20, 22, 23};
const Slots k9705Head = {1,  3,	 4,  5,  6,  7,	 8,  9,	 10, 11, 12, 13, 14,
			 15, 17, 18, 19, 20, 21, 22, 23, 25, 26, 28, 29, 30};
const Slots k9705Cascaded = {1, 3, 4, 5, 8, 11, 12, 14, 15, 17, 18, 19, 20, 22, 23, 30};

Slots Plus(Slots s, std::initializer_list<int> more)
{
	s.insert(more);
	return s;
}

struct FillRow {
	const char *deviceid;
	const char *emid;
	const char *unique;
	Slots slots;
	bool family3xxx;
	bool sampling; // slot 6 is the sampling fan check
};

// Some head models add slots (16 and 24, or 25, 26 and 28), while XU99 still gets its family's
// base head set. Cascaded models outside the supported lists return 1 with no slot filled. EMID
// "00" is treated as cascaded.
const FillRow kFillRows[] = {
	{"JMB3726", "0", "XU12", k3xxxHead, true, false},
	{"JMB3726", "0", "XU02", k3xxxHead, true, false},
	{"3826", "0", "XU07", Plus(k3xxxHead, {16, 24}), true, true},
	{"3826", "0", "XU06", k3xxxHead, true, true},
	{"3826", "0", "XU17", k3xxxHead, true, true},
	{"3826", "0", "XU16", Plus(k3xxxHead, {25, 26, 28}), true, false},
	{"3826", "0", "XU14", Plus(k3xxxHead, {25, 26, 28}), true, true},
	{"3826", "0", "XU04", Plus(k3xxxHead, {25, 26, 28}), true, true},
	{"3826", "0", "XU99", k3xxxHead, true, false},
	{"JMB3726", "2", "XU06", k3xxxCascaded, true, false},
	{"JMB3726", "1", "XU07", k3xxxCascaded, true, false},
	{"JMB3726", "1", "XU17", k3xxxCascaded, true, false},
	{"JMB3726", "2", "XU01", {}, true, false},
	{"JMB3726", "1", "XU14", {}, true, false},
	{"JMB3726", "1", "XU08", {}, true, false},
	{"JMB3726", "00", "XU06", k3xxxCascaded, true, false}, // only "0" itself is a head
	{"88SE9705", "0", "XU08", k9705Head, false, false},
	{"88SE9705", "0", "XU03", k9705Head, false, false},
	{"88SE9705", "0", "XU09", Plus(k9705Head, {16, 24}), false, false},
	{"88SE9705", "0", "XU11", Plus(k9705Head, {16, 24}), false, false},
	{"88SE9705", "0", "XU07", k9705Head, false, false},
	{"88SE9705", "1", "XU08", k9705Cascaded, false, false},
	{"88SE9705", "1", "XU09", k9705Cascaded, false, false},
	{"88SE9705", "1", "XU10", k9705Cascaded, false, false},
	{"88SE9705", "1", "XU11", k9705Cascaded, false, false},
	{"88SE9705", "2", "XU18", k9705Cascaded, false, false},
	{"88SE9705", "3", "XU19", k9705Cascaded, false, false},
	{"88SE9705", "1", "XU20", k9705Cascaded, false, false},
	{"88SE9705", "1", "XU03", {}, false, false},
	{"88SE9705", "1", "XU05", {}, false, false},
	{"88SE9705", "1", "XU15", {}, false, false},
	{"9705/3826", "0", "XU12", k3xxxHead, true, false}, // the 3xxx test comes first
};

TEST(EBoxFill, ChipHandleSlotsByFamilyModelAndPosition)
{
	for (const auto &r : kFillRows) {
		SCOPED_TRACE(std::string(r.deviceid) + " EMID " + r.emid + " " + r.unique);
		WriteUnit(r.deviceid, r.emid, r.unique);
		EBoxHandle h;
		memset(&h, 0x5a, sizeof(h)); // whatever was there before is cleared
		ASSERT_EQ(QUOREBoxHandleGet(SysfsDir(kHost).c_str(), &h, kHost), 1);
		EXPECT_EQ(Show(Filled(h)), Show(r.slots));
		EXPECT_EQ(h.host, kHost);
		EXPECT_STREQ(h.gpio_path, (SysfsDir(kHost) + "quor_pm_gpio").c_str());
		EXPECT_STREQ(h.info_path, (SysfsDir(kHost) + "quor_pm_info").c_str());
		EXPECT_EQ(h.next, nullptr);
		// A filled handle holds a semaphore set id whose value is 1, free.
		EXPECT_GE(h.Semid, 0);
		EXPECT_EQ(SemValue(kHost), 1);
		// Rows with no slots have no functions to compare.
		if (r.slots.empty())
			continue;
		// The shared readers and the family's own operations.
		EXPECT_EQ(h.VendorIdGet, EBoxVendorIdGet);
		EXPECT_EQ(h.DeviceIdGet, EBoxDeviceIdGet);
		EXPECT_EQ(h.DiskPathGet, EBoxDiskPathGet);
		EXPECT_EQ(h.ErrorProcessGet, EBoxErrorProcessGet);
		EXPECT_EQ(h.HasDeviceList, EBoxHasDeviceList);
		EXPECT_EQ(h.MaxDiskGet, EBoxMaxDiskGet);
		EXPECT_EQ(h.Wait, EBox3xxxWait);
		EXPECT_EQ(h.Signal, EBox3xxxSignal);
		EXPECT_EQ(h.UniqueGet, r.family3xxx ? EBox3xxxUniqueGet : EBox9705UniqueGet);
		EXPECT_EQ(h.ReadGpio, r.family3xxx ? EBox3xxxReadGpio : EBox9705ReadGpio);
		EXPECT_EQ(h.WriteGpio, r.family3xxx ? EBox3xxxWriteGpio : EBox9705WriteGpio);
		EXPECT_EQ(h.RegCmdGet, r.family3xxx ? EBox3xxxRegCmdGet : EBox9705RegCmdGet);
		EXPECT_EQ(h.LedDiskStatusControl,
			  r.family3xxx ? EBox3xxxLedDiskStatusControl : EBox9705LedDiskStatusControl);
		if (r.slots.count(21)) {
			EXPECT_EQ(h.FanCountGet, EBoxFanCountGet);
		}
		// Slot 6 holds WhichFanErr: the 9705 has a single version, and the 3xxx uses the sampling
		// one for the models the row flags.
		if (r.slots.count(6)) {
			Fn expected = !r.family3xxx ? AsFn(EBox9705WhichFanErr)
				      : r.sampling  ? AsFn(EBox3xxxWhichFanErrSampling)
						    : AsFn(EBox3xxxWhichFanErr);
			EXPECT_EQ(AsFn(h.WhichFanErr), expected);
		}
		if (r.slots.count(25)) {
			EXPECT_EQ(AsFn(h.PowerBtnDisableSet),
				  r.family3xxx ? AsFn(EBox3826PowerBtnDisableSet) : AsFn(EBox9705PowerBtnDisableSet));
		}
		if (r.slots.count(16)) {
			EXPECT_EQ(AsFn(h.PsuBuzzerMute),
				  r.family3xxx ? AsFn(EBox3xxxPsuBuzzerMute) : AsFn(EBox9705PsuBuzzerMute));
		}
	}
}

TEST(EBoxFill, ChipHandleRefusals)
{
	struct Row {
		const char *name;
		std::string info; // "" leaves no information file
		int32_t permission;
	};
	const std::string rest = "EMID=0\nUnique=XU08\nquor_device_list=/dev/sdb\n";
	// The permission, once given, is kept for the process: refusals first.
	const Row rows[] = {
		{"units not permitted", "deviceid=9705\n" + rest, 3},
		{"units not permitted (0)", "deviceid=9705\n" + rest, 0},
		{"no information file", "", 1},
		{"empty device list", "deviceid=9705\nEMID=0\nUnique=XU08\nquor_device_list=\n", 1},
		{"no device list", "deviceid=9705\nEMID=0\nUnique=XU08\n", 1},
		{"no deviceid", rest, 1},
		{"no EMID", "deviceid=9705\nUnique=XU08\nquor_device_list=/dev/sdb\n", 1},
		{"no Unique", "deviceid=9705\nEMID=0\nquor_device_list=/dev/sdb\n", 1},
		{"neither family", "deviceid=3727\n" + rest, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		// Removing the directory lets the row with an empty info string run with no information
		// file at all.
		std::filesystem::remove_all(SysfsDir(kHost));
		if (!r.info.empty())
			WriteInfo(kHost, r.info);
		fakeboard::SetPermission(r.permission);
		EBoxHandle h{};
		EXPECT_EQ(QUOREBoxHandleGet(SysfsDir(kHost).c_str(), &h, kHost), 0);
		// A refused fill leaves every slot of the zeroed handle empty.
		EXPECT_EQ(Show(Filled(h)), "");
	}
	EBoxHandle h{};
	EXPECT_EQ(QUOREBoxHandleGet(nullptr, &h, kHost), 0);
	EXPECT_EQ(QUOREBoxHandleGet(SysfsDir(kHost).c_str(), nullptr, kHost), 0);
}

// A semaphore set someone else made is not used: the handle is still filled,
// with no semaphore, and says so.
TEST(EBoxFill, ForeignSemaphoreLeavesSemidNegative)
{
	// Captures the system log so the failure message can be checked.
	harness::LogCapture log("/dev/log");
	// A child switches to uid 1000 and creates the semaphore set under host 6's key with mode
	// 0666, so the set is open to all but belongs to another user when the getter runs.
	ASSERT_EQ(harness::InChild([] {
			  if (setresuid(1000, 1000, 1000) != 0)
				  return 1;
			  return semget(SemKey(kHost), 1, IPC_CREAT | 0666) >= 0 ? 0 : 2;
		  }),
		  0);
	WriteUnit("88SE9705", "0", "XU08");
	EBoxHandle h{};
	ASSERT_EQ(QUOREBoxHandleGet(SysfsDir(kHost).c_str(), &h, kHost), 1);
	EXPECT_LT(h.Semid, 0);
	EXPECT_TRUE(log.HasPrefix("init public member Semid fail"));
	EXPECT_EQ(Show(Filled(h)), Show(k9705Head));
	EBoxHandle u{};
	// The unit getter makes the same choice, and its next handle still has to be freed.
	ASSERT_EQ(QUOREBoxUnitHandleGet(SysfsDir(kHost).c_str(), &u, kHost), 1);
	EXPECT_LT(u.Semid, 0);
	free(u.next);
}

TEST(EBoxFill, UnitHandleHoldsTheUnitOperations)
{
	WriteUnit("88SE9705", "0", "XU08");
	EBoxHandle u;
	// The 0x5a fill shows that the getter writes every slot, since slot 2 must come back empty
	// rather than keep the fill bytes.
	memset(&u, 0x5a, sizeof(u));
	ASSERT_EQ(QUOREBoxUnitHandleGet(SysfsDir(kHost).c_str(), &u, kHost), 1);
	Slots all;
	for (int n = 1; n <= QUOR_EBOX_SLOT_COUNT; ++n)
		if (n != 2)
			all.insert(n);
	EXPECT_EQ(Show(Filled(u)), Show(all));
	// Each pair is the slot as filled and the function it must hold. Unit versions take most
	// slots, while VendorIdGet, DeviceIdGet and HasDeviceList keep the shared ones.
	const std::pair<Fn, Fn> expected[] = {
		{AsFn(u.RegCmdGet), AsFn(EBoxUnitRegCmdGet)},
		{AsFn(u.ReadGpio), AsFn(EBoxUnitReadGpio)},
		{AsFn(u.WriteGpio), AsFn(EBoxUnitWriteGpio)},
		{AsFn(u.IsPowerOn), AsFn(EBoxUnitIsPowerOn)},
		{AsFn(u.WhichFanErr), AsFn(EBoxUnitWhichFanErr)},
		{AsFn(u.FanspeedGet), AsFn(EBoxUnitFanspeedGet)},
		{AsFn(u.UniqueGet), AsFn(EBoxUnitUniqueGet)},
		{AsFn(u.PowerControl), AsFn(EBoxUnitPowerControl)},
		{AsFn(u.LedRaidReadyControl), AsFn(EBoxUnitLedRaidReadyControl)},
		{AsFn(u.LedDiskStatusControl), AsFn(EBoxUnitLedDiskStatusControl)},
		{AsFn(u.LedDiskStatusAllControl), AsFn(EBoxUnitLedDiskStatusAllControl)},
		{AsFn(u.FanControl), AsFn(EBoxUnitFanControl)},
		{AsFn(u.VendorIdGet), AsFn(EBoxVendorIdGet)},
		{AsFn(u.DeviceIdGet), AsFn(EBoxDeviceIdGet)},
		{AsFn(u.RedundantPowerStatGet), AsFn(EBoxUnitRedundantPowerStatGet)},
		{AsFn(u.DiskPathGet), AsFn(EBoxUnitDiskPathGet)},
		{AsFn(u.ErrorProcessGet), AsFn(EBoxUnitErrorProcessGet)},
		{AsFn(u.HasDeviceList), AsFn(EBoxHasDeviceList)},
		{AsFn(u.MaxDiskGet), AsFn(EBoxUnitMaxDiskGet)},
		{AsFn(u.FanCountGet), AsFn(EBoxUnitFanCountGet)},
		{AsFn(u.Wait), AsFn(EBoxUnitWait)},
		{AsFn(u.Signal), AsFn(EBoxUnitSignal)},
		{AsFn(u.PsuBuzzerMute), AsFn(EBoxUnitPsuBuzzerMute)},
		{AsFn(u.PowerBtnDisableSet), AsFn(EBoxUnitPowerBtnDisableSet)},
		{AsFn(u.IsPowerBtnDisabled), AsFn(EBoxUnitIsPowerBtnDisabled)},
		{AsFn(u.IsSupportPowerBtnDisable), AsFn(EBoxUnitIsSupportPowerBtnDisable)},
		{AsFn(u.SwitchModeGet), AsFn(EBoxUnitSwitchModeGet)},
		{AsFn(u.DeepSleepLedCtl), AsFn(EBoxUnitDeepSleepLedCtl)},
		{AsFn(u.LedDiskLight), AsFn(EBoxUnitLedDiskLight)},
	};
	for (size_t i = 0; i < sizeof(expected) / sizeof(expected[0]); ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(expected[i].first, expected[i].second);
	}
	EXPECT_EQ(u.host, kHost);
	EXPECT_STREQ(u.info_path, (SysfsDir(kHost) + "quor_pm_info").c_str());
	EXPECT_STREQ(u.gpio_path, (SysfsDir(kHost) + "quor_pm_gpio").c_str());
	EXPECT_GE(u.Semid, 0);
	// The head's chip handle: allocated empty, for the caller to fill.
	ASSERT_NE(u.next, nullptr);
	EXPECT_EQ(Show(Filled(*u.next)), "");
	EXPECT_EQ(u.next->next, nullptr);
	EXPECT_EQ(u.next->gpio_path[0], '\0');
	// The unit's readers read the head's own file.
	char buf[QUOR_EBOX_ID_SIZE];
	// The deviceid comes back as WriteUnit wrote it into host 6's information file.
	ASSERT_EQ(u.DeviceIdGet(&u, buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "88SE9705");
	free(u.next);
}

// No permission or device-list check: only a chip of a known family counts.
TEST(EBoxFill, UnitHandleChecksTheChipOnly)
{
	struct Row {
		std::string info;
		int result;
	};
	// A deviceid of either family is enough, even with an empty device list or no EMID. A deviceid
	// of neither family, no deviceid, or no file at all gives 0.
	const Row rows[] = {
		{"deviceid=JMB3726\n", 1},
		{"deviceid=88SE9705\nquor_device_list=\n", 1},
		{"deviceid=3727\nEMID=0\n", 0},
		{"EMID=0\nUnique=XU08\n", 0},
		{"", 0},
	};
	// Permission 3 makes the chip getter refuse in ChipHandleRefusals, but the unit getter ignores
	// it.
	fakeboard::SetPermission(3);
	for (const auto &r : rows) {
		SCOPED_TRACE(r.info);
		std::filesystem::remove_all(SysfsDir(kHost));
		if (!r.info.empty())
			WriteInfo(kHost, r.info);
		EBoxHandle u{};
		EXPECT_EQ(QUOREBoxUnitHandleGet(SysfsDir(kHost).c_str(), &u, kHost), r.result);
		// next is set only on success; on failure it stays null, and free on a null pointer does
		// nothing.
		EXPECT_EQ(u.next != nullptr, r.result == 1);
		free(u.next);
	}
	EBoxHandle u{};
	EXPECT_EQ(QUOREBoxUnitHandleGet(nullptr, &u, kHost), 0);
	EXPECT_EQ(QUOREBoxUnitHandleGet(SysfsDir(kHost).c_str(), nullptr, kHost), 0);
}

} // namespace

// Unit operations: what a unit handle forwards to its head's chip, and the
// operations that walk every chip of the cascade. The chips here are stand-in
// handles whose slots record their calls.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ebox_fixture.h"
#include "log_capture.h"
#include "quorhw/ebox_unit.h"
#include "sandbox.h"

using namespace ebox_test;

namespace {

// Every recording slot appends one "Name@host(args)" entry here, in call order; tests compare it
// whole or filtered by Calls, and SetUp empties it.
std::vector<std::string> gCalls;
std::map<unsigned, std::string> gModel;      // UniqueGet's answer per host
std::map<unsigned, int> gResult;	     // what a recording slot returns per host (42 unless set)
std::map<unsigned, std::string> gDisks;      // DiskPathGet's list per host; absent: the read fails
std::map<unsigned, int> gRecovering;	     // ErrorProcessGet per host: 0, 1, or -1 to fail
std::map<unsigned, int> gMaxDisk;	     // MaxDiskGet per host (through the slot)

// Gives the slot's return value for this chip's host, defaulting to 42 so a forwarded result is
// easy to tell apart from any fallback value an operation makes up itself.
int Result(EBoxHandle *h)
{
	auto it = gResult.find(h->host);
	return it == gResult.end() ? 42 : it->second;
}

// Builds the entry with a fold expression: sep is empty before the first argument and ","
// afterwards. For example, Rec("LedDiskStatusControl", host 3, 4, 1) records
// "LedDiskStatusControl@3(4,1)". Every argument must be a type std::to_string accepts.
template <typename... A> void Rec(const char *name, EBoxHandle *h, A... args)
{
	std::string s = std::string(name) + "@" + std::to_string(h->host) + "(";
	std::string sep;
	((s += sep + std::to_string(args), sep = ","), ...);
	gCalls.push_back(s + ")");
}

int SRegCmdGet(EBoxHandle *h, int r) { Rec("RegCmdGet", h, r); return Result(h); }
// Records the value the out pointer already holds (5 in the table), which shows the caller's own
// pointer reached the chip; *v is read, so v must point somewhere.
int SReadGpio(EBoxHandle *h, int r, int *v) { Rec("ReadGpio", h, r, *v); return Result(h); }
int SWriteGpio(EBoxHandle *h, int v) { Rec("WriteGpio", h, v); return Result(h); }
int SIsPowerOn(EBoxHandle *h, int *v) { Rec("IsPowerOn", h, *v); return Result(h); }
int SWhichFanErr(EBoxHandle *h, int *v) { Rec("WhichFanErr", h, *v); return Result(h); }
int SFanspeedGet(EBoxHandle *h) { Rec("FanspeedGet", h); return Result(h); }
// Records no call, which is why UniqueGet's call_seen is empty; the pointer is into gModel's
// string and lasts until that entry changes or SetUp clears the map.
const char *SUniqueGet(EBoxHandle *h) { return gModel[h->host].c_str(); }
int SPowerControl(EBoxHandle *h, int on) { Rec("PowerControl", h, on); return Result(h); }
int SLedRaidReadyControl(EBoxHandle *h, int m) { Rec("LedRaidReadyControl", h, m); return Result(h); }
int SLedDiskStatusControl(EBoxHandle *h, int m, int d) { Rec("LedDiskStatusControl", h, m, d); return Result(h); }
int SLedDiskStatusAllControl(EBoxHandle *h, int m) { Rec("LedDiskStatusAllControl", h, m); return Result(h); }
int SFanControl(EBoxHandle *h, int s) { Rec("FanControl", h, s); return Result(h); }
int SRedundantPowerStatGet(EBoxHandle *h, int *m) { Rec("RedundantPowerStatGet", h, *m); return Result(h); }
// Records only len. A host without a gDisks entry returns 0 and leaves buf untouched; otherwise
// snprintf copies the list, cut to len - 1 characters, and 1 is returned.
int SDiskPathGet(EBoxHandle *h, char *buf, int len)
{
	Rec("DiskPathGet", h, len);
	auto it = gDisks.find(h->host);
	if (it == gDisks.end())
		return 0;
	snprintf(buf, static_cast<size_t>(len), "%s", it->second.c_str());
	return 1;
}
// A negative state returns 0 and leaves *recovering as it was. operator[] makes an absent host
// read as 0, meaning not recovering.
int SErrorProcessGet(EBoxHandle *h, int *recovering)
{
	Rec("ErrorProcessGet", h);
	int state = gRecovering[h->host];
	if (state < 0)
		return 0;
	*recovering = state;
	return 1;
}
// Answers from gMaxDisk rather than Result; an absent host reads as 0 through operator[].
int SMaxDiskGet(EBoxHandle *h) { Rec("MaxDiskGet", h); return gMaxDisk[h->host]; }
int SFanCountGet(EBoxHandle *h) { Rec("FanCountGet", h); return Result(h); }
int SPsuBuzzerMute(EBoxHandle *h) { Rec("PsuBuzzerMute", h); return Result(h); }
int SPowerBtnDisableSet(EBoxHandle *h, int d) { Rec("PowerBtnDisableSet", h, d); return Result(h); }
int SIsPowerBtnDisabled(EBoxHandle *h) { Rec("IsPowerBtnDisabled", h); return Result(h); }
int SSwitchModeGet(EBoxHandle *h) { Rec("SwitchModeGet", h); return Result(h); }
int SDeepSleepLedCtl(EBoxHandle *h, int on) { Rec("DeepSleepLedCtl", h, on); return Result(h); }
int SLedDiskLight(EBoxHandle *h, int on) { Rec("LedDiskLight", h, on); return Result(h); }

// A stand-in chip: every slot that a chip can have records its calls.
std::unique_ptr<EBoxHandle> StubChip(unsigned host, const char *model = "XU08")
{
	// Each chip gets every slot set, so a test removes slots one by one. Its model string is the
	// prefix plus the model name, registered per host for SUniqueGet.
	auto h = std::make_unique<EBoxHandle>();
	h->host = host;
	h->Semid = -1;
	gModel[host] = std::string(QUOR_EBOX_MODEL_PREFIX) + model;
	h->RegCmdGet = SRegCmdGet;
	h->ReadGpio = SReadGpio;
	h->WriteGpio = SWriteGpio;
	h->IsPowerOn = SIsPowerOn;
	h->WhichFanErr = SWhichFanErr;
	h->FanspeedGet = SFanspeedGet;
	h->UniqueGet = SUniqueGet;
	h->PowerControl = SPowerControl;
	h->LedRaidReadyControl = SLedRaidReadyControl;
	h->LedDiskStatusControl = SLedDiskStatusControl;
	h->LedDiskStatusAllControl = SLedDiskStatusAllControl;
	h->FanControl = SFanControl;
	h->RedundantPowerStatGet = SRedundantPowerStatGet;
	h->DiskPathGet = SDiskPathGet;
	h->ErrorProcessGet = SErrorProcessGet;
	h->MaxDiskGet = SMaxDiskGet;
	h->FanCountGet = SFanCountGet;
	h->PsuBuzzerMute = SPsuBuzzerMute;
	h->PowerBtnDisableSet = SPowerBtnDisableSet;
	h->IsPowerBtnDisabled = SIsPowerBtnDisabled;
	h->SwitchModeGet = SSwitchModeGet;
	h->DeepSleepLedCtl = SDeepSleepLedCtl;
	h->LedDiskLight = SLedDiskLight;
	return h;
}

// Zeroes the n-th function pointer, counting from 1 at RegCmdGet, at offset offsetof(RegCmdGet) +
// (n - 1) * sizeof(void *). This relies on the slots being consecutive pointer-sized members in
// EBoxHandle's declared order, so kForwards' slot numbers must follow that order; slot 8 is the
// one the forward test treats as UniqueGet.
void ClearSlot(EBoxHandle *h, int n)
{
	memset(reinterpret_cast<char *>(h) + offsetof(EBoxHandle, RegCmdGet) + (n - 1) * sizeof(void *), 0,
	       sizeof(void *));
}

// A unit handle over the given chips, chained in order.
struct Unit {
	// The head handle itself, zero-initialized with no slots of its own; the head's chip is
	// whatever unit.next points to.
	EBoxHandle unit{};
	std::vector<std::unique_ptr<EBoxHandle>> chips;

	// Links unit to chip 0, then each chip to the next. Chips sit on the heap, so the links stay
	// valid when a Unit is moved, as MakeUnit's return does; only &unit changes, and no chip
	// points back at it.
	explicit Unit(std::vector<std::unique_ptr<EBoxHandle>> c) : chips(std::move(c))
	{
		unit.Semid = -1;
		EBoxHandle *prev = &unit;
		for (auto &chip : chips) {
			prev->next = chip.get();
			prev = chip.get();
		}
	}
	EBoxHandle *get() { return &unit; }
	EBoxHandle *chip(size_t i) { return chips[i].get(); }
};

// One XU08 chip per host, chained in argument order, so the first host is the head's chip.
template <typename... C> Unit MakeUnit(C... hosts)
{
	std::vector<std::unique_ptr<EBoxHandle>> chips;
	(chips.push_back(StubChip(hosts)), ...);
	return Unit(std::move(chips));
}

// rfind(prefix, 0) == 0 is a starts-with test, keeping the order of the entries.
std::vector<std::string> Calls(const std::string &prefix)
{
	std::vector<std::string> out;
	for (const auto &c : gCalls)
		if (c.rfind(prefix, 0) == 0)
			out.push_back(c);
	return out;
}

using Strings = std::vector<std::string>;

// Emptying every map restores the defaults (result 42, no disk lists, state 0, disk count 0)
// before each test, and ClearError resets the code that QLIBCErrorGet reports.
class EBoxUnit : public ::testing::Test {
protected:
	void SetUp() override
	{
		gCalls.clear();
		gModel.clear();
		gResult.clear();
		gDisks.clear();
		gRecovering.clear();
		gMaxDisk.clear();
		ClearError();
	}
};

// What a NULL unit handle leaves behind besides its return value: nothing, a "Wrong parameter" log
// entry, or QLIBC_ERR_BAD_PARAMETERS as the library error.
enum class OnNull { kNothing, kLog, kBadParameters };

// One forwarded operation: its slot number for ClearSlot, a call with recognizable arguments, and
// the expected answer in each of four situations, all kept as strings so ints and UniqueGet's text
// compare alike.
struct Forward {
	const char *name;
	int slot;
	std::function<std::string(EBoxHandle *)> call;
	std::string call_seen; // the chip's recorded call
	std::string empty_slot; // result when the head's chip lacks the slot
	std::string no_chip;	// result without any chip
	std::string null_unit;	// result for a NULL unit handle
	OnNull on_null;
};

// Widening to long lets every int-returning operation go through one helper.
std::string S(long v)
{
	return std::to_string(v);
}

// Arguments are chosen so the recorded call proves they were passed on unchanged; for example,
// WriteGpio's 0x1004 shows up as 4100. Fallbacks differ per operation: RedundantPowerStatGet gives
// 0 for a missing slot but -1 with no chip, and DeepSleepLedCtl gives 1 without a chip but 0 for a
// NULL unit.
const Forward kForwards[] = {
	{"RegCmdGet", 1, [](EBoxHandle *u) { return S(EBoxUnitRegCmdGet(u, 17)); }, "RegCmdGet@1(17)", "17", "17", "17",
	 OnNull::kNothing},
	{"ReadGpio", 3, [](EBoxHandle *u) { int v = 5; return S(EBoxUnitReadGpio(u, 18, &v)); }, "ReadGpio@1(18,5)",
	 "0", "0", "0", OnNull::kNothing},
	{"WriteGpio", 4, [](EBoxHandle *u) { return S(EBoxUnitWriteGpio(u, 0x1004)); }, "WriteGpio@1(4100)", "0", "0",
	 "0", OnNull::kNothing},
	{"IsPowerOn", 5, [](EBoxHandle *u) { int v = 5; return S(EBoxUnitIsPowerOn(u, &v)); }, "IsPowerOn@1(5)", "-1",
	 "-1", "-1", OnNull::kNothing},
	{"WhichFanErr", 6, [](EBoxHandle *u) { int v = 6; return S(EBoxUnitWhichFanErr(u, &v)); },
	 "WhichFanErr@1(6)", "-1", "-1", "-1", OnNull::kNothing},
	{"FanspeedGet", 7, [](EBoxHandle *u) { return S(EBoxUnitFanspeedGet(u)); }, "FanspeedGet@1()", "1", "1", "1",
	 OnNull::kNothing},
	{"UniqueGet", 8, [](EBoxHandle *u) { return std::string(EBoxUnitUniqueGet(u)); }, "", "Unknown", "Unknown",
	 "Unknown", OnNull::kNothing},
	{"PowerControl", 9, [](EBoxHandle *u) { return S(EBoxUnitPowerControl(u, 1)); }, "PowerControl@1(1)", "0",
	 "0", "0", OnNull::kNothing},
	{"LedRaidReadyControl", 10, [](EBoxHandle *u) { return S(EBoxUnitLedRaidReadyControl(u, 2)); },
	 "LedRaidReadyControl@1(2)", "0", "0", "0", OnNull::kNothing},
	{"FanControl", 13, [](EBoxHandle *u) { return S(EBoxUnitFanControl(u, 5)); }, "FanControl@1(5)", "0", "0", "0",
	 OnNull::kNothing},
	{"RedundantPowerStatGet", 16,
	 [](EBoxHandle *u) { int m = 3; return S(EBoxUnitRedundantPowerStatGet(u, &m)); },
	 "RedundantPowerStatGet@1(3)", "0", "-1", "-1", OnNull::kLog},
	{"FanCountGet", 21, [](EBoxHandle *u) { return S(EBoxUnitFanCountGet(u)); }, "FanCountGet@1()", "-1", "-1",
	 "-1", OnNull::kNothing},
	{"PsuBuzzerMute", 24, [](EBoxHandle *u) { return S(EBoxUnitPsuBuzzerMute(u)); }, "PsuBuzzerMute@1()", "-1",
	 "-1", "-1", OnNull::kLog},
	{"PowerBtnDisableSet", 25, [](EBoxHandle *u) { return S(EBoxUnitPowerBtnDisableSet(u, 1)); },
	 "PowerBtnDisableSet@1(1)", "0", "0", "0", OnNull::kBadParameters},
	{"IsPowerBtnDisabled", 26, [](EBoxHandle *u) { return S(EBoxUnitIsPowerBtnDisabled(u)); },
	 "IsPowerBtnDisabled@1()", "0", "0", "0", OnNull::kBadParameters},
	{"SwitchModeGet", 28, [](EBoxHandle *u) { return S(EBoxUnitSwitchModeGet(u)); }, "SwitchModeGet@1()", "-1",
	 "-1", "-1", OnNull::kBadParameters},
	{"DeepSleepLedCtl", 29, [](EBoxHandle *u) { return S(EBoxUnitDeepSleepLedCtl(u, 1)); },
	 "DeepSleepLedCtl@1(1)", "1", "1", "0", OnNull::kBadParameters},
};

// Only the head's chip is asked, with the caller's arguments, and its answer
// comes back; without it each operation gives its own fallback.
TEST_F(EBoxUnit, ForwardsToTheHeadChipOnly)
{
	// Collects messages sent to the syslog socket, so log.Has can check the NULL-unit rows.
	harness::LogCapture log("/dev/log");
	for (const auto &f : kForwards) {
		SCOPED_TRACE(f.name);
		// A fresh unit per row, because ClearSlot below changes chip 0 for good.
		Unit u = MakeUnit(1u, 2u);
		gCalls.clear();
		// With every slot returning 42, each operation must return exactly 42. UniqueGet is the
		// exception and returns the head chip's model string.
		std::string expected = f.slot == 8 ? std::string(QUOR_EBOX_MODEL_PREFIX "XU08") : "42";
		EXPECT_EQ(f.call(u.get()), expected);
		EXPECT_EQ(gCalls, f.call_seen.empty() ? Strings{} : Strings{f.call_seen});

		// Only chip 0 loses the slot; chip 1 keeps it, so an empty gCalls shows there is no
		// fallback to the cascaded chip.
		ClearSlot(u.chip(0), f.slot);
		gCalls.clear();
		EXPECT_EQ(f.call(u.get()), f.empty_slot) << "head chip without the slot";
		EXPECT_EQ(gCalls, Strings{}) << "the cascaded chip is never asked";

		// A zeroed handle has no next, so this is a unit with no chip at all.
		EBoxHandle alone{};
		EXPECT_EQ(f.call(&alone), f.no_chip);

		// Log and error are reset so each row's NULL-unit checks see only its own call.
		log.Clear();
		ClearError();
		EXPECT_EQ(f.call(nullptr), f.null_unit);
		EXPECT_EQ(log.Has("Wrong parameter"), f.on_null == OnNull::kLog);
		EXPECT_EQ(QLIBCErrorGet(), f.on_null == OnNull::kBadParameters ? QLIBC_ERR_BAD_PARAMETERS : 0);
	}
}

// The NULL mask is refused before any chip is asked, with -1 and a log entry.
TEST_F(EBoxUnit, RedundantPowerStatGetRefusesANullMask)
{
	harness::LogCapture log("/dev/log");
	Unit u = MakeUnit(1u);
	EXPECT_EQ(EBoxUnitRedundantPowerStatGet(u.get(), nullptr), -1);
	EXPECT_TRUE(log.Has("Wrong parameter"));
	EXPECT_EQ(gCalls, Strings{});
}

// Disks are numbered over the whole unit; each chip is given its own number.
TEST_F(EBoxUnit, LedDiskStatusControlPicksTheChipByDiskNumber)
{
	// One row per case: the disk number over the whole unit, the chips' models, which chip lacks
	// the slot, and the expected chip call and result.
	struct Row {
		int disk;
		std::vector<const char *> models; // one chip per model
		int no_slot;			  // index of a chip without slot 11, or -1
		Strings calls;
		int result;
	};
	// The rows show that an XU08 chip holds three disks. Disk 3 is chip 2's disk 0, disk 7 is 7 -
	// 6 = 1 on chip 3, and 9 equals the total of 3 x 3, so it is rejected. With an XU12 head, disk
	// 5 is chip 2's disk 0. When chip 2 lacks the slot, disk 7 still reaches chip 3, so the
	// numbering counts disks of chips without the slot. With XU99, disk 40 becomes 40 - 3 = 37.
	const Row rows[] = {
		{0, {"XU08", "XU08", "XU08"}, -1, {"LedDiskStatusControl@1(4,0)"}, 42},
		{2, {"XU08", "XU08", "XU08"}, -1, {"LedDiskStatusControl@1(4,2)"}, 42},
		{3, {"XU08", "XU08", "XU08"}, -1, {"LedDiskStatusControl@2(4,0)"}, 42},
		{7, {"XU08", "XU08", "XU08"}, -1, {"LedDiskStatusControl@3(4,1)"}, 42},
		{8, {"XU08", "XU08", "XU08"}, -1, {"LedDiskStatusControl@3(4,2)"}, 42},
		{9, {"XU08", "XU08", "XU08"}, -1, {}, 0}, // the unit's total
		{-1, {"XU08", "XU08", "XU08"}, -1, {}, 0},
		{5, {"XU12", "XU06"}, -1, {"LedDiskStatusControl@2(4,0)"}, 42},
		{4, {"XU08", "XU08", "XU08"}, 1, {}, 0}, // its chip cannot light it
		{7, {"XU08", "XU08", "XU08"}, 1, {"LedDiskStatusControl@3(4,1)"}, 42},
		// A chip of a model no table lists holds every number still left.
		{40, {"XU08", "XU99", "XU08"}, -1, {"LedDiskStatusControl@2(4,37)"}, 42},
		{0, {}, -1, {}, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE("disk " + std::to_string(r.disk) + " over " + std::to_string(r.models.size()));
		std::vector<std::unique_ptr<EBoxHandle>> chips;
		for (size_t i = 0; i < r.models.size(); ++i) {
			chips.push_back(StubChip(static_cast<unsigned>(i + 1), r.models[i]));
			chips.back()->ErrorProcessGet = nullptr;
		}
		if (r.no_slot >= 0)
			chips[static_cast<size_t>(r.no_slot)]->LedDiskStatusControl = nullptr;
		Unit u(std::move(chips));
		gCalls.clear();
		EXPECT_EQ(EBoxUnitLedDiskStatusControl(u.get(), 4, r.disk), r.result);
		EXPECT_EQ(Calls("LedDiskStatusControl"), r.calls);
	}
	// A NULL unit returns 0.
	EXPECT_EQ(EBoxUnitLedDiskStatusControl(nullptr, 4, 0), 0);
}

TEST_F(EBoxUnit, LedDiskStatusAllControlAsksEveryChip)
{
	// The unit's result is that of the last chip that has the slot, and 0 when none does. Every
	// chip with the slot is asked, even after one returns 0, as the {0, 1} row's two expected
	// calls show.
	struct Row {
		std::vector<int> results; // per chip; -99: the chip lacks the slot
		int result;
	};
	const Row rows[] = {
		{{1, 1, 1}, 1}, {{0, 1}, 1}, {{1, 0}, 0}, {{1, -99}, 1}, {{-99, -99}, 0}, {{}, 0},
	};
	for (const auto &r : rows) {
		std::vector<std::unique_ptr<EBoxHandle>> chips;
		Strings expected;
		for (size_t i = 0; i < r.results.size(); ++i) {
			unsigned host = static_cast<unsigned>(i + 1);
			chips.push_back(StubChip(host));
			if (r.results[i] == -99)
				chips.back()->LedDiskStatusAllControl = nullptr;
			else {
				gResult[host] = r.results[i];
				expected.push_back("LedDiskStatusAllControl@" + std::to_string(host) + "(3)");
			}
		}
		Unit u(std::move(chips));
		gCalls.clear();
		EXPECT_EQ(EBoxUnitLedDiskStatusAllControl(u.get(), 3), r.result);
		EXPECT_EQ(gCalls, expected);
	}
	EXPECT_EQ(EBoxUnitLedDiskStatusAllControl(nullptr, 3), 0);
}

TEST_F(EBoxUnit, DiskPathGetJoinsEveryChipsList)
{
	harness::LogCapture log("/dev/log");
	// Host 3's list is empty and adds no separator, so the joined result has no ",,".
	gDisks = {{1, "/dev/sda,/dev/sdb,/dev/sdc"}, {2, "/dev/sdd,/dev/sde"}, {3, ""}, {4, "/dev/sdf"}};
	Unit u = MakeUnit(1u, 2u, 3u, 4u);
	// The buffer holds 1024 bytes, yet each chip is asked with 512, as the following check shows.
	char buf[1024] = "";
	ASSERT_EQ(EBoxUnitDiskPathGet(u.get(), buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/dev/sda,/dev/sdb,/dev/sdc,/dev/sdd,/dev/sde,/dev/sdf");
	// Every chip reads into a whole device list's room.
	EXPECT_EQ(Calls("DiskPathGet"),
		  (Strings{"DiskPathGet@1(512)", "DiskPathGet@2(512)", "DiskPathGet@3(512)", "DiskPathGet@4(512)"}));

	// A chip without the slot is passed over.
	u.chip(1)->DiskPathGet = nullptr;
	buf[0] = '\0';
	ASSERT_EQ(EBoxUnitDiskPathGet(u.get(), buf, 512), 1);
	EXPECT_STREQ(buf, "/dev/sda,/dev/sdb,/dev/sdc,/dev/sdf");

	// A chip whose list cannot be read fails the whole.
	gDisks.erase(3);
	buf[0] = '\0';
	EXPECT_EQ(EBoxUnitDiskPathGet(u.get(), buf, 512), 0);
	EXPECT_TRUE(log.Has("Failed to get disk path of Host 3"));

	// A 511-byte buffer, one short of a chip's 512, is refused with 0. A NULL unit and a NULL
	// buffer return 0 as well.
	char small[511] = "";
	EXPECT_EQ(EBoxUnitDiskPathGet(u.get(), small, sizeof(small)), 0);
	EXPECT_EQ(EBoxUnitDiskPathGet(nullptr, buf, 512), 0);
	EXPECT_EQ(EBoxUnitDiskPathGet(u.get(), nullptr, 512), 0);
}

// What does not fit is left out a whole name at a time.
TEST_F(EBoxUnit, DiskPathGetNeverCutsAName)
{
	// Each name is 9 characters ("/dev/sd" plus two letters). The first list has 50 names: 50 x 9
	// + 49 commas = 499 characters. The second list has 30 names: 299 characters.
	std::string first, second;
	for (int i = 0; i < 50; ++i)
		first += (i ? ",/dev/sd" : "/dev/sd") + std::string(1, static_cast<char>('a' + i % 26)) +
			 static_cast<char>('a' + i / 26);
	for (int i = 0; i < 30; ++i)
		second += (i ? ",/dev/sx" : "/dev/sx") + std::string(1, static_cast<char>('a' + i % 26)) +
			  static_cast<char>('a' + i / 26);
	ASSERT_LT(first.size(), 512u);
	gDisks = {{1, first}, {2, second}};
	Unit u = MakeUnit(1u, 2u);
	// First list plus comma takes 500 characters. After that, k whole entries end at 499 + 10k
	// characters. With 599 characters plus the terminator as the limit, exactly k = 10 entries
	// fit, giving 599 characters.
	char buf[600];
	// The 'x' fill means a missing terminator would make got run past the buffer, which the size
	// check below catches.
	memset(buf, 'x', sizeof(buf));
	buf[0] = '\0';
	ASSERT_EQ(EBoxUnitDiskPathGet(u.get(), buf, sizeof(buf)), 1);
	std::string got(buf);
	ASSERT_LT(got.size(), sizeof(buf));
	EXPECT_EQ(got.rfind(first + ",", 0), 0u);
	// Whole entries of the second list, as many as fit.
	std::string tail = got.substr(first.size() + 1);
	EXPECT_EQ(second.rfind(tail, 0), 0u);
	EXPECT_TRUE(second.size() == tail.size() || second[tail.size()] == ',') << tail;
	// With 599 characters, 599 + 9 > 600 holds; 9 entries (589 characters) would fail it, because
	// a tenth entry still had room.
	EXPECT_GT(got.size() + 9, sizeof(buf)) << "another entry would have fitted";
}

TEST_F(EBoxUnit, ErrorProcessGetOverTheCascade)
{
	// Chips are asked in order. The first chip reporting 1 sets recovering to 1 and ends the walk,
	// so {1, -1} never reaches the failing chip. A failure before that returns 0 and leaves 7.
	// Chips without the slot are skipped, and no answering chip yields 1 with recovering 0.
	struct Row {
		std::vector<int> states; // per chip: 0, 1, -1 fails; -99 lacks the slot
		int result;
		int recovering; // 7: left as it was
	};
	const Row rows[] = {
		{{0, 0, 0}, 1, 0}, {{0, 1, 0}, 1, 1}, {{1, -1}, 1, 1},	 {{0, -1, 1}, 0, 7},
		{{-99, 1}, 1, 1},  {{-99}, 1, 0},     {{}, 1, 0},
	};
	for (const auto &r : rows) {
		std::vector<std::unique_ptr<EBoxHandle>> chips;
		for (size_t i = 0; i < r.states.size(); ++i) {
			unsigned host = static_cast<unsigned>(i + 1);
			chips.push_back(StubChip(host));
			if (r.states[i] == -99)
				chips.back()->ErrorProcessGet = nullptr;
			gRecovering[host] = r.states[i];
		}
		Unit u(std::move(chips));
		int recovering = 7;
		EXPECT_EQ(EBoxUnitErrorProcessGet(u.get(), &recovering), r.result);
		EXPECT_EQ(recovering, r.recovering);
	}
	// A NULL unit returns 1 without writing recovering; a NULL out pointer also returns 1.
	int recovering = 7;
	EXPECT_EQ(EBoxUnitErrorProcessGet(nullptr, &recovering), 1);
	EXPECT_EQ(recovering, 7);
	Unit u = MakeUnit(1u);
	EXPECT_EQ(EBoxUnitErrorProcessGet(u.get(), nullptr), 1);
}

TEST_F(EBoxUnit, MaxDiskGetAddsUpEveryChip)
{
	harness::LogCapture log("/dev/log");
	// A head of model XU08 with two cascaded units of the same model: the
	// chips' own MaxDiskGet from the model table.
	{
		// Each XU08 chip uses the library's own EBoxMaxDiskGet: three chips of three disks give 9.
		Unit u = MakeUnit(1u, 2u, 3u);
		for (auto &c : u.chips) {
			c->MaxDiskGet = EBoxMaxDiskGet;
			c->ErrorProcessGet = nullptr;
		}
		EXPECT_EQ(EBoxUnitMaxDiskGet(u.get()), 9);
	}
	// A chip answering -1 makes the total -1 and logs its host. Once that chip loses the slot, it
	// is skipped: 5 + 3 = 8. No chip gives 0, and a NULL unit gives -1.
	gMaxDisk = {{1, 5}, {2, 3}, {3, -1}};
	Unit u = MakeUnit(1u, 2u, 3u);
	EXPECT_EQ(EBoxUnitMaxDiskGet(u.get()), -1);
	EXPECT_TRUE(log.Has("failed to get disk number of host 3"));
	u.chip(2)->MaxDiskGet = nullptr;
	EXPECT_EQ(EBoxUnitMaxDiskGet(u.get()), 8);
	EBoxHandle alone{};
	EXPECT_EQ(EBoxUnitMaxDiskGet(&alone), 0);
	EXPECT_EQ(EBoxUnitMaxDiskGet(nullptr), -1);
}

// Both return 1, only log, and ask no chip, even for a NULL unit; the two messages differ only in
// the trailing period.
TEST_F(EBoxUnit, WaitAndSignalOnlyLog)
{
	harness::LogCapture log("/dev/log");
	Unit u = MakeUnit(1u);
	EXPECT_EQ(EBoxUnitWait(u.get()), 1);
	EXPECT_EQ(EBoxUnitSignal(u.get()), 1);
	EXPECT_EQ(EBoxUnitWait(nullptr), 1);
	EXPECT_TRUE(log.Has("This function should not be called!!!"));
	EXPECT_TRUE(log.Has("This function should not be called!!!."));
	EXPECT_EQ(gCalls, Strings{});
}

// The answer comes from whether the head's chip has an IsPowerBtnDisabled slot, without calling
// it. With no chip the result is -1 and no error code is set; a NULL unit gives -1 with
// QLIBC_ERR_BAD_PARAMETERS.
TEST_F(EBoxUnit, IsSupportPowerBtnDisableLooksAtTheHeadChip)
{
	Unit u = MakeUnit(1u, 2u);
	EXPECT_EQ(EBoxUnitIsSupportPowerBtnDisable(u.get()), 1);
	u.chip(0)->IsPowerBtnDisabled = nullptr;
	EXPECT_EQ(EBoxUnitIsSupportPowerBtnDisable(u.get()), 0);
	EXPECT_EQ(gCalls, Strings{}) << "asks no chip";
	EBoxHandle alone{};
	EXPECT_EQ(EBoxUnitIsSupportPowerBtnDisable(&alone), -1);
	EXPECT_EQ(QLIBCErrorGet(), 0);
	EXPECT_EQ(EBoxUnitIsSupportPowerBtnDisable(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

// Chips are asked in order until one returns 0, which becomes the result. Chips without the slot
// are skipped and not counted, and when none answers the result is 1. A NULL unit gives 0 with a
// bad-parameters error.
TEST_F(EBoxUnit, LedDiskLightStopsAtTheFirstFailure)
{
	struct Row {
		std::vector<int> results; // -99: no slot
		int result;
		size_t asked;
	};
	const Row rows[] = {
		{{1, 1, 1}, 1, 3}, {{1, 0, 1}, 0, 2}, {{0, 1}, 0, 1}, {{-99, 1}, 1, 1}, {{-99, -99}, 1, 0}, {{}, 1, 0},
	};
	for (const auto &r : rows) {
		std::vector<std::unique_ptr<EBoxHandle>> chips;
		for (size_t i = 0; i < r.results.size(); ++i) {
			unsigned host = static_cast<unsigned>(i + 1);
			chips.push_back(StubChip(host));
			if (r.results[i] == -99)
				chips.back()->LedDiskLight = nullptr;
			gResult[host] = r.results[i];
		}
		Unit u(std::move(chips));
		gCalls.clear();
		EXPECT_EQ(EBoxUnitLedDiskLight(u.get(), 1), r.result);
		EXPECT_EQ(gCalls.size(), r.asked);
	}
	EXPECT_EQ(EBoxUnitLedDiskLight(nullptr, 1), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

} // namespace

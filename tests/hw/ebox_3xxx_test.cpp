// The 3726/3826 chip operations: the output word each rebuilds and writes, the
// input registers the readers decode, their messages, the error-recovery gate,
// register-file faults and the host semaphore, which every operation leaves free.
#include <gtest/gtest.h>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ebox_fixture.h"
#include "log_capture.h"
#include "quorhw/ebox_chip.h"
#include "sandbox.h"

using namespace ebox_test;
using fakeboard::Chip;

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	PreloadBoard(box, test);
}

namespace {

// Host number shared by every call in this file, so the info text, chip handle, registers, journal
// and semaphore all refer to the same fake board.
constexpr unsigned kHost = 6;

// A 3xxx chip handle with every operation of the family in its slot.
Handle Chip3xxx(const std::string &model, const std::string &emid = "0", const std::string &errorHandle = "no")
{
	// An EMID other than "0" makes the rebuild read register 6 in place of 3, as in the cascaded
	// row. An error_handle of "yes" puts the unit in recovery, and a value that is neither "yes"
	// nor "no" is logged as wrong.
	WriteInfo(kHost, "Unique=" + model + "\nEMID=" + emid + "\nerror_handle=" + errorHandle + "\n");
	Handle h = NewChip(kHost, Chip::k3xxx);
	// Operations call each other through these slots, for example PowerControl asks IsPowerOn
	// first, so every slot is filled here and individual tests null one out to reach the
	// not-implemented paths.
	h->IsPowerOn = EBox3xxxIsPowerOn;
	h->WhichFanErr = EBox3xxxWhichFanErr;
	h->FanspeedGet = EBox3xxxFanspeedGet;
	h->PowerControl = EBox3xxxPowerControl;
	h->LedRaidReadyControl = EBox3xxxLedRaidReadyControl;
	h->LedDiskStatusControl = EBox3xxxLedDiskStatusControl;
	h->LedDiskStatusAllControl = EBox3xxxLedDiskStatusAllControl;
	h->FanControl = EBox3xxxFanControl;
	h->RedundantPowerStatGet = EBox3xxxRedundantPowerStatGet;
	h->PsuBuzzerMute = EBox3xxxPsuBuzzerMute;
	h->PowerBtnDisableSet = EBox3826PowerBtnDisableSet;
	h->IsPowerBtnDisabled = EBox3826IsPowerBtnDisabled;
	h->SwitchModeGet = EBox3826SwitchModeGet;
	return h;
}

// Register 2 is never set. A field left out of an initializer is 0.
struct Regs {
	uint32_t r1 = 0, r3 = 0, r4 = 0, r5 = 0, r6 = 0;
};

// All five registers are written on every call, so a row that names only r4 also zeroes r1, r3, r5
// and r6 left over from the previous row.
void SetRegs(const Regs &r)
{
	fakeboard::SetRegister(kHost, 1, r.r1);
	fakeboard::SetRegister(kHost, 3, r.r3);
	fakeboard::SetRegister(kHost, 4, r.r4);
	fakeboard::SetRegister(kHost, 5, r.r5);
	fakeboard::SetRegister(kHost, 6, r.r6);
}

// A head's rebuild reads registers 3, 4 and 5; a cascaded unit's 6, 4 and 5.
const Words kRebuild = {0x180, 0x200, 0x280};
// Register reads show in the journal as the register number times 0x80: 0x180 is register 3, 0x200
// is register 4 and 0x280 is register 5. kRebuild6 swaps the first read for 0x300, register 6.
const Words kRebuild6 = {0x300, 0x200, 0x280};
// Register 3 0x7C, 4 0x18, 5 0x1C: output word 0x9C3F.
constexpr Regs kFull = {.r3 = 0x7C, .r4 = 0x18, .r5 = 0x1C};

// The order of this list is the index used by ExpectEachOp's expected vectors and by NullHandle's
// i >= 11 test, so entries 11 to 13 must stay the three 3826 operations.
const std::vector<NamedOp> &AllOps()
{
	// Static storage gives RedundantPowerStatGet a non-null mask pointer, which keeps it from
	// returning -1 at once.
	static int mask;
	static const std::vector<NamedOp> ops = {
		{"IsPowerOn", [](EBoxHandle *h) { return EBox3xxxIsPowerOn(h, nullptr); }},
		{"WhichFanErr", [](EBoxHandle *h) { return EBox3xxxWhichFanErr(h, nullptr); }},
		{"WhichFanErrSampling", [](EBoxHandle *h) { return EBox3xxxWhichFanErrSampling(h, nullptr); }},
		{"FanspeedGet", [](EBoxHandle *h) { return EBox3xxxFanspeedGet(h); }},
		{"PowerControl", [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 1); }},
		{"LedRaidReadyControl", [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 1); }},
		{"LedDiskStatusControl", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 1); }},
		{"LedDiskStatusAllControl", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 4); }},
		{"FanControl", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 3); }},
		{"RedundantPowerStatGet", [](EBoxHandle *h) { return EBox3xxxRedundantPowerStatGet(h, &mask); }},
		{"PsuBuzzerMute", [](EBoxHandle *h) { return EBox3xxxPsuBuzzerMute(h); }},
		{"PowerBtnDisableSet", [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); }},
		{"IsPowerBtnDisabled", [](EBoxHandle *h) { return EBox3826IsPowerBtnDisabled(h); }},
		{"SwitchModeGet", [](EBoxHandle *h) { return EBox3826SwitchModeGet(h); }},
	};
	return ops;
}

// Output-word operations: rebuild from the inputs, change the operation's
// bits, write the whole word once.
TEST(EBox3xxx, OutputWords)
{
	struct Row {
		const char *name;
		const char *model;
		const char *emid;
		Regs regs;
		Op op;
		Words words;
	};
	// Register 5 at 0 drops 0x9800 from kFull's word, leaving 0x43F. kNoDisks shows that register
	// 3 at 0 drops the low 0x1F, leaving 0x9C20.
	constexpr Regs k43F = {.r3 = 0x7C, .r4 = 0x18, .r5 = 0x0};
	constexpr Regs kNoDisks = {.r3 = 0x0, .r4 = 0x18, .r5 = 0x1C}; // 0x9C20
	// Read across the rows, fan 3 clears 0x20, fan 5 clears 0x400, fan 7 clears both, fan 2 sets
	// 0x400 and fan 1 sets both. Raid ready 0, 1 and 2 write 0x0000, 0x0800 and 0x1000 into the
	// 0x1800 field. Disk n is bit n, with mode 4 setting it and mode 3 clearing it. The button
	// disable is 0x8000 and the buzzer pulse is 0x2000.
	const Row rows[] = {
		{"rebuild and write back", "XU06", "0", kFull, [](EBoxHandle *h) { return EBox3xxxFanControl(h, 3); },
		 Join({kRebuild, Words{0x9C1F}})},
		{"fan 5 on 0x43F", "XU06", "0", k43F, [](EBoxHandle *h) { return EBox3xxxFanControl(h, 5); },
		 Join({kRebuild, Words{0x3F}})},
		{"fan 1 on 0x43F", "XU06", "0", k43F, [](EBoxHandle *h) { return EBox3xxxFanControl(h, 1); },
		 Join({kRebuild, Words{0x43F}})},
		{"fan 7 on 0x43F", "XU06", "0", k43F, [](EBoxHandle *h) { return EBox3xxxFanControl(h, 7); },
		 Join({kRebuild, Words{0x1F}})},
		{"fan 2 on 0x1F", "XU06", "0", {.r3 = 0x7C}, [](EBoxHandle *h) { return EBox3xxxFanControl(h, 2); },
		 Join({kRebuild, Words{0x41F}})},
		{"raid ready 0", "XU06", "0", kFull, [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 0); },
		 Join({kRebuild, Words{0x843F}})},
		{"raid ready 1", "XU06", "0", kFull, [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 1); },
		 Join({kRebuild, Words{0x8C3F}})},
		{"raid ready 2", "XU06", "0", kFull, [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 2); },
		 Join({kRebuild, Words{0x943F}})},
		{"disk 2 off", "XU06", "0", kFull, [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 3, 2); },
		 Join({kRebuild, Words{0x9C3B}})},
		{"disk 0 on", "XU06", "0", kNoDisks, [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 0); },
		 Join({kRebuild, Words{0x9C21}})},
		{"disk 4 on a five-disk model", "XU12", "0", kNoDisks,
		 [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 4); }, Join({kRebuild, Words{0x9C30}})},
		{"disk 4 on an unknown model", "XU99", "0", kNoDisks,
		 [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 4); }, Join({kRebuild, Words{0x9C30}})},
		{"all disks on", "XU06", "0", kNoDisks, [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 4); },
		 Join({kRebuild, Words{0x9C3F}})},
		{"all disks off", "XU06", "0", kFull, [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 3); },
		 Join({kRebuild, Words{0x9C20}})},
		// The button state is asked first, from register 5.
		{"power button disable", "XU14", "0", {.r3 = 0x7C, .r4 = 0x18, .r5 = 0x0C},
		 [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); }, Join({Words{0x280}, kRebuild, Words{0x9C3F}})},
		{"power button enable", "XU14", "0", kFull, [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 0); },
		 Join({Words{0x280}, kRebuild, Words{0x1C3F}})},
		{"power button already disabled", "XU14", "0", kFull,
		 [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); }, Words{0x280}},
		{"buzzer pulse", "XU07", "0", kFull, [](EBoxHandle *h) { return EBox3xxxPsuBuzzerMute(h); },
		 Join({kRebuild, Words{0x9C3F, 0xBC3F, 0x9C3F}})},
		{"cascaded unit rebuilds from 6", "XU06", "2", {.r3 = 0x3, .r4 = 0x18, .r5 = 0x1C, .r6 = 0x7C},
		 [](EBoxHandle *h) { return EBox3xxxFanControl(h, 6); }, Join({kRebuild6, Words{0x981F}})},
		// A rebuilt word never holds the power or buzzer pulse down.
		{"pulses never held", "XU06", "0", {.r3 = 0x81FC},
		 [](EBoxHandle *h) { return EBox3xxxFanControl(h, 7); }, Join({kRebuild, Words{0x1F}})},
	};
	// Each row gets a fresh handle. The journal is cleared after SetRegs so that only the
	// operation's own register selects and writes are compared.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx(r.model, r.emid);
		SetRegs(r.regs);
		fakeboard::ClearJournal();
		EXPECT_EQ(r.op(h.get()), 1);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
		// A value of 1 means the operation took the semaphore and gave it back.
		EXPECT_EQ(SemValue(kHost), 1);
	}
}

// Refused arguments: 0, no register access, the message where there is one.
TEST(EBox3xxx, ArgumentsRefused)
{
	// Captures syslog entries so a row can check for its message, or for silence.
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *name;
		const char *model;
		Op op;
		const char *logged; // nullptr: refused without a message
		int code;
	};
	// Every row here is refused. Models fix the disk count: XU16 has two disks and XU06 has three,
	// so disks 2 and 3 are out of range for them.
	const Row rows[] = {
		{"fan 0", "XU06", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 0); }, "Unsupport fan control", 0},
		{"fan 10", "XU06", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 10); }, "Unsupport fan control", 0},
		{"raid ready 5 (the 9705 takes it)", "XU06", [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 5); },
		 "Unsupport raid ready led control", 0},
		{"raid ready 3", "XU06", [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 3); },
		 "Unsupport raid ready led control", 0},
		{"disk mode 2", "XU06", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 2, 0); },
		 "Unsupport disk status led control", 0},
		{"all disks mode 5", "XU06", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 5); },
		 "Unsupport disk status led control", 0},
		{"disk 2 of a two-disk model", "XU16", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 2); },
		 nullptr, 0},
		{"disk 3 of a three-disk model", "XU06", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 3); },
		 nullptr, 0},
		// An unknown model's count (-1) admits any disk; its LEDs are five.
		{"disk 5 of an unknown model", "XU99", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 5); },
		 nullptr, 0},
		{"disk 13 of an unknown model", "XU99", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 13); },
		 nullptr, 0},
		{"disk -1", "XU06", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, -1); }, nullptr, 0},
		{"power 2", "XU06", [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 2); }, nullptr, 0},
		{"power button 2", "XU14", [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 2); }, nullptr,
		 QLIBC_ERR_BAD_PARAMETERS},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx(r.model);
		SetRegs(kFull);
		fakeboard::ClearJournal();
		log.Clear();
		ClearError();
		// The refusal happens before any register select, so the journal stays empty and the
		// semaphore value stays at -1, the value seen when it was never taken.
		EXPECT_EQ(r.op(h.get()), 0);
		EXPECT_TRUE(fakeboard::Words(kHost).empty());
		if (r.logged) {
			EXPECT_TRUE(log.Has(r.logged));
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
		// Only the 3826 power-button row sets an error code. The 3xxx operations refuse with the
		// code left at none.
		EXPECT_EQ(QLIBCErrorGet(), r.code);
		EXPECT_EQ(SemValue(kHost), -1) << "refused before the semaphore";
	}
}

// With MaxDiskGet empty, a disk LED request cannot check its disk number, so it is refused with a
// message and no register traffic.
TEST(EBox3xxx, DiskLedWithoutDiskCount)
{
	harness::LogCapture log("/dev/log");
	auto h = Chip3xxx("XU06");
	h->MaxDiskGet = nullptr;
	EXPECT_EQ(EBox3xxxLedDiskStatusControl(h.get(), 4, 0), 0);
	EXPECT_TRUE(log.Has("MaxDiskGet is not implemented"));
	EXPECT_TRUE(fakeboard::Words(kHost).empty());
}

TEST(EBox3xxx, IsPowerOn)
{
	struct Row {
		const char *name;
		bool given;
		int value;
		uint32_t r4;
		int result;
		Words words;
	};
	// When a value is passed in, the power state comes from its bit 1 with no read. Otherwise
	// register 4 is read once, and a set bit 1 means off: 0x1 gives on (1) and 0x3 gives off (0).
	const Row rows[] = {
		{"given, bit 1 clear", true, 0xFFFD, 0x2, 1, {}},
		{"given, bit 1 set", true, 0x2, 0x0, 0, {}},
		{"read, on", false, 0, 0x1, 1, {0x200}},
		{"read, off", false, 0, 0x3, 0, {0x200}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx("XU06");
		SetRegs({.r4 = r.r4});
		fakeboard::ClearJournal();
		int v = r.value;
		EXPECT_EQ(EBox3xxxIsPowerOn(h.get(), r.given ? &v : nullptr), r.result);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
	}
}

TEST(EBox3xxx, Readers)
{
	struct Row {
		const char *name;
		Regs regs;
		Op op;
		int result;
		Words words;
	};
	// Fan speed decodes register 4. At 0 it returns 6 and at 0x8 it returns 4. Bit 0 (fan failure)
	// or bit 1 (unit off) forces 1, so 0x9 and 0x2 both return 1. Register 5 bit 0x10 is the
	// button-disabled flag and bit 0x20 is the switch mode.
	const Row rows[] = {
		{"speed, full", {.r4 = 0x0}, [](EBoxHandle *h) { return EBox3xxxFanspeedGet(h); }, 6, {0x200}},
		{"speed, low", {.r4 = 0x8}, [](EBoxHandle *h) { return EBox3xxxFanspeedGet(h); }, 4, {0x200}},
		{"speed, fan failure bit", {.r4 = 0x9}, [](EBoxHandle *h) { return EBox3xxxFanspeedGet(h); }, 1, {0x200}},
		{"speed, off", {.r4 = 0x2}, [](EBoxHandle *h) { return EBox3xxxFanspeedGet(h); }, 1, {0x200}},
		{"button disabled", {.r5 = 0x10}, [](EBoxHandle *h) { return EBox3826IsPowerBtnDisabled(h); }, 1, {0x280}},
		{"button enabled", {.r5 = 0x2F}, [](EBoxHandle *h) { return EBox3826IsPowerBtnDisabled(h); }, 0, {0x280}},
		{"switch 1", {.r5 = 0x20}, [](EBoxHandle *h) { return EBox3826SwitchModeGet(h); }, 1, {0x280}},
		{"switch 0", {.r5 = 0x1F}, [](EBoxHandle *h) { return EBox3826SwitchModeGet(h); }, 0, {0x280}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx("XU14");
		SetRegs(r.regs);
		fakeboard::ClearJournal();
		EXPECT_EQ(r.op(h.get()), r.result);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
		EXPECT_EQ(SemValue(kHost), 1);
	}
}

TEST(EBox3xxx, SupplyMask)
{
	struct Row {
		uint32_t r4;
		int count;
		int mask;
	};
	// A unit that is off (bit 1) still reports its supplies.
	const Row rows[] = {{0x60, 2, 0x3}, {0x20, 1, 0x1}, {0x42, 1, 0x2}, {0x0, 0, 0}, {0x9F, 0, 0}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.r4);
		auto h = Chip3xxx("XU07");
		SetRegs({.r4 = r.r4});
		fakeboard::ClearJournal();
		int mask = -1;
		EXPECT_EQ(EBox3xxxRedundantPowerStatGet(h.get(), &mask), r.count);
		EXPECT_EQ(mask, r.mask);
		EXPECT_EQ(fakeboard::Words(kHost), Words{0x200});
	}
	auto h = Chip3xxx("XU07");
	// A null mask pointer makes the operation return -1 before it reads any register.
	EXPECT_EQ(EBox3xxxRedundantPowerStatGet(h.get(), nullptr), -1);
}

// The nanosecond difference may be negative. Adding it as a fraction to the whole-second
// difference still gives the right elapsed time.
double Seconds(const struct timespec &a, const struct timespec &b)
{
	return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

TEST(EBox3xxx, FanCheckPlain)
{
	struct Row {
		const char *name;
		bool given;
		int value;
		uint32_t r4;
		const char *rules;
		int result;
		Words words;
		double pauses; // seconds spent at least
	};
	// Only a low-bit pattern of 01 answers 1 at once. Any other pattern is sampled three times
	// with a pause of at least 0.1 s between samples before 0 is returned. A given value is not
	// read again during those pauses, so its rows show no register traffic. A fault on the first
	// read returns -1. A fault on a later read returns 0 after the pauses already taken.
	const Row rows[] = {
		{"given 01 answers at once", true, 0x1, 0x0, "", 1, {}, 0},
		{"given 11: three pauses", true, 0x3, 0x1, "", 0, {}, 0.3},
		{"given 00", true, 0x0, 0x1, "", 0, {}, 0.3},
		{"read 01", false, 0, 0x5, "", 1, {0x200}, 0},
		{"read 10 three times", false, 0, 0x2, "", 0, {0x200, 0x200, 0x200}, 0.3},
		{"first read fails", false, 0, 0x1, "read * 1 ETIMEDOUT", -1, {0x200}, 0},
		{"second read fails", false, 0, 0x0, "read * 2 ETIMEDOUT", 0, {0x200, 0x200}, 0.1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx("XU01");
		SetRegs({.r4 = r.r4});
		fakeboard::ClearJournal();
		// Faults are set after ClearJournal and cleared again straight after the call, so later
		// rows and tests run without them.
		fakeboard::SetFaults(r.rules);
		int v = r.value;
		struct timespec a {}, b {};
		clock_gettime(CLOCK_MONOTONIC, &a);
		int result = EBox3xxxWhichFanErr(h.get(), r.given ? &v : nullptr);
		clock_gettime(CLOCK_MONOTONIC, &b);
		fakeboard::SetFaults("");
		EXPECT_EQ(result, r.result);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
		EXPECT_GE(Seconds(a, b), r.pauses);
		// When a value is given, the semaphore is never taken, so it reads -1 and not 1.
		EXPECT_EQ(SemValue(kHost), r.given ? -1 : 1);
	}
}

TEST(EBox3xxx, FanCheckSampling)
{
	struct Row {
		const char *name;
		const char *model;
		Regs regs;
		const char *rules;
		int result;
		std::vector<int> reads;
	};
	// XU06 and XU07 sample register 6, while XU14 and XU04 sample register 1. XU04 reports at most
	// its three fans, so 0x3C gives 0x7. A unit that is off stops after one read and returns 0. An
	// unknown model has no fan count and returns -1 without touching the board.
	const Row rows[] = {
		// Fans 0 and 1 failed, reported with bits 0 and 2 exchanged.
		{"XU06 fans 0 and 1", "XU06", {.r1 = 0x3C, .r6 = 0xC}, "", 0x6, {6, 6, 6}},
		{"XU07 fan 2", "XU07", {.r6 = 0x10}, "", 0x1, {6, 6, 6}},
		{"XU17 not exchanged", "XU17", {.r6 = 0x4}, "", 0x1, {6, 6, 6}},
		{"XU14 reads register 1", "XU14", {.r1 = 0x8, .r6 = 0x3C}, "", 0x2, {1, 1, 1}},
		{"XU04 only its three fans", "XU04", {.r1 = 0x3C}, "", 0x7, {1, 1, 1}},
		{"no failure", "XU06", {.r6 = 0x1}, "", 0, {6, 6, 6}},
		{"unit off", "XU06", {.r6 = 0x3E}, "", 0, {6}},
		{"second sample fails", "XU06", {.r6 = 0xC}, "read * 2 ETIMEDOUT", -1, {6}},
		{"unknown model: no fans", "XU99", {.r1 = 0xC, .r6 = 0xC}, "", -1, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx(r.model);
		SetRegs(r.regs);
		fakeboard::ClearJournal();
		fakeboard::SetFaults(r.rules);
		int result = EBox3xxxWhichFanErrSampling(h.get(), nullptr);
		fakeboard::SetFaults("");
		EXPECT_EQ(result, r.result);
		EXPECT_EQ(fakeboard::Reads(kHost), r.reads);
		int sem = SemValue(kHost);
		// The semaphore may stay at -1 only when nothing was read, which is the unknown-model row.
		EXPECT_TRUE(sem == 1 || (r.reads.empty() && sem == -1)) << sem;
	}
}

TEST(EBox3xxx, PowerOnPulse)
{
	auto h = Chip3xxx("XU06");
	SetRegs({.r4 = 0x2});
	fakeboard::ClearJournal();
	EXPECT_EQ(EBox3xxxPowerControl(h.get(), 1), 1);
	// Register 4 at 0x2 means off, so power-on goes ahead: one read, then 0x40 is written and
	// released to 0.
	EXPECT_EQ(fakeboard::Words(kHost), (Words{0x200, 0x40, 0x0}));
	EXPECT_EQ(SemValue(kHost), 1);
}

// Written alone: every other output of the chip is cleared.
TEST(EBox3xxx, PowerOffPulseHoldsSevenSeconds)
{
	// kFull's rebuilt word would be 0x9C3F, but the journal shows only 0x40 and 0. The press is
	// written without rebuilding the word.
	auto h = Chip3xxx("XU06");
	SetRegs(kFull);
	fakeboard::ClearJournal();
	struct timespec a {}, b {};
	clock_gettime(CLOCK_MONOTONIC, &a);
	EXPECT_EQ(EBox3xxxPowerControl(h.get(), 0), 1);
	clock_gettime(CLOCK_MONOTONIC, &b);
	EXPECT_GE(Seconds(a, b), 7.0);
	EXPECT_EQ(fakeboard::Words(kHost), (Words{0x200, 0x40, 0x0}));
	EXPECT_EQ(SemValue(kHost), 1);
}

// A caller's signals do not cut the press short: cut, it would only toggle the unit.
TEST(EBox3xxx, PowerOffPressOutlastsTimerSignals)
{
	auto h = Chip3xxx("XU06");
	SetRegs(kFull);
	fakeboard::ClearJournal();
	// UnderTimerSignals runs the operation while a timer keeps signalling the process. It reports
	// the result, how many signals arrived and how long the call took.
	auto r = UnderTimerSignals([](EBoxHandle *e) { return EBox3xxxPowerControl(e, 0); }, h.get());
	EXPECT_EQ(r.result, 1);
	EXPECT_GT(r.signals, 0);
	EXPECT_GE(r.seconds, 7.0);
	EXPECT_EQ(fakeboard::Words(kHost), (Words{0x200, 0x40, 0x0}));
	EXPECT_EQ(SemValue(kHost), 1);
}

// Nor the tenth of a second between fan samples: three whole pauses each.
TEST(EBox3xxx, FanSamplePausesOutlastTimerSignals)
{
	struct Row {
		const char *name;
		const char *model;
		Regs regs;
		Op op;
		int result;
		std::vector<int> reads;
	};
	// The given-value row takes no reads but still has to pause. The plain read row samples
	// register 4 three times ({4, 4, 4}), which is why its reads are register numbers and not
	// journal words.
	const Row rows[] = {
		{"plain, given 11", "XU01", {}, [](EBoxHandle *e) {
			 int v = 0x3;
			 return EBox3xxxWhichFanErr(e, &v);
		 }, 0, {}},
		{"plain, read 10", "XU01", {.r4 = 0x2}, [](EBoxHandle *e) { return EBox3xxxWhichFanErr(e, nullptr); }, 0,
		 {4, 4, 4}},
		{"sampling", "XU06", {.r6 = 0xC}, [](EBoxHandle *e) { return EBox3xxxWhichFanErrSampling(e, nullptr); },
		 0x6, {6, 6, 6}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx(r.model);
		SetRegs(r.regs);
		fakeboard::ClearJournal();
		auto got = UnderTimerSignals(r.op, h.get());
		EXPECT_EQ(got.result, r.result);
		EXPECT_GT(got.signals, 0);
		EXPECT_GE(got.seconds, 0.3);
		EXPECT_EQ(fakeboard::Reads(kHost), r.reads);
	}
}

TEST(EBox3xxx, PowerAlreadyInThatState)
{
	struct Row {
		int on;
		uint32_t r4;
	};
	// Register 4 bit 1 clear means on and set means off. Each pair asks for the state the unit is
	// already in, so the call returns 0 after the single state read.
	for (const auto &r : {Row{1, 0x0}, Row{0, 0x2}}) {
		SCOPED_TRACE(r.on);
		auto h = Chip3xxx("XU06");
		SetRegs({.r4 = r.r4});
		fakeboard::ClearJournal();
		EXPECT_EQ(EBox3xxxPowerControl(h.get(), r.on), 0);
		EXPECT_EQ(fakeboard::Words(kHost), Words{0x200}) << "nothing written";
	}
}

TEST(EBox3xxx, RecoveringUnit)
{
	// With error_handle "yes", every operation answers without GPIO traffic or the semaphore. The
	// expected results follow AllOps order: for example fan speed reports 6, the supply count
	// reports 255 and SwitchModeGet reports -2.
	auto h = Chip3xxx("XU07", "0", "yes");
	// Only SwitchModeGet leaves an error behind.
	ExpectEachOp(AllOps(), h.get(), {1, 0, 0, 6, 1, 1, 1, 1, 1, 255, 1, 1, 0, -2},
		     [](size_t, int result) { return result == -2 ? QLIBC_ERR_EXEC : QLIBC_ERR_NONE; });
	EXPECT_TRUE(fakeboard::GpioCalls(kHost).empty());
	EXPECT_EQ(SemValue(kHost), -1);
}

TEST(EBox3xxx, FailedRecoveryCheck)
{
	harness::LogCapture log("/dev/log");
	auto h = Chip3xxx("XU07", "0", "maybe");
	// An unreadable error_handle value gives the same results as a null handle, and the wrong
	// value is logged.
	ExpectEachOp(AllOps(), h.get(), {-1, -1, -1, 1, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1},
		     [](size_t, int) { return QLIBC_ERR_NONE; });
	EXPECT_TRUE(fakeboard::GpioCalls(kHost).empty());
	EXPECT_TRUE(log.Has("value of [error_handle] is [maybe]. Not right"));
}

TEST(EBox3xxx, NullHandle)
{
	// The three power-button operations set an error code; the others log nothing.
	ExpectEachOp(AllOps(), nullptr, {-1, -1, -1, 1, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1},
		     [](size_t i, int) { return i >= 11 ? QLIBC_ERR_BAD_PARAMETERS : QLIBC_ERR_NONE; });
}

TEST(EBox3xxx, EmptySlots)
{
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *name;
		std::function<void(EBoxHandle *)> empty;
		Op op;
		int result;
		const char *logged;
		int code;
	};
	// Each row empties one slot that the operation depends on. An output-word operation then
	// returns 0 before writing, and a reader returns its failure value. The button operation
	// reports QLIBC_ERR_NOT_IMPLEMENTED and logs nothing.
	const Row rows[] = {
		{"power state for power", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 1); }, 0, "IsPowerOn is not implemented", 0},
		{"power state for speed", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) { return EBox3xxxFanspeedGet(h); }, 1, "IsPowerOn is not implemented", 0},
		{"power state for supplies", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) {
			 int mask;
			 return EBox3xxxRedundantPowerStatGet(h, &mask);
		 },
		 -1, "IsPowerOn is not implemented", 0},
		{"power state for sampling", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) { return EBox3xxxWhichFanErrSampling(h, nullptr); }, -1, "IsPowerOn is not implemented", 0},
		{"fan count for sampling", [](EBoxHandle *h) { h->FanCountGet = nullptr; },
		 [](EBoxHandle *h) { return EBox3xxxWhichFanErrSampling(h, nullptr); }, -1, nullptr, 0},
		{"model for sampling", [](EBoxHandle *h) { h->UniqueGet = nullptr; h->FanCountGet = [](EBoxHandle *) { return 4; }; },
		 [](EBoxHandle *h) { return EBox3xxxWhichFanErrSampling(h, nullptr); }, -1, nullptr, 0},
		{"power state for the output word", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) { return EBox3xxxFanControl(h, 1); }, 0, "IsPowerOn is not implemented", 0},
		{"button state for button", [](EBoxHandle *h) { h->IsPowerBtnDisabled = nullptr; },
		 [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); }, 0, nullptr, QLIBC_ERR_NOT_IMPLEMENTED},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx("XU06");
		SetRegs(kFull);
		// The slot is emptied after Chip3xxx fills it, so the other slots stay in place.
		r.empty(h.get());
		fakeboard::ClearJournal();
		log.Clear();
		ClearError();
		EXPECT_EQ(r.op(h.get()), r.result);
		if (r.logged) {
			EXPECT_TRUE(log.Has(r.logged));
		}
		EXPECT_EQ(QLIBCErrorGet(), r.code);
		// Output words all lie at or above 0x400, while register selects lie below it. Every
		// journal entry must therefore be a read.
		for (uint32_t w : fakeboard::Words(kHost))
			EXPECT_LT(w, 0x400u) << "only register reads, never an output word";
		// A value of 0 would mean the semaphore was left taken. A value of 1 means it was freed,
		// and -1 means it was never used.
		EXPECT_NE(SemValue(kHost), 0);
	}
}

// Stands in for the Wait slot and fails without taking anything, so the operation must stop before
// any register access.
int WaitFails(EBoxHandle *)
{
	return 0;
}
// Stands in for the Signal slot. Because it really frees the semaphore, only the reported failure
// differs from a normal run.
int SignalFails(EBoxHandle *h)
{
	// Gives the semaphore back, then reports a failure.
	EBox3xxxSignal(h);
	return 0;
}

// A failed Wait writes nothing; a failed Signal keeps the result. The output
// operations log them, the 3826 button sets 0x2A00.
TEST(EBox3xxx, SemaphoreFailures)
{
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *name;
		Op op;
		bool logs;
	};
	const Row rows[] = {
		{"fan", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 1); }, true},
		{"raid ready", [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 1); }, true},
		{"disk", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusControl(h, 4, 0); }, true},
		{"all disks", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 4); }, true},
		{"buzzer", [](EBoxHandle *h) { return EBox3xxxPsuBuzzerMute(h); }, true},
		{"power", [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 1); }, true},
		{"button", [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); }, false},
	};
	for (const auto &r : rows) {
		// Each operation is run once with a failing Wait and once with a failing Signal.
		for (bool waitFails : {true, false}) {
			SCOPED_TRACE(std::string(r.name) + (waitFails ? " wait" : " signal"));
			auto h = Chip3xxx("XU14");
			// Register 4 at 0x2 means the unit is off, so PowerControl(h, 1) has a change to make
			// and reaches Wait.
			SetRegs({.r3 = 0x7C, .r4 = 0x2});
			if (waitFails)
				h->Wait = WaitFails;
			else
				h->Signal = SignalFails;
			// The state queries before the change read under their own lock.
			h->IsPowerBtnDisabled = [](EBoxHandle *) { return 0; };
			// With a value given, the unit counts as on when bit 1 is clear. Without a value, it
			// counts as off.
			h->IsPowerOn = [](EBoxHandle *, int *v) { return v ? !(*v & 0x2) : 0; };
			fakeboard::ClearJournal();
			log.Clear();
			ClearError();
			int result = r.op(h.get());
			// A failed Signal comes after the write, so the operation's own result of 1 stands.
			EXPECT_EQ(result, waitFails ? 0 : 1);
			if (waitFails) {
				EXPECT_TRUE(fakeboard::Words(kHost).empty());
			}
			const char *text = waitFails ? "Wait fail" : "Signal fail";
			EXPECT_EQ(log.Has(text), r.logs);
			// Operations that log report no error code. The button, which does not log, reports
			// QLIBC_ERR_EXEC.
			EXPECT_EQ(QLIBCErrorGet(), r.logs ? QLIBC_ERR_NONE : QLIBC_ERR_EXEC);
		}
	}
}

// A failed Wait is reported from the operation's own source file.
TEST(EBox3xxx, FailureNamesTheOperationsFile)
{
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *file;
		Op op;
	};
	const Row rows[] = {
		{"ebox_3xxx_fan_control.cpp", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 1); }},
		{"ebox_3xxx_led_disk_status_all_control.cpp", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 4); }},
		{"ebox_3826_power_btn_disable_set.cpp", [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); }},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.file);
		auto h = Chip3xxx("XU14");
		SetRegs({.r3 = 0x7C, .r4 = 0x2});
		h->Wait = WaitFails;
		h->IsPowerBtnDisabled = [](EBoxHandle *) { return 0; };
		log.Clear();
		ClearError();
		EXPECT_EQ(r.op(h.get()), 0);
		// Whichever way an operation reports, by error code or by log entry, the source file it
		// names must be the operation's own. In a log entry the file is the message prefix before
		// ':'.
		if (QLIBCErrorGet() == QLIBC_ERR_EXEC) {
			EXPECT_STREQ(QLIBCErrorGetFile(), r.file);
		} else {
			auto entry = log.Find("Wait fail");
			ASSERT_TRUE(entry.has_value());
			EXPECT_EQ(entry->message.rfind(std::string(r.file) + ":", 0), 0u) << entry->message;
		}
	}
}

// Register-file faults: 0 at once, nothing retried, the semaphore free again.
TEST(EBox3xxx, RegisterFileFaults)
{
	struct Row {
		const char *name;
		Op op;
		const char *rules;
		Words words;
		// Power rows use register 4 at 0x2 so the unit is off and power-on proceeds. The others
		// keep 0x18.
		uint32_t r4 = 0x18;
	};
	// Each register read starts with a write of its select word, so "write * 2 EBUSY" stops the
	// rebuild after 0x180. The nth-read and nth-write rules count from the first call of the
	// operation. With register 5 at 0x0C the rebuilt word is 0x1C3F, so write 4 is the word itself
	// and writes 5 and 6 are the buzzer pulse and its release.
	const Row rows[] = {
		{"rebuild, time-out", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 1); }, "read * 1 ETIMEDOUT", {0x180}},
		{"rebuild, busy", [](EBoxHandle *h) { return EBox3xxxFanControl(h, 1); }, "write * 2 EBUSY", {0x180}},
		{"rebuild, no gpio", [](EBoxHandle *h) { return EBox3xxxLedRaidReadyControl(h, 1); }, "read * 3 nogpio",
		 kRebuild},
		{"word write busy", [](EBoxHandle *h) { return EBox3xxxLedDiskStatusAllControl(h, 4); }, "write * 4 EBUSY",
		 kRebuild},
		{"buzzer pulse busy", [](EBoxHandle *h) { return EBox3xxxPsuBuzzerMute(h); }, "write * 5 EBUSY",
		 Join({kRebuild, Words{0x1C3F}})},
		{"buzzer release busy", [](EBoxHandle *h) { return EBox3xxxPsuBuzzerMute(h); }, "write * 6 EBUSY",
		 Join({kRebuild, Words{0x1C3F, 0x3C3F}})},
		{"power pulse busy", [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 1); }, "write * 2 EBUSY", {0x200},
		 0x2},
		{"power release busy", [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 1); }, "write * 3 EBUSY",
		 {0x200, 0x40}, 0x2},
		{"power state unreadable", [](EBoxHandle *h) { return EBox3xxxPowerControl(h, 1); }, "read * 1 ETIMEDOUT",
		 {0x200}, 0x2},
		{"button state unreadable", [](EBoxHandle *h) { return EBox3826PowerBtnDisableSet(h, 1); },
		 "read * 1 ETIMEDOUT", {0x280}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Chip3xxx("XU14");
		// Register 5 at 0x0C has bit 0x10 clear, so the button is enabled and the disable request
		// goes ahead.
		SetRegs({.r3 = 0x7C, .r4 = r.r4, .r5 = 0x0C});
		fakeboard::ClearJournal();
		fakeboard::SetFaults(r.rules);
		int result = r.op(h.get());
		fakeboard::SetFaults("");
		EXPECT_EQ(result, 0);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
		size_t attempts = 0;
		for (const auto &c : fakeboard::GpioCalls(kHost))
			attempts += c.op == "write";
		// The failing write is not journalled, so at most one write beyond the journalled words
		// may be seen; any more would be a retry.
		EXPECT_LE(attempts, r.words.size() + 1) << "never retried";
		EXPECT_EQ(SemValue(kHost), 1) << "given back";
	}
}

TEST(EBox3xxx, SemaphoreFreeAfterEveryOperation)
{
	// Each fault rule is run against every operation in AllOps, starting from clean faults.
	for (const char *rules : {"", "write * 1 EBUSY", "write * 2- EBUSY", "read * 2- ETIMEDOUT", "read * * nogpio"}) {
		for (const auto &o : AllOps()) {
			SCOPED_TRACE(std::string(o.name) + " / " + rules);
			auto h = Chip3xxx("XU07");
			SetRegs({.r3 = 0x7C, .r4 = 0x2, .r6 = 0xC});
			fakeboard::SetFaults(rules);
			o.op(h.get());
			fakeboard::SetFaults("");
			int v = SemValue(kHost);
			// Each operation must either have freed the semaphore (1) or never have used it (-1).
			EXPECT_TRUE(v == 1 || v == -1) << v;
		}
	}
}

} // namespace

// The 9705 chip operations: the words each sends to the register file, their
// argument checks, the error-recovery gate, the faults of the register file
// and the host semaphore, which every operation leaves free.
#include <gtest/gtest.h>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "ebox_fixture.h"
#include "quorhw/ebox_chip.h"
#include "sandbox.h"

using namespace ebox_test;
using fakeboard::Chip;

// Drives each 9705 chip operation against a fake register file and checks the exact words it
// sends, its return value, the library error and the host semaphore afterwards. Head builds a chip
// handle from an information file and points every operation slot at its 9705 version. Read and
// Write rebuild the three-word frames the fake journals, so each table row states its expected
// traffic as joined frames. Each test presets registers 17 to 20 with SetRegs, clears the journal
// and the error, runs one operation and compares. Fault rules, the error_handle value and emptied
// slots steer the failure paths.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	PreloadBoard(box, test);
}

namespace {

// Host number passed to every fixture and fake-board call in this file, so the information file,
// registers, journal and semaphore checked all belong to the same unit.
constexpr unsigned kHost = 5;

// A 9705 head's chip handle with every operation of the family in its slot.
Handle Head(const std::string &model, const std::string &errorHandle = "no")
{
	// EMID=0 makes the chip a head. error_handle feeds the recovery gate: "yes" makes every
	// operation answer without touching the chip, and a value other than yes or no fails the
	// check, as RecoveringUnit and FailedRecoveryCheck show.
	WriteInfo(kHost, "Unique=" + model + "\nEMID=0\nerror_handle=" + errorHandle + "\n");
	Handle h = NewChip(kHost, Chip::k9705);
	// The operations call one another through these slots (PowerControl asks IsPowerOn,
	// PowerBtnDisableSet asks IsPowerBtnDisabled), so each must hold the 9705 version for the
	// expected word sequences to hold.
	h->IsPowerOn = EBox9705IsPowerOn;
	h->WhichFanErr = EBox9705WhichFanErr;
	h->FanspeedGet = EBox9705FanspeedGet;
	h->PowerControl = EBox9705PowerControl;
	h->LedRaidReadyControl = EBox9705LedRaidReadyControl;
	h->LedDiskStatusControl = EBox9705LedDiskStatusControl;
	h->LedDiskStatusAllControl = EBox9705LedDiskStatusAllControl;
	h->FanControl = EBox9705FanControl;
	h->RedundantPowerStatGet = EBox9705RedundantPowerStatGet;
	h->PsuBuzzerMute = EBox9705PsuBuzzerMute;
	h->PowerBtnDisableSet = EBox9705PowerBtnDisableSet;
	h->IsPowerBtnDisabled = EBox9705IsPowerBtnDisabled;
	h->SwitchModeGet = EBox9705SwitchModeGet;
	h->DeepSleepLedCtl = EBox9705DeepSleepLedCtl;
	h->LedDiskLight = EBox9705LedDiskLight;
	return h;
}

// What a read of reg sends: rest, select, rest.
Words Read(int reg)
{
	// The register number less 16 goes into bits 10 and up: register 20 gives 0x1000, so its read
	// is 0x1300, 0x1100, 0x1300, and register 17 gives 0x400, so 0x700, 0x500, 0x700.
	uint32_t cmd = static_cast<uint32_t>(reg - 16) << 10;
	return {cmd | 0x300, cmd | 0x100, cmd | 0x300};
}

// What a write of value sends: value at rest, strobe, rest.
Words Write(uint32_t value)
{
	// Bits 8 and 9 are high at rest; a read drops bit 9 in its middle word and a write drops bit
	// 8. The value already carries its register in bits 10 and up, so Write(0x1004) is 0x1304,
	// 0x1204, 0x1304.
	return {value | 0x300, (value | 0x300) & ~0x100u, value | 0x300};
}

// One call per operation, in the same order as Head's slots; the result and error lists given to
// ExpectEachOp have one entry per row here, in this order.
const std::vector<NamedOp> &AllOps()
{
	// Static so the lambda below can take its address without capturing anything.
	static int mask;
	static const std::vector<NamedOp> ops = {
		{"IsPowerOn", [](EBoxHandle *h) { return EBox9705IsPowerOn(h, nullptr); }},
		{"WhichFanErr", [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }},
		{"FanspeedGet", [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }},
		{"PowerControl", [](EBoxHandle *h) { return EBox9705PowerControl(h, 1); }},
		{"LedRaidReadyControl", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }},
		{"LedDiskStatusControl", [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, 1); }},
		{"LedDiskStatusAllControl", [](EBoxHandle *h) { return EBox9705LedDiskStatusAllControl(h, 4); }},
		{"FanControl", [](EBoxHandle *h) { return EBox9705FanControl(h, 3); }},
		{"RedundantPowerStatGet", [](EBoxHandle *h) { return EBox9705RedundantPowerStatGet(h, &mask); }},
		{"PsuBuzzerMute", [](EBoxHandle *h) { return EBox9705PsuBuzzerMute(h); }},
		{"PowerBtnDisableSet", [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 1); }},
		{"IsPowerBtnDisabled", [](EBoxHandle *h) { return EBox9705IsPowerBtnDisabled(h); }},
		{"SwitchModeGet", [](EBoxHandle *h) { return EBox9705SwitchModeGet(h); }},
		{"DeepSleepLedCtl", [](EBoxHandle *h) { return EBox9705DeepSleepLedCtl(h, 1); }},
		{"LedDiskLight", [](EBoxHandle *h) { return EBox9705LedDiskLight(h, 1); }},
	};
	return ops;
}

// Register 18 defaults to 0x20, bit 5 set, which the readers take as the unit being on.
struct Regs {
	uint32_t r17 = 0, r18 = 0x20, r19 = 0, r20 = 0;
};

// All four registers are written every time, so no value carries over from an earlier row or test.
void SetRegs(const Regs &r)
{
	fakeboard::SetRegister(kHost, 17, r.r17);
	fakeboard::SetRegister(kHost, 18, r.r18);
	fakeboard::SetRegister(kHost, 19, r.r19);
	fakeboard::SetRegister(kHost, 20, r.r20);
}

// Read-modify-write operations: the register read, the merged word written.
TEST(EBox9705, RegisterWrites)
{
	struct Row {
		const char *name;
		const char *model;
		Regs regs;
		Op op;
		int result;
		Words words;
	};
	// In register 20, raid ready 1 sets bit 2 (0x0 gives 0x04), 2 sets bit 3 and clears bit 2 (0x4
	// gives 0x08), and 5 sets both. XU05 sends Write(0x1008) where XU03 sends 0x1004. Fan codes
	// fill bits 0 and 1: 1 gives 11, 2 and 4 give 10, 5 gives 01, and 7 and 9 give 00. In register
	// 17, disk mode 4 sets the disk's bit and mode 3 clears it, the all-disks call covers bits 0
	// to 4, LedDiskLight inverts bit 6, and deep sleep sets bit 7.
	const Row rows[] = {
		// Register 20: bit 4 (the power pulse) is always written 0.
		{"raid ready 0", "XU03", {.r20 = 0x3F}, [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 0); }, 1,
		 Join({Read(20), Write(0x1023)})},
		{"raid ready 1", "XU03", {.r20 = 0x0}, [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }, 1,
		 Join({Read(20), Write(0x1004)})},
		{"raid ready 2", "XU03", {.r20 = 0x4}, [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 2); }, 1,
		 Join({Read(20), Write(0x1008)})},
		{"raid ready 5 sets both", "XU03", {.r20 = 0x21}, [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 5); },
		 1, Join({Read(20), Write(0x102D)})},
		{"raid ready 1 on XU05 swapped in the write", "XU05", {.r20 = 0x0},
		 [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }, 1, Join({Read(20), Words{0x1308, 0x1208, 0x1308}})},
		{"fan 1", "XU03", {.r20 = 0x2C}, [](EBoxHandle *h) { return EBox9705FanControl(h, 1); }, 1,
		 Join({Read(20), Write(0x102F)})},
		{"fan 2", "XU03", {.r20 = 0x3}, [](EBoxHandle *h) { return EBox9705FanControl(h, 2); }, 1,
		 Join({Read(20), Write(0x1002)})},
		{"fan 4", "XU03", {.r20 = 0x0}, [](EBoxHandle *h) { return EBox9705FanControl(h, 4); }, 1,
		 Join({Read(20), Write(0x1002)})},
		{"fan 5", "XU03", {.r20 = 0x3}, [](EBoxHandle *h) { return EBox9705FanControl(h, 5); }, 1,
		 Join({Read(20), Write(0x1001)})},
		{"fan 7 writes the fan bits as 0", "XU03", {.r20 = 0x3F}, [](EBoxHandle *h) { return EBox9705FanControl(h, 7); },
		 1, Join({Read(20), Write(0x102C)})},
		{"fan 9", "XU03", {.r20 = 0x1}, [](EBoxHandle *h) { return EBox9705FanControl(h, 9); }, 1,
		 Join({Read(20), Write(0x1000)})},
		// Register 17: bit 4 is disk 4's LED and stays as read.
		{"disk 2 on", "XU03", {.r17 = 0x91}, [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, 2); }, 1,
		 Join({Read(17), Write(0x495)})},
		{"disk 0 off", "XU03", {.r17 = 0x91}, [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 3, 0); }, 1,
		 Join({Read(17), Write(0x490)})},
		{"disk 4 on", "XU03", {.r17 = 0x0}, [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, 4); }, 1,
		 Join({Read(17), Write(0x410)})},
		{"all disks on", "XU03", {.r17 = 0xC0}, [](EBoxHandle *h) { return EBox9705LedDiskStatusAllControl(h, 4); }, 1,
		 Join({Read(17), Write(0x4DF)})},
		{"all disks off", "XU03", {.r17 = 0xDF}, [](EBoxHandle *h) { return EBox9705LedDiskStatusAllControl(h, 3); }, 1,
		 Join({Read(17), Write(0x4C0)})},
		{"disk lights on clear bit 6", "XU03", {.r17 = 0x5F}, [](EBoxHandle *h) { return EBox9705LedDiskLight(h, 1); }, 1,
		 Join({Read(17), Write(0x41F)})},
		{"disk lights off set bit 6", "XU03", {.r17 = 0x1F}, [](EBoxHandle *h) { return EBox9705LedDiskLight(h, 0); }, 1,
		 Join({Read(17), Write(0x45F)})},
		{"deep sleep on", "XU03", {.r17 = 0x1F}, [](EBoxHandle *h) { return EBox9705DeepSleepLedCtl(h, 1); }, 1,
		 Join({Read(17), Write(0x49F)})},
		{"deep sleep off", "XU03", {.r17 = 0x9F}, [](EBoxHandle *h) { return EBox9705DeepSleepLedCtl(h, 0); }, 1,
		 Join({Read(17), Write(0x41F)})},
		// A stray high bit in the value read never reaches the command word.
		{"high bits read are dropped", "XU03", {.r17 = 0x1C01}, [](EBoxHandle *h) { return EBox9705DeepSleepLedCtl(h, 0); },
		 1, Join({Read(17), Write(0x401)})},
		// The button state is asked first (a locked read of its own).
		{"power button disable", "XU03", {.r20 = 0x13}, [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 1); }, 1,
		 Join({Read(20), Read(20), Write(0x1023)})},
		{"power button enable", "XU03", {.r20 = 0x2A}, [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 0); }, 1,
		 Join({Read(20), Read(20), Write(0x100A)})},
		{"power button already disabled", "XU03", {.r20 = 0x20},
		 [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 1); }, 1, Read(20)},
		{"power button already enabled", "XU03", {.r20 = 0x0},
		 [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 0); }, 1, Read(20)},
		// Bit 5 pulsed, the other LEDs kept.
		{"buzzer mute", "XU03", {.r17 = 0x3F}, [](EBoxHandle *h) { return EBox9705PsuBuzzerMute(h); }, 1,
		 Join({Read(17), Write(0x41F), Write(0x43F), Write(0x41F)})},
	};
	// Each row gets a fresh handle and preset registers. The journal and error are cleared after
	// SetRegs, so the checks see only the operation's own words and error.
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Head(r.model);
		SetRegs(r.regs);
		fakeboard::ClearJournal();
		ClearError();
		EXPECT_EQ(r.op(h.get()), r.result);
		auto words = fakeboard::Words(kHost);
		EXPECT_EQ(words, r.words);
		EXPECT_TRUE(fakeboard::SelectsFramed(words));
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
		// A value of 1 means the semaphore is free again after an operation that went through it.
		EXPECT_EQ(SemValue(kHost), 1);
	}
}

// Bad arguments are refused before any register access.
TEST(EBox9705, ArgumentsRefused)
{
	struct Row {
		const char *name;
		Op op;
	};
	// Each row steps just outside one accepted range: fans 1 to 9, raid ready 0 to 2 and 5, disks
	// 0 to 4, disk modes 3 and 4, and power and button values 0 and 1.
	const Row rows[] = {
		{"fan 0", [](EBoxHandle *h) { return EBox9705FanControl(h, 0); }},
		{"fan 10", [](EBoxHandle *h) { return EBox9705FanControl(h, 10); }},
		{"fan -1", [](EBoxHandle *h) { return EBox9705FanControl(h, -1); }},
		{"raid ready 3", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 3); }},
		{"raid ready 4", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 4); }},
		{"raid ready -1", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, -1); }},
		{"disk 5", [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, 5); }},
		{"disk 31", [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, 31); }},
		{"disk -1", [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, -1); }},
		{"disk mode 2", [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 2, 0); }},
		{"all disks mode 5", [](EBoxHandle *h) { return EBox9705LedDiskStatusAllControl(h, 5); }},
		{"power 2", [](EBoxHandle *h) { return EBox9705PowerControl(h, 2); }},
		{"power button 2", [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 2); }},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Head("XU03");
		SetRegs({});
		fakeboard::ClearJournal();
		ClearError();
		EXPECT_EQ(r.op(h.get()), 0);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_TRUE(fakeboard::Words(kHost).empty());
		EXPECT_EQ(SemValue(kHost), -1) << "no semaphore asked for";
	}
}

// Disk 5 is refused whatever the model: even one the table lacks.
TEST(EBox9705, DiskFiveRefusedOnAnUnknownModel)
{
	// There is no SetRegs here: the call is refused before any access, so the register contents do
	// not matter.
	auto h = Head("XU99");
	fakeboard::ClearJournal();
	ClearError();
	EXPECT_EQ(EBox9705LedDiskStatusControl(h.get(), 4, 5), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(fakeboard::Words(kHost).empty());
}

TEST(EBox9705, Readers)
{
	struct Row {
		const char *name;
		const char *model;
		Regs regs;
		Op op;
		int result;
		Words words;
	};
	// Static for the same reason as in AllOps. It is reset to -1 before each row because
	// RedundantPowerStatGet writes through it.
	static int mask = -1;
	// Register 18 holds power in bit 5, fan faults in the low bits up to the model's fan count,
	// and supply states in bits 6 and 7. For example, 0x2D on three-fan XU03 gives 0x5, and 0x2F
	// on four-fan XU08 gives 0xF. With bit 5 clear, the fan reader stops after IsPowerOn's three
	// reads. Fan speed maps the low two bits of register 20 (0, 1, 2, 3) to 6, 5, 4, 1, read
	// swapped on XU08 so that 0x1 gives 4. A unit that is off, or any failed fan, gives 1.
	const Row rows[] = {
		// Three locked reads of register 18, the last one counts.
		{"is power on", "XU03", {.r18 = 0x20}, [](EBoxHandle *h) { return EBox9705IsPowerOn(h, nullptr); }, 1,
		 Join({Read(18), Read(18), Read(18)})},
		{"is power off", "XU03", {.r18 = 0xDF}, [](EBoxHandle *h) { return EBox9705IsPowerOn(h, nullptr); }, 0,
		 Join({Read(18), Read(18), Read(18)})},
		{"three fans, 0x2D", "XU03", {.r18 = 0x2D}, [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, 0x5,
		 Join({Read(18), Read(18), Read(18), Read(18)})},
		{"four fans, 0x2F", "XU08", {.r18 = 0x2F}, [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, 0xF,
		 Join({Read(18), Read(18), Read(18), Read(18)})},
		{"fans of a unit that is off", "XU03", {.r18 = 0x07},
		 [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, 0, Join({Read(18), Read(18), Read(18)})},
		{"fans of an unknown model", "XU99", {.r18 = 0x27},
		 [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, -1, Join({Read(18), Read(18), Read(18)})},
		{"speed code 0", "XU03", {.r18 = 0x20, .r20 = 0x0}, [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 6, {}},
		{"speed code 1", "XU03", {.r18 = 0x20, .r20 = 0x1}, [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 5, {}},
		{"speed code 2", "XU03", {.r18 = 0x20, .r20 = 0x2}, [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 4, {}},
		{"speed code 3", "XU03", {.r18 = 0x20, .r20 = 0xF}, [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 1, {}},
		{"speed code read swapped on XU08", "XU08", {.r18 = 0x20, .r20 = 0x1},
		 [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 4, {}},
		{"speed of a unit that is off", "XU03", {.r18 = 0x0, .r20 = 0x0},
		 [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 1, {}},
		{"speed with a failed fan", "XU03", {.r18 = 0x24, .r20 = 0x0},
		 [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 1, {}},
		{"both supplies", "XU09", {.r18 = 0xE0}, [](EBoxHandle *h) { return EBox9705RedundantPowerStatGet(h, &mask); }, 2,
		 {}},
		{"supply 1", "XU09", {.r18 = 0x60}, [](EBoxHandle *h) { return EBox9705RedundantPowerStatGet(h, &mask); }, 1, {}},
		{"supply 2", "XU09", {.r18 = 0xA0}, [](EBoxHandle *h) { return EBox9705RedundantPowerStatGet(h, &mask); }, 1, {}},
		{"supplies of a unit that is off", "XU09", {.r18 = 0xC0},
		 [](EBoxHandle *h) { return EBox9705RedundantPowerStatGet(h, &mask); }, 0, {}},
		{"button disabled", "XU03", {.r20 = 0x20}, [](EBoxHandle *h) { return EBox9705IsPowerBtnDisabled(h); }, 1, Read(20)},
		{"button enabled", "XU03", {.r20 = 0xDF}, [](EBoxHandle *h) { return EBox9705IsPowerBtnDisabled(h); }, 0, Read(20)},
		{"switch 1", "XU03", {.r19 = 0x1}, [](EBoxHandle *h) { return EBox9705SwitchModeGet(h); }, 1, Read(19)},
		{"switch 0", "XU03", {.r19 = 0xFE}, [](EBoxHandle *h) { return EBox9705SwitchModeGet(h); }, 0, Read(19)},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Head(r.model);
		SetRegs(r.regs);
		fakeboard::ClearJournal();
		mask = -1;
		EXPECT_EQ(r.op(h.get()), r.result);
		auto words = fakeboard::Words(kHost);
		// Rows with no words leave the read count open, since those readers reach the registers
		// partly through the IsPowerOn and WhichFanErr slots they call; framing and the semaphore
		// are still checked.
		if (!r.words.empty()) {
			EXPECT_EQ(words, r.words);
		}
		EXPECT_TRUE(fakeboard::SelectsFramed(words));
		EXPECT_EQ(SemValue(kHost), 1);
	}
}

TEST(EBox9705, SupplyMask)
{
	struct Row {
		uint32_t r18;
		int count;
		int mask;
	};
	// Bit 6 maps to mask bit 0 and bit 7 to mask bit 1. 0x20 is a unit that is on with neither
	// supply bit set, and 0xC0 has both supply bits but power bit 5 clear; both give a count and
	// mask of 0.
	const Row rows[] = {{0xE0, 2, 0x3}, {0x60, 1, 0x1}, {0xA0, 1, 0x2}, {0x20, 0, 0}, {0xC0, 0, 0}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.r18);
		auto h = Head("XU11");
		SetRegs({.r18 = r.r18});
		int mask = -1;
		EXPECT_EQ(EBox9705RedundantPowerStatGet(h.get(), &mask), r.count);
		EXPECT_EQ(mask, r.mask);
	}
	auto h = Head("XU11");
	ClearError();
	// A null mask pointer is refused with -1, not the 0 that the setters return for bad arguments.
	EXPECT_EQ(EBox9705RedundantPowerStatGet(h.get(), nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(EBox9705, PowerOnPulse)
{
	auto h = Head("XU03");
	// Register 18 at 0 has power bit 5 clear, so asking for on leads to a press. The three reads
	// are IsPowerOn's, then bit 4 goes high (0x1010) and low (0x1000).
	SetRegs({.r18 = 0x00, .r20 = 0x2F});
	fakeboard::ClearJournal();
	EXPECT_EQ(EBox9705PowerControl(h.get(), 1), 1);
	// The other bits of register 20 are written as 0, not merged.
	EXPECT_EQ(fakeboard::Words(kHost), Join({Read(18), Read(18), Read(18), Write(0x1010), Write(0x1000)}));
	EXPECT_EQ(SemValue(kHost), 1);
}

TEST(EBox9705, PowerOffPulseHoldsSevenSeconds)
{
	auto h = Head("XU03");
	SetRegs({.r18 = 0x20});
	fakeboard::ClearJournal();
	struct timespec a {}, b {};
	// Monotonic time, so a wall-clock change during the press cannot alter the measured interval
	// between the high and low writes of bit 4.
	clock_gettime(CLOCK_MONOTONIC, &a);
	EXPECT_EQ(EBox9705PowerControl(h.get(), 0), 1);
	clock_gettime(CLOCK_MONOTONIC, &b);
	EXPECT_GE(b.tv_sec - a.tv_sec + (b.tv_nsec - a.tv_nsec) / 1e9, 7.0);
	EXPECT_EQ(fakeboard::Words(kHost), Join({Read(18), Read(18), Read(18), Write(0x1010), Write(0x1000)}));
	EXPECT_EQ(SemValue(kHost), 1);
}

// A caller's signals do not cut the press short: cut, it would only toggle the unit.
TEST(EBox9705, PowerOffPressOutlastsTimerSignals)
{
	auto h = Head("XU03");
	SetRegs({.r18 = 0x20});
	fakeboard::ClearJournal();
	// UnderTimerSignals runs the call while timer signals arrive and reports the result, the
	// signal count and the elapsed seconds; a count above 0 proves signals did arrive during the
	// press.
	auto r = UnderTimerSignals([](EBoxHandle *e) { return EBox9705PowerControl(e, 0); }, h.get());
	EXPECT_EQ(r.result, 1);
	EXPECT_GT(r.signals, 0);
	EXPECT_GE(r.seconds, 7.0);
	EXPECT_EQ(fakeboard::Words(kHost), Join({Read(18), Read(18), Read(18), Write(0x1010), Write(0x1000)}));
	EXPECT_EQ(SemValue(kHost), 1);
}

TEST(EBox9705, PowerAlreadyInThatState)
{
	struct Row {
		int on;
		uint32_t r18;
	};
	// The unit is already on (0x20) when asked for on, or off (0x00) when asked for off. Only
	// IsPowerOn's three reads happen, and the result is 0 with no error, which sets this case
	// apart from a refusal with BAD_PARAMETERS.
	for (const auto &r : {Row{1, 0x20}, Row{0, 0x00}}) {
		SCOPED_TRACE(r.on);
		auto h = Head("XU03");
		SetRegs({.r18 = r.r18});
		fakeboard::ClearJournal();
		ClearError();
		EXPECT_EQ(EBox9705PowerControl(h.get(), r.on), 0);
		EXPECT_EQ(fakeboard::Words(kHost), Join({Read(18), Read(18), Read(18)})) << "nothing written";
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
	}
}

// While the unit recovers every operation answers at once, chip untouched.
TEST(EBox9705, RecoveringUnit)
{
	// With error_handle=yes, each operation returns the fixed value at its AllOps position with no
	// error set. No GPIO call is made and the semaphore is never asked for.
	auto h = Head("XU09", "yes");
	ExpectEachOp(AllOps(), h.get(), {1, 0, 6, 1, 1, 1, 1, 1, 255, 1, 1, 0, -2, 0, 0},
		     [](size_t, int) { return QLIBC_ERR_NONE; });
	EXPECT_TRUE(fakeboard::GpioCalls(kHost).empty());
	EXPECT_EQ(SemValue(kHost), -1);
	// The disk LED check refuses disk 5 before it asks.
	EXPECT_EQ(EBox9705LedDiskStatusControl(h.get(), 4, 5), 0);
}

// A value of "error_handle" that is neither yes nor no fails the check.
TEST(EBox9705, FailedRecoveryCheck)
{
	// The codes line up with AllOps by index. FanspeedGet (index 2) and LedDiskStatusAllControl
	// (index 6) leave no error, LedDiskStatusControl (index 5) reports NOT_IMPLEMENTED, and every
	// other operation reports EXEC.
	const std::vector<int> codes = {
		QLIBC_ERR_EXEC, QLIBC_ERR_EXEC, QLIBC_ERR_NONE, QLIBC_ERR_EXEC, QLIBC_ERR_EXEC,
		QLIBC_ERR_NOT_IMPLEMENTED, QLIBC_ERR_NONE, QLIBC_ERR_EXEC, QLIBC_ERR_EXEC, QLIBC_ERR_EXEC,
		QLIBC_ERR_EXEC, QLIBC_ERR_EXEC, QLIBC_ERR_EXEC, QLIBC_ERR_EXEC, QLIBC_ERR_EXEC,
	};
	auto h = Head("XU09", "maybe");
	// Each operation gives its usual failure value: -1 for the readers, 0 for the setters and 1
	// for FanspeedGet.
	ExpectEachOp(AllOps(), h.get(), {-1, -1, 1, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1, 0, 0},
		     [&](size_t i, int) { return codes[i]; });
	EXPECT_TRUE(fakeboard::GpioCalls(kHost).empty());
}

TEST(EBox9705, NullHandle)
{
	// A null handle gives the same results as the failed check, but with BAD_PARAMETERS for every
	// operation.
	ExpectEachOp(AllOps(), nullptr, {-1, -1, 1, 0, 0, 0, 0, 0, -1, 0, 0, -1, -1, 0, 0},
		     [](size_t, int) { return QLIBC_ERR_BAD_PARAMETERS; });
}

// An empty slot that an operation needs is a failed step, never a call.
TEST(EBox9705, EmptySlots)
{
	struct Row {
		const char *name;
		std::function<void(EBoxHandle *)> empty;
		Op op;
		int result;
	};
	// Each row empties one slot that the operation calls through: RegCmdGet where a command is
	// built, IsPowerOn where the power state decides, FanCountGet and WhichFanErr for the fan
	// readers, and IsPowerBtnDisabled for the button setter. Each result is the operation's usual
	// failure value.
	const Row rows[] = {
		{"command for raid ready", [](EBoxHandle *h) { h->RegCmdGet = nullptr; },
		 [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }, 0},
		{"command for buzzer", [](EBoxHandle *h) { h->RegCmdGet = nullptr; },
		 [](EBoxHandle *h) { return EBox9705PsuBuzzerMute(h); }, 0},
		{"power state for power", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) { return EBox9705PowerControl(h, 1); }, 0},
		{"power state for fans", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, -1},
		{"fan count for fans", [](EBoxHandle *h) { h->FanCountGet = nullptr; },
		 [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, -1},
		{"fan check for speed", [](EBoxHandle *h) { h->WhichFanErr = nullptr; },
		 [](EBoxHandle *h) { return EBox9705FanspeedGet(h); }, 1},
		{"power state for supplies", [](EBoxHandle *h) { h->IsPowerOn = nullptr; },
		 [](EBoxHandle *h) {
			 int mask;
			 return EBox9705RedundantPowerStatGet(h, &mask);
		 },
		 -1},
		{"button state for button", [](EBoxHandle *h) { h->IsPowerBtnDisabled = nullptr; },
		 [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 1); }, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Head("XU09");
		SetRegs({});
		r.empty(h.get());
		fakeboard::ClearJournal();
		ClearError();
		EXPECT_EQ(r.op(h.get()), r.result);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NOT_IMPLEMENTED);
		// Any value but 0 passes, matching the 1 or -1 accepted in
		// SemaphoreFreeAfterEveryOperation.
		EXPECT_NE(SemValue(kHost), 0);
	}
}

// Wait replacement that returns 0, which the operations take as a failed wait.
int WaitFails(EBoxHandle *)
{
	return 0;
}
// Number of Signal calls seen since the last reset to 0.
int signals;
// Counts each call, then releases through EBox3xxxSignal, so any Signal call both shows in the
// count and still frees the semaphore.
int CountingSignal(EBoxHandle *h)
{
	++signals;
	return EBox3xxxSignal(h);
}

// A Wait that fails: nothing written, no Signal, 0x2A00.
TEST(EBox9705, WaitFails)
{
	for (const auto &o : AllOps()) {
		SCOPED_TRACE(o.name);
		auto h = Head("XU09");
		SetRegs({.r17 = 0, .r18 = 0x00, .r20 = 0});
		h->Wait = WaitFails;
		h->Signal = CountingSignal;
		signals = 0;
		fakeboard::ClearJournal();
		ClearError();
		// The result is not checked; only the absence of words, the absence of Signal calls and
		// the EXEC error matter here.
		o.op(h.get());
		EXPECT_EQ(signals, 0);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_EXEC);
		EXPECT_TRUE(fakeboard::Words(kHost).empty()) << "every access is under the semaphore";
	}
}

// The error names the operation's own source file, not a shared helper's.
TEST(EBox9705, ErrorNamesTheOperationsFile)
{
	struct Row {
		const char *file;
		Op op;
	};
	const Row rows[] = {
		{"ebox_9705_fan_control.cpp", [](EBoxHandle *h) { return EBox9705FanControl(h, 1); }},
		{"ebox_9705_led_disk_light.cpp", [](EBoxHandle *h) { return EBox9705LedDiskLight(h, 1); }},
		{"ebox_9705_power_btn_disable_set.cpp", [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 1); }},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.file);
		// Two routes into the same error: a RegCmdGet that answers 255, or a Wait that fails. Both
		// must report the operation's own file.
		for (bool badCmd : {false, true}) {
			auto h = Head("XU03");
			SetRegs({.r17 = 0, .r18 = 0x20, .r20 = 0});
			if (badCmd)
				h->RegCmdGet = [](EBoxHandle *, int) { return 255; };
			else
				h->Wait = WaitFails;
			ClearError();
			EXPECT_EQ(r.op(h.get()), 0);
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_EXEC);
			EXPECT_STREQ(QLIBCErrorGetFile(), r.file);
		}
	}
}

// Register-file faults: the operation fails at once with 0x2A00, the words
// stop where the fault struck, and the semaphore is free again.
TEST(EBox9705, RegisterFileFaults)
{
	struct Row {
		const char *name;
		Op op;
		const char *rules;
		int result;
		Words words;
		uint32_t r18 = 0x00; // off, so that PowerControl(1) pulses
	};
	// The expected words show where each rule strikes. "write * 2 EBUSY" lets the first word
	// through and refuses the second. "write * 5" fails after Read(20)'s three words and one
	// strobe word. "read * 3 ETIMEDOUT" fails the third read after its rest and select words. The
	// journal therefore ends exactly before the refused access.
	const Row rows[] = {
		{"raid ready, read busy", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }, "write * 2 EBUSY", 0,
		 {0x1300}},
		{"raid ready, read times out", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); },
		 "read * 1 ETIMEDOUT", 0, {0x1300, 0x1100}},
		{"raid ready, no gpio", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }, "read * * nogpio", 0,
		 {0x1300, 0x1100}},
		{"raid ready, strobe busy", [](EBoxHandle *h) { return EBox9705LedRaidReadyControl(h, 1); }, "write * 5 EBUSY", 0,
		 Join({Read(20), Words{0x1304}})},
		{"disk, write busy", [](EBoxHandle *h) { return EBox9705LedDiskStatusControl(h, 4, 0); }, "write * 4 EBUSY", 0,
		 Read(17)},
		{"buzzer, pulse busy", [](EBoxHandle *h) { return EBox9705PsuBuzzerMute(h); }, "write * 7 EBUSY", 0,
		 Join({Read(17), Write(0x400)})},
		{"buzzer, read times out", [](EBoxHandle *h) { return EBox9705PsuBuzzerMute(h); }, "read * 1 ETIMEDOUT", 0,
		 {0x700, 0x500}},
		{"power, pulse busy", [](EBoxHandle *h) { return EBox9705PowerControl(h, 1); }, "write * 10 EBUSY", 0,
		 Join({Read(18), Read(18), Read(18)})},
		{"power, release busy", [](EBoxHandle *h) { return EBox9705PowerControl(h, 1); }, "write * 13 EBUSY", 0,
		 Join({Read(18), Read(18), Read(18), Write(0x1010)})},
		{"power, state unreadable", [](EBoxHandle *h) { return EBox9705PowerControl(h, 1); }, "read * 3 ETIMEDOUT", 0,
		 Join({Read(18), Read(18), Words{0xb00, 0x900}})},
		{"is power on, last read times out", [](EBoxHandle *h) { return EBox9705IsPowerOn(h, nullptr); },
		 "read * 3 ETIMEDOUT", -1, Join({Read(18), Read(18), Words{0xb00, 0x900}})},
		{"fans, read times out", [](EBoxHandle *h) { return EBox9705WhichFanErr(h, nullptr); }, "read * 4 ETIMEDOUT", -1,
		 Join({Read(18), Read(18), Read(18), Words{0xb00, 0x900}}), 0x20},
		{"button, no gpio", [](EBoxHandle *h) { return EBox9705IsPowerBtnDisabled(h); }, "read * * nogpio", -1,
		 {0x1300, 0x1100}},
		{"switch, time-out", [](EBoxHandle *h) { return EBox9705SwitchModeGet(h); }, "read * 1 ETIMEDOUT", -1,
		 {0xF00, 0xD00}},
		{"button set, state unreadable", [](EBoxHandle *h) { return EBox9705PowerBtnDisableSet(h, 1); },
		 "read * 1 ETIMEDOUT", 0, {0x1300, 0x1100}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		auto h = Head("XU03");
		SetRegs({.r17 = 0, .r18 = r.r18, .r20 = 0});
		fakeboard::ClearJournal();
		fakeboard::SetFaults(r.rules);
		ClearError();
		int result = r.op(h.get());
		// Rules are cleared straight after the operation, so the checks and the next row's setup
		// run without them.
		fakeboard::SetFaults("");
		EXPECT_EQ(result, r.result);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_EXEC);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
		EXPECT_EQ(SemValue(kHost), 1) << "given back";
	}
}

// Every operation, however it ends, leaves the host semaphore free.
TEST(EBox9705, SemaphoreFreeAfterEveryOperation)
{
	// Each rule set is tried against every operation, including the empty set that lets all
	// accesses through.
	for (const char *rules : {"", "write * 1 EBUSY", "write * 4- EBUSY", "read * 2- ETIMEDOUT", "read * * nogpio"}) {
		for (const auto &o : AllOps()) {
			SCOPED_TRACE(std::string(o.name) + " / " + rules);
			auto h = Head("XU09");
			// Register 18 at 0 means power is off, so PowerControl(1) goes as far as its press.
			SetRegs({.r18 = 0x00});
			fakeboard::SetFaults(rules);
			o.op(h.get());
			fakeboard::SetFaults("");
			int v = SemValue(kHost);
			// A value of 1 means the semaphore was taken and given back; -1 means it was never
			// asked for, as in the argument and recovery tests.
			EXPECT_TRUE(v == 1 || v == -1) << v;
		}
	}
}

} // namespace

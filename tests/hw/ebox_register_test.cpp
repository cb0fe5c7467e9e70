// Register access of both chip families: command words, the words each read
// and write sends, locked and unlocked access, faults of the register file
// (never retried, the semaphore always given back) and the 3xxx output word.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ebox_fixture.h"
#include "log_capture.h"
#include "sandbox.h"

using namespace ebox_test;
using fakeboard::Chip;

// Every test in this file gets the same sandbox: the fake board is preloaded and the test name is
// ignored.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakeboard::Preload(box);
}

namespace {

// All tests use host 4, so the fake registers, the word journal and the semaphore key all belong
// to that host.
constexpr unsigned kHost = 4;
using Words = std::vector<uint32_t>;

// The command getters are called with a null handle, so the command they return depends only on
// the register number.
TEST(EBoxRegister, CommandWords)
{
	struct Row {
		int reg;
		int cmd9705;
		int cmd3xxx;
	};
	// On the 9705, registers 16 to 30 give (reg - 16) * 0x400; for example 18 gives 2 * 0x400 =
	// 0x800, and 30 gives 14 * 0x400 = 0x3800. Any other number gives 255. On the 3xxx the command
	// is reg * 0x80 with no range check: 5 gives 0x280, and -1 gives -0x80, written here as
	// 0xFFFFFF80.
	const Row rows[] = {
		{15, 255, 0x780}, {16, 0, 0x800},	 {17, 0x400, 0x880}, {18, 0x800, 0x900}, {19, 0xC00, 0x980},
		{20, 0x1000, 0xA00}, {30, 0x3800, 0xF00}, {31, 255, 0xF80}, {0, 255, 0},	 {5, 255, 0x280},
		{-1, 255, static_cast<int>(0xFFFFFF80u)},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.reg);
		EXPECT_EQ(EBox9705RegCmdGet(nullptr, r.reg), r.cmd9705);
		EXPECT_EQ(EBox3xxxRegCmdGet(nullptr, r.reg), r.cmd3xxx);
	}
}

TEST(EBoxRegister, NineSevenOFiveReadSendsRestSelectRest)
{
	WriteInfo(kHost, "Unique=XU03\n");
	auto h = NewChip(kHost, Chip::k9705);
	fakeboard::SetRegister(kHost, 18, 0x2d);
	int value = -1;
	ASSERT_EQ(EBox9705ReadGpio(h.get(), 18, &value), 1);
	EXPECT_EQ(value, 0x2d);
	// A 9705 read sends the command three times: ORed with 0x300, then with 0x100, then with 0x300
	// again. Register 18's 0x800 becomes 0xb00, 0x900, 0xb00. The fault rows further down show
	// that the single read falls between the second and third word.
	EXPECT_EQ(fakeboard::Words(kHost), (Words{0xb00, 0x900, 0xb00}));
	EXPECT_TRUE(fakeboard::SelectsFramed(fakeboard::Words(kHost)));
	EXPECT_EQ(fakeboard::Reads(kHost), std::vector<int>{18});
	// A value of -1 means no set exists for the host, so an unlocked read never creates one.
	EXPECT_EQ(SemValue(kHost), -1) << "unlocked: no semaphore";

	// Without a command slot the register number itself is the command.
	EBoxHandle bare = *h;
	bare.RegCmdGet = nullptr;
	fakeboard::ClearJournal();
	ASSERT_EQ(EBox9705ReadGpio(&bare, 18, &value), 1);
	// Register 18 is 0x12, so the three words are 0x312, 0x112 and 0x312.
	EXPECT_EQ(fakeboard::Words(kHost), (Words{0x312, 0x112, 0x312}));
}

// Register 20's two speed bits come back swapped on XU08, XU09 and XU05 only,
// and only on reads.
TEST(EBoxRegister, NineSevenOFiveRegisterTwentySwap)
{
	struct Row {
		const char *model;
		int reg;
		uint32_t raw;
		int value;
	};
	// Bits 0 and 1 trade places. 0x2E ends in binary 10 and reads back as 0x2D, while 0x3 has both
	// bits set and is unchanged. Other registers, other models and the unknown XU99 pass through
	// untouched.
	const Row rows[] = {
		{"XU08", 20, 0x2, 0x1},	 {"XU08", 20, 0x1, 0x2},   {"XU08", 20, 0x3, 0x3},   {"XU08", 20, 0x2E, 0x2D},
		{"XU09", 20, 0x2, 0x1},	 {"XU05", 20, 0x21, 0x22}, {"XU18", 20, 0x2, 0x2},   {"XU03", 20, 0x1, 0x1},
		{"XU08", 19, 0x2, 0x2},	 {"XU08", 18, 0x1, 0x1},   {"XU99", 20, 0x2, 0x2},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.model) + " reg " + std::to_string(r.reg));
		WriteInfo(kHost, std::string("Unique=") + r.model + "\n");
		auto h = NewChip(kHost, Chip::k9705);
		fakeboard::SetRegister(kHost, r.reg, r.raw);
		int value = -1;
		ASSERT_EQ(EBox9705ReadGpio(h.get(), r.reg, &value), 1);
		EXPECT_EQ(value, r.value);
	}
}

TEST(EBoxRegister, NineSevenOFiveWriteSendsValueStrobeRest)
{
	struct Row {
		const char *model;
		int value;
		Words words;
	};
	// A 9705 write sends the value ORed with 0x300, 0x200 and 0x300. On XU05, when the value's
	// command part is 0x1000 (register 20's), bits 2 and 3 are swapped first. So 0x1004 becomes
	// 0x1008 and then 0x1308, 0x1208, 0x1308, while 0x100C, with both bits set, is unchanged.
	const Row rows[] = {
		{"XU05", 0x1004, {0x1308, 0x1208, 0x1308}}, // RAID-ready bits swapped
		{"XU05", 0x1008, {0x1304, 0x1204, 0x1304}},
		{"XU05", 0x100C, {0x130C, 0x120C, 0x130C}},
		{"XU05", 0x0404, {0x0704, 0x0604, 0x0704}}, // not register 20's command
		{"XU08", 0x1004, {0x1304, 0x1204, 0x1304}},
		{"XU03", 0x0480, {0x0780, 0x0680, 0x0780}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.model) + " " + std::to_string(r.value));
		WriteInfo(kHost, std::string("Unique=") + r.model + "\n");
		auto h = NewChip(kHost, Chip::k9705);
		// The journal is cleared so that only the write's own words are compared.
		fakeboard::ClearJournal();
		EXPECT_EQ(EBox9705WriteGpio(h.get(), r.value), 1);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
	}
}

TEST(EBoxRegister, ThreeXxxReadAndWrite)
{
	WriteInfo(kHost, "Unique=XU06\n");
	auto h = NewChip(kHost, Chip::k3xxx);
	fakeboard::SetRegister(kHost, 5, 0x1c);
	int value = -1;
	ASSERT_EQ(EBox3xxxReadGpio(h.get(), 5, &value), 1);
	EXPECT_EQ(value, 0x1c);
	// A 3xxx read sends only the command word 5 * 0x80 = 0x280 and reads once. A 3xxx write sends
	// the value unchanged as a single word.
	EXPECT_EQ(fakeboard::Words(kHost), Words{0x280});
	ASSERT_EQ(EBox3xxxWriteGpio(h.get(), 0x9C3F), 1);
	// The journal is not cleared between the read and the write, so it still holds the read's word
	// ahead of the written one.
	EXPECT_EQ(fakeboard::Words(kHost), (Words{0x280, 0x9C3F})) << "register 0's command is 0";

	// Without a command slot the register number itself is sent.
	EBoxHandle bare = *h;
	bare.RegCmdGet = nullptr;
	fakeboard::ClearJournal();
	EXPECT_EQ(EBox3xxxReadGpio(&bare, 5, &value), 1);
	EXPECT_EQ(fakeboard::Words(kHost), Words{5});
}

// This function is set into the GpioValueAdjust slot. The write must send its result, 0x1F |
// 0x4000 = 0x401F, not the value passed in.
int AddBit14(EBoxHandle *, int value)
{
	return value | 0x4000;
}

TEST(EBoxRegister, ThreeXxxWriteTakesTheAdjustedValue)
{
	auto h = NewChip(kHost, Chip::k3xxx);
	h->GpioValueAdjust = AddBit14;
	ASSERT_EQ(EBox3xxxWriteGpio(h.get(), 0x1F), 1);
	EXPECT_EQ(fakeboard::Words(kHost), Words{0x401F});
}

TEST(EBoxRegister, BadArguments)
{
	auto h = NewChip(kHost, Chip::k3xxx);
	int value = 0;
	struct Row {
		const char *name;
		int result;
	};
	// The rows call the functions while the array is built, in order. The error must therefore be
	// cleared before the array exists, so that the check after the loop sees only what these calls
	// left behind.
	ClearError();
	const Row rows[] = {
		{"3xxx read NULL value", EBox3xxxReadGpio(h.get(), 5, nullptr)},
		{"3xxx read register 0", EBox3xxxReadGpio(h.get(), 0, &value)},
		{"3xxx read NULL handle", EBox3xxxReadGpio(nullptr, 5, &value)},
		{"3xxx write NULL handle", EBox3xxxWriteGpio(nullptr, 1)},
		{"9705 read NULL handle", EBox9705ReadGpio(nullptr, 18, &value)},
		{"9705 write NULL handle", EBox9705WriteGpio(nullptr, 1)},
		{"info get register 0", EBoxGpioInfoGet(0, h.get(), &value, 1)},
		{"info get NULL value", EBoxGpioInfoGet(5, h.get(), nullptr, 1)},
		{"info get NULL handle", EBoxGpioInfoGet(5, nullptr, &value, 1)},
		{"info set NULL handle", EBoxGpioInfoSet(nullptr, 1, 1)},
		{"file write NULL path", EBoxGpioFileWrite(nullptr, 1)},
	};
	for (const auto &r : rows)
		EXPECT_EQ(r.result, 0) << r.name;
	// None of the refused calls sent a word to the board.
	EXPECT_TRUE(fakeboard::Words(kHost).empty());
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(SemValue(kHost), -1) << "refused before any semaphore";
}

// An empty command slot is a failed step, never a call through NULL.
TEST(EBoxRegister, NineSevenOFiveWriteWithoutCommandSlotIsRefused)
{
	// A read without a command slot falls back to the register number. A 9705 write without one
	// instead fails with NOT_IMPLEMENTED and sends nothing.
	auto h = NewChip(kHost, Chip::k9705);
	h->RegCmdGet = nullptr;
	ClearError();
	EXPECT_EQ(EBox9705WriteGpio(h.get(), 0x1004), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NOT_IMPLEMENTED);
	EXPECT_TRUE(fakeboard::Words(kHost).empty());
}

// These counters are shared by the four slot functions below, and each test resets them before the
// calls it counts. The Counting functions pass through to the real semaphore. The Failing
// functions return 0 without touching it.
int waits, signals;
int CountingWait(EBoxHandle *h)
{
	++waits;
	return EBox3xxxWait(h);
}
int CountingSignal(EBoxHandle *h)
{
	++signals;
	return EBox3xxxSignal(h);
}
int FailingWait(EBoxHandle *)
{
	++waits;
	return 0;
}
int FailingSignal(EBoxHandle *)
{
	++signals;
	return 0;
}

// Any non-zero lock makes both EBoxGpioInfoGet and EBoxGpioInfoSet call Wait once and Signal once,
// which gives two of each per row. With lock 0 neither slot is called. After a locked row the set
// exists and is back at 1.
TEST(EBoxRegister, LockedAccessTakesAndGivesTheSemaphore)
{
	WriteInfo(kHost, "Unique=XU03\n");
	auto h = NewChip(kHost, Chip::k9705);
	h->Wait = CountingWait;
	h->Signal = CountingSignal;
	fakeboard::SetRegister(kHost, 19, 0x1);
	struct Row {
		const char *name;
		int lock;
		int locks;
	};
	// Unlocked first: no semaphore set exists until a locked access.
	const Row rows[] = {{"unlocked", 0, 0}, {"locked", 1, 1}, {"any non-zero locks", 2, 1}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		waits = signals = 0;
		int value = -1;
		EXPECT_EQ(EBoxGpioInfoGet(19, h.get(), &value, r.lock), 1);
		EXPECT_EQ(value, 1);
		EXPECT_EQ(EBoxGpioInfoSet(h.get(), 0x0C01, r.lock), 1);
		EXPECT_EQ(waits, 2 * r.locks);
		EXPECT_EQ(signals, 2 * r.locks);
		EXPECT_EQ(SemValue(kHost), r.locks ? 1 : -1);
	}
}

// With the lock asked for but the Wait and Signal slots empty, both calls still succeed, without
// locking, and no set is created.
TEST(EBoxRegister, LockedAccessWithoutSemaphoreSlots)
{
	WriteInfo(kHost, "Unique=XU03\n");
	auto h = NewChip(kHost, Chip::k9705);
	h->Wait = nullptr;
	h->Signal = nullptr;
	fakeboard::SetRegister(kHost, 17, 0x1f);
	int value = -1;
	EXPECT_EQ(EBoxGpioInfoGet(17, h.get(), &value, 1), 1);
	EXPECT_EQ(value, 0x1f);
	EXPECT_EQ(EBoxGpioInfoSet(h.get(), 0x41f, 1), 1);
	EXPECT_EQ(SemValue(kHost), -1) << "no semaphore was asked for";
}

// With empty read and write slots, both calls return 1 without sending any word. The get still
// zeroes the value, here from 99. The locked pass leaves a set behind at 1.
TEST(EBoxRegister, EmptyReadAndWriteSlots)
{
	auto h = NewChip(kHost, Chip::k3xxx);
	h->ReadGpio = nullptr;
	h->WriteGpio = nullptr;
	for (int lock : {0, 1}) {
		int value = 99;
		EXPECT_EQ(EBoxGpioInfoGet(5, h.get(), &value, lock), 1);
		EXPECT_EQ(value, 0);
		EXPECT_EQ(EBoxGpioInfoSet(h.get(), 0x1F, lock), 1);
	}
	EXPECT_TRUE(fakeboard::Words(kHost).empty());
	EXPECT_EQ(SemValue(kHost), 1);
}

// When Wait fails, the access fails before any word is sent and Signal is not called. When Signal
// fails, the failure is only logged: the access has already sent its one word and returns 1.
TEST(EBoxRegister, SemaphoreFailures)
{
	harness::LogCapture log("/dev/log");
	auto h = NewChip(kHost, Chip::k3xxx);
	fakeboard::SetRegister(kHost, 5, 0x10);
	struct Row {
		const char *name;
		bool waitFails;
		int result;
		const char *logged;
		size_t words;
	};
	const Row rows[] = {
		{"wait fails", true, 0, "Wait fail", 0},
		{"signal fails", false, 1, "Signal fail", 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		h->Wait = r.waitFails ? FailingWait : CountingWait;
		h->Signal = r.waitFails ? CountingSignal : FailingSignal;
		for (bool set : {false, true}) {
			log.Clear();
			fakeboard::ClearJournal();
			waits = signals = 0;
			int value = -1;
			int result = set ? EBoxGpioInfoSet(h.get(), 0x1F, 1) : EBoxGpioInfoGet(5, h.get(), &value, 1);
			EXPECT_EQ(result, r.result);
			EXPECT_TRUE(log.Has(r.logged));
			EXPECT_EQ(signals, r.waitFails ? 0 : 1) << "Signal only after a Wait that took";
			EXPECT_EQ(fakeboard::Words(kHost).size(), r.words);
			// The value is compared only when a get succeeded.
			if (!set && r.result) {
				EXPECT_EQ(value, 0x10);
			}
			// The failing Signal left the real semaphore taken: give it back.
			if (!r.waitFails) {
				EXPECT_EQ(SemValue(kHost), 0);
				ASSERT_EQ(EBox3xxxSignal(h.get()), 1);
			}
		}
	}
}

// One write per word and one read per value: a faulted step fails the access
// at once with 0x2A00, is never retried, and the semaphore is free afterwards.
TEST(EBoxRegister, RegisterFileFaults)
{
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *name;
		Chip chip;
		bool write;
		const char *rules;
		Words words; // what the chip took
		bool valueKept;
	};
	const std::string gpio = fakeboard::GpioPath(kHost);
	const Row rows[] = {
		{"9705 read, first word busy", Chip::k9705, false, "write * 1 EBUSY", {}, false},
		{"9705 read, select busy", Chip::k9705, false, "write * 2 EBUSY", {0xb00}, false},
		{"9705 read, time-out", Chip::k9705, false, "read * 1 ETIMEDOUT", {0xb00, 0x900}, false},
		{"9705 read, no gpio", Chip::k9705, false, "read * * nogpio", {0xb00, 0x900}, false},
		{"9705 read, half an answer", Chip::k9705, false, "read * * short=5", {0xb00, 0x900}, false},
		{"9705 read, last word busy", Chip::k9705, false, "write * 3 EBUSY", {0xb00, 0x900}, true},
		{"9705 read, nothing taken", Chip::k9705, false, "write * 1 short=0", {}, false},
		{"9705 write, strobe busy", Chip::k9705, true, "write * 2 EBUSY", {0x0c01 | 0x300}, false},
		{"9705 write, open fails", Chip::k9705, true, "open * 1 EACCES", {}, false},
		{"3xxx read, busy", Chip::k3xxx, false, "write * 1 EBUSY", {}, false},
		{"3xxx read, time-out", Chip::k3xxx, false, "read * 1 ETIMEDOUT", {0x900}, false},
		{"3xxx read, no gpio", Chip::k3xxx, false, "read * 1 nogpio", {0x900}, false},
		{"3xxx write, busy", Chip::k3xxx, true, "write * 1 EBUSY", {}, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		WriteInfo(kHost, "Unique=XU03\n");
		auto h = NewChip(kHost, r.chip);
		fakeboard::SetRegister(kHost, 18, 0x25);
		fakeboard::ClearJournal();
		fakeboard::SetFaults(r.rules);
		log.Clear();
		ClearError();
		int value = 77;
		// Each row fails one step of a locked access to register 18, which holds 0x25, or of a
		// locked write of 0x0c01.
		int result = r.write ? EBoxGpioInfoSet(h.get(), 0x0c01, 1) : EBoxGpioInfoGet(18, h.get(), &value, 1);
		// Faults are cleared right after the call so that no later row inherits them.
		fakeboard::SetFaults("");
		EXPECT_EQ(result, 0);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_EXEC);
		EXPECT_EQ(fakeboard::Words(kHost), r.words);
		size_t attempts = 0;
		for (const auto &c : fakeboard::GpioCalls(kHost))
			attempts += c.op == "write" || c.op == "read";
		// A 9705 read needs at most three word writes and one read, so more than four operations
		// would mean a step was repeated.
		EXPECT_LE(attempts, 4u) << "never retried";
		if (!r.write) {
			// The get zeroes value before touching the board and stores the result as soon as the
			// read succeeds. That is why only "last word busy", whose read came before the failing
			// third word, keeps 0x25 even though the access fails.
			EXPECT_EQ(value, r.valueKept ? 0x25 : 0) << "zeroed first, stored once read";
		}
		// The text "Write GPIO fail" is logged for the write rows and never for the read rows.
		EXPECT_EQ(log.Has("Write GPIO fail"), r.write);
		EXPECT_FALSE(log.Has("Wait fail") || log.Has("Signal fail"));
		EXPECT_EQ(SemValue(kHost), 1) << "given back";
	}
}

TEST(EBoxRegister, GpioFileWrite)
{
	auto h = NewChip(kHost, Chip::k3xxx);
	EXPECT_EQ(EBoxGpioFileWrite(h->gpio_path, 0xABC), 1);
	EXPECT_EQ(EBoxGpioFileWrite(h->gpio_path, 0), 1);
	auto calls = fakeboard::GpioCalls(kHost);
	std::vector<std::string> texts;
	for (const auto &c : calls)
		if (c.op == "write")
			texts.push_back(c.text);
	// The file receives lower-case hex with a 0x prefix and no newline, so 0 is written as "0x0".
	EXPECT_EQ(texts, (std::vector<std::string>{"0xabc", "0x0"})) << "lower case, 0x, no newline";
	// A path under a host the fake board does not provide fails with 0.
	EXPECT_EQ(EBoxGpioFileWrite("/sys/class/scsi_host/host99/quor_pm_gpio", 1), 0);
}

// This function is set into the IsPowerOn slot. It reports power on when bit 1 is clear, so 0x7C
// counts as on and 0x7E as off. A null pointer gives -1.
int PowerOnByBit1(EBoxHandle *, int *value)
{
	return value ? !(*value & 0x2) : -1;
}

TEST(EBoxRegister, ThreeXxxOutputWordRebuild)
{
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *name;
		const char *info;
		uint32_t source; // register 3 or 6, whichever the unit uses
		int sourceReg;
		uint32_t reg4, reg5;
		bool powerSlot;
		int result;
		int word;
	};
	// The source is register 6 only for a cascaded (non-zero EMID) XU06 or XU17, and register 3
	// otherwise. The other register holds 0x3, which has bit 1 set and so counts as off, so
	// reading the wrong source fails the row. The word also fails when the unit is off, when the
	// IsPowerOn slot is empty (this case is logged), or when EMID or Unique is missing from the
	// info.
	const Row rows[] = {
		{"head", "Unique=XU06\nEMID=0\n", 0x7C, 3, 0x18, 0x1C, true, 1, 0x9C3F},
		{"cascaded XU06 reads 6", "Unique=XU06\nEMID=2\n", 0x7C, 6, 0x18, 0x1C, true, 1, 0x9C3F},
		{"cascaded XU17 reads 6", "Unique=XU17\nEMID=1\n", 0x04, 6, 0x0, 0x0, true, 1, 0x1},
		{"cascaded other model reads 3", "Unique=XU01\nEMID=1\n", 0x7C, 3, 0x8, 0x4, true, 1, 0x83F},
		{"other input bits ignored", "Unique=XU12\nEMID=0\n", 0x0, 3, 0x7, 0x23, true, 1, 0x0},
		{"powered off", "Unique=XU06\nEMID=0\n", 0x7E, 3, 0x18, 0x1C, true, 0, 0},
		{"no IsPowerOn", "Unique=XU06\nEMID=0\n", 0x7C, 3, 0x18, 0x1C, false, 0, 0},
		{"no EMID", "Unique=XU06\n", 0x7C, 3, 0x18, 0x1C, true, 0, 0},
		{"no Unique", "EMID=0\n", 0x7C, 3, 0x18, 0x1C, true, 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		WriteInfo(kHost, r.info);
		auto h = NewChip(kHost, Chip::k3xxx);
		h->IsPowerOn = r.powerSlot ? PowerOnByBit1 : nullptr;
		fakeboard::SetRegister(kHost, r.sourceReg, r.source);
		fakeboard::SetRegister(kHost, r.sourceReg == 3 ? 6 : 3, 0x3); // the other one: powered off, no LEDs
		fakeboard::SetRegister(kHost, 4, r.reg4);
		fakeboard::SetRegister(kHost, 5, r.reg5);
		fakeboard::ClearJournal();
		log.Clear();
		int word = -1;
		EXPECT_EQ(EBox3xxxAllInputInfoGet(h.get(), &word), r.result);
		// On failure the word is set to 0 rather than left at -1.
		EXPECT_EQ(word, r.word);
		EXPECT_EQ(log.Has("IsPowerOn is not implemented"), !r.powerSlot);
		if (r.result) {
			// On success exactly three reads happen, in this order: the source register, then 4,
			// then 5.
			EXPECT_EQ(fakeboard::Reads(kHost), (std::vector<int>{r.sourceReg, 4, 5}));
		}
		EXPECT_EQ(SemValue(kHost), -1) << "the caller holds the semaphore";
	}
	// A null handle is refused with 0.
	EXPECT_EQ(EBox3xxxAllInputInfoGet(nullptr, nullptr), 0);
}

} // namespace

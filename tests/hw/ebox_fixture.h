// Expansion-unit hosts for the tests: an information file under
// /sys/class/scsi_host/hostN/, its register file served by the board stand-in,
// and chip handles filled by hand with one family's operations.
#ifndef TESTS_HW_EBOX_FIXTURE_H
#define TESTS_HW_EBOX_FIXTURE_H

#include <csignal>
#include <cstdint>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "fakeboard_client.h"
#include "files.h"
#include "qlibc/error.h"
#include "quorhw/ebox.h"
#include "quorhw/ebox_chip.h"
#include "sandbox.h"

namespace ebox_test {

inline std::string SysfsDir(unsigned host)
{
	return "/sys/class/scsi_host/host" + std::to_string(host) + "/";
}

inline void WriteInfo(unsigned host, const std::string &text)
{
	harness::WriteText(SysfsDir(host) + SZF_EBOX_INFO_FILE, text);
}

using Handle = std::unique_ptr<EBoxHandle>;

// A chip handle of the family with the operations of the handle record and
// register access; no semaphore yet. The register file is a chip of that family.
inline Handle NewChip(unsigned host, fakeboard::Chip chip)
{
	Handle h(new EBoxHandle{});
	std::string dir = SysfsDir(host);
	snprintf(h->gpio_path, sizeof(h->gpio_path), "%s%s", dir.c_str(), SZF_EBOX_GPIO_FILE);
	snprintf(h->info_path, sizeof(h->info_path), "%s%s", dir.c_str(), SZF_EBOX_INFO_FILE);
	h->host = host;
	h->Semid = -1;
	bool is9705 = chip == fakeboard::Chip::k9705;
	h->RegCmdGet = is9705 ? EBox9705RegCmdGet : EBox3xxxRegCmdGet;
	h->ReadGpio = is9705 ? EBox9705ReadGpio : EBox3xxxReadGpio;
	h->WriteGpio = is9705 ? EBox9705WriteGpio : EBox3xxxWriteGpio;
	h->UniqueGet = is9705 ? EBox9705UniqueGet : EBox3xxxUniqueGet;
	h->VendorIdGet = EBoxVendorIdGet;
	h->DeviceIdGet = EBoxDeviceIdGet;
	h->DiskPathGet = EBoxDiskPathGet;
	h->ErrorProcessGet = EBoxErrorProcessGet;
	h->HasDeviceList = EBoxHasDeviceList;
	h->MaxDiskGet = EBoxMaxDiskGet;
	h->FanCountGet = EBoxFanCountGet;
	h->Wait = EBox3xxxWait;
	h->Signal = EBox3xxxSignal;
	fakeboard::AddChip(host, chip);
	return h;
}

inline int SemKey(unsigned host)
{
	return static_cast<int>(host + QUOR_EBOX_SEM_KEY_BASE);
}

// The host semaphore's value, or -1 when its set does not exist.
inline int SemValue(unsigned host)
{
	int id = semget(SemKey(host), 1, 0);
	return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Forgets whatever error an earlier call recorded.
inline void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

// The board stand-in; the power-off pulse holds the button for 7 s, so the
// cases named "PowerOff" get a faster clock too.
inline void PreloadBoard(harness::Sandbox &box, const std::string &test)
{
	constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
	if (test.find("PowerOff") != std::string::npos && access(kFaketime, R_OK) == 0) {
		fakeboard::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		return;
	}
	fakeboard::Preload(box);
}

// Words written to a register file, in order.
using Words = std::vector<uint32_t>;

inline Words Join(std::initializer_list<Words> parts)
{
	Words all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

using Op = std::function<int(EBoxHandle *)>;

// One chip operation called with arguments it accepts.
struct NamedOp {
	const char *name;
	Op op;
};

// Calls every operation on h with the error state cleared first: operation i
// must give results[i] and leave the error code code(i, results[i]).
inline void ExpectEachOp(const std::vector<NamedOp> &ops, EBoxHandle *h, const std::vector<int> &results,
			 const std::function<int(size_t, int)> &code)
{
	ASSERT_EQ(results.size(), ops.size());
	for (size_t i = 0; i < ops.size(); ++i) {
		SCOPED_TRACE(ops[i].name);
		ClearError();
		EXPECT_EQ(ops[i].op(h), results[i]);
		EXPECT_EQ(QLIBCErrorGet(), code(i, results[i]));
	}
}

// What an operation did while a caller's timer kept interrupting it.
struct Interrupted {
	int result = 0;
	double seconds = 0; // on the monotonic clock (the shifted one under libfaketime)
	int signals = 0;    // caught during the call
};

inline volatile sig_atomic_t gTimerSignals = 0;

inline void CountTimerSignal(int)
{
	gTimerSignals = gTimerSignals + 1;
}

// Calls op with SIGALRM arriving every millisecond of real time, caught by a
// handler installed without SA_RESTART, as a caller with an interval timer has
// it: every sleep in op is interrupted many times over.
inline Interrupted UnderTimerSignals(const Op &op, EBoxHandle *h)
{
	struct sigaction sa {}, old {};
	sa.sa_handler = CountTimerSignal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGALRM, &sa, &old);
	gTimerSignals = 0;
	struct itimerval every {{0, 1000}, {0, 1000}}, off {};
	struct timespec a {}, b {};
	clock_gettime(CLOCK_MONOTONIC, &a);
	setitimer(ITIMER_REAL, &every, nullptr);
	Interrupted r;
	r.result = op(h);
	setitimer(ITIMER_REAL, &off, nullptr);
	clock_gettime(CLOCK_MONOTONIC, &b);
	r.signals = gTimerSignals;
	sigaction(SIGALRM, &old, nullptr);
	r.seconds = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
	return r;
}

} // namespace ebox_test

#endif

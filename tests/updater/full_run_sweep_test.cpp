// The sweep: each row a first run stopped at a point, then a follow-up,
// checked by the system model of full_run_sweep_model.h.
#include <cstdio>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "full_run_fixture.h"
#include "full_run_sweep_model.h"
#include "sandbox.h"

namespace fullrun::sweep {
namespace {

// A case's name, kept for the whole run.
const char *Name(std::string name)
{
	static std::deque<std::string> names;
	names.push_back(std::move(name));
	return names.back().c_str();
}

// A row of the sweep: its case, which must apply, and its figures for the README.
void SweepRow(const SweepCase &c)
{
	CaseEnd end;
	std::string outcome;
	RunCase(c, end, outcome);
	EXPECT_EQ(end, CaseEnd::Ran) << "the follow-up does not apply where the first run stopped";
	if (c.next == Next::OtherVolumeCutCopy) {
		EXPECT_NE(outcome.find(kCutInCopy), std::string::npos) << "no copy of packages to /volume2 was cut";
	}
	printf("SWEEP\t%s\t%s\n", c.name, outcome.c_str());
}

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, EmmcEveryRunLeavesOneWholeSystem)
{
	HARNESS_NEED_DEVICE(kEmmcDevice);
	SweepRow(GetParam());
}

// Every stop point against every next run; a reboot and another patch
// directory only once the flash is whole; an early end only after the moves
// or a finished run; a network install stopped in its flash phase or after
// its moves, then run again.
std::vector<SweepCase> SweepCases()
{
	const std::pair<const char *, Stop> stops[] = {
		{"BeforeBackupMark", Stop::BeforeBackupMark}, {"AfterBackupMark", Stop::AfterBackupMark},
		{"InFlashWrite", Stop::InFlashWrite},	      {"AfterFlash", Stop::AfterFlash},
		{"InCopyPhase", Stop::InCopyPhase},	      {"AfterMoves", Stop::AfterMoves},
		{"AfterSuccess", Stop::AfterSuccess},	      {"Finished", Stop::Finished},
		{"InImagePutBack", Stop::InImagePutBack},     {"AfterGrownEntry", Stop::AfterGrownEntry},
		{"BetweenRetirements", Stop::BetweenRetirements}, {"BeforeSetMark", Stop::BeforeSetMark},
	};
	std::vector<SweepCase> cases;
	for (bool network : {false, true})
		for (const auto &[stopName, stop] : stops) {
			const bool flashWhole = stop == Stop::AfterFlash || stop == Stop::InCopyPhase ||
						stop == Stop::AfterMoves || stop == Stop::AfterSuccess ||
						stop == Stop::Finished || stop == Stop::BetweenRetirements;
			// A network install's records: at the backup mark, in the flash writing, of the moves.
			const bool networkStop = stop == Stop::AfterBackupMark || stop == Stop::InFlashWrite ||
						 stop == Stop::AfterMoves;
			if (network && !networkStop)
				continue;
			for (const auto &[nextName, next] : kNexts) {
				const bool onWholeFlash = next == Next::NewerFails;
				if (onWholeFlash && !flashWhole)
					continue;
				// An early end after a run that moved its files or finished.
				const bool early = next == Next::KilledEarly || next == Next::FailsEarly;
				if (early && stop != Stop::AfterMoves && stop != Stop::Finished)
					continue;
				if (network && next != Next::Same && next != Next::SameFails)
					continue;
				// A directory removed, a run without the flash, -g from
				// another directory: explored by tests/explore-kills.sh.
				if (next == Next::RemovedThenOther || next == Next::RemovedThenOtherWithoutRdBin ||
				    next == Next::NoFlashUpdate || next == Next::GroupFromOther ||
				    next == Next::NewerHereKilled || next == Next::NewerOtherKilled)
					continue;
				// A run failing at its archive step, or a newer patch in the same
				// directory: in the flash writing, after the moves, after a finished run.
				const bool late = next == Next::OtherPatchDirArchiveFails || next == Next::SameArchiveFails ||
						  next == Next::NewerHere;
				if (late && stop != Stop::InFlashWrite && stop != Stop::AfterMoves && stop != Stop::Finished)
					continue;
				// A packages copy to /volume2 cut halfway: after stops before,
				// inside and after the moves. After a run that had reported
				// success, -v /volume2 refuses (7) before it copies anything.
				if (next == Next::OtherVolumeCutCopy && stop != Stop::InFlashWrite &&
				    stop != Stop::InCopyPhase && stop != Stop::AfterMoves && stop != Stop::BeforeSetMark)
					continue;
				cases.push_back(SweepCase{
					Name(std::string(network ? "NetworkInstall" : "") + stopName + "Then" + nextName),
					stop, next, network});
			}
		}
	// A network installer's group run, which keeps no copy, stopped with
	// rd.gz erased and its first block written: a patch without rd.bin
	// cannot make it whole and is refused; the group run again does.
	SweepCase group{"NetworkInstallGroupInRdGzWriteThenWithoutRdBin", Stop::AtCall, Next::WithoutRdBin, true,
			0, false, "pwrite64 /dev/mtd2", 2};
	group.command = Command::Group;
	cases.push_back(group);
	return cases;
}

INSTANTIATE_TEST_SUITE_P(FullRun, Sweep, testing::ValuesIn(SweepCases()),
			 [](const testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

// The same on a boot-device system whose boot loader the run rewrites, its
// first run stopped where the kill-point explorer found faults.
class BootDeviceSweep : public testing::TestWithParam<SweepCase> {};

TEST_P(BootDeviceSweep, BootDeviceBootLoaderEveryRunLeavesOneWholeSystem)
{
	HARNESS_NEED_DEVICE(kBootDevice);
	SweepRow(GetParam());
}

std::vector<SweepCase> BootDeviceSweepCases()
{
	const struct {
		const char *name;
		const char *call;
		int nth;
		bool whole; // the stop leaves a whole system to reboot into
	} stops[] = {
		// The second image half copied onto the boot partition.
		{"InImageInstall", "write /tmp/bootmnt/quorhdpack_img.txz", 1, false},
		// The boot loader erased and its first block written.
		{"InBootLoaderWrite", "pwrite64 /dev/mtd0", 2, false},
		// A run that succeeded, its set retired, the note of its volume not
		// yet (the first such call removes the note's temporary).
		{"BetweenRetirements", "unlink /volume1/upd@te/quorb@ckup.volume", 2, true},
	};
	const std::pair<const char *, Next> nexts[] = {
		{"Same", Next::Same},		  {"SameFails", Next::SameFails},
		{"FailsEarly", Next::FailsEarly}, {"OtherVolumeFails", Next::OtherVolumeFails},
		{"NewerFails", Next::NewerFails}, {"OtherPatchDirFails", Next::OtherPatchDirFails},
		{"CopyThenSameFails", Next::CopyThenSameFails},
	};
	std::vector<SweepCase> cases;
	for (const auto &stop : stops)
		for (const auto &[nextName, next] : nexts) {
			// A reboot needs a whole system and boot loader.
			if (next == Next::NewerFails && !stop.whole)
				continue;
			cases.push_back(SweepCase{Name(std::string(stop.name) + "Then" + nextName), Stop::AtCall, next,
						  false, 0, true, stop.call, stop.nth});
		}
	return cases;
}

INSTANTIATE_TEST_SUITE_P(FullRun, BootDeviceSweep, testing::ValuesIn(BootDeviceSweepCases()),
			 [](const testing::TestParamInfo<SweepCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace fullrun::sweep

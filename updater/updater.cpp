#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "quorhw/manutil.h"
#include "updater.h"
#include "updater_exec_internal.h"
#include "updater_precheck.h"

namespace {

constexpr const char *kDisableNcqScript = "/usr/quor/etc/rc.d/J30DisableNCQ.sh";

// What one run was asked to do, besides the driver's global settings.
struct RunSettings {
	int bootDevice = 0;
	int smallUpdate = 0;     // -r
	int alwaysDecompress = 0; // -x
	int finalLetterS = 0;    // -s
	int migrationCopy = 0;   // -i
	int diskCheck = 0;       // -d
	int recoverCheck = 0;    // -a
	char recoverRoot[32] = "";
	int preCheck = 0;        // -p
	int preHooks = 0;        // -k pre
	int postHooks = 0;       // -k post
};

void CopyTruncated(char *dst, size_t size, const char *src)
{
	snprintf(dst, size, "%s", src);
}

void PrintUsage()
{
	printf("updater: installs a ZMS upgrade patch on this system\n");
	printf("updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n");
	printf(" -g: for group update\n");
	printf(" -v: specify an avaible volume for upgrade task.\n");
	printf(" -x: decompress hda1.tgz to QuorUpgrade.tar, default to mv hda1.tgz to QuorUpgrade.tar.gz\n");
	printf(" -d: specify an upd@ter path and check version of system on disk.\n");
	printf(" -a: check the recover patch is available or not.\n");
	printf(" -k: execute pre/post hook\n");
}

// Whole words only: what does not fit shows as "...", never as a shorter
// command that would do something else.
void KeepRunOptions(int argc, char *argv[])
{
	std::string words;
	for (int i = 1; i < argc; ++i) {
		std::string next = words;
		UPDTAppendShellWord(&next, argv[i]);
		if (next.size() + 4 >= sizeof(gszRunOptions)) {
			words.append(words.empty() ? "..." : " ...");
			break;
		}
		words = std::move(next);
	}
	CopyTruncated(gszRunOptions, sizeof(gszRunOptions), words.c_str());
}

int RefuseOption(int opt)
{
	QLOG(LOG_ERR, "updater: invalid option [%c]", opt);
	UPDTSetProgress(UPDT_PHASE_ANALYSE, UPDT_PROGRESS_BAD_OPTION);
	return UPDT_ERR_BAD_OPTION;
}

int RunFullUpgrade(const RunSettings &run)
{
	// The patch directory is where the program was started from: argv[0] as given.
	UPDTRunOptions options = {run.bootDevice, run.smallUpdate, run.alwaysDecompress, run.finalLetterS,
				  run.migrationCopy, program_invocation_name};
	return UPDTRunFullUpgrade(&options);
}

void DisableNcq()
{
	struct stat st;
	if (stat(kDisableNcqScript, &st) != 0)
		return;
	int status = system(kDisableNcqScript);
	if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
		QLOG(LOG_ERR, "Disable NCQ done");
}

// An ignored SIGCHLD survives exec: a launcher that ignores it would have the
// kernel reap every child of ours at once, and each program we run would seem
// to have no exit status. The programs we start inherit the default as well.
void DefaultChildSignal()
{
	struct sigaction dfl {};
	dfl.sa_handler = SIG_DFL;
	sigemptyset(&dfl.sa_mask);
	sigaction(SIGCHLD, &dfl, nullptr);
}

int Main(int argc, char *argv[]);

} // namespace

// Every step answers a failed allocation itself, with its roll-back; should
// anything still come through, the run ends with a status and a log line
// instead of an abort that says nothing.
int main(int argc, char *argv[])
{
	try {
		return Main(argc, argv);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "updater: out of memory");
	} catch (const std::exception &e) {
		QLOG(LOG_ERR, "updater: unexpected failure: %s", e.what());
	} catch (...) {
		QLOG(LOG_ERR, "updater: unexpected failure");
	}
	return UPDT_ERR_BAD_OPTION;
}

namespace {

int Main(int argc, char *argv[])
{
	DefaultChildSignal();
	RunSettings run;
	run.bootDevice = QUORManutilIsUsbBoot();
	gSupportEmmcBoot = QLIBCConfKeyIsYes("support_emmc_boot");
	QLOG(LOG_ERR, "Start of the updater...");
	UPDTWriteUpdateLog("Start of the update...");
	UPDTDropPlantedStatusFiles();
	KeepRunOptions(argc, argv);

	int opt;
	while ((opt = getopt(argc, argv, "hgxspv:ir:d:a:f:b:k:l:")) != -1) {
		switch (opt) {
		case 'h':
			PrintUsage();
			return 0;
		case 'g':
			gIsGroupUpdate = 1;
			if (gSupportEmmcBoot)
				CopyTruncated(gszUpgradeVolume, sizeof(gszUpgradeVolume), "/tmp");
			break;
		case 'v':
			CopyTruncated(gszUpgradeVolume, sizeof(gszUpgradeVolume), optarg);
			break;
		case 'x':
			run.alwaysDecompress = 1;
			break;
		case 's':
			run.finalLetterS = 1;
			break;
		case 'p':
			run.preCheck = 1;
			CopyTruncated(gszProgramPath, sizeof(gszProgramPath), argv[0]);
			break;
		case 'i':
			run.migrationCopy = 1;
			break;
		case 'r':
			run.smallUpdate = 1;
			CopyTruncated(gszUpgradeVolume, sizeof(gszUpgradeVolume), optarg);
			break;
		case 'd':
			run.diskCheck = 1;
			CopyTruncated(gszUpgradeVolume, sizeof(gszUpgradeVolume), optarg);
			break;
		case 'a':
			run.recoverCheck = 1;
			CopyTruncated(run.recoverRoot, sizeof(run.recoverRoot), optarg);
			break;
		case 'k':
			if (strcmp(optarg, "pre") == 0) {
				run.preHooks = 1;
			} else if (strcmp(optarg, "post") == 0) {
				run.postHooks = 1;
			} else {
				QLOG(LOG_ERR, "updater: invalid option for -k [pre/post]");
				UPDTSetProgress(UPDT_PHASE_ANALYSE, UPDT_PROGRESS_BAD_OPTION);
				return UPDT_ERR_BAD_OPTION;
			}
			break;
		case 'l':
			if (optarg[0])
				CopyTruncated(gszLanguage, sizeof(gszLanguage), optarg);
			break;
		default: // '?', and -f and -b, which are accepted by the parser but not supported
			return RefuseOption(opt);
		}
	}

	struct stat st;
	if (stat("/initrd", &st) != 0) {
		gIsNetworkInstall = 1;
		DisableNcq();
		if (run.diskCheck)
			return UPDTCheckOnDisk();
		if (run.recoverCheck)
			return UPDTCheckRecoverPatch(run.recoverRoot);
		return RunFullUpgrade(run);
	}

	if (run.diskCheck) {
		QLOG(LOG_ERR, "Bad parameters: is network install: %d", gIsNetworkInstall);
		return UPDT_ERR_BAD_OPTION;
	}
	if (run.recoverCheck)
		return UPDTCheckRecoverPatch(run.recoverRoot);
	if (run.preCheck)
		return UPDTPreUpgradeCheck();
	if (run.preHooks)
		return UPDTRunHooks(1);
	if (run.postHooks)
		return UPDTRunHooks(0);
	return RunFullUpgrade(run);
}

} // namespace

// Runs commands inside a bubblewrap sandbox whose root is a fresh tmpfs, with
// fixture trees bound at the system's real absolute paths.
#ifndef HARNESS_SANDBOX_H
#define HARNESS_SANDBOX_H

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "log_capture.h"

namespace harness {

struct RunResult {
	int status = -1; // exit status, or 128 + signal
	std::string out;
	std::string err;
};

class Sandbox {
public:
	// Writable trees at /etc.defaults, /etc, /tmp, /run and /var/log, /initrd present
	// (an installed system), the system log captured.
	Sandbox();
	~Sandbox();
	Sandbox(const Sandbox &) = delete;
	Sandbox &operator=(const Sandbox &) = delete;

	// Host path of what appears at path (absolute) inside the sandbox. The path's
	// first component becomes a tree of its own, bound writable.
	std::string HostPath(const std::string &path);

	void WriteFile(const std::string &path, const std::string &text, mode_t mode = 0644);
	std::string ReadFile(const std::string &path);
	bool Exists(const std::string &path);
	void MakeDir(const std::string &path);

	// A file under the tmpfs that covers /proc/sys/kernel.
	void SetKernel(const std::string &name, const std::string &text);

	// An executable shell script bound read-only at path (a fake system tool).
	void AddTool(const std::string &path, const std::string &script);

	void SetInitrd(bool present) { initrd_ = present; }
	void BindReadOnly(const std::string &hostPath, const std::string &path);
	// hostPath bound writable at path (a place for results that outlive the sandbox).
	void BindWritable(const std::string &hostPath, const std::string &path);

	// A tmpfs of the given size at path (a volume with a known amount of room).
	void AddTmpfs(const std::string &path, unsigned long long bytes);

	// A block device at path (e.g. "/dev/quorboot2") backed by a loop device over
	// the host file image; the loop device is detached when the sandbox goes.
	// False when no loop device could be had.
	bool AttachImage(const std::string &image, const std::string &path);
	void SetEnv(const std::string &name, const std::string &value);

	// Leaves /dev/log unbound so that the sandboxed process can bind it itself.
	void DisableLogCapture() { captureLog_ = false; }

	// Runs argv inside the sandbox, standard output and error captured.
	RunResult Run(const std::vector<std::string> &argv);
	// Runs argv inside the sandbox with this process's standard streams.
	int RunInherit(const std::vector<std::string> &argv);

	LogCapture &Log() { return *log_; }

private:
	std::vector<std::string> BwrapArgs(const std::vector<std::string> &argv);
	int Spawn(const std::vector<std::string> &argv, int outFd, int errFd);

	std::string dir_;
	std::unique_ptr<LogCapture> log_;
	bool initrd_ = true;
	bool captureLog_ = true;
	std::vector<std::pair<std::string, std::string>> roBinds_;
	std::vector<std::pair<std::string, std::string>> rwBinds_;
	std::vector<std::pair<std::string, std::string>> tools_;
	std::vector<std::pair<std::string, std::string>> env_;
	std::vector<std::pair<std::string, unsigned long long>> tmpfs_;
	std::vector<std::pair<std::string, std::string>> devices_; // loop device, path
};

// True when this host can attach loop devices (/dev/loop-control exists).
bool LoopDevicesAvailable();

// Makes an empty file system of type ("ext2", "ext4") and size in the host file
// image; false when mke2fs fails.
bool MakeExtImage(const std::string &image, const std::string &type, unsigned sizeMiB);

// In a test program that runs inside a sandbox: files bound read-only there, as
// pairs of host path and sandbox path, e.g.
//   HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", "/usr/bin/cksum");
#define HARNESS_SANDBOX_BINDS(...) \
	extern "C" const char *const harness_sandbox_binds[] = {__VA_ARGS__, nullptr, nullptr}

// In a test program that runs inside a sandbox: a hook that prepares each test
// case's sandbox before it starts (loop devices, sized tmpfs volumes, tools).
// test is the case's full name ("Suite.Case"). Define it as
//   void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test) { ... }
void SetUpSandbox(Sandbox &box, const std::string &test) __attribute__((weak));

// True inside a sandbox made by this harness.
bool InsideSandbox();

} // namespace harness

#endif

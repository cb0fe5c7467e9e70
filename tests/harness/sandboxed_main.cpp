// main of test programs that touch the system's fixed paths: outside a sandbox
// they start themselves again inside fresh ones, one sandbox per test case.
#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

// A test program may name files to bind read-only inside its sandbox (stand-in
// tools at fixed paths) with HARNESS_SANDBOX_BINDS.
extern "C" __attribute__((weak)) const char *const harness_sandbox_binds[];

namespace {

std::vector<std::string> SandboxCommand(const std::string &self)
{
	std::vector<std::string> cmd = {HARNESS_SANDBOX_RUN};
	if (harness_sandbox_binds) {
		for (const char *const *b = harness_sandbox_binds; b[0] && b[1]; b += 2)
			cmd.insert(cmd.end(), {"--ro-bind", b[0], b[1]});
	}
	cmd.insert(cmd.end(), {"--", self});
	return cmd;
}

int Run(std::vector<std::string> cmd, std::string *out = nullptr)
{
	int fds[2] = {-1, -1};
	if (out && pipe(fds) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		if (out) {
			dup2(fds[1], 1);
			close(fds[0]);
			close(fds[1]);
		}
		std::vector<char *> argv;
		for (auto &s : cmd)
			argv.push_back(s.data());
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	if (out) {
		close(fds[1]);
		char buf[4096];
		ssize_t n;
		while ((n = read(fds[0], buf, sizeof(buf))) > 0)
			out->append(buf, static_cast<size_t>(n));
		close(fds[0]);
	}
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) < 0)
		return -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The full names of the test cases, from --gtest_list_tests output.
std::vector<std::string> ParseList(const std::string &listing)
{
	std::vector<std::string> names;
	std::string suite;
	size_t pos = 0;
	while (pos < listing.size()) {
		size_t end = listing.find('\n', pos);
		std::string line = listing.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
		pos = end == std::string::npos ? listing.size() : end + 1;
		if (line.empty())
			continue;
		std::string word = line.substr(0, line.find_first_of(" #"));
		if (line[0] != ' ')
			suite = word;
		else
			names.push_back(suite + line.substr(2, line.find_first_of(" #", 2) - 2));
	}
	return names;
}

} // namespace

int main(int argc, char *argv[])
{
	if (harness::InsideSandbox()) {
		testing::InitGoogleTest(&argc, argv);
		return RUN_ALL_TESTS();
	}
	char self[PATH_MAX];
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n < 0) {
		perror("readlink /proc/self/exe");
		return 2;
	}
	self[n] = '\0';
	std::vector<std::string> args(argv + 1, argv + argc);
	bool single = false; // listing, or a filter chosen by the caller (as ctest does)
	for (const auto &a : args)
		single |= a.rfind("--gtest_list_tests", 0) == 0 || a.rfind("--gtest_filter", 0) == 0;
	std::vector<std::string> cmd = SandboxCommand(self);
	if (single) {
		cmd.insert(cmd.end(), args.begin(), args.end());
		return Run(cmd);
	}
	std::string listing;
	std::vector<std::string> list = cmd;
	list.push_back("--gtest_list_tests");
	if (Run(list, &listing) != 0) {
		fprintf(stderr, "cannot list the test cases\n");
		return 2;
	}
	std::vector<std::string> failed;
	for (const auto &name : ParseList(listing)) {
		std::vector<std::string> one = cmd;
		one.push_back("--gtest_filter=" + name);
		one.insert(one.end(), args.begin(), args.end());
		if (Run(one) != 0)
			failed.push_back(name);
	}
	for (const auto &name : failed)
		fprintf(stderr, "FAILED: %s\n", name.c_str());
	return failed.empty() ? 0 : 1;
}

// main of test programs that touch the system's fixed paths: outside a sandbox
// they start themselves again inside fresh ones, one sandbox per test case.
#include <climits>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

// A test program may name files to bind read-only inside its sandbox (stand-in
// tools at fixed paths) with HARNESS_SANDBOX_BINDS.
extern "C" __attribute__((weak)) const char *const harness_sandbox_binds[];

namespace {

// A fresh sandbox for this program: the system log left for the tests to bind,
// the program's own read-only binds in place.
// test: the case it will run, empty for the listing.
std::unique_ptr<harness::Sandbox> NewSandbox(const std::string &test)
{
	auto box = std::make_unique<harness::Sandbox>();
	box->DisableLogCapture();
	if (harness_sandbox_binds) {
		for (const char *const *b = harness_sandbox_binds; b[0] && b[1]; b += 2)
			box->BindReadOnly(b[0], b[1]);
	}
	if (!test.empty() && harness::SetUpSandbox)
		harness::SetUpSandbox(*box, test);
	return box;
}

std::string FilterName(const std::vector<std::string> &args)
{
	for (const auto &a : args)
		if (a.rfind("--gtest_filter=", 0) == 0)
			return a.substr(strlen("--gtest_filter="));
	return "";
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
	std::vector<std::string> cmd = {self};
	if (single) {
		cmd.insert(cmd.end(), args.begin(), args.end());
		return NewSandbox(FilterName(args))->RunInherit(cmd);
	}
	std::vector<std::string> list = cmd;
	list.push_back("--gtest_list_tests");
	harness::RunResult listing = NewSandbox("")->Run(list);
	if (listing.status != 0) {
		fprintf(stderr, "cannot list the test cases\n%s", listing.err.c_str());
		return 2;
	}
	std::vector<std::string> failed;
	for (const auto &name : ParseList(listing.out)) {
		std::vector<std::string> one = cmd;
		one.push_back("--gtest_filter=" + name);
		one.insert(one.end(), args.begin(), args.end());
		if (NewSandbox(name)->RunInherit(one) != 0)
			failed.push_back(name);
	}
	for (const auto &name : failed)
		fprintf(stderr, "FAILED: %s\n", name.c_str());
	return failed.empty() ? 0 : 1;
}

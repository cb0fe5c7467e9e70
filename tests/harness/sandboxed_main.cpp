// main of test programs that touch the system's fixed paths: outside a sandbox
// they start themselves again inside a fresh one.
#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

// A test program may name files to bind read-only inside its sandbox (stand-in
// tools at fixed paths) with HARNESS_SANDBOX_BINDS.
extern "C" __attribute__((weak)) const char *const harness_sandbox_binds[];

int main(int argc, char *argv[])
{
	if (!harness::InsideSandbox()) {
		char self[PATH_MAX];
		ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
		if (n < 0) {
			perror("readlink /proc/self/exe");
			return 2;
		}
		self[n] = '\0';
		std::vector<char *> args = {const_cast<char *>(HARNESS_SANDBOX_RUN)};
		if (harness_sandbox_binds) {
			for (const char *const *b = harness_sandbox_binds; b[0] && b[1]; b += 2)
				args.insert(args.end(), {const_cast<char *>("--ro-bind"), const_cast<char *>(b[0]),
							 const_cast<char *>(b[1])});
		}
		args.insert(args.end(), {const_cast<char *>("--"), self});
		for (int i = 1; i < argc; ++i)
			args.push_back(argv[i]);
		args.push_back(nullptr);
		execv(HARNESS_SANDBOX_RUN, args.data());
		perror("exec sandbox-run");
		return 2;
	}
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}

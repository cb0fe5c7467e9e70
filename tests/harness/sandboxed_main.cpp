// main of test programs that touch the system's fixed paths: outside a sandbox
// they start themselves again inside a fresh one.
#include <climits>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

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
		std::vector<char *> args = {const_cast<char *>(HARNESS_SANDBOX_RUN), const_cast<char *>("--"), self};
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

// sandbox-run [--no-initrd] [--env NAME=VALUE]... [--ro-bind HOST PATH]... -- PROGRAM [ARG]...
// Runs PROGRAM inside a fresh sandbox; the system log is left for PROGRAM to bind.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"

int main(int argc, char *argv[])
{
	harness::Sandbox box;
	box.DisableLogCapture();
	int i = 1;
	for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
		if (strcmp(argv[i], "--no-initrd") == 0) {
			box.SetInitrd(false);
		} else if (strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
			std::string kv = argv[++i];
			size_t eq = kv.find('=');
			box.SetEnv(kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1));
		} else if (strcmp(argv[i], "--ro-bind") == 0 && i + 2 < argc) {
			box.BindReadOnly(argv[i + 1], argv[i + 2]);
			i += 2;
		} else {
			fprintf(stderr, "usage: sandbox-run [--no-initrd] [--env NAME=VALUE]... "
					"[--ro-bind HOST PATH]... -- PROGRAM [ARG]...\n");
			return 2;
		}
	}
	if (i + 1 >= argc) {
		fprintf(stderr, "sandbox-run: no program given\n");
		return 2;
	}
	return box.RunInherit(std::vector<std::string>(argv + i + 1, argv + argc));
}

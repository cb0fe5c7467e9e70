// sandbox-run [--no-initrd] [--env NAME=VALUE]... [--ro-bind HOST PATH]... [--bind HOST PATH]...
//             [--size PATH BYTES]... [--dev-bind IMAGE PATH]... [--kernel NAME=TEXT]...
//             -- PROGRAM [ARG]...
// Runs PROGRAM inside a fresh sandbox; the system log is left for PROGRAM to bind.
// --size: a tmpfs of BYTES at PATH; --dev-bind: IMAGE on a loop device at PATH;
// --kernel: a file under /proc/sys/kernel.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

void Usage()
{
	fprintf(stderr, "usage: sandbox-run [--no-initrd] [--env NAME=VALUE]... [--ro-bind HOST PATH]... [--bind HOST PATH]...\n"
			"                   [--size PATH BYTES]... [--dev-bind IMAGE PATH]... [--kernel NAME=TEXT]...\n"
			"                   -- PROGRAM [ARG]...\n");
}

// NAME=VALUE split at the first '='.
std::pair<std::string, std::string> Split(const std::string &kv)
{
	size_t eq = kv.find('=');
	return {kv.substr(0, eq), eq == std::string::npos ? "" : kv.substr(eq + 1)};
}

} // namespace

int main(int argc, char *argv[])
{
	harness::Sandbox box;
	box.DisableLogCapture();
	int i = 1;
	for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
		if (strcmp(argv[i], "--no-initrd") == 0) {
			box.SetInitrd(false);
		} else if (strcmp(argv[i], "--env") == 0 && i + 1 < argc) {
			auto [name, value] = Split(argv[++i]);
			box.SetEnv(name, value);
		} else if (strcmp(argv[i], "--kernel") == 0 && i + 1 < argc) {
			auto [name, text] = Split(argv[++i]);
			box.SetKernel(name, text);
		} else if (strcmp(argv[i], "--ro-bind") == 0 && i + 2 < argc) {
			box.BindReadOnly(argv[i + 1], argv[i + 2]);
			i += 2;
		} else if (strcmp(argv[i], "--bind") == 0 && i + 2 < argc) {
			box.BindWritable(argv[i + 1], argv[i + 2]);
			i += 2;
		} else if (strcmp(argv[i], "--size") == 0 && i + 2 < argc) {
			char *end = nullptr;
			unsigned long long bytes = strtoull(argv[i + 2], &end, 10);
			if (argv[i + 1][0] != '/' || !*argv[i + 2] || *end || bytes == 0) {
				Usage();
				return 2;
			}
			box.AddTmpfs(argv[i + 1], bytes);
			i += 2;
		} else if (strcmp(argv[i], "--dev-bind") == 0 && i + 2 < argc) {
			if (!box.AttachImage(argv[i + 1], argv[i + 2])) {
				fprintf(stderr, "sandbox-run: no loop device for %s\n", argv[i + 1]);
				return 2;
			}
			i += 2;
		} else {
			Usage();
			return 2;
		}
	}
	if (i + 1 >= argc) {
		fprintf(stderr, "sandbox-run: no program given\n");
		return 2;
	}
	return box.RunInherit(std::vector<std::string>(argv + i + 1, argv + argc));
}

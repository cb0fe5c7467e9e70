// fuzz/run.sh under plain sh, with stand-ins for the sandbox and the targets:
// a target's core goes to the next target as soon as it ends.
#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

void WriteScript(const fs::path &path, const std::string &text)
{
	std::ofstream(path) << text;
	chmod(path.c_str(), 0755);
}

std::string ReadAll(const fs::path &path)
{
	std::ifstream in(path);
	return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A build tree with a sandbox that runs its command as it is, and targets
// that are scripts.
class FuzzRun : public testing::Test {
protected:
	void SetUp() override
	{
		std::string tmpl = (fs::temp_directory_path() / "fuzz-run-XXXXXX").string();
		ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
		build = tmpl;
		fs::create_directories(build / "tests");
		fs::create_directories(build / "fuzz");
		WriteScript(build / "tests/sandbox-run",
			    "#!/bin/sh\nwhile [ \"$1\" != -- ]; do shift; done\nshift\nexec \"$@\"\n");
	}
	void TearDown() override
	{
		std::error_code ec;
		fs::remove_all(build, ec);
	}

	// A target: body runs with $artifacts set to its artifact prefix.
	void Target(const std::string &name, const std::string &body)
	{
		WriteScript(build / "fuzz" / name, "#!/bin/sh\nfor a; do case $a in -artifact_prefix=*) "
						   "artifacts=${a#-artifact_prefix=};; esac; done\n" +
							   body);
	}

	// sh fuzz/run.sh BUILD 1 TARGET... with FUZZ_JOBS=jobs: its exit status and output.
	int Run(int jobs, const std::vector<std::string> &targets, std::string *out)
	{
		const std::string outFile = (build / "out").string(), jobsText = std::to_string(jobs);
		std::vector<std::string> args = {"/bin/sh", FUZZ_RUN_SH, build.string(), "1"};
		args.insert(args.end(), targets.begin(), targets.end());
		std::vector<char *> argv;
		for (auto &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		pid_t pid = fork();
		if (pid == 0) {
			int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
			if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
				_exit(126);
			setenv("FUZZ_JOBS", jobsText.c_str(), 1);
			setenv("STARTED", (build / "c-started").c_str(), 1);
			execv(argv[0], argv.data());
			_exit(127);
		}
		int status = -1;
		if (pid < 0 || waitpid(pid, &status, 0) != pid)
			return -1;
		*out = ReadAll(outFile);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}

	fs::path build;
};

TEST_F(FuzzRun, EndedTargetsCoreTakesTheNextAtOnce)
{
	// Two at once: a ends at once, b waits for c, which only a's core can start.
	const fs::path started = build / "c-started";
	Target("a_fuzz", "exit 0\n");
	Target("b_fuzz", "n=0\nwhile [ ! -e \"$STARTED\" ]; do\n\tn=$((n + 1))\n"
			 "\tif [ $n -gt 200 ]; then : > \"${artifacts}alone\"; exit 1; fi\n\tsleep 0.1\ndone\n");
	Target("c_fuzz", ": > \"$STARTED\"\n");
	std::string out;
	EXPECT_EQ(Run(2, {"a_fuzz", "b_fuzz", "c_fuzz"}, &out), 0) << out;
	EXPECT_TRUE(fs::exists(started)) << out;
	EXPECT_FALSE(fs::exists(build / "fuzz-runs/b_fuzz/artifacts/alone")) << "b ran without c beside it\n" << out;
	// The last line: the wall time of the whole command.
	size_t last = out.rfind('\n', out.size() - 2);
	std::string line = out.substr(last == std::string::npos ? 0 : last + 1);
	EXPECT_EQ(line.rfind("wall time of the whole run: ", 0), 0u) << out;
	EXPECT_NE(line.find(" s, 3 targets, 2 at once\n"), std::string::npos) << out;
}

} // namespace

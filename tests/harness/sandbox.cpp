/*
 * Describes a sandbox in pieces and turns the description into a bwrap command line only when a
 * command runs. Each setter just records into a member, so everything must be set before Run or
 * RunInherit, and each run rebuilds the arguments from scratch. The temporary directory holds
 * root/, whose top-level entries become writable binds at /, kernel/ for files laid over
 * /proc/sys/kernel, tools/ for scripts, the log socket and the captured output. /usr is rebuilt
 * entry by entry so that fake tools can sit at /usr paths the host lacks. The destructor detaches
 * attached loop devices and removes the directory.
 */
#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace harness {

namespace {

// BwrapArgs sets this inside every sandbox; InsideSandbox reads it.
constexpr const char *kMarkerEnv = "UPDATER_TEST_SANDBOX";

// For example, "/etc/a/b" gives "etc" and "/tmp" gives "tmp"; a relative or empty path throws,
// which lets callers use this purely to validate.
std::string TopComponent(const std::string &path)
{
	if (path.empty() || path[0] != '/')
		throw std::runtime_error("sandbox path must be absolute: " + path);
	size_t end = path.find('/', 1);
	return path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

std::string Slurp(const std::string &path)
{
	// A missing file yields an empty string.
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

// "/sbin/x" stands at "/usr/sbin/x" where the host's /sbin links into /usr.
std::string UsrPath(const std::string &path)
{
	// For example, if /sbin is a relative link to "usr/sbin", "/sbin/x" becomes "/usr/sbin/x"; a
	// path whose top is not a link is returned unchanged.
	std::string top = "/" + TopComponent(path);
	std::error_code ec;
	if (!fs::is_symlink(top, ec))
		return path;
	fs::path target = fs::read_symlink(top, ec);
	// Only relative targets are rewritten; an absolute or unreadable one leaves the path
	// unchanged.
	if (ec || target.is_absolute())
		return path;
	return "/" + target.string() + path.substr(top.size());
}

// Where the host's /usr is bound whole, for the links of BindUsrTree.
constexpr const char *kHostUsr = "/.host-usr";

// Binds dir's entries read-only; an entry that is a directory leading to a fake
// path the host lacks becomes a tmpfs filled entry by entry in turn. Inside
// such a tmpfs (link) an entry is a link into the host's /usr bound whole at
// kHostUsr, the fakes' own paths left to their binds: a mount for each of the
// thousand entries of /usr/bin took every sandbox seconds.
void BindUsrTree(const std::string &dir, const std::vector<std::string> &fakes, bool link,
		 std::vector<std::string> &a)
{
	std::error_code ec;
	// An unreadable directory gives an end iterator through ec, so it contributes nothing instead
	// of throwing.
	for (const auto &e : fs::directory_iterator(dir, ec)) {
		std::string p = e.path().string();
		if (link && std::find(fakes.begin(), fakes.end(), p) != fakes.end())
			continue;
		bool descend = false;
		for (const auto &f : fakes) {
			// Descends only when some fake lies below p, that fake is missing on the host, and p
			// is a real directory and not a link to one.
			if (f.rfind(p + "/", 0) == 0 && !fs::exists(f, ec) && fs::is_directory(e.path(), ec) &&
			    !fs::is_symlink(e.path(), ec))
				descend = true;
		}
		if (descend) {
			a.insert(a.end(), {"--tmpfs", p});
			BindUsrTree(p, fakes, true, a);
			continue;
		}
		// A host link leading out of /usr (to /etc/alternatives) is followed here,
		// as a bind follows it.
		const std::string target = link ? fs::canonical(e.path(), ec).string() : std::string();
		if (link && !ec && target.rfind("/usr/", 0) == 0) {
			// For example, a target "/usr/bin/tool" becomes kHostUsr + "/bin/tool", since
			// substr(4) drops "/usr".
			a.insert(a.end(), {"--symlink", kHostUsr + target.substr(4), p});
		} else {
			a.insert(a.end(), {"--ro-bind", p, p});
		}
	}
}

} // namespace

Sandbox::Sandbox()
{
	// mkdtemp fills in the XXXXXX in place through data(), so base names the new directory.
	std::string base = fs::temp_directory_path() / "updater-sandbox.XXXXXX";
	if (!mkdtemp(base.data()))
		throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
	dir_ = base;
	for (const char *d : {"root", "kernel", "tools"})
		fs::create_directories(fs::path(dir_) / d);
	// Each becomes a tree under root/, later bound writable at its own top-level path.
	for (const char *d : {"/etc.defaults", "/etc", "/tmp", "/run", "/var/log"})
		MakeDir(d);
	// Mode 1777 like a real /tmp, because tests may drop to an ordinary user who must be able to
	// write there.
	fs::permissions(HostPath("/tmp"), fs::perms::all | fs::perms::sticky_bit);
	log_ = std::make_unique<LogCapture>(dir_ + "/log.sock");
#ifdef HARNESS_BUILD_DIR
	// The build directory appears at the same path inside, so programs built there can run.
	BindReadOnly(HARNESS_BUILD_DIR, HARNESS_BUILD_DIR);
#endif
}

Sandbox::~Sandbox()
{
	// The log capture is shut down before its socket's directory is removed below.
	log_.reset();
	for (const auto &[loop, path] : devices_) {
		pid_t pid = fork();
		if (pid == 0) {
			int null = open("/dev/null", O_RDWR);
			dup2(null, 1);
			dup2(null, 2);
			execl("/sbin/losetup", "losetup", "-d", loop.c_str(), (char *)nullptr);
			_exit(127);
		}
		int status;
		// The wait is retried on EINTR, and a failed fork skips it; a failed detach is ignored.
		while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
	}
	std::error_code ec;
	// Errors are ignored so that the destructor never throws.
	fs::remove_all(dir_, ec);
}

std::string Sandbox::HostPath(const std::string &path)
{
	// Called only to reject relative paths by throwing.
	TopComponent(path);
	// For example, "/etc/x" maps to dir_ + "/root/etc/x".
	return dir_ + "/root" + path;
}

void Sandbox::WriteFile(const std::string &path, const std::string &text, mode_t mode)
{
	std::string host = HostPath(path);
	fs::create_directories(fs::path(host).parent_path());
	{
		std::ofstream out(host, std::ios::binary | std::ios::trunc);
		out << text;
		if (!out)
			throw std::runtime_error("cannot write " + host);
	}
	// Setting the mode after the stream closes gives exactly mode instead of whatever the umask
	// left; a chmod failure is ignored.
	chmod(host.c_str(), mode);
}

std::string Sandbox::ReadFile(const std::string &path)
{
	return Slurp(HostPath(path));
}

bool Sandbox::Exists(const std::string &path)
{
	struct stat st;
	return lstat(HostPath(path).c_str(), &st) == 0;
}

void Sandbox::MakeDir(const std::string &path)
{
	fs::create_directories(HostPath(path));
}

void Sandbox::SetKernel(const std::string &name, const std::string &text)
{
	// Each file becomes a bind at /proc/sys/kernel/name; write failures are not checked.
	std::ofstream(dir_ + "/kernel/" + name, std::ios::binary | std::ios::trunc) << text;
}

void Sandbox::AddTool(const std::string &path, const std::string &script)
{
	// Files are numbered by count so that two tools with the same base name do not collide; the
	// sandbox path is kept beside each one.
	std::string host = dir_ + "/tools/" + std::to_string(tools_.size());
	std::ofstream(host, std::ios::binary | std::ios::trunc) << script;
	chmod(host.c_str(), 0755);
	tools_.emplace_back(host, path);
}

void Sandbox::BindReadOnly(const std::string &hostPath, const std::string &path)
{
	roBinds_.emplace_back(hostPath, path);
}

void Sandbox::BindWritable(const std::string &hostPath, const std::string &path)
{
	rwBinds_.emplace_back(hostPath, path);
}

void Sandbox::AddTmpfs(const std::string &path, unsigned long long bytes)
{
	// Rejects a relative path by throwing.
	TopComponent(path);
	tmpfs_.emplace_back(path, bytes);
}

bool Sandbox::AttachImage(const std::string &image, const std::string &path)
{
	int fds[2];
	// O_CLOEXEC closes both pipe ends in the child at exec, leaving only the dup2'd stdout, so the
	// read loop sees end of file once losetup exits.
	if (pipe2(fds, O_CLOEXEC) != 0)
		return false;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], 1);
		execl("/sbin/losetup", "losetup", "-f", "--show", image.c_str(), (char *)nullptr);
		_exit(127);
	}
	// The parent's write end must close here, or read would never return 0.
	close(fds[1]);
	std::string out;
	char buf[256];
	for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) != 0;) {
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			break;
		out.append(buf, n);
	}
	close(fds[0]);
	int status = 0;
	while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// losetup prints the device with a trailing newline: "/dev/loop3\n" becomes "/dev/loop3".
	while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
		out.pop_back();
	// Any failure, or output that does not name a loop device, returns false and records nothing.
	if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.rfind("/dev/loop", 0) != 0)
		return false;
	devices_.emplace_back(out, path);
	return true;
}

void Sandbox::SetEnv(const std::string &name, const std::string &value)
{
	env_.emplace_back(name, value);
}

// bwrap applies the options in order, with later mounts lying over earlier ones, so the rebuilt
// /usr comes first and the caller's binds come last, on top of everything.
std::vector<std::string> Sandbox::BwrapArgs(const std::vector<std::string> &argv)
{
	// Every namespace but the user one, so that real user ids exist inside and
	// tests can drop to an ordinary user.
	std::vector<std::string> a = {"bwrap", "--unshare-ipc", "--unshare-pid", "--unshare-net",
				      "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent",
				      "--new-session", "--tmpfs", "/", "--tmpfs", "/usr"};
	// /usr entry by entry, so that fake tools can also appear under /usr paths the
	// host does not have: a directory on the way to such a path is itself a tmpfs
	// filled entry by entry.
	std::vector<std::string> fakes;
	// The fakes are the sandbox paths of all binds and tools, moved under /usr the way the host's
	// links lead.
	for (const auto &[host, path] : roBinds_)
		fakes.push_back(UsrPath(path));
	for (const auto &[host, path] : tools_)
		fakes.push_back(UsrPath(path));
	BindUsrTree("/usr", fakes, false, a);
	// The whole host /usr goes here, where the links made by BindUsrTree point.
	a.insert(a.end(), {"--ro-bind", "/usr", kHostUsr});
	// The host's top-level links into /usr are copied as links, and real directories are bound.
	for (const char *l : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
		std::string p = std::string("/") + l;
		std::error_code ec;
		if (fs::is_symlink(p, ec))
			a.insert(a.end(), {"--symlink", fs::read_symlink(p).string(), p});
		else if (fs::is_directory(p, ec))
			a.insert(a.end(), {"--ro-bind", p, p});
	}
	// The tmpfs hides the kernel's own files, so only those given to SetKernel appear there.
	a.insert(a.end(), {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/proc/sys/kernel"});
	for (const auto &e : fs::directory_iterator(dir_ + "/kernel"))
		a.insert(a.end(), {"--bind", e.path(), "/proc/sys/kernel/" + e.path().filename().string()});
	// Each top-level tree under root/ is bound writable: the defaults plus anything WriteFile or
	// MakeDir created.
	for (const auto &e : fs::directory_iterator(dir_ + "/root"))
		a.insert(a.end(), {"--bind", e.path(), "/" + e.path().filename().string()});
	if (captureLog_)
		a.insert(a.end(), {"--bind", log_->Path(), "/dev/log"});
	if (initrd_)
		a.insert(a.end(), {"--dir", "/initrd"});
	for (const auto &[path, bytes] : tmpfs_)
		a.insert(a.end(), {"--size", std::to_string(bytes), "--tmpfs", path});
	for (const auto &[loop, path] : devices_)
		a.insert(a.end(), {"--dev-bind", loop, path});
	// These come after the root trees, so a bind at, say, /etc/x lands over the writable /etc.
	for (const auto &[host, path] : roBinds_)
		a.insert(a.end(), {"--ro-bind", host, UsrPath(path)});
	for (const auto &[host, path] : tools_)
		a.insert(a.end(), {"--ro-bind", host, UsrPath(path)});
	for (const auto &[host, path] : rwBinds_)
		a.insert(a.end(), {"--bind", host, path});
	// --clearenv drops the host environment; only the variables listed here and below reach the
	// command.
	a.insert(a.end(), {"--clearenv", "--setenv", "PATH", "/usr/sbin:/usr/bin:/sbin:/bin", "--setenv", "HOME",
			   "/root", "--setenv", "LANG", "C", "--setenv", kMarkerEnv, "1"});
	// Sanitizer and gtest colour settings pass through from the host.
	for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "GTEST_COLOR"})
		if (const char *v = getenv(pass))
			a.insert(a.end(), {"--setenv", pass, v});
	for (const auto &[name, value] : env_)
		a.insert(a.end(), {"--setenv", name, value});
	// "--" ends bwrap's options, so an argv[0] beginning with '-' still runs as the command.
	a.insert(a.end(), {"--chdir", "/", "--"});
	a.insert(a.end(), argv.begin(), argv.end());
	return a;
}

int Sandbox::Spawn(const std::vector<std::string> &argv, int outFd, int errFd)
{
	std::vector<std::string> args = BwrapArgs(argv);
	std::vector<char *> cargs;
	// cargs points into args, which lives until return and so outlives the execvp.
	for (auto &s : args)
		cargs.push_back(s.data());
	cargs.push_back(nullptr);
	pid_t pid = fork();
	if (pid < 0)
		throw std::runtime_error("fork: " + std::string(strerror(errno)));
	if (pid == 0) {
		if (outFd >= 0)
			dup2(outFd, 1);
		if (errFd >= 0)
			dup2(errFd, 2);
		// bwrap is looked up on PATH; 127 reports a failed exec, as a shell would.
		execvp("bwrap", cargs.data());
		_exit(127);
	}
	int status = 0;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// For example, a command killed by signal 9 gives 137.
	if (WIFEXITED(status))
		return WEXITSTATUS(status);
	return 128 + WTERMSIG(status);
}

RunResult Sandbox::Run(const std::vector<std::string> &argv)
{
	std::string outPath = dir_ + "/stdout", errPath = dir_ + "/stderr";
	// Both files are overwritten on each Run; a failed open gives -1, which Spawn treats as
	// inheriting that stream.
	int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	RunResult r;
	r.status = Spawn(argv, out, err);
	close(out);
	close(err);
	// Read only after Spawn has waited for the child, so the output is complete.
	r.out = Slurp(outPath);
	r.err = Slurp(errPath);
	return r;
}

int Sandbox::RunInherit(const std::vector<std::string> &argv)
{
	return Spawn(argv, -1, -1);
}

bool LoopDevicesAvailable()
{
	struct stat st;
	return stat("/dev/loop-control", &st) == 0;
}

bool MakeExtImage(const std::string &image, const std::string &type, unsigned sizeMiB)
{
	{
		std::ofstream out(image, std::ios::binary | std::ios::trunc);
		if (!out)
			return false;
	}
	// Sets a sparse size: 64 gives 64 << 20 = 67108864 bytes; the shift happens after widening to
	// off_t so large sizes do not overflow.
	if (truncate(image.c_str(), static_cast<off_t>(sizeMiB) << 20) != 0)
		return false;
	pid_t pid = fork();
	if (pid == 0) {
		int null = open("/dev/null", O_RDWR);
		dup2(null, 1);
		dup2(null, 2);
		// -F makes mke2fs accept a regular file instead of a block device.
		execl("/usr/sbin/mke2fs", "mke2fs", "-q", "-F", "-t", type.c_str(), image.c_str(), (char *)nullptr);
		_exit(127);
	}
	int status = 0;
	while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	// A failed fork or exec, or a non-zero exit, gives false.
	return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool InsideSandbox()
{
	struct statfs st;
	// Both the marker and a tmpfs root are required, so the variable alone on the host does not
	// count.
	return getenv(kMarkerEnv) && statfs("/", &st) == 0 && st.f_type == TMPFS_MAGIC;
}

} // namespace harness

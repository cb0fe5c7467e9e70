#include "fuzz_support.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox.h"

namespace {

// The targets write at the system's fixed paths (/tmp, /etc, ...): they run only
// inside the test sandbox, never on the host.
struct SandboxOnly {
	SandboxOnly()
	{
		if (!harness::InsideSandbox()) {
			fprintf(stderr, "fuzz targets run only inside the test sandbox: sandbox-run -- %s\n",
				program_invocation_name);
			_exit(2);
		}
	}
} sandboxOnly;

} // namespace

namespace fuzz {

const std::string &PrivateDir()
{
	static const std::string dir = [] {
		char tmpl[] = "/tmp/fuzz.XXXXXX";
		if (!mkdtemp(tmpl)) {
			perror("mkdtemp");
			abort();
		}
		return std::string(tmpl);
	}();
	return dir;
}

std::string PrivatePath(const std::string &name)
{
	return PrivateDir() + "/" + name;
}

void WriteFile(const std::string &path, const void *data, size_t size)
{
	// A new file each time: truncating one in place makes some file systems
	// flush it on close.
	unlink(path.c_str());
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0) {
		fprintf(stderr, "open %s: %s\n", path.c_str(), strerror(errno));
		abort();
	}
	const char *p = static_cast<const char *>(data);
	while (size > 0) {
		ssize_t n = write(fd, p, size);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			fprintf(stderr, "write %s: %s\n", path.c_str(), strerror(errno));
			abort();
		}
		p += n;
		size -= n;
	}
	close(fd);
}

std::string ReadFile(const std::string &path, bool *exists)
{
	std::string out;
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (exists)
		*exists = fd >= 0;
	if (fd < 0)
		return out;
	char buf[8192];
	ssize_t n;
	while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
		if (n > 0)
			out.append(buf, n);
	close(fd);
	return out;
}

void MakeParents(const std::string &path)
{
	for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
		mkdir(path.substr(0, at).c_str(), 0755);
}

} // namespace fuzz

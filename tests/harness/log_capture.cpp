#include "log_capture.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace harness {

namespace {

// Held by a reader except while it waits for datagrams: a test that forks while
// a reader allocates would leave the child's allocator locked for good (the
// sanitizers' allocator is not made safe across fork), so a fork waits for it.
std::mutex &ForkGuard()
{
	static std::mutex guard;
	return guard;
}

void GuardForks()
{
	static std::once_flag once;
	std::call_once(once, [] {
		pthread_atfork([] { ForkGuard().lock(); }, [] { ForkGuard().unlock(); },
			       [] { ForkGuard().unlock(); });
	});
}

} // namespace

LogCapture::LogCapture(std::string path) : path_(std::move(path))
{
	unlink(path_.c_str());
	fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	if (fd_ < 0)
		throw std::runtime_error("socket: " + std::string(strerror(errno)));
	int size = 4 << 20;
	setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	if (path_.size() >= sizeof(addr.sun_path))
		throw std::runtime_error("log socket path too long: " + path_);
	memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
	if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
		throw std::runtime_error("bind " + path_ + ": " + strerror(errno));
	if (pipe2(stopPipe_, O_CLOEXEC) != 0)
		throw std::runtime_error("pipe: " + std::string(strerror(errno)));
	GuardForks();
	reader_ = std::thread(&LogCapture::Reader, this);
	// A new thread allocates as it starts: a fork must not come before.
	std::unique_lock<std::mutex> lock(mutex_);
	started_.wait(lock, [this] { return readerStarted_; });
	lock.unlock();
	// Make this process's own syslog(3) reconnect to the new socket.
	closelog();
}

LogCapture::~LogCapture()
{
	closelog();
	char c = 0;
	(void)!write(stopPipe_[1], &c, 1);
	reader_.join();
	close(stopPipe_[0]);
	close(stopPipe_[1]);
	close(fd_);
	unlink(path_.c_str());
}

void LogCapture::Reader()
{
	char buf[65536];
	std::unique_lock<std::mutex> guard(ForkGuard());
	{
		std::lock_guard<std::mutex> lock(mutex_);
		readerStarted_ = true;
	}
	started_.notify_all();
	for (;;) {
		pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
		// The raw call: a preloaded clock's poll may allocate.
		guard.unlock();
		const long ready = syscall(SYS_ppoll, fds, 2, nullptr, nullptr, 0);
		const int error = errno;
		guard.lock();
		if (ready < 0) {
			if (error == EINTR)
				continue;
			return;
		}
		if (fds[1].revents)
			return;
		// Received and stored under one lock, so Settle never misses a datagram
		// taken off the socket but not yet stored.
		std::lock_guard<std::mutex> lock(mutex_);
		ssize_t n;
		while ((n = recv(fd_, buf, sizeof(buf), 0)) >= 0)
			entries_.push_back(ParseSyslog(std::string(buf, static_cast<size_t>(n))));
	}
}

void LogCapture::Settle()
{
	// Take in what is queued now, on this thread, under the lock, so that a message
	// sent before the call is always seen.
	std::lock_guard<std::mutex> lock(mutex_);
	static thread_local char buf[65536];
	ssize_t n;
	while ((n = recv(fd_, buf, sizeof(buf), 0)) >= 0)
		entries_.push_back(ParseSyslog(std::string(buf, static_cast<size_t>(n))));
}

std::vector<LogEntry> LogCapture::Entries()
{
	Settle();
	std::lock_guard<std::mutex> lock(mutex_);
	return entries_;
}

std::optional<LogEntry> LogCapture::Find(const std::string &text, bool whole)
{
	for (const auto &e : Entries()) {
		std::string m = StripSourcePrefix(e.message);
		if (whole ? m == text : m.rfind(text, 0) == 0)
			return e;
	}
	return std::nullopt;
}

void LogCapture::Clear()
{
	Settle();
	std::lock_guard<std::mutex> lock(mutex_);
	entries_.clear();
}

LogEntry ParseSyslog(const std::string &datagram)
{
	// "<pri>Mmm dd hh:mm:ss tag[pid]: message"
	LogEntry entry;
	std::string s = datagram;
	if (!s.empty() && s[0] == '<') {
		size_t close = s.find('>');
		if (close != std::string::npos) {
			entry.priority = atoi(s.c_str() + 1);
			s.erase(0, close + 1);
		}
	}
	if (s.size() > 16)
		s.erase(0, 16);
	size_t colon = s.find(": ");
	if (colon != std::string::npos)
		s.erase(0, colon + 2);
	while (!s.empty() && (s.back() == '\n' || s.back() == '\0'))
		s.pop_back();
	entry.message = s;
	return entry;
}

std::string StripSourcePrefix(const std::string &message)
{
	// "file:123 text" or "name(123): text"
	size_t sep = message.find_first_of(":( ");
	if (sep == std::string::npos || sep == 0 || message[sep] == ' ')
		return message;
	size_t digits = sep + 1;
	size_t end = digits;
	while (end < message.size() && isdigit(static_cast<unsigned char>(message[end])))
		++end;
	if (end == digits)
		return message;
	if (message[sep] == ':' && message.compare(end, 1, " ") == 0)
		return message.substr(end + 1);
	if (message[sep] == '(' && message.compare(end, 3, "): ") == 0)
		return message.substr(end + 3);
	return message;
}

} // namespace harness

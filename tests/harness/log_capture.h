// Captures what processes send to the system log: a datagram socket bound where
// syslog(3) looks for it.
#ifndef HARNESS_LOG_CAPTURE_H
#define HARNESS_LOG_CAPTURE_H

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace harness {

struct LogEntry {
	int priority = -1;   // facility * 8 + level
	std::string message; // the text after "<pri>date tag: "
};

class LogCapture {
public:
	// Binds a datagram socket at path, replacing whatever stood there.
	explicit LogCapture(std::string path);
	~LogCapture();
	LogCapture(const LogCapture &) = delete;
	LogCapture &operator=(const LogCapture &) = delete;

	const std::string &Path() const { return path_; }

	// Every message received so far.
	std::vector<LogEntry> Entries();

	// The first message whose text, with its "file:line " or "name(line): " source
	// prefix removed, starts with text (equals it when whole), or nullptr.
	std::optional<LogEntry> Find(const std::string &text, bool whole = true);
	bool Has(const std::string &text) { return Find(text).has_value(); }
	bool HasPrefix(const std::string &text) { return Find(text, false).has_value(); }

	void Clear();

private:
	// Senders block once a few datagrams are queued, so a thread keeps reading.
	void Reader();
	// Waits until every datagram already queued has been taken in.
	void Settle();

	std::string path_;
	int fd_ = -1;
	int stopPipe_[2] = {-1, -1};
	std::mutex mutex_;
	std::vector<LogEntry> entries_;
	std::condition_variable started_;
	bool readerStarted_ = false;
	std::thread reader_;
};

// The priority and message of a raw syslog datagram.
LogEntry ParseSyslog(const std::string &datagram);

// A message without its leading "file:line " or "name(line): " source prefix.
std::string StripSourcePrefix(const std::string &message);

} // namespace harness

#endif

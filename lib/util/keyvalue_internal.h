// Shared helpers of the key=value readers and writers.
#ifndef QLIBC_KEYVALUE_INTERNAL_H
#define QLIBC_KEYVALUE_INTERNAL_H

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "raii.h"

namespace qlibc::kv {

constexpr const char *kDefaultFormat = "%s=%s\n";

using qlibc::UniqueSzHash;
using qlibc::UniqueSzList;

// A comment line for the readers: ";" or "#" in the first column.
inline bool IsComment(const char *line)
{
	return line[0] == ';' || line[0] == '#';
}

// A value with a line break would add lines of its own to the file.
inline bool HasLineBreak(const char *s)
{
	return s && strpbrk(s, "\r\n") != nullptr;
}

// True when a live key or value of table holds a line break.
inline bool TableHasLineBreak(SzHash *table)
{
	if (!table)
		return false;
	for (int i = 0; i < table->buckets; ++i) {
		if (HasLineBreak(QLIBCSzHashSlotKey(table, i)) || HasLineBreak(QLIBCSzHashSlotValue(table, i)))
			return true;
	}
	return false;
}

// Reads a stream line by line, each line whole.
class LineReader {
public:
	explicit LineReader(FILE *fp) : fp_(fp) {}
	~LineReader() { free(buf_); }
	LineReader(const LineReader &) = delete;
	LineReader &operator=(const LineReader &) = delete;

	// The next line; false at end of file or on a read error (Failed tells which).
	bool Next()
	{
		len_ = getline(&buf_, &cap_, fp_);
		if (len_ < 0) {
			len_ = 0;
			// getline's ENOMEM sets neither flag: only a clean end of file is one.
			failed_ = ferror(fp_) || !feof(fp_);
			return false;
		}
		return true;
	}
	bool Failed() const { return failed_; }
	char *Data() { return buf_; }
	size_t Size() const { return static_cast<size_t>(len_); }

private:
	FILE *fp_;
	char *buf_ = nullptr;
	size_t cap_ = 0;
	ssize_t len_ = 0;
	bool failed_ = false;
};

// A private, NUL-terminated copy of a line that the matching may cut up; its
// buffer is kept from line to line.
class LineCopy {
public:
	LineCopy() = default;
	~LineCopy() { free(buf_); }
	LineCopy(const LineCopy &) = delete;
	LineCopy &operator=(const LineCopy &) = delete;

	// false when no room could be had.
	bool Assign(const char *data, size_t n)
	{
		if (n + 1 > cap_) {
			// The old text is not needed: no realloc copy of it.
			free(buf_);
			cap_ = 0;
			buf_ = static_cast<char *>(malloc(n + 1));
			if (!buf_)
				return false;
			cap_ = n + 1;
		}
		memcpy(buf_, data, n);
		buf_[n] = '\0';
		return true;
	}
	char *Data() { return buf_; }

private:
	char *buf_ = nullptr;
	size_t cap_ = 0;
};

// Keeps track of whether what was copied so far ends inside a line.
class TailTracker {
public:
	void Saw(const char *data, size_t n)
	{
		if (n) {
			empty_ = false;
			last_ = data[n - 1];
		}
	}
	// An appended pair needs a line break first.
	bool NeedsBreak() const { return !empty_ && last_ != '\n'; }

private:
	bool empty_ = true;
	char last_ = '\n';
};

// Opens the file to be rewritten: 0 with fp set, 0 with fp empty when the file
// does not exist (a dangling link counts as missing: nothing is read through
// it), else the code to record. Only a missing file counts as missing: any
// other failure must not lead to the file being replaced. Only a regular file
// is read: a link would have root copy a file that only its directory
// protects, and a FIFO would hang the caller.
inline int OpenForRewrite(const char *path, UniqueFile &fp, struct stat &st)
{
	UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
	if (!fd) {
		if (errno == ENOENT)
			return 0;
		struct stat target;
		if (errno == ELOOP && stat(path, &target) != 0 && errno == ENOENT)
			return 0;
		return QLIBC_ERR_OPEN;
	}
	if (fstat(fd.get(), &st) != 0)
		return QLIBC_ERR_STAT;
	if (!S_ISREG(st.st_mode))
		return QLIBC_ERR_OPEN;
	FILE *stream = fdopen(fd.get(), "r");
	if (!stream)
		return QLIBC_ERR_OPEN;
	fd.release();
	fp.reset(stream);
	return 0;
}

// Creates a file that must not exist yet, without following a link planted at
// path; the descriptor, or -1.
inline int CreateNew(const char *path)
{
	return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// A write stream on fd; on success the stream takes over the descriptor.
inline bool AdoptStream(UniqueFd &fd, UniqueFile &stream)
{
	FILE *fp = fdopen(fd.get(), "w");
	if (!fp)
		return false;
	fd.release();
	stream.reset(fp);
	return true;
}

inline bool WriteLine(FILE *out, const char *line, size_t n)
{
	return fwrite(line, 1, n, out) == n;
}

// Splits line with QLIBCStrSepPair (refused lines are skipped) and stores the
// pair into *hash; false only when storing failed. pair is a working list.
inline bool StoreSepPair(const char *line, UniqueSzList &pair, SzHash **hash)
{
	QLIBCSzListReset(pair.get());
	SzList *list = pair.release();
	int ret = QLIBCStrSepPair(line, &list);
	pair.reset(list);
	if (ret < 0)
		return true;
	return QLIBCSzHashSetValue(hash, QLIBCSzListGet(pair.get(), 0), QLIBCSzListGet(pair.get(), 1)) >= 0;
}

// The temporary file beside the target that replaces it by a rename. Whatever
// is left of it is removed when the owner goes out of scope.
class TempFile {
public:
	explicit TempFile(const char *target) : target_(target) {}
	~TempFile()
	{
		stream_.reset();
		fd_.reset();
		if (created_ && !renamed_) {
			int saved = errno;
			unlink(name_);
			errno = saved;
		}
	}
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;

	// mkstemp beside the target.
	bool Create()
	{
		int n = snprintf(name_, sizeof(name_), "%s.XXXXXX", target_);
		if (n < 0 || static_cast<size_t>(n) >= sizeof(name_)) {
			errno = ENAMETOOLONG;
			return false;
		}
		fd_.reset(mkostemp(name_, O_CLOEXEC));
		if (!fd_)
			return false;
		created_ = true;
		return true;
	}

	// A stream on the created file; it takes over the descriptor.
	bool Open() { return AdoptStream(fd_, stream_); }

	FILE *Stream() const { return stream_.get(); }

	// Puts the data on disk with the kept owner and mode, then closes the stream.
	bool Finish(uid_t uid, gid_t gid, mode_t mode)
	{
		FILE *fp = stream_.get();
		if (fflush(fp) != 0 || fsync(fileno(fp)) != 0 || fchown(fileno(fp), uid, gid) != 0 ||
		    fchmod(fileno(fp), mode & 07777) != 0)
			return false;
		return fclose(stream_.release()) == 0;
	}

	bool Commit()
	{
		if (rename(name_, target_) != 0)
			return false;
		renamed_ = true;
		return true;
	}

private:
	const char *target_;
	char name_[4096] = {};
	UniqueFd fd_;
	UniqueFile stream_;
	bool created_ = false;
	bool renamed_ = false;
};

} // namespace qlibc::kv

#endif

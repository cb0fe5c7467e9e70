// Fault rules of the flash stand-in, shared by the preloaded object and its
// test client so that both read them alike. Plain C-style code: the preloaded
// side must not allocate or throw while it parses.
#ifndef FAKES_FAKEMTD_RULES_H
#define FAKES_FAKEMTD_RULES_H

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fakemtd_rules {

// Every request from kGetInfo to kIoctl also counts as "ioctl".
enum Op {
	kOpen,
	kRead,
	kWrite,
	kGetInfo,
	kErase,
	kLock,
	kUnlock,
	kResize,
	kFisModify,
	kGetLayout,
	kFormat,
	kPartition,
	kIoctl,
	kOpCount
};
inline const char *const kOpNames[kOpCount] = {"open",	  "read",      "write",	    "getinfo",	 "erase",
					       "lock",	  "unlock",    "resize",    "fismodify", "getlayout",
					       "format", "partition", "ioctl"};

enum When { kNth, kFrom, kAlways };
enum Action { kErrno, kShort, kFlip, kKernel };

constexpr size_t kPathMax = 64;

struct Rule {
	int op = 0;
	char device[kPathMax] = ""; // "*" for any
	int when = kAlways;
	unsigned long n = 0;
	int action = kErrno;
	unsigned long value = 0; // errno, byte count or device offset
};

struct ErrnoName {
	const char *name;
	int value;
};
inline const ErrnoName kErrnoNames[] = {
	{"EPERM", EPERM},   {"ENOENT", ENOENT},	    {"EINTR", EINTR},	{"EIO", EIO},
	{"ENXIO", ENXIO},   {"EBADF", EBADF},	    {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
	{"EACCES", EACCES}, {"EFAULT", EFAULT},	    {"EBUSY", EBUSY},	{"EEXIST", EEXIST},
	{"ENODEV", ENODEV}, {"EINVAL", EINVAL},	    {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
	{"ENOTTY", ENOTTY}, {"EFBIG", EFBIG},	    {"ETIMEDOUT", ETIMEDOUT},
	{"EOPNOTSUPP", EOPNOTSUPP}, {"EBADMSG", EBADMSG}, {"EUCLEAN", EUCLEAN},
};

// Field [*pos, end) of line, split at blanks; false at the end of the line.
inline bool NextField(const char *line, size_t len, size_t *pos, const char **field, size_t *flen)
{
	while (*pos < len && (line[*pos] == ' ' || line[*pos] == '\t' || line[*pos] == '\r'))
		++*pos;
	if (*pos >= len)
		return false;
	size_t start = *pos;
	while (*pos < len && line[*pos] != ' ' && line[*pos] != '\t' && line[*pos] != '\r')
		++*pos;
	*field = line + start;
	*flen = *pos - start;
	return true;
}

inline bool FieldIs(const char *field, size_t flen, const char *word)
{
	return strlen(word) == flen && memcmp(field, word, flen) == 0;
}

// A decimal or 0x number filling the whole field.
inline bool ParseNumber(const char *field, size_t flen, unsigned long *out)
{
	char buf[32];
	if (flen == 0 || flen >= sizeof(buf) || field[0] == '-' || field[0] == '+')
		return false;
	memcpy(buf, field, flen);
	buf[flen] = '\0';
	char *end = nullptr;
	errno = 0;
	unsigned long v = strtoul(buf, &end, 0);
	if (errno != 0 || *end != '\0')
		return false;
	*out = v;
	return true;
}

// One rule "OP DEVICE WHEN ACTION" from line[0, len). 1: a rule, 0: blank or a
// comment, -1: malformed.
inline int ParseRule(const char *line, size_t len, Rule *rule)
{
	size_t pos = 0;
	const char *f;
	size_t fl;
	if (!NextField(line, len, &pos, &f, &fl) || f[0] == '#')
		return 0;
	*rule = Rule();
	rule->op = -1;
	for (int i = 0; i < kOpCount; ++i)
		if (FieldIs(f, fl, kOpNames[i]))
			rule->op = i;
	if (rule->op < 0)
		return -1;
	if (!NextField(line, len, &pos, &f, &fl) || fl >= kPathMax || (fl > 1 && f[0] != '/') ||
	    (fl == 1 && f[0] != '*'))
		return -1;
	memcpy(rule->device, f, fl);
	rule->device[fl] = '\0';
	if (!NextField(line, len, &pos, &f, &fl))
		return -1;
	if (FieldIs(f, fl, "*")) {
		rule->when = kAlways;
	} else {
		rule->when = f[fl - 1] == '-' ? kFrom : kNth;
		if (!ParseNumber(f, rule->when == kFrom ? fl - 1 : fl, &rule->n) || rule->n == 0)
			return -1;
	}
	if (!NextField(line, len, &pos, &f, &fl))
		return -1;
	if (fl > 6 && memcmp(f, "short=", 6) == 0) {
		rule->action = kShort;
		if (!ParseNumber(f + 6, fl - 6, &rule->value) || (rule->op != kRead && rule->op != kWrite))
			return -1;
	} else if (fl > 5 && memcmp(f, "flip=", 5) == 0) {
		rule->action = kFlip;
		if (!ParseNumber(f + 5, fl - 5, &rule->value) || rule->op != kRead)
			return -1;
	} else if (FieldIs(f, fl, "kernel")) {
		rule->action = kKernel;
	} else {
		rule->action = kErrno;
		rule->value = 0;
		for (const auto &e : kErrnoNames)
			if (FieldIs(f, fl, e.name))
				rule->value = e.value;
		if (rule->value == 0 && (!ParseNumber(f, fl, &rule->value) || rule->value == 0 || rule->value > 4095))
			return -1;
	}
	const char *extra;
	size_t extraLen;
	if (NextField(line, len, &pos, &extra, &extraLen))
		return -1;
	return 1;
}

// Calls rules(line, len) for each rule line of text (lines or ';'-separated).
template <typename F> inline void ForEachLine(const char *text, size_t len, F f)
{
	size_t start = 0;
	for (size_t i = 0; i <= len; ++i) {
		if (i == len || text[i] == '\n' || text[i] == ';') {
			f(text + start, i - start);
			start = i + 1;
		}
	}
}

} // namespace fakemtd_rules

#endif

// Fault rules "OP DEVICE WHEN ACTION", the one syntax every stand-in here
// reads. Each stand-in names its own OPs and its actions besides an errno;
// the preloaded objects and their test clients parse with the same code, so
// that both read a rule alike. Plain C-style code: the preloaded side must not
// allocate or throw while it parses.
#ifndef FAKES_FAKE_RULES_H
#define FAKES_FAKE_RULES_H

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fake_rules {

enum When { kNth, kFrom, kAlways };

// Action 0 of every stand-in: the call fails with the errno in value.
constexpr int kErrno = 0;

constexpr size_t kPathMax = 64;
// The most bytes an action may carry ("sense=HEX").
constexpr size_t kBytesMax = 64;

struct Rule {
	int op = 0;
	char device[kPathMax] = ""; // "*" for any
	int when = kAlways;
	unsigned long n = 0;
	int action = kErrno;
	unsigned long value = 0; // errno, or the number an action word carries
	unsigned char bytes[kBytesMax] = {}; // the bytes an action word carries
	size_t byteCount = 0;
};

// An action besides an errno: a word alone ("kernel"), a prefix followed by a
// number ("short=K"), or a prefix followed by hex bytes ("sense=700005").
struct ActionWord {
	const char *word;
	int action;
	bool number;
	unsigned ops; // bit (1 << op) of each OP it may follow; 0: any
	bool bytes = false;
};

// What one stand-in accepts: its OP names (the index is the op) and actions.
struct Syntax {
	const char *const *ops;
	int opCount;
	const ActionWord *actions;
	size_t actionCount;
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

// 1 to kBytesMax bytes written as pairs of hex digits filling the whole field.
inline bool ParseHexBytes(const char *field, size_t flen, unsigned char *out, size_t *count)
{
	if (flen == 0 || flen % 2 != 0 || flen / 2 > kBytesMax)
		return false;
	auto digit = [](char c) {
		return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
	};
	for (size_t i = 0; i < flen; i += 2) {
		int hi = digit(field[i]), lo = digit(field[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		out[i / 2] = static_cast<unsigned char>(hi << 4 | lo);
	}
	*count = flen / 2;
	return true;
}

// One rule "OP DEVICE WHEN ACTION" from line[0, len). 1: a rule, 0: blank or a
// comment, -1: malformed.
inline int ParseRule(const char *line, size_t len, const Syntax &syntax, Rule *rule)
{
	size_t pos = 0;
	const char *f;
	size_t fl;
	if (!NextField(line, len, &pos, &f, &fl) || f[0] == '#')
		return 0;
	*rule = Rule();
	rule->op = -1;
	for (int i = 0; i < syntax.opCount; ++i)
		if (FieldIs(f, fl, syntax.ops[i]))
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
	const ActionWord *word = nullptr;
	size_t wl = 0;
	for (size_t i = 0; i < syntax.actionCount && !word; ++i) {
		const ActionWord &a = syntax.actions[i];
		wl = strlen(a.word);
		if (a.number || a.bytes ? fl > wl && memcmp(f, a.word, wl) == 0 : FieldIs(f, fl, a.word))
			word = &a;
	}
	if (word) {
		rule->action = word->action;
		if (word->number && !ParseNumber(f + wl, fl - wl, &rule->value))
			return -1;
		if (word->bytes && !ParseHexBytes(f + wl, fl - wl, rule->bytes, &rule->byteCount))
			return -1;
		if (word->ops && !(word->ops & (1u << rule->op)))
			return -1;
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

// Calls f(line, len) for each rule line of text (lines or ';'-separated).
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

} // namespace fake_rules

#endif

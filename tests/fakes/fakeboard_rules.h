// Fault rules of the board stand-in, in the syntax every stand-in here shares
// (OP DEVICE WHEN ACTION), read alike by the preloaded object and its client.
// Plain C-style code: the preloaded side must not allocate or throw.
#ifndef FAKES_FAKEBOARD_RULES_H
#define FAKES_FAKEBOARD_RULES_H

#include "fakemtd_rules.h"

namespace fakeboard_rules {

using fakemtd_rules::kAlways;
using fakemtd_rules::kFrom;
using fakemtd_rules::kNth;
using fakemtd_rules::kPathMax;

// ioctl counts every request on the device; schedule, control, permit and
// clock are the board driver's four requests, counted under ioctl as well.
enum Op { kOpen, kRead, kWrite, kIoctl, kSchedule, kControl, kPermit, kClock, kOpCount };
inline const char *const kOpNames[kOpCount] = {"open",	   "read",    "write",	"ioctl",
					       "schedule", "control", "permit", "clock"};

// errno: the call fails with it; short=K: only K bytes (0 allowed) are read
// or taken; nogpio (read): the register file answers without its "gpio" line.
enum Action { kErrno, kShort, kNoGpio };

struct Rule {
	int op = 0;
	char device[kPathMax] = ""; // "*" for any
	int when = kAlways;
	unsigned long n = 0;
	int action = kErrno;
	unsigned long value = 0; // errno or byte count
};

// One rule from line[0, len). 1: a rule, 0: blank or a comment, -1: malformed.
inline int ParseRule(const char *line, size_t len, Rule *rule)
{
	using fakemtd_rules::FieldIs;
	using fakemtd_rules::NextField;
	using fakemtd_rules::ParseNumber;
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
	} else if (FieldIs(f, fl, "nogpio")) {
		rule->action = kNoGpio;
		if (rule->op != kRead)
			return -1;
	} else {
		rule->action = kErrno;
		rule->value = 0;
		for (const auto &e : fakemtd_rules::kErrnoNames)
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

} // namespace fakeboard_rules

#endif

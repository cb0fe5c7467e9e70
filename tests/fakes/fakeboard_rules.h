// Fault rules of the board stand-in, in the syntax every stand-in here shares
// (fake_rules.h): its OPs and its actions besides an errno, read alike by the
// preloaded object and its test client.
#ifndef FAKES_FAKEBOARD_RULES_H
#define FAKES_FAKEBOARD_RULES_H

#include "fake_rules.h"

namespace fakeboard_rules {

using fake_rules::ForEachLine;
using fake_rules::kAlways;
using fake_rules::kErrno;
using fake_rules::kFrom;
using fake_rules::kNth;
using fake_rules::kPathMax;
using fake_rules::Rule;

// ioctl counts every request on the device; schedule, control, permit and
// clock are the board driver's four requests, counted under ioctl as well.
enum Op { kOpen, kRead, kWrite, kIoctl, kSchedule, kControl, kPermit, kClock, kOpCount };
inline const char *const kOpNames[kOpCount] = {"open",	   "read",    "write",	"ioctl",
					       "schedule", "control", "permit", "clock"};

// short=K (read, write): only K bytes (0 allowed) are read or taken; nogpio
// (read): the register file answers without its "gpio" line.
enum Action { kShort = 1, kNoGpio };
inline const fake_rules::ActionWord kActions[] = {
	{"short=", kShort, true, 1u << kRead | 1u << kWrite},
	{"nogpio", kNoGpio, false, 1u << kRead},
};
inline const fake_rules::Syntax kSyntax = {kOpNames, kOpCount, kActions, sizeof(kActions) / sizeof(kActions[0])};

// One rule from line[0, len). 1: a rule, 0: blank or a comment, -1: malformed.
inline int ParseRule(const char *line, size_t len, Rule *rule)
{
	return fake_rules::ParseRule(line, len, kSyntax, rule);
}

} // namespace fakeboard_rules

#endif

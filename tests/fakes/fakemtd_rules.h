// Fault rules of the flash stand-in, in the syntax every stand-in here shares
// (fake_rules.h): its OPs and its actions besides an errno, read alike by the
// preloaded object and its test client.
#ifndef FAKES_FAKEMTD_RULES_H
#define FAKES_FAKEMTD_RULES_H

#include "fake_rules.h"

namespace fakemtd_rules {

using fake_rules::ForEachLine;
using fake_rules::kAlways;
using fake_rules::kErrno;
using fake_rules::kFrom;
using fake_rules::kNth;
using fake_rules::kPathMax;
using fake_rules::Rule;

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

// short=K (read, write): only K bytes; flip=OFFSET (read): that byte comes back
// inverted; kernel: the call goes to the kernel untouched.
enum Action { kShort = 1, kFlip, kKernel };
inline const fake_rules::ActionWord kActions[] = {
	{"short=", kShort, true, 1u << kRead | 1u << kWrite},
	{"flip=", kFlip, true, 1u << kRead},
	{"kernel", kKernel, false, 0},
};
inline const fake_rules::Syntax kSyntax = {kOpNames, kOpCount, kActions, sizeof(kActions) / sizeof(kActions[0])};

// One rule from line[0, len). 1: a rule, 0: blank or a comment, -1: malformed.
inline int ParseRule(const char *line, size_t len, Rule *rule)
{
	return fake_rules::ParseRule(line, len, kSyntax, rule);
}

} // namespace fakemtd_rules

#endif

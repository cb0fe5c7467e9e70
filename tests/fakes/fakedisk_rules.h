// Fault rules of the disk stand-in, in the syntax every stand-in here shares
// (fake_rules.h): its OPs and its actions besides an errno, read alike by the
// preloaded object and its test client.
#ifndef FAKES_FAKEDISK_RULES_H
#define FAKES_FAKEDISK_RULES_H

#include "fake_rules.h"

namespace fakedisk_rules {

using fake_rules::kErrno;
using fake_rules::kPathMax;
using fake_rules::Rule;

// ioctl counts every request on a disk node; identity, drivecmd, sgio and
// scsicmd are the four requests served, counted under ioctl as well.
enum Op { kOpen, kIoctl, kIdentity, kDriveCmd, kSgio, kScsiCmd, kOpCount };
inline const char *const kOpNames[kOpCount] = {"open", "ioctl", "identity", "drivecmd", "sgio", "scsicmd"};

// All SG_IO only: short=K answers K bytes at most; sense=HEX answers CHECK
// CONDITION with these sense bytes; timeout answers as the kernel does when
// the command timed out.
enum Action { kShort = 1, kSense, kTimeout };
inline const fake_rules::ActionWord kActions[] = {
	{"short=", kShort, true, 1u << kSgio},
	{"sense=", kSense, false, 1u << kSgio, true},
	{"timeout", kTimeout, false, 1u << kSgio},
};
inline const fake_rules::Syntax kSyntax = {kOpNames, kOpCount, kActions, sizeof(kActions) / sizeof(kActions[0])};

} // namespace fakedisk_rules

#endif

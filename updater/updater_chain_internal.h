// The chain of runs of one patch directory: from the first run that leaves
// state behind (a backup set, a mark, a moved file) up to the one that
// succeeds. That state names the chain's token; once a run has succeeded the
// token is gone, and nothing that names it stands for the system any more.
#ifndef UPDATER_CHAIN_INTERNAL_H
#define UPDATER_CHAIN_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>

// In the patch directory while its chain has not ended.
#define UPDT_CHAIN_FILE "quorb@ckup.owner"
// The unit's record of the change in progress, under the installed system's
// root (the disk's in a network install): the chain, its patch directory and
// the system it started from.
#define UPDT_CHANGE_DIR "etc/quorupdate"
#define UPDT_CHANGE_FILE "change"
constexpr size_t kUpdtChainTokenLen = 32;

// The token of this patch directory's chain while it stands: the unit's
// record names it and this directory; false when there is none (or it cannot
// be read).
bool UPDTChainRead(std::string *token);

// The token state made now is to name: the one standing, else a new one, on
// the disk before anything names it.
bool UPDTChainTake(std::string *token);

// Whether state that names owner still stands: 1 its chain is the one
// standing, 0 that chain has ended (none stands, or another one), -1 no one
// can tell (the chain's file is there but cannot be read).
int UPDTChainJudge(std::string_view owner);

// Whether the chain of token, started in the patch directory dir, still
// stands: the unit's record names it.
bool UPDTChainStands(const char *dir, std::string_view token);

// A run succeeded (in any mode, on any volume): its chain has ended, and the
// unit's record of it goes.
extern "C" void UPDTChainEnd(void);

// The run's first step before it writes anything: reads the installed system
// and the unit's record of the change in progress. 0 when this run may go on
// (no change, this directory's own, or a stale one, which is set aside), 15
// when another patch directory's change stands or the record cannot be read.
extern "C" int UPDTChangeBegin(void);

#endif

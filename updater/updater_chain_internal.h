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
constexpr size_t kUpdtChainTokenLen = 32;

// The token of the chain still standing; false when there is none (or it
// cannot be read).
bool UPDTChainRead(std::string *token);

// The token state made now is to name: the one standing, else a new one, on
// the disk before anything names it.
bool UPDTChainTake(std::string *token);

// Whether state that names owner still stands: 1 its chain is the one
// standing, 0 that chain has ended (none stands, or another one), -1 no one
// can tell (the chain's file is there but cannot be read).
int UPDTChainJudge(std::string_view owner);

// A run succeeded (in any mode, on any volume): its chain has ended.
extern "C" void UPDTChainEnd(void);

#endif

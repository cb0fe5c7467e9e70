// The chain of runs of one patch directory: from the first run that leaves
// state behind (a backup set, a mark, a moved file) up to the one that
// succeeds. That state names the chain's token; once a run has succeeded the
// token is gone, and nothing that names it stands for the system any more.
#ifndef UPDATER_CHAIN_INTERNAL_H
#define UPDATER_CHAIN_INTERNAL_H

#include <cstddef>
#include <string>

// In the patch directory while its chain has not ended.
#define UPDT_CHAIN_FILE "quorb@ckup.owner"
constexpr size_t kUpdtChainTokenLen = 32;

// The token of the chain still standing; false when there is none (or it
// cannot be read).
bool UPDTChainRead(std::string *token);

// The token state made now is to name: the one standing, else a new one, on
// the disk before anything names it.
bool UPDTChainTake(std::string *token);

// A run succeeded (in any mode, on any volume): its chain has ended.
extern "C" void UPDTChainEnd(void);

#endif

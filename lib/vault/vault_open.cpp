#include "quorvault/vault.h"

// Nothing to prepare: every operation opens the file itself.
extern "C" int QuorPKIVaultOpen(void)
{
	return 1;
}

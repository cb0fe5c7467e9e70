/* The sealed key vault in /.system_info and its device-bound keys. */
#ifndef QUORVAULT_VAULT_H
#define QUORVAULT_VAULT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int QuorPKIVaultOpen(void);

#ifdef __cplusplus
}
#endif

#endif

/* The sealed key vault in /.system_info and its device-bound keys. Every
 * operation returns 1 or 0 and records nothing in the error state;
 * sodium_init must have succeeded first. */
#ifndef QUORVAULT_VAULT_H
#define QUORVAULT_VAULT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUOR_PKI_VAULT_PATH "/.system_info/Sone.9"
#define QUOR_PKI_VAULT_FILE_SIZE 512
#define QUOR_PKI_VAULT_SECRET_SIZE 496
#define QUOR_PKI_VAULT_KEY_SIZE 32
#define QUOR_PKI_VAULT_NONCE_SIZE 24

int QuorPKIVaultOpen(void);
int QuorPKIVaultIsCurrent(void);
int QuorPKIVaultLoadLegacy(void *buf, size_t len);
int QuorPKIVaultLoad(void *buf, size_t len);
int QuorPKIVaultFlush(const void *buf, size_t len);
int QuorPKIVaultClose(void);
int QuorPKIVaultExists(void);

/* Key pieces; the digest lengths must lie in 16..64. */
int QuorPKIVaultKeyGet(unsigned char *key);
int QuorPKIVaultSerialDigest(unsigned char *out, size_t len);
int QuorPKIVaultSerialPieceGet(unsigned char *out, size_t len);
int QuorPKIVaultNonceGet(unsigned char *out, size_t len);
int QuorPKIVaultMacDigest(unsigned char *out, size_t len);
int QuorPKIVaultCpuDigest(unsigned char *out, size_t len);

#ifdef __cplusplus
}
#endif

#endif

/* Checksum manifest "checksum.quor": the sample function and the directory check. */
#ifndef QLIBC_CKSUM_H
#define QLIBC_CKSUM_H

#ifdef __cplusplus
extern "C" {
#endif

#define QLIBC_CKSUM_MANIFEST "checksum.quor"
#define QLIBC_CKSUM_TRAILER_WORD "Divarezoz"
#define QLIBC_CKSUM_TOOL "/usr/bin/cksum"
#define QLIBC_CKSUM_TMP "/tmp/cksum.tmp"

/* Field limits of an entry line (characters, without the terminator). */
#define QLIBC_CKSUM_NUM_MAX 15
#define QLIBC_CKSUM_PATH_MAX 255

/* One manifest entry line: crc size path size+offset sample. */
typedef struct QLIBCCksumEntry {
	char crc[QLIBC_CKSUM_NUM_MAX + 1];
	char size[QLIBC_CKSUM_NUM_MAX + 1];
	char path[QLIBC_CKSUM_PATH_MAX + 1];
	char sizeOffset[QLIBC_CKSUM_NUM_MAX + 1];
	char sample[QLIBC_CKSUM_NUM_MAX + 1];
} QLIBCCksumEntry;

/*
 * The results below are returned (QLIBCErrorCode values), never recorded.
 * 0 when dir matches its manifest; NULL or empty dir: QLIBC_ERR_CKSUM_EMPTY_PATH.
 * A manifest without trailer is accepted.
 */
int QLIBCCksumCheckDir(const char *dir);

/* As above; with trailer_required non-zero the trailer line must be present. */
int QLIBCCksumCheckDirEx(const char *dir, int trailer_required);

/*
 * Sample of path (not following links). *offset below 0 picks a new offset
 * (writer); otherwise it holds size + offset from an entry (verifier).
 * Stores the adjusted offset, the sample and the size.
 */
int QLIBCCksumFileSample(const char *path, int *offset, int *sample, int *size);

/* 0 when the first two fields of /tmp/cksum.tmp are exactly crc and size. */
int QLIBCCksumCompareTmp(const char *crc, const char *size);

#ifdef __cplusplus
}
#endif

#endif

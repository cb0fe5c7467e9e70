/* String table SzHash: string-to-string map in one heap block. */
#ifndef QLIBC_SZHASH_H
#define QLIBC_SZHASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SzList SzList;

/* Default shape of QLIBCSzHashAlloc and the smallest pool it gives. */
#define QLIBC_SZHASH_DEFAULT_BUCKETS 31
#define QLIBC_SZHASH_MIN_POOL 512

/* Byte sizes of the header and of one bucket; the block is
 * QLIBC_SZHASH_HEADER_SIZE + buckets * QLIBC_SZHASH_BUCKET_SIZE + pool size. */
#define QLIBC_SZHASH_HEADER_SIZE 20
#define QLIBC_SZHASH_BUCKET_SIZE 8

/*
 * One contiguous block: this header, the buckets, then the string pool.
 * Every reference inside the block is a 32-bit byte offset from the block's
 * start (0 stands for none), so the layout and the sizes do not depend on
 * the pointer width. A table may move when it grows: functions that can grow
 * it take its address.
 */
typedef struct SzHash {
	int32_t poolSize;   /* bytes of the string pool */
	int32_t poolFree;   /* pool bytes not yet used */
	int32_t buckets;    /* number of buckets */
	int32_t count;      /* number of live entries */
	uint32_t cursor;    /* offset of the next free pool byte */
} SzHash;

/* Empty: both 0. Live: key set. Tombstone (removed entry): key 0, value set. */
typedef struct SzHashBucket {
	uint32_t key;       /* offset of the key string, or 0 */
	uint32_t value;     /* offset of the value string, or 0 */
} SzHashBucket;

/* The bucket array right after the header. */
static inline SzHashBucket *QLIBCSzHashBuckets(SzHash *table)
{
	return (SzHashBucket *)((char *)table + QLIBC_SZHASH_HEADER_SIZE);
}

/* Key of bucket i (NULL when the bucket is empty or removed, or i is out of range). */
static inline char *QLIBCSzHashSlotKey(SzHash *table, int i)
{
	if (!table || i < 0 || i >= table->buckets)
		return (char *)0;
	uint32_t off = QLIBCSzHashBuckets(table)[i].key;
	return off ? (char *)table + off : (char *)0;
}

/* Value of bucket i when it is live, else NULL. */
static inline char *QLIBCSzHashSlotValue(SzHash *table, int i)
{
	if (!QLIBCSzHashSlotKey(table, i))
		return (char *)0;
	uint32_t off = QLIBCSzHashBuckets(table)[i].value;
	return off ? (char *)table + off : (char *)0;
}

/* 31 buckets and a pool of max(size, 512) bytes, or NULL. */
SzHash *QLIBCSzHashAlloc(int size);

/* A zeroed table of that shape, or NULL (QLIBC_ERR_OUT_OF_MEMORY when allocation fails). */
SzHash *QLIBCSzHashAllocator(int buckets, int pool);

/* Frees the block; NULL allowed. */
void QLIBCSzHashFree(SzHash *table);

/* Sets key to value, growing the table (stored back through table); the bucket used, or -1. */
int QLIBCSzHashSetValue(SzHash **table, const char *key, const char *value);

/* The value of key (points into the block), or NULL. */
char *QLIBCSzHashGetValue(SzHash *table, const char *key);

/* Removes key; its value (still readable until the next rebuild or free), or NULL when absent. */
char *QLIBCSzHashRemoveKey(SzHash *table, const char *key);

/* Number of live keys, pushed onto *keys in bucket order when keys is given; -1 on failure. */
int QLIBCSzHashEnumKey(SzHash *table, SzList **keys);

/* Home bucket of key: sum of its 32-bit little-endian words modulo buckets; -1 for NULL or 0 buckets. */
int QLIBCSzHashIndex(const char *key, int buckets);

/* Bucket holding key, or -1. */
int QLIBCSzHashFind(SzHash *table, const char *key);

/* Bucket of key if present, else a bucket to put it in, else -1. */
int QLIBCSzHashSlotForInsert(SzHash *table, const char *key);

/* Makes room for need more pool bytes: the same table, a rebuilt one (old one freed), or NULL (old one kept). */
SzHash *QLIBCSzHashGrow(SzHash *table, int need);

/* A new table of that shape with every live pair (old one freed), or NULL (old one kept). */
SzHash *QLIBCSzHashRebuild(SzHash *table, int buckets, int pool);

/* Copies every live pair of from into to; the number copied, or -1 when to lacks room. */
int QLIBCSzHashCopyAll(SzHash *from, SzHash *to);

/* Inserts an absent key into the free bucket *bucket, growing first. Returns the table to use
 * from now on, with *bucket the bucket used or -1 when the pair was not stored; NULL when
 * growing failed (table kept). */
SzHash *QLIBCSzHashInsertNew(SzHash *table, const char *key, const char *value, int *bucket);

/* Copies key and value into the pool and sets bucket to them; the bucket, or -1 when it does not fit. */
int QLIBCSzHashPutAt(SzHash *table, const char *key, const char *value, int bucket);

/* Replaces the value of the key in bucket *bucket, growing when needed. Returns the table to
 * use from now on, with *bucket the key's bucket or -1 when the value was not stored; NULL
 * when growing failed (table kept). */
SzHash *QLIBCSzHashReplaceValue(SzHash *table, const char *key, const char *value, int *bucket);

#ifdef __cplusplus
}
#endif

#endif

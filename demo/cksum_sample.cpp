// cksum-sample FILE...: the sample fields of each file's manifest line
// ("SIZE+OFFSET SAMPLE"), which follow what cksum printed for it.
#include <cstdio>

#include "qlibc/cksum.h"

int main(int argc, char *argv[])
{
	for (int i = 1; i < argc; ++i) {
		int offset = -1, sample = 0, size = 0;
		if (QLIBCCksumFileSample(argv[i], &offset, &sample, &size) != 0) {
			fprintf(stderr, "cksum-sample: %s: cannot sample\n", argv[i]);
			return 1;
		}
		printf("%d %d\n", size + offset, sample);
	}
	return 0;
}

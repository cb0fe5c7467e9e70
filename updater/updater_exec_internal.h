// Shared by the driver's command runner and its callers inside the driver.
#ifndef UPDATER_EXEC_INTERNAL_H
#define UPDATER_EXEC_INTERNAL_H

#include <cstddef>

// The words of argv joined by blanks into out (size bytes, always terminated);
// a long line is cut, never refused.
void UPDTJoinWords(const char *const argv[], char *out, size_t size);

#endif

// The environment of the cluster manager's tools, inside the cluster library only.
#ifndef QUORHA_HA_ENV_INTERNAL_H
#define QUORHA_HA_ENV_INTERNAL_H

#include <string>

// 0 with *value the variable's text, 1 when it is not set (*value empty),
// -1 for an empty name, a NULL value, a text of 4096 characters or more or
// no memory.
int HAEnvGet(const std::string &name, std::string *value) noexcept;

#endif

// Marker files in /tmp that remember a feature answer across processes.
#ifndef QLIBC_FEATURE_MARKER_INTERNAL_H
#define QLIBC_FEATURE_MARKER_INTERNAL_H

namespace qlibc {

// True when path passes the trust rule for world-writable places: /tmp is
// writable by anyone, so nothing else there may decide an answer.
bool FeatureMarkerPresent(const char *path);

// Creates path as an empty root marker (mode 0644), never through an existing
// name; a failure is logged "Failed to touch '<path>'".
void FeatureMarkerCreate(const char *path);

// The answer the markers give: 1 for yes, 0 for no, -1 when neither counts.
int FeatureMarkerRead(const char *yesPath, const char *noPath);

// The answer from the markers, else from the settings file's key (check-test),
// remembered in the matching marker.
int FeatureMarkerAnswer(const char *yesPath, const char *noPath, const char *conf, const char *key);

} // namespace qlibc

#endif

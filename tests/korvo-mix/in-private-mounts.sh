#!/bin/sh
# Runs a test program in a mount namespace of its own where the system allows
# one (root, or CAP_SYS_ADMIN), so that what it mounts never reaches the
# system's; otherwise as it is, and it skips the cases that need one.
if unshare -m --propagation private true 2>/dev/null; then
  exec unshare -m --propagation private "$@"
fi
exec "$@"

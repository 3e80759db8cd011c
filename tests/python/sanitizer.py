"""Whether this interpreter runs with AddressSanitizer preloaded (scripts/sanitize.sh).

AddressSanitizer reserves terabytes of address space for its shadow when it starts, and its
quarantine keeps freed memory resident, so a child's memory ceiling is set in its own terms
there: a limit on one allocation, past which the child ends.
"""
import os

with open("/proc/self/maps") as _maps:
    UNDER_ASAN = "libasan" in _maps.read()


def child_env(megabytes):
    """The environment for a child process; under AddressSanitizer one allocation above
    `megabytes` ends it."""
    env = dict(os.environ)
    if UNDER_ASAN:
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + f":max_allocation_size_mb={megabytes}"
    return env

"""Whether the AddressSanitizer runtime is loaded into this interpreter (the suite's run
against the sanitized module)."""


def sanitizer_loaded():
    with open("/proc/self/maps") as maps:
        return "libasan" in maps.read()

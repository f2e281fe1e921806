# cmake -DFILE=<path> -P write_sha256.cmake: writes the file's SHA-256 to <path>.sha256, so that
# tools that load the built file can tell that it is the one the build made.
file(SHA256 "${FILE}" hash)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${hash}  ${name}\n")

// AddressSanitizer's options for the targets whose every pass allocates and frees a lot: those that
// read their input from a file (each pass opens and closes streams whose buffers go through the
// allocator) and the service's transports (each start of a capture builds and drops a pipeline).
// With the default 256 MB quarantine every pass writes to fresh pages and the runs slow down
// twofold to fourfold. 16 MB still holds the memory freed by many passes, so a use after free
// inside one pass is caught as before.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

#include <malloc.h>

#include "Types.h"

void tuneSampleAllocator()
{
    // Arrays up to 32 MiB come from the heap, not from their own mappings, and
    // up to 64 MiB of freed memory stays mapped for the next chunks. Fixed
    // values also stop the library from moving these limits by itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

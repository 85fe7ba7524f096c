#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file access the recording probe and RecordingSource share.
namespace recording {

// Opens path for reading if it is a regular file (one descriptor: opened,
// then examined, so the file checked is the file read; a FIFO does not block
// the open). Returns the descriptor, which the caller closes, and sets *size;
// or returns -1 and sets *reason: the system's reason, "Is a directory", or
// "not a regular file".
int openRegularFile(const std::string& path, uint64_t* size, std::string* reason);

// Reads up to n bytes at offset into buffer, retrying after interruptions and
// partial reads. Returns the bytes read, fewer than n only where the file
// ends, or -1 with errno set on an error.
long long readFileAt(int fd, uint64_t offset, void* buffer, size_t n);

} // namespace recording

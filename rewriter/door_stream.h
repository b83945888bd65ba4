// The door files' streams: the input opened, the output created or opened,
// claimed and emptied, and both closed, each checked against what its open
// found. rewriter/dos_text.h reads and writes them in between.
#ifndef REWRITER_DOOR_STREAM_H_
#define REWRITER_DOOR_STREAM_H_

#include <cstdint>
#include <optional>

#include "rewriter/dos_text.h"
#include "rewriter/file_services.h"

namespace rewriter {

// Opens `name` for reading and notes what the host told of it. False,
// with the stream closed, on refusal or when it is no file on a disk.
bool open_for_reading(InputStream& stream, FileServices& files,
                      const char* name);

// Creates `name`, no more readable than the input, or opens it where it
// exists (or has appeared since); then holds it for this run and empties
// it, unless it is a device. False, with the stream closed and the file
// untouched, when it may not be the output door file: its `why` says why.
// `name` must outlive the stream.
bool create_for_writing(OutputStream& stream, FileServices& files,
                        const char* name, bool exists,
                        const InputStream& input);

// Whether two open files are one, by what their opens told. A host that
// tells no identity has no links, and there two names are two files.
bool one_file(const FileFacts& a, const FileFacts& b);

// Before the output is emptied, where a wrong yes would empty a file
// outside the folder; or at the close, where one look is all that tells.
enum class NameCheck { settled, once };

// Whether name, not followed if a link, leads to the file open as handle
// (whose open told open) alone: then its state as the look found it.
std::optional<FileState> check_name(FileServices& files, const char* name,
                                    Handle handle, const FileFacts& open,
                                    NameCheck check);

// Closes the input. 0 on success; -1 when it is not open, when the host
// refuses the close, or when its length or modification time changed since
// the open, which fails the stream as a read error would.
std::int16_t close_stream(InputStream& stream);

// Writes out what is left and closes the output. 0 on success; -1 when it
// is not open, when the host refuses the close, or when a byte was lost: a
// write refused, or a file swapped or cut by another hand.
std::int16_t close_stream(OutputStream& stream);

}  // namespace rewriter

#endif  // REWRITER_DOOR_STREAM_H_

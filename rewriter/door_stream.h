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

// Opens name for reading and takes note of what the host told of it.
// False, with stream left closed, on refusal (then stream.error says what
// the host told) or when it is no file on a disk.
bool open_for_reading(InputStream& stream, FileServices& files,
                      const char* name);

// Creates name, no more readable than the input it copies, or opens it
// when it exists (or appeared since the look-up that found it missing);
// then holds it for this run alone and empties it, unless it is a device.
// False, with stream left closed and an existing file untouched, when it
// may not be a door file, cannot be opened or held, is no longer name's
// alone, is another name of the input, may be read by some who may not
// read the input, or cannot be emptied; then stream.why says which, and
// stream.error what the host told of a refused call. name must outlive
// the stream.
bool create_for_writing(OutputStream& stream, FileServices& files,
                        const char* name, bool exists,
                        const InputStream& input);

// Whether two open files are one, by what their opens told. A host that
// tells no identity has no links, and there two names are two files.
bool one_file(const FileFacts& a, const FileFacts& b);

// How closely check_name looks. Before the output is emptied, a wrong
// yes would empty a file outside the folder: renames under way are waited
// out and the name is looked at more than once where names can move. At
// the close one look is all that still tells something.
enum class NameCheck {
  settled,  // before the output is emptied
  once,     // at the close
};

// Whether name, not followed if it is a link, leads to the file open as
// handle, whose open told open, and that file has no other name: then its
// length and modification time as the look found them. nullopt otherwise,
// and when the host would not tell.
std::optional<FileState> check_name(FileServices& files, const char* name,
                                    Handle handle, const FileFacts& open,
                                    NameCheck check);

// Closes the input. 0 on success; -1 when it is not open, when the host
// refuses the close, or when its length or modification time is not as at the
// open, which sets failed and why as a read error would.
std::int16_t close_stream(InputStream& stream);

// Writes out what is left and closes the output. 0 on success; -1 when it
// is not open, when the host refuses the close, or when a byte was lost: a
// write refused, or a file no longer its name's alone or not holding
// exactly what was written (another hand swapped or cut it). why says which.
std::int16_t close_stream(OutputStream& stream);

}  // namespace rewriter

#endif  // REWRITER_DOOR_STREAM_H_

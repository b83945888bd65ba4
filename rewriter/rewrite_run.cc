#include "rewriter/rewrite_run.h"

#include "rewriter/door_names.h"
#include "rewriter/door_stream.h"

namespace rewriter {

int rewrite_run(FileServices& files, const DeliverableSettings& settings) {
  DoorStream fp1;
  DoorStream fp2;
  const auto input = find_door_file(files, kInputDoorFile);
  const bool opened = input && open_for_reading(fp1, files, input->data());
  // Even without an input, a stale copy from the last caller must not
  // survive for the door to read.
  if (const auto output = find_door_file(files, kOutputDoorFile)) {
    create_for_writing(fp2, files, output->data());
  }

  char line[kLineBufferSize];
  LineProgress progress;
  while (const std::size_t size = read_line(fp1, line, sizeof line)) {
    rewrite_line({line, size}, fp2, settings, progress);
  }
  const bool read_whole = opened && !fp1.failed;
  close_stream(fp1);  // its failure loses nothing
  const bool written = close_stream(fp2) == 0;
  return (read_whole && written) ? kStatusComplete : kStatusFailed;
}

}  // namespace rewriter

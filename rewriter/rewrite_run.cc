#include "rewriter/rewrite_run.h"

#include "rewriter/door_names.h"
#include "rewriter/door_stream.h"

namespace rewriter {

RunOutcome rewrite_run(FileServices& files, const DeliverableSettings& settings,
                       const FileFacts* shown) {
  InputStream fp1;
  OutputStream fp2;
  // The listing is the last call of a look-up that finds nothing.
  const auto input = find_door_file(files, kInputDoorFile);
  const HostError input_unlisted = input ? HostError{} : files.last_error();
  const bool opened = input && input->exists &&
                      open_for_reading(fp1, files, input->name.data());
  // Without an input, a stale copy from the last caller must not survive
  // for the door to read. An input there and unopened, though, may be the
  // output under another name: then the output is left alone.
  const bool unopened = !input || (input->exists && !opened);
  const auto output =
      unopened ? std::nullopt : find_door_file(files, kOutputDoorFile);
  const HostError output_unlisted =
      unopened || output ? HostError{} : files.last_error();
  if (output) {
    create_for_writing(fp2, files, output->name.data(), output->exists, fp1);
  }

  translate(fp1, fp2, rate_line_rule(settings));
  close_stream(fp1);  // a refused close loses nothing; a change is failed
  const bool read_whole = opened && !fp1.failed;
  const bool written = close_stream(fp2) == 0;
  const int status = (read_whole && written) ? kStatusComplete : kStatusFailed;

  // The first thing that went wrong, in the order of the run. First come
  // the input's look-up, its open and its reads (no read follows a lost
  // output), then the output's look-up. The output's own reason counts only
  // when all of those went well.
  Reason reason = fp2.why;
  HostError cause = fp2.error;
  if (!input || !input->exists) {
    reason = input ? Reason::no_input : Reason::folder_unlisted;
    cause = input_unlisted;
  } else if (!opened || fp1.failed) {
    reason = opened ? fp1.why : Reason::input_unopened;
    cause = fp1.error;
  } else if (!output) {
    reason = Reason::folder_unlisted;
    cause = output_unlisted;
  }
  // Without a file handle left, nothing else can be opened either.
  if (cause.refusal == Refusal::no_handles) reason = Reason::no_handles;
  const bool door_file = shown != nullptr && (one_file(*shown, fp1.opened) ||
                                              one_file(*shown, fp2.opened));
  return {status, reason, cause, door_file};
}

}  // namespace rewriter

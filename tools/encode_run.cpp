// One run of the tool.
#include "encode_run.h"

#include <memory>
#include <string>

#include "frame_encoders.h"
#include "frame_sink.h"
#include "open_source.h"
#include "ordered_encoder.h"
#include "output_file.h"
#include "progress.h"
#include "stop_signal.h"

namespace mjpeg_encode {

namespace {

// Drives one encoding run from options to exit status. RunEncoder refuses an unsuitable output
// before it opens the input, then sets up the source, the encoders and the sink in that order and
// hands them to EncodeInOrder through a reading and a delivering callback. Those callbacks share
// the frame counts, the stop state and the summary with the code after the call, which finishes
// the sink and turns what ended the run into messages and a status.
std::string EncodeFailureText(int32_t code, uint64_t frame) {
  return "frame " + std::to_string(frame) + " could not be encoded: " + ResultText(code);
}

std::string DescribeOutput(const std::string& name) {
  return name == "-" ? std::string("standard output") : "'" + name + "'";
}

// The file the input is read from, when it is one.
std::optional<FileIdentity> InputIdentity(const Options& options) {
  if (options.demo) return std::nullopt;
  // Standard input may be redirected from a file, so descriptor 0 is identified like a named
  // input.
  if (options.input == "-") return IdentifyStandardStream(0);
  return IdentifyPath(options.input);
}

// Why the output may not be written, before anything is read: it is the
// input (exit 2), or it exists and -y was not given (exit 1). For numbered
// files that is their first name; each later one is checked as it is made.
std::optional<OpenedSource> RefuseOutput(const Options& options,
                                         const std::optional<FileIdentity>& input) {
  std::string error;
  const std::optional<OutputKind> kind = OutputKindOf(options.output, &error);
  if (*kind == OutputKind::StandardOutput) {
    // The input is tested first because two empty optionals compare equal, and an input without an
    // identity must not count as a match.
    if (input && IdentifyStandardStream(1) == input) {
      return OpenFailure(kExitUsage, "standard output is the input file; writing it would destroy the "
                              "input: choose another output");
    }
    return std::nullopt;
  }
  const std::string first =
      *kind == OutputKind::Sequence
          ? ParseSequencePattern(options.output, &error)->NameOf(options.startNumber)
          : options.output;
  // This comes before the overwrite test so that allowing replacement never permits writing over
  // the input.
  if (input && IdentifyPath(first) == input) return OpenFailure(kExitUsage, OutputIsInputText(first));
  if (options.existingOutput != ExistingOutput::Overwrite && PathExists(first)) {
    return OpenFailure(kExitFailedRun, options.existingOutput == ExistingOutput::Keep
                                    ? "'" + first + "' already exists; not overwriting it (-n)"
                                    : ExistingOutputText(first));
  }
  return std::nullopt;
}

}  // namespace

int RunEncoder(const Options& options, std::ostream& err, std::FILE* terminal) {
  auto report = [&](const std::string& message) { err << "mjpeg-encode: " << message << "\n"; };

  OutputRules rules;
  rules.replaceExisting = options.existingOutput == ExistingOutput::Overwrite;
  // The rules go on to the sink, which applies them to each file it creates; the check below
  // covers the first name alone.
  rules.input = InputIdentity(options);
  if (const std::optional<OpenedSource> refused = RefuseOutput(options, rules.input)) {
    report(refused->error);
    return refused->exitCode;
  }

  OpenedSource opened = OpenInput(options);
  // The signal is tested before the source, so a stop during opening is reported as a stop and not
  // as an input that failed to open.
  if (StopSignal() != 0) {
    report("stopped by " + StopSignalName(StopSignal()) + " before the first frame; nothing written");
    return StopExitStatus(StopSignal());
  }
  if (!opened.source) {
    report(opened.error);
    if (opened.exitCode == kExitUsage) err << "Run 'mjpeg-encode --help' for usage.\n";
    return opened.exitCode;
  }
  if (!opened.warning.empty()) report(opened.warning);
  FrameSource& source = *opened.source;
  // Skipping comes before FramesLeft is asked below, so the progress total counts from the first
  // frame that will be encoded.
  if (options.skip != 0 && !source.Skip(options.skip, &opened.error)) {
    report(opened.error);
    return kExitFailedRun;
  }
  const FrameGeometry& geometry = source.Geometry();
  // A rate from the options wins over the one the source declares; with neither, the FrameRate
  // defaults give 30/1.
  const FrameRate rate = options.rate.value_or(source.DeclaredRate().value_or(FrameRate{}));

  std::string error;
  auto encoders = CreateFrameEncoders(geometry, opened.setup, options.threads, &error);
  if (encoders.empty()) {
    report(error);
    return kExitFailedRun;
  }
  const AviStreamInfo streamInfo{geometry.width, geometry.height, rate};
  // The file sinks create their file with the first frame, so a failure up to here leaves an
  // existing output as it was.
  std::unique_ptr<FrameSink> sink =
      OpenFrameSink(options.output, streamInfo, options.aviPartLimit, rules, &error,
                    options.startNumber);
  if (!sink) {
    report(error);
    return kExitFailedRun;
  }

  std::optional<uint64_t> total = source.FramesLeft();
  // With 100 frames left and a limit of 20 the total is 20. When the source cannot tell its length
  // the total stays empty, even if a limit is given.
  if (total && options.frameLimit) total = std::min(*total, *options.frameLimit);
  ProgressBar progress(options.quiet ? nullptr : terminal, total);
  uint64_t framesRead = 0;
  bool inputEnded = false;
  int stoppedBy = 0;  // the signal that stopped the reading
  RunSummary summary;
  // One factor is widened first so that the product is computed in 64 bits.
  summary.pixelsPerFrame = uint64_t{geometry.width} * geometry.height;

  // Workers that read their own frames hold only compressed ones in flight,
  // a few hundred kilobytes each: a deeper queue keeps them encoding while
  // the writing stalls, as it does when it empties an existing output first.
  const size_t framesInFlight = (opened.readFrame ? 6 : 2) * size_t{options.threads};
  // With 4 threads the queue holds 24 frames when workers read for themselves and 8 when the
  // callback below reads whole frames.
  const OrderedRunEnd end = EncodeInOrder(
      std::move(encoders), framesInFlight,
      [&](std::vector<uint8_t>* frame) {
        // Testing the limit before reading keeps the source from being asked for a frame too many.
        // inputEnded stays false here, so reaching the limit is not taken for the end of the
        // input.
        if (options.frameLimit && framesRead == *options.frameLimit) return false;
        // A stop ends the reading; a frame it cut short is dropped.
        const bool read = StopSignal() == 0 && (opened.readFrame || source.Next(frame));
        // The signal is tested again because it may have arrived during Next, whose frame then
        // must not be counted or encoded.
        if (StopSignal() != 0) {
          stoppedBy = StopSignal();
          EndOnNextSignal();
          return false;
        }
        if (!read) {
          inputEnded = true;
          return false;
        }
        ++framesRead;
        return true;
      },
      [&](const std::vector<uint8_t>& jpeg) {
        // A frame enters the summary after its write succeeded, so the messages below count
        // delivered frames, not those read or encoded.
        if (!sink->Write(jpeg.data(), jpeg.size())) return false;
        ++summary.frames;
        summary.bytes += jpeg.size();
        progress.Update(summary.frames);
        return true;
      },
      opened.readFrame);
  // The sink is finished however the run ended, so that the frames already written still form a
  // complete output.
  const bool finished = sink->Finish();
  ReportRunFinished();
  summary.elapsedSeconds = progress.ElapsedSeconds();
  progress.Clear();

  if (!options.quiet) {
    err << "mjpeg-encode: wrote " << summary.frames << (summary.frames == 1 ? " frame" : " frames")
        << " (" << geometry.width << "x" << geometry.height << " " << geometry.layout->name
        << ", quality " << options.quality << ", " << FormatFrameRate(rate) << " fps) to "
        << DescribeOutput(options.output) << "\n";
    if (summary.frames == 0 && options.output != "-") {
      err << "mjpeg-encode: with no frame, " << DescribeOutput(options.output)
          << " was neither created nor changed\n";
    }
    const std::string statistics = FormatFrameStatistics(summary);
    if (!statistics.empty()) err << "mjpeg-encode: " << statistics << "\n";
  }
  bool failed = false;
  // An encoding failure and an output failure can both occur in one run; each is reported before
  // the status is chosen.
  if (end.failedFrame) {
    report(EncodeFailureText(end.failureCode, *end.failedFrame));
    failed = true;
  }
  if (end.stoppedByDelivery || !finished) {
    report(sink->Problem());
    failed = true;
  }
  // When workers read the frames, the end of the input and its problem come back in `end`;
  // otherwise the source holds the problem.
  const std::string& endProblem = end.inputEnded ? end.endProblem : source.EndProblem();
  if (stoppedBy != 0) {
    report("stopped by " + StopSignalName(stoppedBy) + "; " + DescribeOutput(options.output) +
           " holds the " + std::to_string(summary.frames) + " frames encoded before, finished");
    // A stop decides the exit status even when a failure was reported above.
    return StopExitStatus(stoppedBy);
  }
  // A problem at the end of the input matters when reading got that far; a run ended by its frame
  // limit does not report it.
  if ((inputEnded || end.inputEnded) && !endProblem.empty()) {
    report(endProblem + "; the " + std::to_string(summary.frames) +
           " whole frames before them were written");
    failed = true;
  }
  return failed ? kExitFailedRun : kExitSuccess;
}

}  // namespace mjpeg_encode

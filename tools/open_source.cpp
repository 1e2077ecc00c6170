// Opening the input of a run.
#include "open_source.h"

#include "demo_pattern.h"
#include "y4m_stream.h"

namespace mjpeg_encode {

namespace {

OpenedSource OpenDemo(const Options& options) {
  const RawLayout* layout =
      FindRawLayout(options.layout.empty() ? kDefaultDemoLayout : options.layout);
  const FrameSize size = options.size.value_or(kDefaultDemoSize);
  std::string error;
  const auto geometry = MakeFrameGeometry(*layout, size.width, size.height, options.stride,
                                          options.bottomUp, &error);
  if (!geometry) return OpenFailure(kExitUsage, error);
  // The pattern declares no range, hence the nullopt. The setup is made before the source here,
  // the reverse of Configure, because the colours of the pattern depend on the range and matrix
  // that the setup settles on.
  auto setup = MakeEncoderSetup(options, *geometry, std::nullopt, &error);
  if (!setup) return OpenFailure(kExitUsage, error);
  // The pattern's samples in the range and matrix the library reads them in.
  const SampleColour colour{EffectiveRange(layout->layout, setup->config.range),
                            EffectiveMatrix(setup->config.matrix)};
  OpenedSource opened;
  opened.source = std::make_unique<DemoFrameSource>(
      *geometry, colour, options.frameLimit.value_or(kDefaultDemoFrames));
  opened.setup = *setup;
  return opened;
}

// The source's configuration, or why the options do not fit the source.
OpenedSource Configure(const Options& options, OpenedSource opened) {
  std::string error;
  // The source must already be in `opened`, since its geometry and declared range feed the setup.
  // On failure the source is released together with `opened`, and the caller gets only the error.
  auto setup = MakeEncoderSetup(options, opened.source->Geometry(),
                                opened.source->DeclaredRange(), &error);
  if (!setup) return OpenFailure(kExitUsage, error);
  opened.setup = *setup;
  return opened;
}

bool HasY4mName(const std::string& path) {
  // The comparison is case-sensitive: "clip.Y4M" does not match by name, but OpenInput still
  // recognises such a file by its signature.
  return path.size() >= 4 && path.compare(path.size() - 4, 4, ".y4m") == 0;
}

OpenedSource OpenY4m(const Options& options, std::unique_ptr<InputStream> input) {
  std::string error;
  // The name is copied first because `input` is null after the move below, and the interlacing
  // warning needs it.
  const std::string inputName = input->Name();
  auto source = Y4mFrameSource::Open(std::move(input), &error);
  if (!source) return OpenFailure(kExitFailedRun, error);
  const FrameGeometry& geometry = source->Geometry();
  // Layouts are compared and not their names, since one layout can have several: i420 stands for
  // yuv420p. An option that merely repeats what the header says is accepted; one that contradicts
  // it is a usage error, not an override.
  if (!options.layout.empty() && !SameLayout(*FindRawLayout(options.layout), *geometry.layout)) {
    return OpenFailure(kExitUsage, "--format " + options.layout +
                                " does not match the YUV4MPEG2 input, which is " +
                                geometry.layout->name);
  }
  if (options.size &&
      (options.size->width != geometry.width || options.size->height != geometry.height)) {
    return OpenFailure(kExitUsage, "--size does not match the YUV4MPEG2 header, which says " +
                                std::to_string(geometry.width) + "x" +
                                std::to_string(geometry.height));
  }
  if (options.stride != 0) return OpenFailure(kExitUsage, "--stride applies to raw input only");
  if (options.bottomUp) return OpenFailure(kExitUsage, "--bottom-up applies to raw RGB input only");
  OpenedSource opened;
  // The header is read while `source` still holds the stream; after the next line the pointer is
  // null.
  opened.warning = InterlacingWarning(source->Header(), inputName);
  opened.source = std::move(source);
  return Configure(options, std::move(opened));
}

}  // namespace

OpenedSource OpenFailure(int exitCode, std::string error) {
  OpenedSource opened;
  opened.error = std::move(error);
  opened.exitCode = exitCode;
  return opened;
}

OpenedSource OpenInput(const Options& options) {
  // This comes before any file is opened, because with --demo no input path is set.
  if (options.demo) return OpenDemo(options);
  std::string error;
  std::unique_ptr<InputStream> input = InputStream::Open(options.input, &error);
  if (!input) return OpenFailure(kExitFailedRun, error);
  // The name alone is enough, so a .y4m file without the signature goes to the YUV4MPEG2 reader
  // and never passes for raw frames. Bytes examined by StartsWith stay queued, so a raw stream
  // loses nothing from its first frame.
  if (HasY4mName(options.input) || input->StartsWith(kY4mSignature)) {
    return OpenY4m(options, std::move(input));
  }
  if (options.layout.empty() || !options.size) {
    return OpenFailure(kExitUsage, "raw input needs --format (" + RawLayoutNames() +
                                ") and --size WxH; YUV4MPEG2 input (.y4m) gives them itself");
  }
  const auto geometry = MakeFrameGeometry(*FindRawLayout(options.layout), options.size->width,
                                          options.size->height, options.stride, options.bottomUp,
                                          &error);
  if (!geometry) return OpenFailure(kExitUsage, error);
  OpenedSource opened;
  auto raw = std::make_unique<RawFrameSource>(std::move(input), *geometry);
  if (raw->ReadsFramesByNumber()) {
    // Each worker reads its frames from their places in the file: the copying
    // is spread over the workers instead of one reading thread.
    opened.readFrame = [source = raw.get()](uint64_t index, std::vector<uint8_t>* frame,
                                            std::string* endProblem) {
      return source->ReadFrameByNumber(index, frame, endProblem);
    };
  }
  opened.source = std::move(raw);
  return Configure(options, std::move(opened));
}

}  // namespace mjpeg_encode

// The marker writer: start and end of image, the application segments, the
// quantization and Huffman tables, the frame and scan headers.
#include "codec/marker_stage.h"

#include "codec/pool_allocator.h"
#include "codec/destination.h"

namespace mjpeg {

namespace {

//----------------------------------------------------------------------------
// Byte emitters

// The byte that fills the staging buffer hands it on at once.
void PutByte(CompressContext* context, int32_t value) {
  // Callers must find at least one free byte here. The count is tested after the store, so
  // onBufferFull has to leave room for the next byte. Output cannot pause in the middle of a
  // marker segment, so a refused hand-over is an error rather than a wait.
  Destination* const destination = context->destination;
  *destination->nextByte++ = static_cast<uint8_t>(value);
  if (--destination->bytesFree == 0 && !destination->onBufferFull(context))
    RaiseError(context, ErrCannotSuspend);
}

// Takes only the second byte of the marker, so the Marker constants hold 0xD8 and not 0xFFD8.
void PutMarker(CompressContext* context, int32_t code) {
  PutByte(context, 0xFF);
  PutByte(context, code);
}

// Writes the high byte first, as JPEG requires: 259 (0x0103) goes out as 0x01, 0x03. Bits above
// the low 16 are dropped, so callers must keep lengths and values within 65535.
void PutWord(CompressContext* context, uint32_t value) {
  PutByte(context, static_cast<int32_t>((value >> 8) & 0xFF));
  PutByte(context, static_cast<int32_t>(value & 0xFF));
}

void PutBytes(CompressContext* context, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) PutByte(context, bytes[i]);
}

//----------------------------------------------------------------------------
// Segment writers

// Writes the table of `slot` unless it was written already; returns its
// precision, 1 when a value needs 16 bits.
int32_t PutDqt(CompressContext* context, int32_t slot) {
  // The unsigned cast turns a negative slot into a huge number, so one comparison guards both ends
  // of the range before the slot is used as an index.
  if (static_cast<uint32_t>(slot) > 3 || context->quantTables[slot] == nullptr)
    RaiseError(context, ErrNoQuantTable, slot);
  QuantTable* const table = context->quantTables[slot];
  // One value above 255 makes all 64 entries two bytes wide. The scan runs before the written test
  // because EmitFrameSegments needs the precision of a table even when its segment is skipped.
  int32_t precision = 0;
  for (uint16_t value : table->values)
    if (value > 255) precision = 1;
  if (table->written) return precision;

  PutMarker(context, MarkerDqt);
  // The length counts its own 2 bytes, the slot byte and the entries: 2 + 1 + 64 = 67, or 2 + 1 +
  // 128 = 131 with 16-bit entries.
  PutWord(context, precision ? 131 : 67);
  // The precision goes in the high four bits and the slot in the low four: slot 1 with 16-bit
  // entries gives 17, or 0x11.
  PutByte(context, slot + 16 * precision);
  // The table is kept in natural order but the stream carries zigzag order, so position k of the
  // stream is looked up through naturalOrder.
  for (int k = 0; k < 64; ++k) {
    const uint16_t value = table->values[context->naturalOrder[k]];
    if (precision) PutByte(context, value >> 8);
    PutByte(context, value & 0xFF);
  }
  // Components that share a slot get a single segment. AddQuantTable clears the flag when it
  // changes the table.
  table->written = true;
  return precision;
}

void PutDht(CompressContext* context, int32_t slot, bool isAc) {
  // AC tables are numbered from 16, which puts the table class in the high four bits: AC slot 1 is
  // 17, or 0x11. The errors below report the same number.
  const int32_t index = isAc ? 16 + slot : slot;
  if (static_cast<uint32_t>(slot) > 3) RaiseError(context, ErrNoHuffTable, index);
  HuffTable* const table =
      isAc ? context->acHuffTables[slot] : context->dcHuffTables[slot];
  if (table == nullptr) RaiseError(context, ErrNoHuffTable, index);
  if (table->written) return;

  uint32_t symbolCount = 0;
  // Starts at length 1 because entry 0 of counts is unused.
  for (int length = 1; length <= 16; ++length) symbolCount += table->counts[length];
  PutMarker(context, MarkerDht);
  // 2 length bytes, 1 index byte and 16 counts make 19. The standard DC tables, with 12 symbols,
  // give 31.
  PutWord(context, 19 + symbolCount);
  PutByte(context, index);
  PutBytes(context, table->counts + 1, 16);
  PutBytes(context, table->symbols, symbolCount);
  table->written = true;
}

// The length of 4 covers itself and the two-byte interval. The interval is counted in MCUs and
// must fit 16 bits.
void PutDri(CompressContext* context) {
  PutMarker(context, MarkerDri);
  PutWord(context, 4);
  PutWord(context, context->restartInterval);
}

void PutSof(CompressContext* context, int32_t frameCode) {
  PutMarker(context, frameCode);
  // 8 bytes are fixed (length 2, precision 1, height 2, width 2, count 1) and each component adds
  // 3, so three components give 17.
  PutWord(context, 8 + 3 * static_cast<uint32_t>(context->componentCount));
  if (static_cast<int32_t>(context->imageHeight) > 65535 ||
      static_cast<int32_t>(context->imageWidth) > 65535)
    RaiseError(context, ErrImageTooBig, 65535);
  PutByte(context, context->samplePrecision);
  PutWord(context, context->imageHeight);
  PutWord(context, context->imageWidth);
  PutByte(context, context->componentCount);
  for (int32_t ci = 0; ci < context->componentCount; ++ci) {
    const ComponentRecord& component = context->components[ci];
    PutByte(context, component.componentId);
    // Horizontal sampling takes the high four bits: 2 x 2 is written as 0x22.
    PutByte(context, component.hSampling * 16 + component.vSampling);
    PutByte(context, component.quantSlot);
  }
}

void PutSos(CompressContext* context) {
  PutMarker(context, MarkerSos);
  // The 6 fixed bytes are the length (2), the component count (1) and the three closing bytes.
  // Each component adds 2, so three components give 12.
  PutWord(context, 6 + 2 * static_cast<uint32_t>(context->scanComponentCount));
  PutByte(context, context->scanComponentCount);
  for (int32_t i = 0; i < context->scanComponentCount; ++i) {
    const ComponentRecord* const component = context->scanComponents[i];
    PutByte(context, component->componentId);
    PutByte(context, component->dcSlot * 16 + component->acSlot);
  }
  // With the values from ChooseScan these three bytes are 0, 63 and 0: one sequential scan of all
  // coefficients at full precision.
  PutByte(context, context->spectralStart);
  PutByte(context, context->spectralEnd);
  PutByte(context, context->approxHigh * 16 + context->approxLow);
}

void PutJfifSegment(CompressContext* context) {
  static const uint8_t Identifier[5] = {'J', 'F', 'I', 'F', 0};
  PutMarker(context, MarkerApp0);
  // 2 length bytes, 5 of identifier, 2 of version, 1 of unit, 4 of density and 2 of thumbnail size
  // make 16.
  PutWord(context, 16);
  PutBytes(context, Identifier, 5);
  PutByte(context, context->jfifVersionMajor);
  PutByte(context, context->jfifVersionMinor);
  PutByte(context, context->densityUnit);
  PutWord(context, context->xDensity);
  PutWord(context, context->yDensity);
  PutByte(context, 0);  // no thumbnail
  PutByte(context, 0);
}

void PutAdobeSegment(CompressContext* context) {
  static const uint8_t Identifier[5] = {'A', 'd', 'o', 'b', 'e'};
  PutMarker(context, MarkerApp14);
  // 2 length bytes, 5 of identifier, three words and the transform byte make 14.
  PutWord(context, 14);
  PutBytes(context, Identifier, 5);
  PutWord(context, 100);  // version
  PutWord(context, 0);    // flags
  PutWord(context, 0);
  // Tells the decoder which colour transform to undo. RGB and CMYK keep 0, since their components
  // are stored as they are.
  int32_t transform = 0;
  if (context->outputColorSpace == ColorYcbcr) transform = 1;
  if (context->outputColorSpace == ColorYcck) transform = 2;
  PutByte(context, transform);
}

//----------------------------------------------------------------------------
// Stage operations

void EmitImageStart(CompressContext* context) {
  PutMarker(context, MarkerSoi);
  // A new image starts with no restart interval in force, so the memory of the last one is cleared
  // and EmitScanSegments writes a non-zero interval again.
  context->markerStage->restartIntervalWritten = 0;
  // A custom header replaces the JFIF segment and is copied byte for byte, so it must bring its
  // own markers and lengths. The Adobe segment does not depend on this choice.
  if (context->customHeader != nullptr) {
    PutBytes(context, context->customHeader, context->customHeaderLength);
  } else if (context->emitJfif) {
    PutJfifSegment(context);
  }
  if (context->emitAdobe) PutAdobeSegment(context);
}

// SOF0 for a baseline frame, SOF1 when a table needs 16 bits or a Huffman
// slot above 1 is used.
void EmitFrameSegments(CompressContext* context) {
  // Counts the components whose table needs 16 bits. A shared table counts once for each user,
  // which does no harm because only zero or non-zero matters below.
  int32_t precisions = 0;
  for (int32_t ci = 0; ci < context->componentCount; ++ci)
    precisions += PutDqt(context, context->components[ci].quantSlot);

  bool baseline = !context->arithmeticCoding && !context->progressive &&
                  context->samplePrecision == 8 && precisions == 0;
  for (int32_t ci = 0; ci < context->componentCount; ++ci) {
    const ComponentRecord& component = context->components[ci];
    if (component.dcSlot > 1 || component.acSlot > 1) baseline = false;
  }
  PutSof(context, baseline ? MarkerSof0 : MarkerSof1);
}

void EmitScanSegments(CompressContext* context) {
  // The tables must precede the scan header that refers to them. PutDht skips a table already
  // written, so Y on slot 0 with Cb and Cr on slot 1 gives four segments, not six.
  for (int32_t i = 0; i < context->scanComponentCount; ++i) {
    const ComponentRecord* const component = context->scanComponents[i];
    PutDht(context, component->dcSlot, false);
    PutDht(context, component->acSlot, true);
  }
  MarkerStage* const stage = context->markerStage;
  // Compared with the last interval written, so an interval of 0 at the start of an image costs no
  // segment.
  if (context->restartInterval != stage->restartIntervalWritten) {
    PutDri(context);
    stage->restartIntervalWritten = context->restartInterval;
  }
  PutSos(context);
}

void EmitImageEnd(CompressContext* context) { PutMarker(context, MarkerEoi); }

void BeginCustomSegment(CompressContext* context, int32_t code,
                        uint32_t length) {
  // The length field counts its own 2 bytes, and 65533 + 2 = 65535 is the most it can hold.
  if (length > 65533) RaiseError(context, ErrMarkerTooLong);
  PutMarker(context, code);
  PutWord(context, length + 2);
}

// Nothing counts these bytes: the caller must send exactly the length it gave to
// BeginCustomSegment, or the decoder loses its place in the stream.
void EmitCustomByte(CompressContext* context, int32_t value) {
  PutByte(context, value);
}

}  // namespace

//----------------------------------------------------------------------------
// Wiring

void InitMarkerStage(CompressContext* context) {
  MarkerStage* const stage = static_cast<MarkerStage*>(
      context->memory->takeSmall(context, ImagePool, sizeof(MarkerStage)));
  context->markerStage = stage;
  stage->emitImageStart = EmitImageStart;
  stage->emitFrameSegments = EmitFrameSegments;
  stage->emitScanSegments = EmitScanSegments;
  stage->emitImageEnd = EmitImageEnd;
  stage->beginCustomSegment = BeginCustomSegment;
  stage->emitCustomByte = EmitCustomByte;
  stage->restartIntervalWritten = 0;
}

}  // namespace mjpeg

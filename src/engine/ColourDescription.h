// The colour description of pictures (primaries, transfer, matrix, range): what a source's
// pictures are taken to be, what an output stream is written in and tagged with, and the
// scaler's matrix and range on the way between the two.
//
// A player that finds no matrix in a file guesses it from the picture's size: BT.709 for high
// definition, BT.601 for the rest. An output whose size class differs from its source's (a 1080p
// clip made into a 480x320 one) is therefore converted to the matrix of its own size in the
// scaler, so the colours a player shows do not change whether it reads the tags or not; an output
// of the source's size class keeps the source's matrix wherever its tags reach the player.
#pragma once

#include <array>
#include <cstdint>

#include "medialib/MediaLib.h"

namespace tessivane {

struct TColourDescription {
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
  bool operator==(const TColourDescription&) const = default;
};

// The tags of a decoder, a frame or a stream's parameters, read as the numbers they are: a
// damaged stream can leave a number no tag has (the decoders copy the bitstream's field), which
// counts as unspecified.
TColourDescription ColourTags(const AVCodecContext& context);
TColourDescription ColourTags(const AVFrame& frame);
TColourDescription ColourTags(const AVCodecParameters& parameters);

// High definition: 720 lines or more, or 1280 columns or more (a film letterboxed to 1920x800
// is still high definition). Everything smaller is standard definition.
bool IsHighDefinition(int width, int height);

// The usual description of untagged pictures of this size, limited range: BT.709 throughout for
// high definition; BT.601 for standard definition, in its 625-line form (BT.470 BG primaries and
// matrix) for 576 and 288 lines and its 525-line form (SMPTE 170M) for every other size.
TColourDescription UsualColour(int width, int height);

// True for the matrices of luma and colour differences the scaler converts from and to (BT.709,
// BT.601 in both forms, FCC, SMPTE 240M, BT.2020 non-constant luminance).
bool IsScalerMatrix(AVColorSpace matrix);

// True when two matrices have the same coefficients (BT.470 BG and SMPTE 170M are both BT.601).
bool SameMatrix(AVColorSpace a, AVColorSpace b);

// What pictures of `format` and this size described by `tagged` are: for YUV formats the tags,
// with the usual ones of the size where they are unspecified; the full range for the deprecated
// yuvj formats (whatever the range tag says), else the tagged range, else the limited one. RGB
// formats have the RGB "matrix" and the full range; gray and palette formats keep their matrix and
// range as tagged (only primaries and transfer are filled in).
TColourDescription KnownColour(const TColourDescription& tagged, AVPixelFormat format, int width, int height);

// True when a player of a file written by `muxerName` with `codec` learns the colour description
// from it: the MP4 and QuickTime "colr" atom, Matroska's Colour element, or the codec's own
// bitstream (the H.264 and H.265 VUI, MPEG-2's sequence display extension). AVI, ASF, 3GP and
// the iPod muxer carry none, nor do MPEG-4 Part 2, H.263 and WMV streams.
bool OutputCarriesColour(const char* muxerName, AVCodecID codec);

// True when a copy of a video stream of parameters `in` into a file of `muxerName` shows the
// colours of the source: the output carries the stream's description (OutputCarriesColour), the
// codec fixes it (Motion JPEG is BT.601, full range), or it is what a player guesses from the size
// (the usual matrix, the limited range or the full one of a yuvj format).
bool CopyKeepsColours(const AVCodecParameters* in, const char* muxerName);

// The matrix a codec's pictures are in by the codec's own definition (JPEG's is BT.601, which the
// Motion JPEG decoder reports of every picture); unspecified for the others.
AVColorSpace CodecOwnMatrix(AVCodecID codec);

// The description an output stream of `outFormat` and size outW x outH is written in and tagged
// with, for a source described by `source` (a KnownColour) of size srcW x srcH. What the job asks
// for (`asked`: the encoder's fields as the options left them) holds where it is specified.
// Primaries and transfer describe the RGB the pictures stand for and follow the source. YUV
// outputs: the range is the full one for the yuvj formats and the limited one otherwise; the
// matrix is the source's where its coefficients are the usual ones of the output's size, or where
// the output keeps the source's size class and `carries` its tags (OutputCarriesColour); else the
// usual matrix of the output's size, which the scaler converts to. Other outputs (RGB, gray) get
// no matrix and no range.
TColourDescription OutputColour(const TColourDescription& source, int srcW, int srcH, int outW, int outH,
                                AVPixelFormat outFormat, bool carries, const TColourDescription& asked);

// True when YUV pictures described by `from` must pass the scaler to become pictures described by
// `to`: another matrix or another range. False where either side has no YUV matrix (the pixel
// formats differ then anyway).
bool NeedsColourConversion(const TColourDescription& from, const TColourDescription& to);

// The KnownColour of a decoded picture: its own tags, those of `stream` (its stream's
// description) where the picture leaves them unspecified, the usual ones of its size where both
// do.
TColourDescription PictureColour(const AVFrame* picture, const TColourDescription& stream);

// The 8-bit Y, Cb, Cr of an RGB colour (0x00BBGGRR) in the matrix and range of `colour` (BT.601
// where it has no matrix the scaler knows; the limited range unless it is full).
std::array<int, 3> YuvOfRgb(int32_t rgb, const TColourDescription& colour);

// The scaler's coefficient set (SWS_CS_...) of a matrix; SWS_CS_DEFAULT (BT.601) for one the
// scaler does not know.
int ScalerCoefficients(AVColorSpace matrix);

// The scaler's range flag (1 full, 0 limited) of a side of `format` described by `colour`; -1
// where the scaler keeps its own (RGB, gray and palette sides, or a matrix it does not convert).
int ScalerRange(AVPixelFormat format, const TColourDescription& colour);

// Gives `scaler` (from `fromFormat` to `toFormat`) the matrices and ranges of the two
// descriptions on their YUV sides; an RGB, gray or palette side keeps the scaler's own. Nothing is
// changed when the scaler already has them. False when the scaler refuses the details.
bool SetScalerColour(SwsContext* scaler, AVPixelFormat fromFormat, const TColourDescription& from,
                     AVPixelFormat toFormat, const TColourDescription& to);

// True for the 8-bit planar YUV formats TMatrixStep converts.
bool MatrixStepTakes(AVPixelFormat format);

// Another matrix for pictures the scaler has already made the output's size and range: in place,
// on 8-bit planar YUV (MatrixStepTakes). The change of matrix is linear in Y, Cb and Cr and the
// colour differences do not depend on the luma, so each luma pixel takes the colour differences of
// the sample it shares and each colour sample is converted on its own: a few operations a pixel
// at the output's size, where the way through RGB costs two more passes of the scaler.
class TMatrixStep {
 public:
  TMatrixStep(AVColorSpace from, AVColorSpace to, bool fullRange);
  void Apply(uint8_t* const data[4], const int linesize[4], int width, int height, AVPixelFormat format) const;

 private:
  static constexpr int kShift = 14;
  int YFromCb = 0, YFromCr = 0, CbFromCb = 0, CbFromCr = 0, CrFromCb = 0, CrFromCr = 0;
};

}  // namespace tessivane

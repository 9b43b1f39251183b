// Colour descriptions of sources and outputs, and the scaler's matrices and ranges.
#include "engine/ColourDescription.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/StreamSetup.h"

namespace tessivane {

namespace {

// Decides which primaries, transfer, matrix and range a picture has, and sets up the scaler or a
// direct matrix change to match. Tags are read by the ColourTags overloads, and KnownColour fills
// their gaps from the picture's format and size. OutputColour chooses the description of an
// output, and NeedsColourConversion tells whether two descriptions differ in matrix or range.
// SetScalerColour puts such a pair into a swscale context, while TMatrixStep changes the matrix of
// 8-bit planar YUV in place, without a change of range. The only state kept between calls is the
// set of coefficients inside a TMatrixStep.
enum class TPictureKind { Yuv, Rgb, Other };

// A format without a descriptor, such as AV_PIX_FMT_NONE, counts as Other, so an unknown format is
// never taken for YUV.
TPictureKind KindOf(AVPixelFormat format) {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  if (!desc) return TPictureKind::Other;
  if (desc->flags & AV_PIX_FMT_FLAG_RGB) return TPictureKind::Rgb;
  // Grey has one component, or two with alpha, so it ends up as Other: KnownColour leaves its
  // matrix and range as tagged.
  if ((desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_HWACCEL)) ||
      desc->nb_components < 3)
    return TPictureKind::Other;
  return TPictureKind::Yuv;
}

bool FullRange(const TColourDescription& colour) { return colour.Range == AVCOL_RANGE_JPEG; }

}  // namespace

// One side is enough: 1280x536 passes by its width and 960x720 by its height.
bool IsHighDefinition(int width, int height) { return height >= 720 || width >= 1280; }

// Gives the colours to assume for a size that comes without tags. 1920x1080 gets BT.709, 720x576
// the 625-line values, and 720x480 or 640x360 the 525-line ones. The height test is exact, so
// 720x574 also falls to the last branch.
TColourDescription UsualColour(int width, int height) {
  TColourDescription usual;
  usual.Range = AVCOL_RANGE_MPEG;
  if (IsHighDefinition(width, height)) {
    usual.Primaries = AVCOL_PRI_BT709;
    usual.Transfer = AVCOL_TRC_BT709;
    usual.Matrix = AVCOL_SPC_BT709;
  } else if (height == 576 || height == 288) {
    usual.Primaries = AVCOL_PRI_BT470BG;
    usual.Transfer = AVCOL_TRC_SMPTE170M;
    usual.Matrix = AVCOL_SPC_BT470BG;
  } else {
    usual.Primaries = AVCOL_PRI_SMPTE170M;
    usual.Transfer = AVCOL_TRC_SMPTE170M;
    usual.Matrix = AVCOL_SPC_SMPTE170M;
  }
  return usual;
}

// Guards the places that compare, convert or choose matrices. BT2020_CL is not in the list, so
// NeedsColourConversion answers false and ScalerRange -1 for it, even though ScalerCoefficients
// and LumaWeights have an entry for it.
bool IsScalerMatrix(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_FCC:
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_SMPTE240M:
    case AVCOL_SPC_BT2020_NCL:
      return true;
    default:
      return false;
  }
}

// BT470BG and SMPTE170M are two numbers for the same BT.601 coefficients; folding one into the
// other avoids a conversion that would change nothing.
bool SameMatrix(AVColorSpace a, AVColorSpace b) {
  const auto normal = [](AVColorSpace m) { return m == AVCOL_SPC_SMPTE170M ? AVCOL_SPC_BT470BG : m; };
  return normal(a) == normal(b);
}

// Keeps every usable tag and replaces only what says nothing or contradicts the pixel format. The
// size matters only for the gaps.
TColourDescription KnownColour(const TColourDescription& tagged, AVPixelFormat format, int width, int height) {
  const TColourDescription usual = UsualColour(width, height);
  TColourDescription known = tagged;
  if (known.Primaries == AVCOL_PRI_UNSPECIFIED || known.Primaries == AVCOL_PRI_RESERVED0 ||
      known.Primaries == AVCOL_PRI_RESERVED)
    known.Primaries = usual.Primaries;
  if (known.Transfer == AVCOL_TRC_UNSPECIFIED || known.Transfer == AVCOL_TRC_RESERVED0 ||
      known.Transfer == AVCOL_TRC_RESERVED)
    known.Transfer = usual.Transfer;
  switch (KindOf(format)) {
    case TPictureKind::Yuv: {
      // An RGB matrix cannot describe samples stored as YUV, so it is treated like a missing tag.
      if (known.Matrix == AVCOL_SPC_UNSPECIFIED || known.Matrix == AVCOL_SPC_RESERVED || known.Matrix == AVCOL_SPC_RGB)
        known.Matrix = usual.Matrix;
      bool full = false;
      RangeTwin(format, &full);
      // A format that is full range by itself overrides the tag. For other formats only an
      // explicit full-range tag counts, and an unspecified range becomes limited.
      if (full)
        known.Range = AVCOL_RANGE_JPEG;
      else if (known.Range != AVCOL_RANGE_JPEG)
        known.Range = AVCOL_RANGE_MPEG;
      break;
    }
    case TPictureKind::Rgb:
      known.Matrix = AVCOL_SPC_RGB;
      known.Range = AVCOL_RANGE_JPEG;
      break;
    // Matrix and range may stay unspecified here, so callers still have to check them with
    // IsScalerMatrix.
    case TPictureKind::Other:
      break;
  }
  return known;
}

// The codec is asked first because these three can store the description in their own bitstream,
// whatever the container; a null muxer name therefore still gives true for H.264.
bool OutputCarriesColour(const char* muxerName, AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
    case AV_CODEC_ID_MPEG2VIDEO:
      return true;
    default:
      break;
  }
  if (!muxerName) return false;
  for (const char* name : {"mp4", "mov", "matroska", "webm"})
    if (std::strcmp(muxerName, name) == 0) return true;
  return false;
}

// JPEG pictures use BT.601 by convention and need no tag for it. Unspecified means that the codec
// fixes no matrix.
AVColorSpace CodecOwnMatrix(AVCodecID codec) {
  return codec == AV_CODEC_ID_MJPEG ? AVCOL_SPC_BT470BG : AVCOL_SPC_UNSPECIFIED;
}

namespace {

// The field's number when a tag has it, else `unspecified`; read without loading the enum, whose
// value may be none of its own.
template <typename E>
E ReadTag(const E& field, int count, E unspecified) {
  static_assert(sizeof(E) == sizeof(int));
  int raw = 0;
  std::memcpy(&raw, &field, sizeof raw);
  // Only the bounds are checked, so a reserved number such as AVCOL_PRI_RESERVED passes and is
  // left for KnownColour to replace.
  return raw >= 0 && raw < count ? static_cast<E>(raw) : unspecified;
}

// The matrix comes as its own argument because AVCodecParameters calls the field color_space and
// the other two structures colorspace. It is a reference so that ReadTag can still read it as raw
// bytes.
template <typename T>
TColourDescription ReadTags(const T& s, const AVColorSpace& matrix) {
  // The values fill the fields by position: primaries, transfer, matrix, range. Reordering the
  // fields of TColourDescription would mix them up.
  return {ReadTag(s.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED),
          ReadTag(s.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED), ReadTag(matrix, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED),
          ReadTag(s.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED)};
}

}  // namespace

TColourDescription ColourTags(const AVCodecContext& context) { return ReadTags(context, context.colorspace); }
TColourDescription ColourTags(const AVFrame& frame) { return ReadTags(frame, frame.colorspace); }
TColourDescription ColourTags(const AVCodecParameters& parameters) {
  return ReadTags(parameters, parameters.color_space);
}

// Tells whether a stream copied without re-encoding still shows its colours. If neither codec nor
// muxer carries them, a player can only assume the usual ones, so the source must already match
// those: untagged 720x480 passes, while 1920x1080 tagged BT470BG in MPEG-4 Part 2 for AVI does
// not.
bool CopyKeepsColours(const AVCodecParameters* in, const char* muxerName) {
  if (OutputCarriesColour(muxerName, in->codec_id) || CodecOwnMatrix(in->codec_id) != AVCOL_SPC_UNSPECIFIED) return true;
  const auto format = static_cast<AVPixelFormat>(in->format);
  const TColourDescription source = KnownColour(
      ColourTags(*in), format, in->width,
      in->height);
  // NeedsColourConversion would answer false for such a matrix as well, so re-encoding would gain
  // nothing here.
  if (!IsScalerMatrix(source.Matrix)) return true;
  bool full = false;
  RangeTwin(format, &full);
  // Full range passes only when the pixel format itself implies it, because the tag would be lost.
  return SameMatrix(source.Matrix, UsualColour(in->width, in->height).Matrix) && (full || !FullRange(source));
}

TColourDescription OutputColour(const TColourDescription& source, int srcW, int srcH, int outW, int outH,
                                AVPixelFormat outFormat, bool carries, const TColourDescription& asked) {
  TColourDescription out;
  // Primaries and transfer are passed on or replaced as labels; nothing in this code converts the
  // samples between them.
  out.Primaries = asked.Primaries != AVCOL_PRI_UNSPECIFIED ? asked.Primaries : source.Primaries;
  out.Transfer = asked.Transfer != AVCOL_TRC_UNSPECIFIED ? asked.Transfer : source.Transfer;
  // RGB and grey outputs have no YUV matrix to choose, so matrix and range keep the defaults of
  // TColourDescription.
  if (KindOf(outFormat) != TPictureKind::Yuv) return out;

  bool full = false;
  RangeTwin(outFormat, &full);
  // The source's range is not consulted: a full-range source going to a format that is not full
  // range by itself becomes limited unless the job asks otherwise.
  out.Range = asked.Range != AVCOL_RANGE_UNSPECIFIED ? asked.Range : full ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;

  const AVColorSpace usual = UsualColour(outW, outH).Matrix;
  // A requested matrix that the scaler lacks is passed over. The source's own is kept if a player
  // would assume it anyway, or if the output can carry the tag and stays in the same definition
  // class. BT2020_NCL from 1920x1080 to 1280x720 stays when tags are carried and becomes BT.709
  // when not; BT.709 scaled down to 720x576 becomes BT470BG in both cases.
  if (IsScalerMatrix(asked.Matrix)) {
    out.Matrix = asked.Matrix;
  } else if (IsScalerMatrix(source.Matrix) &&
             (SameMatrix(source.Matrix, usual) ||
              (carries && IsHighDefinition(srcW, srcH) == IsHighDefinition(outW, outH)))) {
    out.Matrix = source.Matrix;
  } else {
    out.Matrix = usual;
  }
  return out;
}

// Differences in primaries or transfer alone do not count, and a side with an RGB or unspecified
// matrix never asks for a conversion.
bool NeedsColourConversion(const TColourDescription& from, const TColourDescription& to) {
  if (!IsScalerMatrix(from.Matrix) || !IsScalerMatrix(to.Matrix)) return false;
  return !SameMatrix(from.Matrix, to.Matrix) || FullRange(from) != FullRange(to);
}

// The frame's own tags win over the stream's field by field, and remaining gaps are filled by the
// frame's size and format, which may change in mid-stream.
TColourDescription PictureColour(const AVFrame* picture, const TColourDescription& stream) {
  TColourDescription tagged = stream;
  const TColourDescription own = ColourTags(*picture);
  if (own.Primaries != AVCOL_PRI_UNSPECIFIED) tagged.Primaries = own.Primaries;
  if (own.Transfer != AVCOL_TRC_UNSPECIFIED) tagged.Transfer = own.Transfer;
  // Stricter than the other fields: a frame matrix the scaler cannot use leaves the stream's in
  // place.
  if (IsScalerMatrix(own.Matrix)) tagged.Matrix = own.Matrix;
  if (own.Range != AVCOL_RANGE_UNSPECIFIED) tagged.Range = own.Range;
  return KnownColour(tagged, static_cast<AVPixelFormat>(picture->format), picture->width, picture->height);
}

namespace {

// The luma weights of red and blue of a matrix (BT.601's for one the scaler does not know).
std::array<double, 2> LumaWeights(AVColorSpace matrix) {
  // Green's weight is not stored, as the three add up to 1. BT470BG and SMPTE170M take these
  // starting values through the default branch.
  double kr = 0.299, kb = 0.114;
  switch (matrix) {
    case AVCOL_SPC_BT709:
      kr = 0.2126, kb = 0.0722;
      break;
    case AVCOL_SPC_FCC:
      kr = 0.30, kb = 0.11;
      break;
    case AVCOL_SPC_SMPTE240M:
      kr = 0.212, kb = 0.087;
      break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      kr = 0.2627, kb = 0.0593;
      break;
    default:
      break;
  }
  return {kr, kb};
}

}  // namespace

std::array<int, 3> YuvOfRgb(int32_t rgb, const TColourDescription& colour) {
  const auto [kr, kb] = LumaWeights(colour.Matrix);
  const double r = (rgb & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = ((rgb >> 16) & 0xFF) / 255.0;
  const double y = kr * r + (1 - kr - kb) * g + kb * b;
  const double cb = (b - y) / (2 * (1 - kb)), cr = (r - y) / (2 * (1 - kr));
  const bool full = FullRange(colour);
  // The clamp is needed even for valid colours: full-range red has cr 0.5, so 128 + 127.5 rounds
  // to 256.
  const auto level = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
  return {level(full ? 255 * y : 16 + 219 * y), level(128 + (full ? 255 : 224) * cb),
          level(128 + (full ? 255 : 224) * cr)};
}

// The result is an index for sws_getCoefficients. swscale's default is its BT.601 table, which
// agrees with the fallback in LumaWeights.
int ScalerCoefficients(AVColorSpace matrix) {
  switch (matrix) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
      return SWS_CS_ITU601;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    default:
      return SWS_CS_DEFAULT;
  }
}

// Returns 1 for full range, 0 for limited, and -1 when the scaler's own setting for that side must
// be left alone.
int ScalerRange(AVPixelFormat format, const TColourDescription& colour) {
  if (KindOf(format) != TPictureKind::Yuv || !IsScalerMatrix(colour.Matrix)) return -1;
  return FullRange(colour) ? 1 : 0;
}

// Reads the scaler's present settings, replaces those of the YUV sides, and writes them back only
// if something changed. False means that swscale gave no details or refused the new ones.
bool SetScalerColour(SwsContext* scaler, AVPixelFormat fromFormat, const TColourDescription& from,
                     AVPixelFormat toFormat, const TColourDescription& to) {
  int* fromTable = nullptr;
  int* toTable = nullptr;
  int fromRange = 0, toRange = 0, brightness = 0, contrast = 0, saturation = 0;
  if (ff::sws_getColorspaceDetails(scaler, &fromTable, &fromRange, &toTable, &toRange, &brightness, &contrast,
                                   &saturation) < 0)
    return false;
  int wantedFrom[4], wantedTo[4];
  // The pointers lead to the scaler's own tables, so changes are made on copies and the originals
  // stay available for the comparison at the end.
  std::memcpy(wantedFrom, fromTable, sizeof wantedFrom);
  std::memcpy(wantedTo, toTable, sizeof wantedTo);
  int wantedFromRange = fromRange, wantedToRange = toRange;
  // The scaler's table of a YUV side is the one it reads or writes that side with; the table of
  // an RGB side is not used, and gray keeps the range the scaler gives it.
  const int fromFlag = ScalerRange(fromFormat, from), toFlag = ScalerRange(toFormat, to);
  // Limited range is 0, so the test must be for non-negative, not for non-zero.
  const bool fromYuv = fromFlag >= 0, toYuv = toFlag >= 0;
  if (fromYuv) {
    std::memcpy(wantedFrom, ff::sws_getCoefficients(ScalerCoefficients(from.Matrix)), sizeof wantedFrom);
    wantedFromRange = fromFlag;
  }
  if (toYuv) {
    std::memcpy(wantedTo, ff::sws_getCoefficients(ScalerCoefficients(to.Matrix)), sizeof wantedTo);
    wantedToRange = toFlag;
  }
  // An RGB side takes the table of the YUV side, so that the scaler sees one matrix only where
  // it converts between YUV and RGB.
  if (fromYuv && KindOf(toFormat) == TPictureKind::Rgb) std::memcpy(wantedTo, wantedFrom, sizeof wantedTo);
  // Between two YUV sides neither copy takes place, and each side keeps the table of its own
  // matrix.
  if (toYuv && KindOf(fromFormat) == TPictureKind::Rgb) std::memcpy(wantedFrom, wantedTo, sizeof wantedFrom);
  // Settings already in force count as success without calling the setter, so a scaler that
  // refuses changes does no harm here.
  if (std::memcmp(wantedFrom, fromTable, sizeof wantedFrom) == 0 && std::memcmp(wantedTo, toTable, sizeof wantedTo) == 0 &&
      wantedFromRange == fromRange && wantedToRange == toRange)
    return true;
  return ff::sws_setColorspaceDetails(scaler, wantedFrom, wantedFromRange, wantedTo, wantedToRange, brightness, contrast,
                                      saturation) >= 0;
}

// Lists the layouts TMatrixStep::Apply can walk: three separate planes with one byte per sample.
// Interleaved chroma or deeper samples would be misread.
bool MatrixStepTakes(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
      return true;
    default:
      return false;
  }
}

// The map is linear, so its effect on a unit of pb and a unit of pr gives all the coefficients.
// From BT.601 to BT.709 a unit of pb changes y by about -0.118 and gives about 1.019 of pb and
// 0.075 of pr.
TMatrixStep::TMatrixStep(AVColorSpace from, AVColorSpace to, bool fullRange) {
  // Normalised luma and colour differences (y in 0..1, pb and pr in -0.5..0.5) of `from` to RGB,
  // and RGB to those of `to`: a linear map that keeps y of a grey and leaves greys without colour,
  // so the colour differences never depend on the luma.
  const std::array<double, 2> fromWeights = LumaWeights(from), toWeights = LumaWeights(to);
  const double kra = fromWeights[0], kba = fromWeights[1], krb = toWeights[0], kbb = toWeights[1];
  const auto convert = [&](double pb, double pr) {
    const double r = 2 * (1 - kra) * pr, b = 2 * (1 - kba) * pb;
    // Green is solved from the condition that the source luma is 0, so y below is purely the luma
    // change caused by the colour differences.
    const double g = (-kra * r - kba * b) / (1 - kra - kba);
    const double y = krb * r + (1 - krb - kbb) * g + kbb * b;
    return std::array<double, 3>{y, (b - y) / (2 * (1 - kbb)), (r - y) / (2 * (1 - krb))};
  };
  const std::array<double, 3> fromPb = convert(1, 0), fromPr = convert(0, 1);
  // Luma levels per colour difference level: 219/224 in the limited range, 1 in the full one.
  const double lumaPerChroma = fullRange ? 1.0 : 219.0 / 224.0;
  // Apply shifts the products back by the same kShift, so both must use one value.
  const auto fixed = [](double v) { return static_cast<int>(std::lround(v * (1 << kShift))); };
  // Only the luma terms need the factor; the other four map colour difference levels to colour
  // difference levels of the same scale.
  YFromCb = fixed(fromPb[0] * lumaPerChroma);
  YFromCr = fixed(fromPr[0] * lumaPerChroma);
  CbFromCb = fixed(fromPb[1]);
  CbFromCr = fixed(fromPr[1]);
  CrFromCb = fixed(fromPb[2]);
  CrFromCr = fixed(fromPr[2]);
}

// Built with the vectoriser's full cost model where the compiler takes it (GCC): the loops below
// are the whole of the step's cost.
#if defined(__GNUC__) && !defined(__clang__)
#define TESSIVANE_VECTORISED [[gnu::optimize("O3")]]
#else
#define TESSIVANE_VECTORISED
#endif
// Rewrites the three planes in place. The format must be one that MatrixStepTakes accepts, as the
// descriptor is used without a null check, and the samples must have the range given to the
// constructor.
TESSIVANE_VECTORISED void TMatrixStep::Apply(uint8_t* const data[4], const int linesize[4], int width, int height,
                                             AVPixelFormat format) const {
  const AVPixFmtDescriptor* desc = ff::av_pix_fmt_desc_get(format);
  // The shifts are 1 and 1 for 4:2:0, 1 and 0 for 4:2:2, and 0 and 0 for 4:4:4.
  const int sx = desc->log2_chroma_w, sy = desc->log2_chroma_h;
  const auto level = [](int v) { return static_cast<uint8_t>(std::min(std::max(v, 0), 255)); };
  constexpr int kHalf = 1 << (kShift - 1);
  // Luma first, with the colour differences of the sample each pixel shares, then those in place.
  // The luma change of a row of colour samples is worked out once for the rows that share it.
  const int cw = -((-width) >> sx), ch = -((-height) >> sy);
  std::vector<int> change(static_cast<size_t>(width));
  // The plane's row count is rounded up, so an odd height keeps its last row: 577 rows at 4:2:0
  // have 289 rows of colour samples.
  for (int cy = 0; cy < ch; ++cy) {
    const uint8_t* cb = data[1] + static_cast<ptrdiff_t>(cy) * linesize[1];
    const uint8_t* cr = data[2] + static_cast<ptrdiff_t>(cy) * linesize[2];
    for (int x = 0; x < width; ++x) {
      const int u = cb[x >> sx] - 128, v = cr[x >> sx] - 128;
      // Adding half before the shift rounds to the nearest level, for negative sums too.
      change[static_cast<size_t>(x)] = (YFromCb * u + YFromCr * v + kHalf) >> kShift;
    }
    // The limit by height matters for odd sizes: with 577 rows, colour row 288 covers only luma
    // row 576, and row 577 would lie outside the plane.
    for (int y = cy << sy; y < std::min(height, (cy + 1) << sy); ++y) {
      uint8_t* luma = data[0] + static_cast<ptrdiff_t>(y) * linesize[0];
      for (int x = 0; x < width; ++x) luma[x] = level(luma[x] + change[static_cast<size_t>(x)]);
    }
  }
  // This pass has to follow the whole luma pass, which needs the old colour samples that are
  // overwritten here.
  for (int y = 0; y < ch; ++y) {
    uint8_t* cb = data[1] + static_cast<ptrdiff_t>(y) * linesize[1];
    uint8_t* cr = data[2] + static_cast<ptrdiff_t>(y) * linesize[2];
    for (int x = 0; x < cw; ++x) {
      // Both old values are taken before either is written, because each new one depends on both.
      // From BT.601 to BT.709 in limited range, Cb 138 and Cr 128 give Cb 138 and Cr 129, and the
      // luma above them drops by 1.
      const int u = cb[x] - 128, v = cr[x] - 128;
      cb[x] = level(128 + ((CbFromCb * u + CbFromCr * v + kHalf) >> kShift));
      cr[x] = level(128 + ((CrFromCb * u + CrFromCr * v + kHalf) >> kShift));
    }
  }
}

}  // namespace tessivane

// What a source holds, stream by stream (kind, codec, language, title, flags, the colour
// description of its pictures), and the choices made over that list: the audio tracks a rule asks
// for and the subtitle to burn into the picture. Read by the job intake (the record's facts),
// `probe --json` and the window's row; the engine resolves the same rules against its open input.
#pragma once

#include <string>
#include <vector>

struct AVFormatContext;

namespace tessivane {

struct TStreamFacts {
  int Index = -1;     // the stream's absolute index in its file
  std::string Kind;   // "video", "audio", "subtitle", "data", "attachment"
  std::string Codec;  // the codec's short name ("h264", "subrip", "hdmv_pgs_subtitle")
  std::string Language;  // the language tag as the file gives it ("" none)
  std::string Title;
  bool Default = false;  // AV_DISPOSITION_DEFAULT
  bool Forced = false;   // AV_DISPOSITION_FORCED
  bool Commentary = false;       // AV_DISPOSITION_COMMENT
  bool HearingImpaired = false;  // AV_DISPOSITION_HEARING_IMPAIRED
  bool VisualImpaired = false;   // AV_DISPOSITION_VISUAL_IMPAIRED
  bool CoverPicture = false;     // AV_DISPOSITION_ATTACHED_PIC
  // Subtitles: whether the stream is a picture (PGS, DVD, DVB) rather than text.
  bool PictureSubtitle = false;
  // Video: the colour description as tagged ("" untagged), and the kind of range the transfer
  // characteristic gives: "pq" (SMPTE ST 2084), "hlg" (ARIB STD-B67) or "sdr".
  std::string Primaries, Transfer, Matrix, Range, Hdr;
  // A subtitle file beside the source ("NAME.srt"), offered as a stream of its own; "" embedded.
  std::string File;
  bool operator==(const TStreamFacts&) const = default;
};

// The streams of an open file, in order. Needs the libraries.
std::vector<TStreamFacts> ReadStreamFacts(const AVFormatContext* file);

// One stream as one line for people: "#1 audio aac eng "Commentary" (default, commentary)"; a
// file beside the source is named by its file name in place of the number.
std::string StreamFactsLine(const TStreamFacts& stream);

// "pq", "hlg" or "sdr" for a transfer characteristic (AVColorTransferCharacteristic's numbers).
std::string HdrKind(int transfer);

// The text subtitle files beside `source` that belong to it: NAME.srt and NAME.ass (NAME the
// source's name without its extension), as subtitle stream facts with File set; Language is the
// code of NAME.LANG.srt where one is found that way. Index stays -1. Needs no libraries.
std::vector<TStreamFacts> ExternalSubtitleFiles(const std::string& source);

// The language a subtitle file's name gives ("film.de.srt": "deu", as three letters); "" none.
std::string SubtitleFileLanguage(const std::string& path);

// ---- audio tracks

// The form of an audio track rule: "all", "first", language codes ("eng,fra") or track numbers
// counted from 1 among the audio streams ("1,3"). "" when the rule is well formed, else why not.
std::string AudioTrackRuleProblem(const std::string& rule);

struct TTrackChoice {
  std::vector<int> Streams;           // absolute stream indices, in the order of the file
  std::vector<std::string> Warnings;  // a language or number the source does not have
  std::string Refusal;                // nothing left to convert ("" when Streams is not empty)
};

// The audio streams `rule` asks for (cover pictures and streams of other kinds are no tracks).
// "first" (and "") is the default audio stream (the one a player picks), "all" every one; a list
// keeps the streams of the file's order that match any of its entries. A language matches the
// stream's tag by its code, two- and three-letter codes of the same language alike.
TTrackChoice ChooseAudioTracks(const std::vector<TStreamFacts>& streams, const std::string& rule);

// ---- subtitles

// The form of a --subtitles value: "none", "copy", "burn", "burn:LANG", "burn:N", "forced".
std::string SubtitleChoiceProblem(const std::string& choice);

struct TBurnChoice {
  int Stream = -1;         // the absolute index of the embedded stream to burn
  std::string File;        // or the external file
  bool ForcedOnly = false;  // only the forced events ("forced")
  std::string Refusal;     // no subtitle fits the choice
  bool Any() const { return Stream >= 0 || !File.empty(); }
};

// The subtitle a "burn..." or "forced" choice burns, among the source's streams and the external
// files (which count after the embedded streams; N counts from 1 over that whole list). "burn" is
// the default subtitle stream (else the first), "burn:LANG" the first of that language, "forced"
// the first stream flagged forced, else the default one with only its forced events.
TBurnChoice ChooseBurnSubtitle(const std::vector<TStreamFacts>& streams, const std::string& choice);

// Two language codes name the same language ("en" and "eng", "de", "ger" and "deu").
bool SameLanguage(const std::string& a, const std::string& b);

}  // namespace tessivane

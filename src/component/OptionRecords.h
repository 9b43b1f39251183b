// The two plain option records that describe one task: TInputOptions for the input side (handed to
// NewTask) and TOutputOptions for the output side (handed to SetTaskOutput). The caller owns its
// records; the component keeps its own copy per task.
//
// Header-only on purpose: the window, the CLI and the profile builders fill these records without
// linking the engine. Text fields declared as char arrays are fixed-size and read up to their first
// zero character; every other text field is an ordinary string. A default-constructed record already
// holds the defaults that InitInputOptions / InitOutputOptions restore.
#pragma once

#include <string>

namespace tessivane {

struct TInputOptions {
  std::string FileName;      // input file; when empty NewTask writes its file-name argument here
  std::string FileFormat;    // short name of a forced input format; empty: probed
  int StartTime = -1;        // ms; applied only when StartTime * 1000 > 0
  int ProgramId = -1;        // program of a multi-program input; applied only when >= 0
  std::string ExtraOptions;  // one option per line: name=value
};

struct TOutputOptions {
  std::string FileName;    // output file; when empty SetTaskOutput writes its file-name argument here
  std::string FileFormat;  // short name of a forced output format; empty: guessed from the file name
  int PacketSize = -1;
  int MuxRate = -1;
  float MuxDelay = -1.0f;    // seconds
  float MuxPreload = -1.0f;  // seconds
  std::string AudioCodec;    // encoder name or "copy"
  bool DisableAudio = false;
  int AudioVolume = -1;  // 256 means unchanged
  int AudioChannels = -1;
  int AudioSampleRate = -1;  // Hz
  int AudioBitrate = -1;     // bits per second
  int AudioBitrateTolerance = -1;
  std::string AudioLanguage;
  int AudioSyncMethod = 0;
  std::string AudioTag;    // four characters
  std::string VideoCodec;  // encoder name or "copy"
  bool DisableVideo = false;
  std::string FrameRate;    // a number or a fraction
  std::string FrameSize;    // "WxH" or a size abbreviation known to the libraries
  std::string AspectRatio;  // "N:M" or a decimal number
  int CropTop = -1;
  int CropBottom = -1;
  int CropLeft = -1;
  int CropRight = -1;
  int PadTop = -1;
  int PadBottom = -1;
  int PadLeft = -1;
  int PadRight = -1;
  int PadColor = 0;  // window-system colour value, 0 = black
  int GopSize = -1;
  int VideoBitrate = -1;  // bits per second
  int VideoMaxRate = -1;
  int VideoMinRate = -1;
  int VideoBitrateTolerance = -1;
  int VideoBufferSize = -1;
  int VideoSyncMethod = -1;  // -1 automatic
  std::string VideoTag;      // four characters
  bool DisableSubtitle = false;
  std::string SubtitleLanguage;
  bool CopyTimestamp = false;
  int Duration = -1;        // ms
  double Timestamp = -1.0;  // days since 30 December 1899, local time; 0.0 = now, < 0 = none
  int Year = -1;
  int Track = -1;
  char Title[512]{};
  char Author[512]{};
  char Copyright[512]{};
  char Comment[512]{};
  char Album[512]{};
  char Genre[32]{};
  int Target = 0;             // 0 none, 1 "vcd", 2 "svcd", 3 "dvd"
  int TargetNorm = 0;         // 0 "auto", 1 "pal", 2 "ntsc"; anything else counts as "auto"
  int TargetDefaultNorm = 1;  // the norm "auto" falls back to: 1 "pal", anything else "ntsc"
  bool CustomHook = false;
  bool BeforeHook = false;
  std::string HookRanges;    // "start-end" in ms, ranges separated by commas
  std::string ExtraOptions;  // one option per line: name=value
};

inline void InitInputOptions(TInputOptions& o) { o = TInputOptions{}; }

// Every field back to its default: texts empty, the header block (Timestamp up to Genre) zeroed
// with Timestamp, Year and Track at -1, PadColor and AudioSyncMethod 0, TargetDefaultNorm 1, every
// other number -1, every flag false.
inline void InitOutputOptions(TOutputOptions& o) { o = TOutputOptions{}; }

}  // namespace tessivane

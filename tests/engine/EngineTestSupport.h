// Helpers of the engine tests: a snapshot of every setting as text (so a test can assert that an
// option changed exactly the settings it names), an engine with its log captured, and a quiet
// library log.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/CustomFFmpeg.h"
#include "support/Fixtures.h"

namespace tessivane::testing {

using Snapshot = std::map<std::string, std::string>;

// Turns a value into text with operator<<. A double comes out with the stream's default six
// significant digits, so 1.0000001 and 1 both read "1" and a smaller change does not show in a
// snapshot.
template <typename T>
std::string Text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A setting that is not listed here cannot appear in Changes, so a new engine setting needs its
// own line, or tests will miss an option that alters it by accident.
inline Snapshot TakeSnapshot(const TCustomFFmpeg& e) {
  Snapshot s;
// The # operator makes the key from the member's name: SNAP(ar) becomes s["ar"] = Text(e.ar).
// Values that need an index, a null check or a conversion are written out by hand.
#define SNAP(field) s[#field] = Text(e.field)
  s["InputFileCount"] = Text(e.Files.InputFileCount);
  s["OutputFileCount"] = Text(e.Files.OutputFileCount);
  SNAP(StreamMapCount);
  SNAP(MetaDataMapCount);
  s["InputFormat"] = e.InputFormat ? e.InputFormat->name : "none";
  s["OutputFormat"] = e.OutputFormat ? e.OutputFormat->name : "none";
  SNAP(FrameWidth);
  SNAP(FrameHeight);
  SNAP(aspect);
  SNAP(pix_fmt);
  SNAP(padtop);
  SNAP(padbottom);
  SNAP(padleft);
  SNAP(padright);
  // The three components share one key, so a new colour counts as one changed setting.
  s["padcolor"] = Text(e.padcolor[0]) + "," + Text(e.padcolor[1]) + "," + Text(e.padcolor[2]);
  SNAP(croptop);
  SNAP(cropbottom);
  SNAP(cropleft);
  SNAP(cropright);
  for (int i = 0; i < 4; ++i) s["MaxFrames" + Text(i)] = Text(e.MaxFrames[i]);
  // Kept as a fraction, so 25/1 and 50/2 count as different values.
  s["r"] = Text(e.r.num) + "/" + Text(e.r.den);
  SNAP(qscale);
  // For the two matrices just the presence is noted; swapping one matrix for another leaves the
  // snapshot equal.
  s["intra_matrix"] = e.intra_matrix ? "set" : "none";
  s["inter_matrix"] = e.inter_matrix ? "set" : "none";
  SNAP(rc_override);
  SNAP(vn);
  SNAP(vdt);
  SNAP(VideoCodecName);
  SNAP(VideoStreamCopy);
  SNAP(vtag);
  SNAP(sameq);
  SNAP(deinterlace);
  SNAP(top);
  SNAP(me_threshold);
  SNAP(dc);
  SNAP(loop_input);
  SNAP(loop_output);
  SNAP(qphist);
  SNAP(intra);
  SNAP(vglobal);
  SNAP(vc);
  SNAP(tvstd);
  SNAP(vsync);
  SNAP(sws_flags);
  SNAP(ar);
  SNAP(aq);
  SNAP(an);
  SNAP(ac);
  SNAP(AudioSampleFmt);
  SNAP(AudioCodecName);
  SNAP(AudioStreamCopy);
  SNAP(atag);
  SNAP(alang);
  SNAP(vol);
  SNAP(async);
  SNAP(adrift_threshold);
  SNAP(sn);
  SNAP(SubtitleCodecName);
  SNAP(SubtitleStreamCopy);
  SNAP(slang);
  SNAP(muxpreload);
  SNAP(muxdelay);
  SNAP(t);
  SNAP(ss);
  SNAP(timestamp);
  SNAP(itsoffset);
  SNAP(title);
  SNAP(author);
  SNAP(copyright);
  SNAP(comment);
  SNAP(genre);
  SNAP(album);
  SNAP(Year);
  SNAP(Track);
  SNAP(fs);
  s["copyts"] = Text(int{e.copyts});
  SNAP(shortest);
  SNAP(dts_delta_threshold);
  SNAP(isync);
  SNAP(re);
  SNAP(programid);
  SNAP(carry_metadata);
  SNAP(date_from_file);
  SNAP(strip_metadata);
  SNAP(copy_compatible);
  s["loudness"] = e.loudness ? Text(*e.loudness) : "none";
  SNAP(true_peak);
  SNAP(audio_tracks);
  SNAP(subtitles);
  SNAP(burn_subtitles);
  SNAP(burn_subtitles_file);
  SNAP(burn_forced_only);
  SNAP(hex);
  SNAP(dump);
  SNAP(psnr);
  SNAP(pass);
  SNAP(passlogfile);
  SNAP(vstats_file);
  SNAP(v);
  SNAP(threads);
  SNAP(pipeline);
  SNAP(PgmyuvCompat);
  s["UsingVhook"] = Text(int{e.UsingVhook});
  SNAP(ExpectedDuration);
  // This is the number of names, not the names themselves.
  s["GenericOptionNames"] = Text(e.Contexts.GenericOptionNames.size());
  // Scales of 0 get no key, which keeps the map small. Setting file 0, stream 1 adds the key
  // "InputTsScales0.1"; setting it back to 0 removes the key again.
  for (int f = 0; f < kMaxInputFiles; ++f)
    for (int i = 0; i < kMaxStreams; ++i)
      if (e.InputTsScales[f][i] != 0.0) s["InputTsScales" + Text(f) + "." + Text(i)] = Text(e.InputTsScales[f][i]);
#undef SNAP
  return s;
}

// The keys whose values differ between two snapshots, with the new value.
inline std::map<std::string, std::string> Changes(const Snapshot& before, const Snapshot& after) {
  std::map<std::string, std::string> diff;
  for (const auto& [key, value] : after) {
    auto it = before.find(key);
    if (it == before.end() || it->second != value) diff[key] = value;
  }
  // The first loop cannot see keys that exist in `before` alone, so they are gathered here and
  // marked "<gone>".
  for (const auto& [key, value] : before)
    if (!after.count(key)) diff[key] = "<gone>";
  return diff;
}

// An engine ready for options (libraries loaded, ResetForTask done) whose log lines are collected.
struct LoggedEngine {
  TCustomFFmpeg engine;
  std::vector<std::pair<int, std::string>> lines;

  explicit LoggedEngine(bool connectLog = true) {
    RequireLibraries();
    engine.ResetForTask();
    engine.SetVerbosity(-1);  // keep the libraries quiet in the test output
    // Written directly after SetVerbosity, so the engine works with level 1 while the call above
    // has asked for quiet. Tests that need another level assign v themselves.
    engine.v = 1;
    if (connectLog)
      engine.OnLog = [this](TCustomFFmpeg&, int level, const std::string& text) { lines.emplace_back(level, text); };
  }
  // Level and whole text must both match; a part of a line is not found.
  bool Logged(int level, const std::string& text) const {
    for (const auto& line : lines)
      if (line.first == level && line.second == text) return true;
    return false;
  }
};

}  // namespace tessivane::testing

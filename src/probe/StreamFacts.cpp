/*
 * Turns the streams of an opened file into TStreamFacts records and chooses tracks from such
 * records alone. ReadStreamFacts lists what the container holds, ExternalSubtitleFiles lists
 * subtitle files lying beside the source, and a non-empty File marks the second sort.
 * ChooseAudioTracks and ChooseBurnSubtitle work on these lists, and StreamFactsLine prints one
 * record. AudioTrackRuleProblem and SubtitleChoiceProblem should pass a text before a chooser gets
 * it, because the choosers convert numbers with std::stoi, which throws when a number does not fit
 * an int.
 */
#include "probe/StreamFacts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "medialib/MediaLib.h"

namespace tessivane {

namespace {

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, and a plain char above 127 can
  // be negative, hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Tag(const AVDictionary* metadata, const char* key) {
  // Flags of 0 match the whole key without regard to case. A missing tag and an empty one both
  // come back as "".
  const AVDictionaryEntry* entry = ff::av_dict_get(metadata, key, nullptr, 0);
  return entry && entry->value ? std::string(entry->value) : std::string();
}

// A std::string must not be built from a null pointer, so a null name becomes "".
std::string Name(const char* name) { return name ? std::string(name) : std::string(); }

// These codecs carry subtitles as bitmaps, not as text.
bool IsPictureSubtitle(AVCodecID id) {
  return id == AV_CODEC_ID_HDMV_PGS_SUBTITLE || id == AV_CODEC_ID_DVD_SUBTITLE || id == AV_CODEC_ID_DVB_SUBTITLE ||
         id == AV_CODEC_ID_XSUB;
}

// Every number is one or more digits.
bool AllNumbers(const std::vector<std::string>& items) {
  // An empty list would pass, but SplitList returns at least one item; an empty item, as in
  // "1,,2", fails.
  for (const std::string& item : items)
    if (item.empty() || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
  return true;
}

// Tests the shape only: "xx" passes although kLanguages has no such row.
bool IsLanguageCode(const std::string& item) {
  return (item.size() == 2 || item.size() == 3) &&
         std::all_of(item.begin(), item.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// Cuts at commas and trims spaces. Empty items are kept so that the checks can refuse them: "eng,
// fr," gives "eng", "fr" and "".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    items.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return items;
}

// The two- and three-letter codes of the languages met on discs and downloads (ISO 639-1 and
// both ISO 639-2 forms where they differ).
struct TLanguageCodes {
  const char* Two;
  // The form CanonicalLanguage returns, whichever of the three it was given.
  const char* Three;
  // Empty where the language has no second three-letter form.
  const char* Other;
};
constexpr TLanguageCodes kLanguages[] = {
    {"en", "eng", ""},    {"fr", "fra", "fre"}, {"de", "deu", "ger"}, {"es", "spa", ""},  {"it", "ita", ""},
    {"pt", "por", ""},    {"nl", "nld", "dut"}, {"sv", "swe", ""},    {"da", "dan", ""},  {"no", "nor", ""},
    {"nb", "nob", ""},    {"fi", "fin", ""},    {"pl", "pol", ""},    {"cs", "ces", "cze"}, {"sk", "slk", "slo"},
    {"hu", "hun", ""},    {"ro", "ron", "rum"}, {"el", "ell", "gre"}, {"tr", "tur", ""},  {"ru", "rus", ""},
    {"uk", "ukr", ""},    {"ja", "jpn", ""},    {"zh", "zho", "chi"}, {"ko", "kor", ""},  {"ar", "ara", ""},
    {"he", "heb", ""},    {"hi", "hin", ""},    {"th", "tha", ""},    {"vi", "vie", ""},  {"id", "ind", ""},
    {"is", "isl", "ice"}, {"ga", "gle", ""},    {"cy", "cym", "wel"}, {"sq", "sqi", "alb"}, {"hr", "hrv", ""},
    {"sr", "srp", ""},    {"bg", "bul", ""},    {"ca", "cat", ""},    {"eu", "eus", "baq"}, {"fa", "fas", "per"},
};

// "FR", "fra" and "fre" all become "fra". A code outside the table comes back in lower case, so it
// still equals itself.
std::string CanonicalLanguage(const std::string& code) {
  const std::string lower = Lower(code);
  // The test that Other is not empty matters: without it an empty code would match the first row
  // and come back as "eng".
  for (const TLanguageCodes& l : kLanguages)
    if (lower == l.Two || lower == l.Three || (*l.Other && lower == l.Other)) return l.Three;
  return lower;
}

bool IsAudioTrack(const TStreamFacts& s) { return s.Kind == "audio"; }

}  // namespace

// An unknown language equals nothing, not even another unknown one; otherwise an empty item would
// pick the untagged tracks.
bool SameLanguage(const std::string& a, const std::string& b) {
  return !a.empty() && !b.empty() && CanonicalLanguage(a) == CanonicalLanguage(b);
}

// Gives, for example, #1 audio aac eng "Main" (default). A subtitle file beside the source shows
// its file name in place of the number.
std::string StreamFactsLine(const TStreamFacts& s) {
  std::string line =
      s.File.empty() ? "#" + std::to_string(s.Index) + " " : std::filesystem::path(s.File).filename().string() + " ";
  line += s.Kind + " " + s.Codec;
  if (!s.Language.empty()) line += " " + s.Language;
  if (!s.Title.empty()) line += " \"" + s.Title + "\"";
  std::vector<std::string> flags;
  if (s.Default) flags.push_back("default");
  if (s.Forced) flags.push_back("forced");
  if (s.Commentary) flags.push_back("commentary");
  if (s.HearingImpaired) flags.push_back("hearing impaired");
  if (s.CoverPicture) flags.push_back("cover");
  if (s.Kind == "video" && s.Hdr == "pq") flags.push_back("HDR PQ");
  if (s.Kind == "video" && s.Hdr == "hlg") flags.push_back("HDR HLG");
  if (!flags.empty()) {
    line += " (";
    for (size_t i = 0; i < flags.size(); ++i) line += (i ? ", " : "") + flags[i];
    line += ")";
  }
  return line;
}

// Any other transfer, the unspecified one included, counts as "sdr".
std::string HdrKind(int transfer) {
  if (transfer == AVCOL_TRC_SMPTE2084) return "pq";
  if (transfer == AVCOL_TRC_ARIB_STD_B67) return "hlg";
  return "sdr";
}

// Gives one record per stream in container order, so a record's place in the list equals its
// Index. A null file gives an empty list.
std::vector<TStreamFacts> ReadStreamFacts(const AVFormatContext* file) {
  std::vector<TStreamFacts> list;
  if (!file) return list;
  for (unsigned i = 0; i < file->nb_streams; ++i) {
    const AVStream* stream = file->streams[i];
    const AVCodecParameters* par = stream->codecpar;
    TStreamFacts s;
    s.Index = static_cast<int>(i);
    switch (par->codec_type) {
      case AVMEDIA_TYPE_VIDEO: s.Kind = "video"; break;
      case AVMEDIA_TYPE_AUDIO: s.Kind = "audio"; break;
      case AVMEDIA_TYPE_SUBTITLE: s.Kind = "subtitle"; break;
      case AVMEDIA_TYPE_ATTACHMENT: s.Kind = "attachment"; break;
      default: s.Kind = "data"; break;
    }
    s.Codec = Name(ff::avcodec_get_name(par->codec_id));
    s.Language = Tag(stream->metadata, "language");
    // "und" is the ISO 639-2 code for an undetermined language; clearing it makes the stream count
    // as untagged in SameLanguage.
    if (s.Language == "und") s.Language.clear();
    s.Title = Tag(stream->metadata, "title");
    s.Default = stream->disposition & AV_DISPOSITION_DEFAULT;
    s.Forced = stream->disposition & AV_DISPOSITION_FORCED;
    s.Commentary = stream->disposition & AV_DISPOSITION_COMMENT;
    s.HearingImpaired = stream->disposition & AV_DISPOSITION_HEARING_IMPAIRED;
    s.VisualImpaired = stream->disposition & AV_DISPOSITION_VISUAL_IMPAIRED;
    // A cover picture still has Kind "video"; this flag tells it from a moving picture.
    s.CoverPicture = stream->disposition & AV_DISPOSITION_ATTACHED_PIC;
    s.PictureSubtitle = par->codec_type == AVMEDIA_TYPE_SUBTITLE && IsPictureSubtitle(par->codec_id);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // A damaged file may carry numbers no tag has: those read as untagged.
      const auto named = [](const char* name, int value, int unspecified) {
        // The library has a name even for the unspecified value, so that value is sorted out by
        // number, not by a null name.
        return value == unspecified || !name ? std::string() : std::string(name);
      };
      // Held as plain integers so that the ranges can be tested before anything is cast back to an
      // enum.
      const int primaries = par->color_primaries, transfer = par->color_trc, matrix = par->color_space,
                range = par->color_range;
      s.Primaries = primaries >= 0 && primaries < AVCOL_PRI_NB
                        ? named(ff::av_color_primaries_name(static_cast<AVColorPrimaries>(primaries)), primaries,
                                AVCOL_PRI_UNSPECIFIED)
                        : "";
      s.Transfer = transfer >= 0 && transfer < AVCOL_TRC_NB
                       ? named(ff::av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(transfer)),
                               transfer, AVCOL_TRC_UNSPECIFIED)
                       : "";
      s.Matrix = matrix >= 0 && matrix < AVCOL_SPC_NB
                     ? named(ff::av_color_space_name(static_cast<AVColorSpace>(matrix)), matrix, AVCOL_SPC_UNSPECIFIED)
                     : "";
      s.Range = range >= 0 && range < AVCOL_RANGE_NB
                    ? named(ff::av_color_range_name(static_cast<AVColorRange>(range)), range, AVCOL_RANGE_UNSPECIFIED)
                    : "";
      // Compares the raw number, so a transfer outside the known range reads as "sdr".
      s.Hdr = HdrKind(transfer);
    }
    list.push_back(std::move(s));
  }
  return list;
}

std::string SubtitleFileLanguage(const std::string& path) {
  // For "film.eng.srt" the stem is "film.eng" and its extension ".eng". "film.srt" leaves no
  // second extension, and the length test below then keeps substr(1) from throwing on an empty
  // string.
  const std::string code = std::filesystem::path(path).stem().extension().string();
  if (code.size() < 2 || !IsLanguageCode(code.substr(1))) return {};
  return CanonicalLanguage(code.substr(1));
}

// Finds .srt and .ass files in the source's folder that are named like the source, with or without
// a language code.
std::vector<TStreamFacts> ExternalSubtitleFiles(const std::string& source) {
  namespace fs = std::filesystem;
  std::vector<TStreamFacts> list;
  const fs::path path(source);
  const std::string stem = path.stem().string();
  if (stem.empty()) return list;
  std::error_code ec;
  // A bare file name has no parent path, so the current folder is searched.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::vector<fs::path> found;
  // A folder that cannot be opened or read further ends the loop without an exception, and the
  // files found so far are kept.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path();
    const std::string extension = Lower(candidate.extension().string());
    if (extension != ".srt" && extension != ".ass") continue;
    // Has its own error code: a failure on one file skips that file, whereas one in ec would end
    // the whole loop.
    std::error_code file_ec;
    if (!fs::is_regular_file(candidate, file_ec)) continue;
    const std::string name = candidate.stem().string();  // NAME or NAME.LANG
    // With the stem "film", the names "film" and "film.en" match. "film2.en" lacks the dot after
    // the stem, "film." has nothing behind it, and "film.en.forced" leaves "en.forced", which is
    // no code.
    if (name == stem || (name.size() > stem.size() + 1 && name.compare(0, stem.size(), stem) == 0 &&
                         name[stem.size()] == '.' && IsLanguageCode(name.substr(stem.size() + 1))))
      found.push_back(candidate);
  }
  // Directory order is unspecified; sorting keeps the numbers that "burn:N" counts by the same
  // from run to run.
  std::sort(found.begin(), found.end());
  for (const fs::path& file : found) {
    TStreamFacts s;
    s.Kind = "subtitle";
    const std::string extension = Lower(file.extension().string());
    s.Codec = extension == ".ass" ? "ass" : "subrip";
    const std::string name = file.stem().string();
    // A longer name got through the match above, so a dot follows the stem and the rest is a
    // language code.
    if (name.size() > stem.size()) s.Language = CanonicalLanguage(name.substr(stem.size() + 1));
    s.File = file.string();
    list.push_back(std::move(s));
  }
  return list;
}

std::string AudioTrackRuleProblem(const std::string& rule) {
  if (rule == "all" || rule == "first") return {};
  const std::vector<std::string> items = SplitList(rule);
  // A list is either all numbers or all languages: "1,eng" fails here, and the loop further down
  // refuses its "1".
  if (AllNumbers(items)) {
    // The length is tested first, so std::stoi sees at most three digits. "0" is refused; "999"
    // passes, since only ChooseAudioTracks knows how many tracks there are.
    for (const std::string& item : items)
      if (item.size() > 3 || std::stoi(item) < 1) return "track numbers count from 1 ('" + item + "')";
    return {};
  }
  for (const std::string& item : items)
    if (!IsLanguageCode(item))
      return "'" + item + "' is neither a language code (eng, fr ...) nor a track number; use all, first, " +
             "LANG[,LANG...] or N[,N...]";
  return {};
}

TTrackChoice ChooseAudioTracks(const std::vector<TStreamFacts>& streams, const std::string& rule) {
  TTrackChoice choice;
  // Points into `streams` and is used only during this call; the choice itself holds stream
  // indexes.
  std::vector<const TStreamFacts*> tracks;
  for (const TStreamFacts& s : streams)
    if (IsAudioTrack(s) && s.File.empty()) tracks.push_back(&s);
  if (tracks.empty()) {
    choice.Refusal = "the source has no audio track";
    return choice;
  }
  if (rule.empty() || rule == "first") {
    // The first track flagged default wins, and the first track of all stands in when none is
    // flagged.
    const TStreamFacts* chosen = tracks.front();
    for (const TStreamFacts* t : tracks)
      if (t->Default) {
        chosen = t;
        break;
      }
    choice.Streams.push_back(chosen->Index);
    return choice;
  }
  // "all" also has the shape of a language code, so it has to be handled before the rule is split.
  if (rule == "all") {
    for (const TStreamFacts* t : tracks) choice.Streams.push_back(t->Index);
    return choice;
  }
  const std::vector<std::string> items = SplitList(rule);
  // Tracks are marked, not appended, so "2,1,2" gives tracks 1 and 2 once each, in source order.
  std::vector<bool> taken(tracks.size(), false);
  if (AllNumbers(items)) {
    for (const std::string& item : items) {
      // Numbers count audio tracks, not streams: with audio at streams 2 and 3, "2" marks taken[1]
      // and yields stream 3.
      const size_t n = static_cast<size_t>(std::stoi(item));
      if (n < 1 || n > tracks.size())
        choice.Warnings.push_back("audio track " + item + " is not in the source (it has " +
                                  std::to_string(tracks.size()) + ")");
      else
        taken[n - 1] = true;
    }
  } else {
    for (const std::string& item : items) {
      bool found = false;
      // No break here: a language takes each track that carries it, so "eng" picks both of two
      // English tracks.
      for (size_t k = 0; k < tracks.size(); ++k)
        if (SameLanguage(tracks[k]->Language, item)) taken[k] = found = true;
      if (!found) choice.Warnings.push_back("no audio track in language '" + item + "'");
    }
  }
  for (size_t k = 0; k < tracks.size(); ++k)
    if (taken[k]) choice.Streams.push_back(tracks[k]->Index);
  // Single misses are only warnings; the refusal comes when no item at all found a track.
  if (choice.Streams.empty()) choice.Refusal = "none of the audio tracks asked for (" + rule + ") is in the source";
  return choice;
}

std::string SubtitleChoiceProblem(const std::string& choice) {
  if (choice == "none" || choice == "copy" || choice == "burn" || choice == "forced") return {};
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  if (choice.rfind("burn:", 0) == 0) {
    const std::string which = choice.substr(5);
    // The length test stands before std::stoi to keep the number within int. A bare "burn:" leaves
    // "", which fails this test and the next and gets the message.
    if (AllNumbers({which}) && which.size() <= 3 && std::stoi(which) >= 1) return {};
    if (IsLanguageCode(which)) return {};
    return "'" + which + "' after burn: is neither a language code nor a subtitle number (from 1)";
  }
  return "use none, copy, burn, burn:LANG, burn:N or forced";
}

TBurnChoice ChooseBurnSubtitle(const std::vector<TStreamFacts>& streams, const std::string& choice) {
  TBurnChoice burn;
  std::vector<const TStreamFacts*> subtitles;
  // Streams inside the file come first and separate files after them, whatever the order of the
  // input: with two embedded subtitles, "burn:3" is the first separate file.
  for (const TStreamFacts& s : streams)
    if (s.Kind == "subtitle" && s.File.empty()) subtitles.push_back(&s);
  for (const TStreamFacts& s : streams)
    if (s.Kind == "subtitle" && !s.File.empty()) subtitles.push_back(&s);
  // Sets either Stream or File, depending on where the subtitle lives.
  const auto take = [&burn](const TStreamFacts* s) {
    if (s->File.empty())
      burn.Stream = s->Index;
    else
      burn.File = s->File;
  };
  // Returns the first subtitle flagged default, else the first one, and null only when there are
  // none.
  const auto fallback = [&subtitles]() -> const TStreamFacts* {
    for (const TStreamFacts* s : subtitles)
      if (s->Default) return s;
    return subtitles.empty() ? nullptr : subtitles.front();
  };
  // Handled before the empty-list refusal below, so a source without subtitles is no error for
  // "forced"; neither Stream nor File is then set.
  if (choice == "forced") {
    burn.ForcedOnly = true;
    for (const TStreamFacts* s : subtitles)
      if (s->Forced) {
        take(s);
        return burn;
      }
    // No stream flagged forced: the forced events of the default one (a film without any
    // forced subtitles burns nothing).
    if (const TStreamFacts* s = fallback()) take(s);
    return burn;
  }
  if (subtitles.empty()) {
    burn.Refusal = "the source has no subtitles to burn";
    return burn;
  }
  if (choice == "burn") {
    // The list is not empty at this point, so fallback() cannot return null.
    take(fallback());
    return burn;
  }
  const std::string which = choice.rfind("burn:", 0) == 0 ? choice.substr(5) : std::string();
  if (!which.empty() && AllNumbers({which})) {
    const size_t n = static_cast<size_t>(std::stoi(which));
    if (n < 1 || n > subtitles.size()) {
      burn.Refusal = "subtitle " + which + " is not in the source (it has " + std::to_string(subtitles.size()) + ")";
      return burn;
    }
    take(subtitles[n - 1]);
    return burn;
  }
  // The first match wins, so an embedded subtitle is preferred to a separate file in the same
  // language. An empty `which` matches nothing and ends in the refusal.
  for (const TStreamFacts* s : subtitles)
    if (SameLanguage(s->Language, which)) {
      take(s);
      return burn;
    }
  burn.Refusal = "no subtitle in language '" + which + "' to burn";
  return burn;
}

}  // namespace tessivane

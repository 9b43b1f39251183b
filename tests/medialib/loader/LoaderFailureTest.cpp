// The loader against fake library files. Each scenario runs in a forked child with nothing
// loaded; the child reports the checks that failed through a pipe.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>

#include "medialib/MediaLib.h"

namespace {

using namespace tessivane::medialib;

// Each value must equal the FAKE_MARKER its fake file is compiled with, because every export of
// that file returns it. Seeing the marker proves that the folder's file was bound and not the
// system's.
constexpr unsigned long kCodecMarker = 0xFA4E01, kUtilMarker = 0xFA4E03, kFilterMarker = 0xFA4E06;

// Collects failures as text instead of using the gtest macros, whose results inside a forked child
// would never reach the parent. A check that fails does not stop the scenario, so later steps
// still run and must guard pointers that may be null.
class Checks {
 public:
  void That(bool ok, const std::string& what) {
    if (!ok) out_ << what << "\n";
  }
  template <class A, class B>
  void Equal(const A& a, const B& b, const std::string& what) {
    // Both values are printed, so A and B need a stream operator as well as ==.
    if (!(a == b)) out_ << what << ": got \"" << a << "\", want \"" << b << "\"\n";
  }
  std::string Failures() const { return out_.str(); }

 private:
  std::ostringstream out_;
};

// Runs `scenario` in a child process and returns what it found wrong ("" when all held).
std::string InChild(const std::function<void(Checks&)>& scenario) {
  int fds[2];
  // The pipe must exist before the fork so that both processes inherit its two ends.
  if (pipe(fds) != 0) return "pipe failed";
  // Loaded libraries and bound entry points are state of the whole process. A fork gives each
  // scenario its own copy, and nothing it loads is left for the next test.
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    Checks checks;
    // Failures stay in memory until the scenario returns. If it crashes, the parent learns only
    // that the child ended abnormally.
    scenario(checks);
    const std::string text = checks.Failures();
    const ssize_t written = write(fds[1], text.data(), text.size());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice. A short write gives code 1, so a cut report cannot pass
    // for a clean one.
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent must drop its own write end, or read would never see the end of the pipe and the
  // loop below would hang.
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal, such as one that called a null entry point, has written nothing.
  // This line keeps its empty text from looking like success.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "child ended abnormally\n";
  return text;
}

// When s is shorter than the prefix, compare sees only what s has and reports a difference, so the
// result is false and nothing is thrown.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Checks the flags of all six bindings, then samples entry points of the codec, format, util and
// filter libraries. A pointer left set after its library is closed would lead into unmapped code.
void ExpectNothingLoaded(Checks& c) {
  c.That(!LibrariesLoaded(), "LibrariesLoaded");
  c.That(!AVCodecLoaded() && !AVFormatLoaded() && !AVUtilLoaded() && !SwScaleLoaded() && !SwResampleLoaded() &&
             !AVFilterLoaded(),
         "a binding stayed bound");
  c.That(ff::avfilter_version == nullptr && ff::av_buffersink_get_frame == nullptr, "filter entry points kept");
  c.That(ff::avcodec_version == nullptr && ff::avcodec_alloc_context3 == nullptr, "codec entry points kept");
  c.That(ff::avformat_version == nullptr && ff::av_log == nullptr, "other entry points kept");
}

TEST(Loader, FolderIsTriedFirstByFullPath) {
  // The comparison runs in the parent: InChild returns "" when everything held, and otherwise
  // gtest prints the collected lines as the difference.
  EXPECT_EQ(InChild([](Checks& c) {
              c.That(LoadMediaLibraries(FAKE_COMPLETE_DIR, true), "load: " + LibraryLoadError());
              c.That(AVCodecLoaded() && AVFormatLoaded() && AVUtilLoaded() && SwScaleLoaded() && SwResampleLoaded(),
                     "every binding bound");
              // The folder's files, not the system's libraries of the same names.
              c.Equal(ff::avcodec_version(), kCodecMarker, "avcodec_version");
              // The fake av_log_get_level returns the marker too, so the level read through the
              // loader shows which utility library was bound.
              c.Equal(LoadedLogLevel(), static_cast<int>(kUtilMarker), "log level read after loading");
              // The codec library's own need of a utility library is met by the folder's file.
              const auto codec_util_level =
                  reinterpret_cast<unsigned long (*)()>(dlsym(RTLD_DEFAULT, "fake_codec_util_level"));
              // RTLD_DEFAULT searches only the global scope, so finding this function also shows
              // that the codec library was opened with its symbols global.
              c.That(codec_util_level != nullptr, "fake_codec_util_level");
              // The fake calls av_log_get_level through its own link, not through the loader's
              // pointers. The marker therefore tells which file the dynamic loader gave it.
              if (codec_util_level) c.Equal(codec_util_level(), kUtilMarker, "utility library of the codec library");
              c.Equal(LibraryLoadError(), std::string(), "error text");
              // The optional filter library comes from the folder as well.
              c.That(AVFilterLoaded(), "filter binding: " + FilterLibraryError());
              // The pointer is null when the filter library did not load. The check above has
              // recorded that already, and calling it would lose the whole report.
              if (ff::avfilter_version) c.Equal(ff::avfilter_version(), kFilterMarker, "avfilter_version");
              c.Equal(FilterLibraryError(), std::string(), "filter error text");
            }),
            "");
}

TEST(Loader, FolderPathMayEndWithASlash) {
  EXPECT_EQ(InChild([](Checks& c) {
              c.That(LoadMediaLibraries(std::string(FAKE_COMPLETE_DIR) + "/", true), "load: " + LibraryLoadError());
              c.Equal(ff::avcodec_version(), kCodecMarker, "avcodec_version");
            }),
            "");
}

TEST(Loader, PlainNames) {
  EXPECT_EQ(InChild([](Checks& c) {
              // With false the loader asks for names without a version, such as libavcodec.so
              // instead of libavcodec.so followed by the major number.
              c.That(LoadMediaLibraries(FAKE_COMPLETE_DIR, false), "load: " + LibraryLoadError());
              c.Equal(ff::avcodec_version(), kCodecMarker, "avcodec_version");
            }),
            "");
}

TEST(Loader, SecondCallAfterSuccessChangesNothing) {
  EXPECT_EQ(InChild([](Checks& c) {
              c.That(LoadMediaLibraries(FAKE_COMPLETE_DIR, true), "first load");
              // In a fresh process these arguments would lead away from the fake folder. Both
              // calls must still return true and leave the bound entry points as they are.
              c.That(LoadMediaLibraries("", true), "second load");
              c.That(LoadMediaLibraries("/nonexistent", false), "third load");
              c.Equal(ff::avcodec_version(), kCodecMarker, "still the first files");
            }),
            "");
}

TEST(Loader, EmptyOrUselessFolderMeansTheSystemSearch) {
  for (const char* folder : {"", "/nonexistent-folder"}) {
    EXPECT_EQ(InChild([folder](Checks& c) {
                c.That(LoadMediaLibraries(folder, true), "load: " + LibraryLoadError());
                c.That(ff::avcodec_version() != kCodecMarker, "not the fake");
                // FFmpeg packs a version as major << 16 | minor << 8 | micro, so the shift leaves
                // the major number. The fake's marker would give 0xFA, or 250. The installed
                // library must match the headers this test is built with.
                c.Equal(ff::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR), "system avcodec");
              }),
              "")
        << folder;
  }
}

TEST(Loader, MissingEntryPointNamesTheFirstOneAndReleasesEverything) {
  for (const bool versioned : {true, false}) {
    EXPECT_EQ(InChild([versioned](Checks& c) {
                c.That(!LoadMediaLibraries(FAKE_MISSING_ENTRY_DIR, versioned), "load should fail");
                const std::string file = versioned ? "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR)
                                                   : std::string("libavcodec.so");
                const std::string err = LibraryLoadError();
                // The macros are joined to the neighbouring literals, so they must be string
                // literals themselves. The text is matched character by character, and a change of
                // wording in the loader needs the same change here.
                const std::string head = "Load function " FAKE_MISSING_FIRST "@" + file + " error: ";
                c.That(StartsWith(err, head), "text \"" + err + "\" should start with \"" + head + "\"");
                // The search starts after the head, which already holds the name. A match there
                // can only come from the system's own message appended to it.
                c.That(err.find(FAKE_MISSING_FIRST, head.size()) != std::string::npos, "system message: " + err);
                c.That(err.find(FAKE_MISSING_LATER) == std::string::npos, "only the first missing name: " + err);
                ExpectNothingLoaded(c);
                // A failed attempt can be repeated.
                c.That(LoadMediaLibraries(FAKE_COMPLETE_DIR, versioned), "repeat: " + LibraryLoadError());
                c.Equal(ff::avcodec_version(), kCodecMarker, "avcodec_version after repeat");
              }),
              "")
        << (versioned ? "versioned" : "plain");
  }
}

TEST(Loader, MissingFileNamesTheFileAndReleasesTheEarlierLibraries) {
  EXPECT_EQ(InChild([](Checks& c) {
              const std::string missing = "libtessivane-no-such-avformat.so.59";
              // The override makes one required library impossible to find while the rest of the
              // folder stays complete, so whatever was opened before it has to be released.
              SetLibraryFileNameForTesting(Library::Format, missing);
              c.That(!LoadMediaLibraries(FAKE_COMPLETE_DIR, true), "load should fail");
              const std::string err = LibraryLoadError();
              const std::string head = "Load libraray " + missing + " error: ";
              c.That(StartsWith(err, head), "text \"" + err + "\" should start with \"" + head + "\"");
              c.That(err.size() > head.size(), "system message missing: " + err);
              ExpectNothingLoaded(c);
              // The override outlives the failed load and must be undone first, or the repeat
              // would look for the same missing file.
              SetLibraryFileNameForTesting(Library::Format, "");
              c.That(LoadMediaLibraries(FAKE_COMPLETE_DIR, true), "repeat: " + LibraryLoadError());
            }),
            "");
}

// The filter library is optional: without it (or with a file that lacks an entry point) the other
// five load, the filter's entry points stay null and its own error text says why.
TEST(Loader, MissingFilterLibraryLeavesTheOthersLoaded) {
  EXPECT_EQ(InChild([](Checks& c) {
              const std::string missing = "libtessivane-no-such-avfilter.so.8";
              SetLibraryFileNameForTesting(Library::Filter, missing);
              c.That(LoadMediaLibraries(FAKE_COMPLETE_DIR, true), "load: " + LibraryLoadError());
              c.That(LibrariesLoaded(), "LibrariesLoaded");
              // The two error texts are separate: a filter failure must not show up here, where
              // callers look for the reason a required library failed.
              c.Equal(LibraryLoadError(), std::string(), "error text of the required libraries");
              c.Equal(ff::avcodec_version(), kCodecMarker, "avcodec_version");
              c.That(!AVFilterLoaded(), "filter binding bound");
              c.That(ff::avfilter_version == nullptr && ff::avfilter_graph_alloc == nullptr, "filter entry points set");
              const std::string err = FilterLibraryError();
              const std::string head = "Load libraray " + missing + " error: ";
              c.That(StartsWith(err, head), "text \"" + err + "\" should start with \"" + head + "\"");
              c.That(err.size() > head.size(), "system message missing: " + err);
            }),
            "");
}

TEST(Loader, FilterLibraryLackingAnEntryPointIsReleasedAlone) {
  EXPECT_EQ(InChild([](Checks& c) {
              // The folder holds only the faulty filter library: the other five come from the system.
              c.That(LoadMediaLibraries(FAKE_FILTER_MISSING_ENTRY_DIR, true), "load: " + LibraryLoadError());
              c.That(AVCodecLoaded() && AVFormatLoaded() && AVUtilLoaded() && SwScaleLoaded() && SwResampleLoaded(),
                     "every required binding bound");
              c.Equal(ff::avcodec_version() >> 16, unsigned(LIBAVCODEC_VERSION_MAJOR), "system avcodec");
              c.That(!AVFilterLoaded(), "filter binding bound");
              // Rows resolved before the missing one are cleared again.
              c.That(ff::avfilter_version == nullptr && ff::avfilter_get_by_name == nullptr, "filter entry points kept");
              const std::string err = FilterLibraryError();
              const std::string head =
                  "Load function " FAKE_FILTER_MISSING "@libavfilter.so." + std::to_string(LIBAVFILTER_VERSION_MAJOR) +
                  " error: ";
              c.That(StartsWith(err, head), "text \"" + err + "\" should start with \"" + head + "\"");
              // After a load that succeeded without the filter library, unloading must still
              // release the other five.
              UnloadMediaLibraries();
              ExpectNothingLoaded(c);
            }),
            "");
}

TEST(Loader, SingleBindingsWriteTheirTextOnlyOnFailure) {
  EXPECT_EQ(InChild([](Checks& c) {
              // A sentinel shows that success leaves the caller's string alone; even clearing it
              // would fail the check below.
              std::string err = "untouched";
              c.That(LoadAVCodec(err, true, FAKE_COMPLETE_DIR), "codec");
              c.Equal(err, std::string("untouched"), "text after success");
              c.That(AVCodecLoaded() && !AVFormatLoaded(), "only the codec binding");
              c.That(!LibrariesLoaded(), "one binding is not the whole set");
              SetLibraryFileNameForTesting(Library::Util, "libtessivane-no-such-avutil.so");
              // The single loaders take the error text first and the folder last, unlike
              // LoadMediaLibraries, which starts with the folder.
              c.That(!LoadAVUtil(err, true, FAKE_COMPLETE_DIR), "util should fail");
              c.That(StartsWith(err, "Load libraray libtessivane-no-such-avutil.so error: "), "text: " + err);
              // Only the codec binding is up at this point, so this covers unloading a set that
              // was never complete.
              UnloadMediaLibraries();
              ExpectNothingLoaded(c);
            }),
            "");
}

}  // namespace

/*
 * Checks how frame hook modules are loaded, configured, refused and released, both through
 * AddFrameHookModule directly and through the engine's vhook option. The probe module records what
 * it was called with; a ProbeModule created first resets those records and reads them back after
 * loading. Refusals are judged by the result, the untouched hook list and the captured log. Where
 * hooks sit in a plain vector instead of an engine, the test calls Release itself.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "HookTestSupport.h"
#include "engine/CustomFFmpeg.h"
#include "engine/HookModules.h"
#include "support/Fixtures.h"
#include "tessivane/framehook.h"

namespace tessivane {
namespace {

// The engine hands modules its own picture record: it must be the layout the public header shows.
static_assert(sizeof(TFrameHookPicture) == sizeof(TessivaneHookPicture));
// Equal sizes would not notice members that changed places, so the offsets are compared as well.
static_assert(offsetof(TFrameHookPicture, data) == offsetof(TessivaneHookPicture, data));
static_assert(offsetof(TFrameHookPicture, linesize) == offsetof(TessivaneHookPicture, linesize));
static_assert(kMaxHookModuleWords == TESSIVANE_FRAMEHOOK_MAX_ARGS);

class HookModulesTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RequireLibraries(); }
};

TEST_F(HookModulesTest, ConfiguresWithEveryWordAndReleasesFromFreeResources) {
  hooktest::ProbeModule probe;
  TCustomFFmpeg engine;
  ASSERT_TRUE(AddFrameHookModule(engine.FrameHooks, {TESSIVANE_PROBE_MODULE, "a", "b c"}));
  ASSERT_EQ(engine.FrameHooks.size(), 1u);
  EXPECT_EQ(probe.configure_calls(), 1);
  // The module file counts as the first word, so two further words make three, and "b c" arrives
  // as one word despite its blank.
  EXPECT_EQ(probe.last_argc(), 3);
  EXPECT_EQ(std::string(probe.last_words()), std::string(TESSIVANE_PROBE_MODULE) + "|a|b c");
  EXPECT_NE(engine.FrameHooks[0].Context, nullptr);
  EXPECT_NE(engine.FrameHooks[0].Process, nullptr);
  // The engine releases the contexts of its own hooks here; the release count below shows it
  // happened exactly once.
  engine.FreeResources();
  EXPECT_TRUE(engine.FrameHooks.empty());
  EXPECT_EQ(probe.release_calls(), 1);
}

TEST_F(HookModulesTest, OneFileIsOpenedOncePerProcessButEachOptionGetsItsOwnContext) {
  hooktest::ProbeModule probe;
  std::vector<TFrameHook> hooks;
  ASSERT_TRUE(AddFrameHookModule(hooks, {TESSIVANE_PROBE_MODULE}));
  // The count is taken after the first load because earlier tests in the same process may have
  // opened modules already; only the difference matters.
  const int opened = LoadedHookModuleCount();
  ASSERT_TRUE(AddFrameHookModule(hooks, {TESSIVANE_PROBE_MODULE, "second"}));
  EXPECT_EQ(LoadedHookModuleCount(), opened);
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_NE(hooks[0].Context, hooks[1].Context);
  // Configure exists, so it is called even for the module file alone.
  EXPECT_EQ(probe.configure_calls(), 2);
  // No engine owns these hooks, so each context has to be released by hand.
  for (TFrameHook& hook : hooks) hook.Release(hook.Context);
}

TEST_F(HookModulesTest, PassesAtMostSixtyFourWords) {
  hooktest::ProbeModule probe;
  std::vector<std::string> words{TESSIVANE_PROBE_MODULE};
  // With the file name at index 0 this makes 100 words, w1 to w99; the limit of 64 therefore ends
  // at w63.
  for (int i = 1; i < 100; ++i) words.push_back("w" + std::to_string(i));
  std::vector<TFrameHook> hooks;
  hooktest::LibraryLogCapture log;
  ASSERT_TRUE(AddFrameHookModule(hooks, words));
  EXPECT_EQ(probe.last_argc(), 64);
  EXPECT_NE(std::string(probe.last_words()).find("|w63"), std::string::npos);
  EXPECT_EQ(std::string(probe.last_words()).find("|w64"), std::string::npos);
  EXPECT_TRUE(log.Contains("Only the first 64 words"));
  hooks[0].Release(hooks[0].Context);
}

struct FailureCase {
  std::vector<std::string> words;
  std::string logged;
};

TEST_F(HookModulesTest, RefusalsLogTheirReasonAndAddNothing) {
  // The cases cover the steps of loading in turn: missing entry points, a Configure that refuses,
  // a file that cannot be opened and an empty word list.
  const std::vector<FailureCase> cases = {
      {{TESSIVANE_NOPROCESS_MODULE}, std::string("Failed to find Process entrypoint in ") + TESSIVANE_NOPROCESS_MODULE},
      // The invert module has no Configure: words after the file name cannot be handed to it.
      {{TESSIVANE_INVERT_MODULE, "extra"},
       std::string("Failed to find Configure entrypoint in ") + TESSIVANE_INVERT_MODULE},
      {{TESSIVANE_PROBE_MODULE, "fail"}, std::string("Failed to Configure ") + TESSIVANE_PROBE_MODULE},
      {{TESSIVANE_BOX_MODULE, "1", "2"}, std::string("Failed to Configure ") + TESSIVANE_BOX_MODULE},
      {{"/nonexistent/folder/libnothing.so"}, "libnothing.so"},
      {{}, "No frame hook module named"},
  };
  for (const FailureCase& c : cases) {
    // A new capture starts with no lines, so a message from the previous case cannot satisfy this
    // one.
    hooktest::LibraryLogCapture log;
    std::vector<TFrameHook> hooks;
    EXPECT_FALSE(AddFrameHookModule(hooks, c.words)) << c.logged;
    EXPECT_TRUE(hooks.empty());
    EXPECT_TRUE(log.Contains(c.logged)) << "expected log: " << c.logged;
  }
}

TEST_F(HookModulesTest, BareFileNameIsFoundBesideTheProgram) {
  // The example modules are built into the folder of the test program.
  std::vector<TFrameHook> hooks;
  ASSERT_TRUE(AddFrameHookModule(hooks, {"libtessivane_invert.so"}));
  EXPECT_NE(hooks[0].Process, nullptr);
  // A module without a Release entry point still loads and leaves the pointer null, which callers
  // must test for.
  EXPECT_EQ(hooks[0].Release, nullptr);
}

TEST_F(HookModulesTest, VhookOptionLoadsModulesAndRefusesWithTheValue) {
  hooktest::ProbeModule probe;
  TCustomFFmpeg engine;
  engine.ResetForTask();
  // Words at "|" when there is one (blanks then stay inside words), else at blanks.
  engine.SetOption("vhook", std::string(TESSIVANE_PROBE_MODULE) + "|x y||z");
  EXPECT_EQ(std::string(probe.last_words()), std::string(TESSIVANE_PROBE_MODULE) + "|x y|z");
  // Without a bar the two blanks count as one gap and yield no empty word.
  engine.SetOption("vhook", std::string(TESSIVANE_PROBE_MODULE) + "  p q");
  EXPECT_EQ(std::string(probe.last_words()), std::string(TESSIVANE_PROBE_MODULE) + "|p|q");
  // The option both appends to the hook list and switches the modules on; setting it twice adds a
  // second hook instead of replacing the first.
  EXPECT_EQ(engine.UsingVhook, 1);
  EXPECT_EQ(engine.FrameHooks.size(), 2u);

  TCustomFFmpeg refused;
  refused.ResetForTask();
  // The whole option value, words included, has to come back in the exception text.
  const std::string value = std::string(TESSIVANE_PROBE_MODULE) + "|fail";
  try {
    refused.SetOption("vhook", value);
    ADD_FAILURE() << "vhook with a failing Configure was accepted";
  } catch (const FFMpegException& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to add video hook function: " + value);
  }
  // A refused option must leave the modules switched off and the list empty, as if it had not been
  // set.
  EXPECT_EQ(refused.UsingVhook, 0);
  EXPECT_TRUE(refused.FrameHooks.empty());
}

}  // namespace
}  // namespace tessivane

// Presets in the output format list: after the catalogue's lines and a separator, each preset that
// can be served; a chosen one shows its values in the settings lists, makes the job's output record
// and is remembered by name; a catalogue line chosen again brings the catalogue's lists back. A
// real conversion with a preset is read back.
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>

#include "WorkspaceTestSupport.h"
#include "presets/Preset.h"
#include "support/Fixtures.h"
#include "workspace/Form4.h"
#include "workspace/ProgramSettings.h"

namespace tessivane::workspace::testing {
namespace {

using tessivane::testing::FixturePath;
using tessivane::testing::MediaFacts;
using tessivane::testing::ReadBack;

// The tests trace these values into the window: quality 21.0 is shown as "Quality 21", bitrate
// 160000 as "160 kbps" and 2 channels as "Stereo". The maximum size is a ceiling, so a smaller
// source keeps its own size.
const char* const kH264 = R"({
  "version": 1,
  "name": "H.264 MP4 1080p",
  "container": "mp4",
  "extension": "mp4",
  "video": {"encoder": "libx264", "quality": 21.0, "speed": "veryfast", "profile": "high",
            "pixel_format": "yuv420p", "max_width": 1920, "max_height": 1080},
  "audio": {"encoder": "aac", "bitrate": 160000, "channels": 2, "sample_rate": 48000},
  "muxer_options": {"movflags": "+faststart"}
}
)";

// There is no "video" part, so the video codec list shows "None", and no sample rate, so that list
// shows "Original".
const char* const kFlac = R"({
  "version": 1,
  "name": "FLAC",
  "container": "flac",
  "extension": "flac",
  "audio": {"encoder": "flac"}
}
)";

// Names the user's copy alike: it takes the shipped one's place.
const char* const kUserH264 = R"({
  "version": 1,
  "name": "H.264 MP4 1080p",
  "container": "mp4",
  "extension": "mp4",
  "video": {"encoder": "libx264", "quality": 30.0, "max_width": 640, "max_height": 360},
  "audio": {"encoder": "aac", "bitrate": 96000, "channels": 1}
}
)";

// Well formed, but no library has its encoder.
const char* const kMissingEncoder = R"({
  "version": 1,
  "name": "No Such Encoder",
  "container": "matroska",
  "extension": "mkv",
  "video": {"encoder": "libnosuchvideo"}
}
)";

// Gives each test a shipped and a user preset folder inside the scratch directory. Neither exists
// until Write puts a file there, and the test starts the window itself, so it decides whether
// presets are found at start-up or loaded later by LoadBoth.
class PresetListTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // The fixture points XDG_CONFIG_HOME at scratch_'s "config".
    shipped_ = scratch_.filePath("shipped");
    // This is the folder the window reads by itself at start-up. Files written here before
    // StartWindow are listed without LoadBoth.
    user_ = scratch_.filePath("config/tessivane/presets");
  }
  // The file is closed, and its text flushed, when `file` goes out of scope, so a load right after
  // this sees the whole preset. A failed ASSERT leaves only this helper; the calling test goes on.
  void Write(const QString& folder, const QString& name, const char* text) {
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // Needs a started window, since it works on form_. It may be called again: the preset lines are
  // then rebuilt from the folders, not added a second time.
  void LoadBoth() {
    form_->LoadPresetList(shipped_.toStdString(), user_.toStdString());
  }
  QStringList Lines() const {
    QStringList lines;
    for (int i = 0; i < form_->ComboOutputFormat->count(); ++i) lines << form_->ComboOutputFormat->itemText(i);
    return lines;
  }
  // Makes one string per settings list: the current text, "on" or "off", then every entry, such as
  // "A|on|A|B". Comparing two results thus catches a changed choice, a locked list and changed
  // entries alike.
  std::vector<QString> SettingsTexts() const {
    std::vector<QString> texts;
    for (QComboBox* c : {form_->ComboVideoCodec, form_->ComboVideoSize, form_->ComboVideoBitrate,
                         form_->ComboVideoFramerate, form_->ComboAudioCodec, form_->ComboAudioBitrate,
                         form_->ComboSamplingRate, form_->ComboAudioChannels, form_->ComboAspectRatio,
                         form_->ComboLetterBox}) {
      QString all = c->currentText() + "|" + (c->isEnabled() ? "on" : "off");
      for (int i = 0; i < c->count(); ++i) all += "|" + c->itemText(i);
      texts.push_back(all);
    }
    return texts;
  }

  QString shipped_, user_;
};

TEST_F(PresetListTest, PresetsFollowTheCatalogueBelowASeparatorAndABadFileIsLeftOut) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QStringList catalogue = Lines();
  ASSERT_EQ(catalogue.size(), 32);
  Write(shipped_, "h264.json", kH264);
  Write(shipped_, "flac.json", kFlac);
  // This is valid JSON, but the extension is a number where a preset has text, so the file is
  // refused for its content.
  Write(user_, "broken.json", "{\"version\": 1, \"name\": \"Broken\", \"container\": \"mp4\", \"extension\": 7}");
  LoadBoth();

  ASSERT_EQ(w->CatalogueItemCount(), 32);
  const QStringList lines = Lines();
  // The 32 catalogue lines take items 0 to 31, the separator is item 32 and the two presets are
  // items 33 and 34.
  ASSERT_EQ(lines.size(), 32 + 1 + 2);
  EXPECT_EQ(lines.mid(0, 32), catalogue) << "the catalogue's lines stay as they are";
  // Qt marks a combo box separator with this text under the accessible description role, which
  // tells it from an ordinary empty line.
  EXPECT_EQ(w->ComboOutputFormat->itemData(32, Qt::AccessibleDescriptionRole).toString(), "separator");
  ASSERT_EQ(w->PresetShelf().Presets.size(), 2u);
  // The lines follow the shelf's own order, so item 33 is preset 0 and item 34 is preset 1. The
  // separator and the catalogue lines give -1.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[33 + static_cast<int>(i)].toStdString(), w->PresetShelf().Presets[i].Preset.Name);
    EXPECT_EQ(w->PresetOfItem(33 + static_cast<int>(i)), static_cast<int>(i));
  }
  EXPECT_TRUE(lines.contains("FLAC"));
  EXPECT_FALSE(lines.contains("Broken"));
  EXPECT_EQ(w->PresetOfItem(32), -1);
  EXPECT_EQ(w->PresetOfItem(0), -1);
  ASSERT_EQ(w->PresetShelf().Problems.size(), 1u);
  EXPECT_TRUE(w->StatusReason->text().contains("broken.json")) << w->StatusReason->text().toStdString();
  EXPECT_EQ(w->ComboOutputFormat->currentIndex(), 0) << "the catalogue's choice is kept";

  // A user preset of the same name takes the shipped one's place.
  Write(user_, "mine.json", kUserH264);
  LoadBoth();
  // The count is still 35 although there is one more file, because two presets of one name share a
  // line. The width of 640 below can only come from the user's file.
  ASSERT_EQ(Lines().size(), 35);
  const presets::TStoredPreset* h264 = w->PresetShelf().Find("H.264 MP4 1080p");
  ASSERT_NE(h264, nullptr);
  EXPECT_TRUE(h264->User);
  EXPECT_EQ(h264->Preset.Video->MaxWidth, 640);
}

TEST_F(PresetListTest, APresetShowsItsValuesConvertsWithItAndTheCatalogueComesBack) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  w->EditOutputFolder->setText(output_dir_);
  Write(shipped_, "h264.json", kH264);
  Write(shipped_, "flac.json", kFlac);
  LoadBoth();
  // Taken before a preset is chosen, to be compared in full once the catalogue line is picked
  // again.
  const std::vector<QString> catalogue_settings = SettingsTexts();
  const QString source = MakeFile("in/clip.avi");
  // The same 1280x720 goes into the expected record below; the two have to agree, because the
  // record is made for a particular source size.
  engine_state_->probe[source.toStdString()] = {"1280x720", "29.97", "00:00:02"};
  AddFiles({source});
  ASSERT_EQ(Rows(), 1);

  PickFormat("H.264 MP4 1080p");
  ASSERT_NE(w->ChosenPreset(), nullptr);
  // The slider is moved after the preset is picked. Position 10 arrives in the job's record as
  // volume 600.
  w->TrackBar1->setValue(10);
  const struct {
    QComboBox* combo;
    QString text;
  } shown[] = {{w->ComboVideoCodec, "libx264"},   {w->ComboVideoSize, "Up to 1920x1080"},
               {w->ComboVideoBitrate, "Quality 21"}, {w->ComboAudioCodec, "aac"},
               {w->ComboAudioBitrate, "160 kbps"},  {w->ComboSamplingRate, "48000"},
               {w->ComboAudioChannels, "Stereo"}};
  for (const auto& [combo, text] : shown) {
    EXPECT_EQ(combo->currentText(), text) << combo->objectName().toStdString();
    // A preset's values are shown but cannot be edited, so the lists are disabled while it is
    // chosen.
    EXPECT_FALSE(combo->isEnabled()) << combo->objectName().toStdString();
  }
  EXPECT_EQ(Cell(0, kCellOutput), "H.264 MP4 1080p");

  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  ASSERT_EQ(engine_state_->outputs.size(), 1u);
  // The name comes from the source and the extension from the preset: clip.avi becomes clip.mp4 in
  // the output folder.
  EXPECT_EQ(engine_state_->output_paths[0], QDir(output_dir_).filePath("clip.mp4").toStdString());
  // The record the preset makes for this source, as `convert --preset` builds it.
  const presets::TStoredPreset* chosen = w->PresetShelf().Find("H.264 MP4 1080p");
  ASSERT_NE(chosen, nullptr);
  const TOutputOptions expected =
      presets::PresetOutputOptions(chosen->Preset, presets::TSourcePicture{1280, 720, 0, 0, -1});
  const TOutputOptions& got = engine_state_->outputs[0];
  EXPECT_EQ(got.VideoCodec, "libx264");
  EXPECT_EQ(got.AudioCodec, "aac");
  // The expected record is built by the preset code alone and knows nothing of the slider, so the
  // volume is checked separately with its own number.
  EXPECT_EQ(got.VideoCodec, expected.VideoCodec);
  EXPECT_EQ(got.FrameSize, expected.FrameSize);
  EXPECT_EQ(got.AudioBitrate, expected.AudioBitrate);
  EXPECT_EQ(got.ExtraOptions, expected.ExtraOptions);
  EXPECT_NE(got.ExtraOptions.find("crf"), std::string::npos) << got.ExtraOptions;
  EXPECT_EQ(got.AudioVolume, 600) << "the volume slider changes the preset's encoded sound";
  EXPECT_NE(got.ExtraOptions.find("faststart"), std::string::npos) << got.ExtraOptions;
  // The preset's values stay shown and fixed after the batch.
  EXPECT_EQ(w->ComboVideoSize->currentText(), "Up to 1920x1080");
  EXPECT_FALSE(w->ComboVideoSize->isEnabled());
  EXPECT_TRUE(w->ComboOutputFormat->isEnabled());

  PickFormat("FLAC");
  EXPECT_EQ(w->ComboVideoCodec->currentText(), "None");
  EXPECT_EQ(w->ComboAudioCodec->currentText(), "flac");
  EXPECT_EQ(w->ComboSamplingRate->currentText(), "Original");

  // The catalogue's first line again: its lists, open, and its own output record.
  PickFormat("iPhone (*.mp4)");
  EXPECT_EQ(w->ChosenPreset(), nullptr);
  EXPECT_EQ(SettingsTexts(), catalogue_settings);
  EXPECT_EQ(Cell(0, kCellOutput), "MP4");
  ASSERT_TRUE(ConvertAndWait());
  // The engine's record list grows over both batches, so index 1 is the job made with the
  // catalogue line.
  ASSERT_EQ(engine_state_->outputs.size(), 2u);
  EXPECT_EQ(engine_state_->outputs[1].VideoCodec, "mpeg4");
  EXPECT_EQ(engine_state_->outputs[1].FrameSize, "480x320");
}

TEST_F(PresetListTest, TheChosenPresetIsRememberedByNameAndAMissingOneFallsBack) {
  Write(user_, "flac.json", kFlac);
  Write(user_, "h264.json", kH264);
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w->ComboOutputFormat->count(), 35) << "the user's folder is read at start-up";
  // A line other than the first is picked before the preset, so that falling back to it later
  // cannot be confused with the default index 0.
  PickFormat("MP3 - Mpeg Layer3 Audio (*.mp3)");
  const int mp3 = w->ComboOutputFormat->currentIndex();
  PickFormat("FLAC");
  ASSERT_TRUE(CloseWindow());
  {
    // A settings object of its own reads what closing the window stored. The preset's name and the
    // catalogue index are separate values, and the index keeps the last catalogue line, not the
    // preset's place in the list.
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    EXPECT_EQ(settings.value(kValueOutputPreset).toString(), "FLAC");
    EXPECT_EQ(settings.value(kValueComboOutputFormat).toInt(), mp3) << "the catalogue's line stays stored";
  }
  DestroyWindow();

  w = StartWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_NE(w->ChosenPreset(), nullptr);
  EXPECT_EQ(w->ChosenPreset()->Preset.Name, "FLAC");
  EXPECT_EQ(w->ComboOutputFormat->currentText(), "FLAC");
  EXPECT_EQ(w->ComboAudioCodec->currentText(), "flac");
  ASSERT_TRUE(CloseWindow());
  DestroyWindow();

  // The preset's file is gone: the stored catalogue line is chosen.
  ASSERT_TRUE(QFile::remove(QDir(user_).filePath("flac.json")));
  w = StartWindow();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ChosenPreset(), nullptr);
  EXPECT_EQ(w->ComboOutputFormat->currentIndex(), mp3);
  // The fallback has to load the line's profile as well; a right index alone would leave the
  // previous output type in force.
  EXPECT_EQ(w->Profiles().CurrentOutputType, "MP3");
  PickFormat("iPhone (*.mp4)");
  ASSERT_TRUE(CloseWindow());
  {
    QSettings settings(kSettingsOrganization, kSettingsApplication);
    // The key is removed, not left with an old name, otherwise the next start would choose the
    // preset again.
    EXPECT_FALSE(settings.contains(kValueOutputPreset)) << "a catalogue choice stores no preset";
    EXPECT_EQ(settings.value(kValueComboOutputFormat).toInt(), 0);
  }
}

using PresetConversionTest = RealEngineTest;

TEST_F(PresetConversionTest, AWindowJobWithAPresetWritesThePresetsCodecs) {
  const QString user = scratch_.filePath("config/tessivane/presets");
  QDir().mkpath(user);
  // Both files are well formed and differ in whether the linked libraries have the encoder, which
  // only the real engine can decide.
  const std::pair<const char*, const char*> files[] = {{"h264.json", kH264}, {"missing.json", kMissingEncoder}};
  for (const auto& [name, text] : files) {
    QFile file(QDir(user).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  TForm1* w = StartReal();
  ASSERT_NE(w, nullptr);
  // The libraries have no such encoder: that preset is not offered, the other is.
  EXPECT_EQ(w->ComboOutputFormat->findText("No Such Encoder"), -1);
  // One preset is enough for the separator to appear: 32 catalogue lines, the separator and the
  // H.264 preset make 34.
  EXPECT_EQ(w->ComboOutputFormat->count(), 32 + 1 + 1);
  ASSERT_EQ(w->PresetShelf().Problems.size(), 1u);
  EXPECT_NE(w->PresetShelf().Problems[0].find("missing.json"), std::string::npos) << w->PresetShelf().Problems[0];
  AddFiles({QString::fromStdString(FixturePath("mpeg4_mp3.avi"))});
  ASSERT_EQ(Rows(), 1);
  PickFormat("H.264 MP4 1080p");
  ASSERT_TRUE(ConvertAndWait());
  EXPECT_EQ(Cell(0, kCellProgress), "Done");
  const MediaFacts facts = ReadBack(Out("mpeg4_mp3.mp4").toStdString());
  ASSERT_TRUE(facts.ok) << facts.error;
  ASSERT_NE(facts.Video(), nullptr);
  // The file read back names the stream's format, "h264", not the encoder "libx264" that the
  // preset asks for.
  EXPECT_EQ(facts.Video()->codec, "h264");
  // The picture of 320x240 is below the preset's 1920x1080 ceiling, so it keeps its size.
  EXPECT_EQ(facts.Video()->width, 320) << "never upscaled";
  EXPECT_EQ(facts.Video()->height, 240);
  EXPECT_EQ(facts.Video()->decode_errors, 0);
  ASSERT_NE(facts.Audio(), nullptr);
  EXPECT_EQ(facts.Audio()->codec, "aac");
  EXPECT_EQ(facts.Audio()->channels, 2);
  EXPECT_EQ(facts.Audio()->sample_rate, 48000);
  // Anything from 1.8 to 2.2 seconds passes, since encoded sound is cut into whole frames and
  // seldom matches the source's length exactly.
  EXPECT_NEAR(facts.Audio()->duration_s, 2.0, 0.2);
}

}  // namespace
}  // namespace tessivane::workspace::testing

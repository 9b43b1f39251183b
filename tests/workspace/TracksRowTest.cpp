// What a source holds shows in its row's tooltip; the row's cells stay the probe's cells.
#include "WorkspaceTestSupport.h"

namespace tessivane::workspace::testing {
namespace {

using TracksRowTest = WorkspaceTest;

TEST_F(TracksRowTest, TheFileNameTellsTheStreamsTheCellsStayAsTheyWere) {
  TForm1* w = StartWindow();
  ASSERT_NE(w, nullptr);
  const QString film = MakeFile("film.mkv"), plain = MakeFile("plain.avi");
  // Probe cells and facts are both looked up by full path when the file is probed, so the entries
  // must be in place before AddFiles runs.
  engine_state_->probe[film.toStdString()] = {"1920x1080", "23.976", "01:58:00"};
  jobs::TSourceFacts facts;
  facts.Probed = true;
  facts.Width = 1920;
  facts.Height = 1080;
  TStreamFacts video;
  video.Index = 0;
  video.Kind = "video";
  video.Codec = "hevc";
  video.Hdr = "pq";
  TStreamFacts commentary;
  commentary.Index = 2;
  commentary.Kind = "audio";
  commentary.Codec = "ac3";
  commentary.Language = "eng";
  commentary.Title = "Commentary";
  commentary.Commentary = true;
  TStreamFacts signs;
  signs.Index = 3;
  signs.Kind = "subtitle";
  signs.Codec = "hdmv_pgs_subtitle";
  signs.Language = "fre";
  signs.Forced = true;
  TStreamFacts beside;
  // Index is left unset here: for a stream with a File, the expected tooltip line opens with that
  // file's bare name instead of a "#" number.
  beside.Kind = "subtitle";
  beside.Codec = "subrip";
  beside.Language = "deu";
  beside.File = "/films/film.de.srt";
  facts.Streams = {video, commentary, signs, beside};
  engine_state_->facts[film.toStdString()] = facts;
  AddFiles({film, plain});
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, kCellVideoSize), "1920x1080");
  EXPECT_EQ(Cell(0, kCellFrameRate), "23.976");
  EXPECT_EQ(Cell(0, kCellDuration), "01:58:00");
  // One line per stream in the order of Streams, numbered by Index and not by position: 0, 2, 3.
  // The title is quoted, and flags follow in brackets.
  EXPECT_EQ(w->ListView1->topLevelItem(0)->toolTip(0),
            "#0 video hevc (HDR PQ)\n#2 audio ac3 eng \"Commentary\" (commentary)\n"
            "#3 subtitle hdmv_pgs_subtitle fre (forced)\nfilm.de.srt subtitle subrip deu");
  // With no facts entry the scripted engine fills in only a size, so there is no stream to list.
  EXPECT_EQ(w->ListView1->topLevelItem(1)->toolTip(0), "");
}

}  // namespace
}  // namespace tessivane::workspace::testing

/*
 * Builds the converter's main window in code and runs its job list through the engine, one row at
 * a time. The profile state `profiles_` holds the settings choices; the combos are copies of it,
 * refilled when a list's revision number moves, and a chosen preset covers them with its own fixed
 * values. A run goes from ButtonConvertClick to StartNextJob and StartPreparedJob; when the job's
 * termination clears `Converting`, the queue timer starts the next row or ends the queue. Engine
 * events are raised on other threads and reach the window as queued calls, each marked with the
 * batch number, so an event of an earlier job changes nothing.
 */
#include "workspace/Form1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <utility>

#include "jobs/JobJson.h"
#include "medialib/InstallLayout.h"
#include "medialib/MediaLib.h"
#include "probe/JobCells.h"
#include "probe/StreamFacts.h"
#include "probe/ReasonWords.h"
#include "profiles/Catalogue.h"
#include "profiles/InputFiles.h"
#include "profiles/JobBuilders.h"
#include "profiles/JobRules.h"
#include "workspace/FontRule.h"
#include "workspace/Form4.h"
#include "workspace/FormAbout.h"
#include "workspace/HelpViewer.h"
#include "workspace/HintHidePause.h"
#include "workspace/ProgramSettings.h"
#include "workspace/WindowPlacement.h"

namespace tessivane::workspace {

namespace {

constexpr int kClientWidth = 760;
constexpr int kClientHeight = 513;
// The queue timer's tick. TimerConvertAgainTimer waits for two ticks before the next job, so the
// pause between two jobs is about 50 to 100 ms.
constexpr int kTimerIntervalMs = 50;

// The absolute, normalised path with the symbolic links of its existing part resolved.
std::string CanonicalPath(const std::string& path) {
  // The error_code overloads report a file system failure here instead of throwing, and each
  // failure falls back on the best path known so far, so a caller gets a usable text to compare in
  // every case.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // The weak form accepts a path whose last part does not exist yet. An output still to be written
  // can therefore be compared with the sources, even when one of them is reached through a linked
  // folder.
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
  return ec ? absolute.string() : canonical.string();
}

QString Q(const std::string& text) { return QString::fromStdString(text); }
// A string_view need not end in a zero byte, so its length is passed along.
QString Q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The probed facts of a row travel with its item, as numbers, for the job built from it; the cells
// show their texts.
constexpr int kFactsRole = Qt::UserRole + 1;

// What the source holds, stream by stream, travels beside them (as the record's JSON of each
// stream) and shows as the file name's tooltip; the cells stay as they are.
constexpr int kStreamsRole = Qt::UserRole + 2;

// Stores the facts as a plain list of eight values, which RowFacts reads back by position. A value
// added, removed or moved here needs the same change there, its size check included. The cast
// gives QVariant the 64-bit type it has a constructor for, whatever int64_t is on the platform.
void SetRowFacts(QTreeWidgetItem& item, const jobs::TSourceFacts& facts) {
  item.setData(kColumnFileName, kFactsRole,
               QVariantList{facts.Probed, facts.Width, facts.Height, facts.DisplayAspect, facts.FrameRateNum,
                            facts.FrameRateDen, static_cast<qlonglong>(facts.DurationUs), facts.Rotation});
  // Without streams the second role stays unset; RowFacts then reads an empty list from it and the
  // row gets no tooltip.
  if (facts.Streams.empty()) return;
  QStringList lines, streams;
  for (const TStreamFacts& s : facts.Streams) {
    lines << Q(StreamFactsLine(s));
    streams << Q(jobs::StreamFactsJson(s).dump());
  }
  item.setData(kColumnFileName, kStreamsRole, streams);
  item.setToolTip(kColumnFileName, lines.join('\n'));
}

// A row without facts (its file could not be read) gives facts with Probed false.
jobs::TSourceFacts RowFacts(const QTreeWidgetItem& item) {
  jobs::TSourceFacts facts;
  const QVariantList values = item.data(kColumnFileName, kFactsRole).toList();
  // An unset role gives an empty list, so a row that never got facts leaves here with the
  // defaults. The 8 is the number of values SetRowFacts writes.
  if (values.size() != 8) return facts;
  facts.Probed = values[0].toBool();
  facts.Width = values[1].toInt();
  facts.Height = values[2].toInt();
  facts.DisplayAspect = values[3].toDouble();
  facts.FrameRateNum = values[4].toInt();
  facts.FrameRateDen = values[5].toInt();
  facts.DurationUs = values[6].toLongLong();
  facts.Rotation = values[7].toInt();
  // Each stream is parsed on its own: one whose JSON cannot be read is left out and the others are
  // kept.
  for (const QString& stream : item.data(kColumnFileName, kStreamsRole).toStringList()) {
    try {
      facts.Streams.push_back(jobs::StreamFactsFromJson(nlohmann::ordered_json::parse(stream.toStdString())));
    } catch (const std::exception&) {
    }
  }
  return facts;
}

// The open dialog's description|pattern pairs as Qt name filters. Each filter gets its patterns
// appended in parentheses, since Qt reads the patterns from the last parenthesised group.
QStringList NameFiltersFromDialogFilter(std::string_view filter) {
  const QStringList parts = Q(filter).split('|');
  QStringList result;
  // Steps over the pairs. A last description without a pattern is dropped, because `i + 1` must
  // still be inside the list. For example "Video|*.avi; *.mp4" becomes the one filter "Video
  // (*.avi *.mp4)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& pattern : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      const QString trimmed = pattern.trimmed();
      if (!trimmed.isEmpty()) patterns << trimmed;
    }
    result << parts[i] + " (" + patterns.join(' ') + ")";
  }
  return result;
}

// Cells of the job list. The cell columns are narrow (60 pixels for a duration): a text a few
// pixels wider than its cell is shown cut at the cell's edges rather than with its last characters
// replaced by an ellipsis, which would make "00:02:30" read "00:0...". The caption still elides.
class TJobCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The base class fills the option from the model first; only then is the elide mode changed, for
  // the one cell being drawn.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() != kColumnFileName) option->textElideMode = Qt::ElideNone;
  }
};

// A panel of the window's column, named; of fixed height when `height` is above 0.
QWidget* MakePanel(QWidget* parent, const char* name, int height) {
  // The parent owns the panel. A height of 0, as Panel7 passes, leaves the height to the layout.
  auto* panel = new QWidget(parent);
  panel->setObjectName(name);
  if (height > 0) panel->setFixedHeight(height);
  return panel;
}

QToolButton* MakeToolButton(QWidget* parent, const QString& caption, QStyle::StandardPixmap icon) {
  auto* button = new QToolButton(parent);
  button->setText(caption);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setAutoRaise(true);
  QFont bold = button->font();
  bold.setBold(true);
  button->setFont(bold);
  return button;
}

}  // namespace

// The hook runs before the list opens, so a line count it sets already holds for this opening.
void TFormatComboBox::showPopup() {
  if (OnDropDown) OnDropDown();
  QComboBox::showPopup();
}

// Accepts anything that carries URLs, local or not; which of them are usable files is decided at
// the drop. If the enter event were not accepted, no drop would follow.
void TJobListView::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  } else {
    QTreeWidget::dragEnterEvent(event);
  }
}

// The item view's own handler judges a move by what its model can take, so URLs have to be
// accepted here again and not just on entry.
void TJobListView::dragMoveEvent(QDragMoveEvent* event) {
  if (event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  } else {
    QTreeWidget::dragMoveEvent(event);
  }
}

// Passes on the local files alone. A drop of nothing but remote URLs is still accepted, but starts
// no intake.
void TJobListView::dropEvent(QDropEvent* event) {
  if (!event->mimeData()->hasUrls()) {
    QTreeWidget::dropEvent(event);
    return;
  }
  QStringList files;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) files << url.toLocalFile();
  }
  event->acceptProposedAction();
  if (!files.isEmpty() && OnFilesDropped) OnFilesDropped(files);
}

// Builds the widgets only; FormCreate loads the libraries and fills the lists afterwards.
// `job_runner_` is made from `*engine_`, so `engine_` has to be declared before it in the class:
// members are initialised in the order of their declaration, not of this list.
TForm1::TForm1(std::unique_ptr<TJobEngine> engine, TUserDialogs& dialogs, QString program_folder, QWidget* parent)
    : QMainWindow(parent),
      engine_(std::move(engine)),
      job_runner_(*engine_),
      dialogs_(dialogs),
      program_folder_(std::move(program_folder)),
      profiles_(profiles::InitialProfileState()) {
  setObjectName("Form1");
  setWindowTitle(kProductName);
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The four builders create the panels that the column takes below. BuildStatusBar has to come
  // after BuildJobList, because it connects to the signals of ListView1.
  BuildToolBar(central);
  BuildOutputBar(central);
  BuildJobList(central);
  BuildSettings(central);
  column->addWidget(Panel1);
  column->addWidget(Panel2);
  column->addWidget(Panel6);
  // Panel7 takes the height the fixed panels leave: 513 - 40 - 54 - 201 = 218 pixels, less the
  // status bar.
  column->addWidget(Panel7, 1);
  setCentralWidget(central);
  BuildMenus();
  BuildStatusBar();

  TimerConvertAgain = new QTimer(this);
  TimerConvertAgain->setObjectName("TimerConvertAgain");
  connect(TimerConvertAgain, &QTimer::timeout, this, &TForm1::TimerConvertAgainTimer);

  // The client area (everything below the menu bar, status bar included) is 760 x 513.
  const int status_height = statusBar()->sizeHint().height();
  central->setFixedSize(kClientWidth, kClientHeight - status_height);
  adjustSize();
  // The size hint is the fixed central widget plus the menu bar and the status bar; fixing the
  // window to it rules out resizing.
  setFixedSize(sizeHint());
  PlaceOnScreen();
}

// Runs twice: from the constructor, and again from the first showEvent, when the real frame size
// is known and the position can take it into account.
void TForm1::PlaceOnScreen() {
  const QScreen* screen = this->screen();
  if (!screen) return;
  // Before the window is first shown its frame is not known; its size stands in for it.
  const QSize frame = frameGeometry().size().expandedTo(size());
  // The available geometry leaves out desktop panels and docks, so the window is placed within the
  // part of the screen it can use.
  move(PlacedTopLeft(screen->availableGeometry(), frame));
}

TForm1::~TForm1() {
  // No event may reach this window once it starts to go: detach first, then stop every task.
  if (target_stop_) target_stop_->store(true);
  JoinTargetSearch();
  // The component engine holds one lock both while a handler runs and while handlers are replaced,
  // so once this returns no handler is using the window. Calls already queued to the window are
  // discarded by Qt when the object is destroyed.
  engine_->SetEventHandlers({}, {});
  TimerConvertAgain->stop();
  engine_->StopAll();
}

void TForm1::BuildToolBar(QWidget* central) {
  Panel1 = MakePanel(central, "Panel1", 40);
  auto* row = new QHBoxLayout(Panel1);
  row->setContentsMargins(4, 2, 4, 2);
  // The tool buttons from left to right: member, caption, icon, object name, click handler.
  struct ToolButton {
    QToolButton* TForm1::*member;
    const char* caption;
    QStyle::StandardPixmap icon;
    const char* name;
    void (TForm1::*click)();
  };
  const ToolButton buttons[] = {
      {&TForm1::ButtonAddFile, "Add File", QStyle::SP_FileDialogNewFolder, "ButtonAddFile",
       &TForm1::ButtonAddFileClick},
      {&TForm1::ButtonRemove, "Remove File", QStyle::SP_TrashIcon, "ButtonRemove", &TForm1::DeleteSelectedItem1Click},
      {&TForm1::ButtonClear, "Clear All ", QStyle::SP_DialogResetButton, "ButtonClear", &TForm1::ClearAllItems1Click},
      {&TForm1::ButtonStopConvert, "Stop Convert", QStyle::SP_MediaStop, "ButtonStopConvert",
       &TForm1::ButtonStopConvertClick},
      {&TForm1::ButtonConvert, "Go Convert ", QStyle::SP_MediaPlay, "ButtonConvert", &TForm1::ButtonConvertClick},
  };
  // Each table row creates a button, stores it in the window's own member through the member
  // pointer, and connects its click. Other methods, such as SetJobControlsEnabled, then reach the
  // button by its member.
  for (const ToolButton& b : buttons) {
    QToolButton* button = this->*b.member = MakeToolButton(Panel1, b.caption, b.icon);
    button->setObjectName(b.name);
    row->addWidget(button);
    connect(button, &QToolButton::clicked, this, b.click);
  }
  row->addStretch(1);
}

void TForm1::BuildOutputBar(QWidget* central) {
  Panel2 = MakePanel(central, "Panel2", 54);
  auto* grid = new QGridLayout(Panel2);
  grid->setContentsMargins(8, 4, 8, 4);
  grid->setVerticalSpacing(2);
  auto* folder_label = new QLabel("Output Folder :", Panel2);
  EditOutputFolder = new QLineEdit(Panel2);
  EditOutputFolder->setObjectName("EditOutputFolder");
  // The folder cannot be typed here; ButtonBrowseForFolderClick writes the picked one into the
  // line.
  EditOutputFolder->setReadOnly(true);
  EditOutputFolder->setEnabled(false);
  ButtonBrowseForFolder = new QToolButton(Panel2);
  ButtonBrowseForFolder->setObjectName("ButtonBrowseForFolder");
  ButtonBrowseForFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  auto* format_label = new QLabel("Set Output Format :", Panel2);
  ComboOutputFormat = new TFormatComboBox(Panel2);
  ComboOutputFormat->setObjectName("ComboOutputFormat");
  ComboOutputFormat->setMinimumWidth(260);
  // Styles that open a drop-down list as a menu (Fusion among them) show every line and ignore the
  // drop-down count; the plain list popup honours it.
  ComboOutputFormat->setStyleSheet("QComboBox { combobox-popup: 0; }");
  grid->addWidget(folder_label, 0, 0);
  grid->addWidget(format_label, 0, 2);
  grid->addWidget(EditOutputFolder, 1, 0);
  grid->addWidget(ButtonBrowseForFolder, 1, 1);
  grid->addWidget(ComboOutputFormat, 1, 2);
  grid->setColumnStretch(0, 1);
  connect(ButtonBrowseForFolder, &QToolButton::clicked, this, &TForm1::ButtonBrowseForFolderClick);
  ComboOutputFormat->OnDropDown = [this] { ComboOutputFormatDropDown(); };
  // The profile state knows the catalogue's lines only; a preset line leaves its choice as it is.
  connect(ComboOutputFormat, &QComboBox::currentIndexChanged, this, [this](int index) {
    // This signal also fires when code changes the line, so it does no more than record the index.
    // SyncCombosFromProfiles and ChoosePreset block it while they set the line themselves.
    if (index < CatalogueItemCount()) profiles_.ComboOutputFormat.SetItemIndex(index);
  });
  // `activated` comes from a user's pick alone, also when the line already shown is picked again.
  // The full change, which refills the other lists and updates the rows, therefore hangs on this
  // signal and not on the one above.
  connect(ComboOutputFormat, &QComboBox::activated, this, [this](int index) {
    if (index < CatalogueItemCount()) profiles_.ComboOutputFormat.SetItemIndex(index);
    ComboOutputFormatChange();
  });
}

void TForm1::BuildJobList(QWidget* central) {
  Panel6 = MakePanel(central, "Panel6", 201);
  auto* box = new QVBoxLayout(Panel6);
  box->setContentsMargins(0, 0, 0, 0);
  ListView1 = new TJobListView(Panel6);
  ListView1->setObjectName("ListView1");
  ListView1->setColumnCount(kJobColumnCount);
  ListView1->setHeaderLabels(
      {"Video File Name", "Video Size", "FrameRate", "Duration", "Output", "Progress", "Frames", QString()});
  ListView1->setColumnHidden(kCellHidden, true);
  // The seven widths add up to 722 pixels, which leaves 38 of the window's 760 for the frame and a
  // vertical scroll bar.
  const std::array<int, 7> widths = {310, 90, 80, 60, 65, 57, 60};
  for (int column = 0; column < static_cast<int>(widths.size()); ++column) {
    ListView1->setColumnWidth(column, widths[static_cast<size_t>(column)]);
    ListView1->headerItem()->setTextAlignment(column, column == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
  }
  // Without this the header would widen its last section to fill the view and override the width
  // set for it.
  ListView1->header()->setStretchLastSection(false);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setAllColumnsShowFocus(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setAcceptDrops(true);
  // Rows cannot be dragged, neither within the list nor out of it; the list only takes drops,
  // which TJobListView handles.
  ListView1->setDragDropMode(QAbstractItemView::DropOnly);
  // Grid lines between the cells. A style sheet rule for the items replaces the style's own drawing
  // of the selection too, so the selected row is given its colours back explicitly (without them
  // its text is drawn in the highlight text colour on a white background and vanishes).
  ListView1->setStyleSheet(
      "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
      "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
  ListView1->setItemDelegate(new TJobCellDelegate(ListView1));
  ListView1->OnFilesDropped = [this](const QStringList& files) {
    // Refused whenever "Add File" is: also between two jobs of a batch, when no task runs.
    if (!ButtonAddFile->isEnabled()) return;
    // `expanded` is passed by address. That is sound because StartIntake returns only after the
    // whole intake, so the list outlives its use.
    const QStringList expanded = ExpandFolders(files);
    StartIntake(&expanded);
  };
  box->addWidget(ListView1);

  PopupListView1 = new QMenu(this);
  PopupListView1->setObjectName("PopupListView1");
  CheckAllItems1 = PopupListView1->addAction("Check All Items", this, &TForm1::CheckAllItems1Click);
  UncheckAllItems1 = PopupListView1->addAction("Uncheck All Items", this, &TForm1::UncheckAllItems1Click);
  PopupListView1->addSeparator();
  DeleteSelectedItem1 = PopupListView1->addAction("Remove Selected Item", this, &TForm1::DeleteSelectedItem1Click);
  // The Delete key works on the list itself, while the list's menu is available.
  DeleteSelectedItem1->setShortcut(QKeySequence::Delete);
  DeleteSelectedItem1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // A shortcut limited to a widget works only for an action that belongs to that widget. The menu
  // alone would not make the Delete key work in the list.
  ListView1->addAction(DeleteSelectedItem1);
  ClearAllItems1 = PopupListView1->addAction("Clear All Items", this, &TForm1::ClearAllItems1Click);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    // While the job controls are disabled `popup_auto_` is false and a right click opens nothing.
    if (popup_auto_) PopupListView1->popup(ListView1->viewport()->mapToGlobal(pos));
  });
}

void TForm1::BuildSettings(QWidget* central) {
  Panel7 = MakePanel(central, "Panel7", 0);
  auto* row = new QHBoxLayout(Panel7);
  row->setContentsMargins(6, 4, 6, 4);

  // Hands the group's grid back through the reference parameter, since the combos are placed in it
  // further down.
  auto make_group = [this](const QString& title, QGridLayout*& grid) {
    auto* group = new QGroupBox(title, Panel7);
    grid = new QGridLayout(group);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(4);
    return group;
  };
  auto add_combo = [](QWidget* group, QGridLayout* grid, int line, const QString& caption, const QString& name) {
    auto* combo = new QComboBox(group);
    combo->setObjectName(name);
    combo->setEditable(false);
    combo->setMinimumWidth(120);
    grid->addWidget(new QLabel(caption, group), line, 0);
    grid->addWidget(combo, line, 1);
    return combo;
  };

  QGridLayout* audio = nullptr;
  GroupAudio = make_group(" Audio Settings ", audio);
  QGridLayout* video = nullptr;
  GroupVideo = make_group(" Video Settings ", video);
  QGridLayout* general = nullptr;
  GroupGeneral = make_group(" General Settings ", general);
  // Every settings combo with its group, line and caption, in the order they are created (which is
  // their tab order).
  using profiles::ComboId;
  struct ComboPlace {
    ComboId id;
    QGroupBox* group;
    QGridLayout* grid;
    int line;
    const char* caption;
  };
  const ComboPlace places[] = {
      {ComboId::AudioCodec, GroupAudio, audio, 0, "Audio Codec : "},
      {ComboId::AudioBitrate, GroupAudio, audio, 1, "Audio Bitrate :"},
      {ComboId::AudioChannels, GroupAudio, audio, 2, "Audio Channels :"},
      {ComboId::SamplingRate, GroupAudio, audio, 3, "Sampling Rate : "},
      {ComboId::VideoCodec, GroupVideo, video, 0, "Video Codec : "},
      {ComboId::VideoSize, GroupVideo, video, 1, "Video Size : "},
      {ComboId::VideoBitrate, GroupVideo, video, 2, "Video Bitrate : "},
      {ComboId::VideoFramerate, GroupVideo, video, 3, "Video Framerate : "},
      {ComboId::LetterBox, GroupGeneral, general, 0, "Video Zoom : "},
      {ComboId::AspectRatio, GroupGeneral, general, 1, "Aspect Ratio : "},
  };
  // ComboMember gives a reference to the window's pointer member for the id, so the assignment
  // stores the new combo there. SettingsCombo finds it later in the same way.
  for (const ComboPlace& place : places)
    profiles::ComboMember(*this, place.id) =
        add_combo(place.group, place.grid, place.line, place.caption, Q(profiles::ComboControlName(place.id)));
  ComboLetterBox->setToolTip("Add a letterbox to keep video aspect ratio");
  TrackBar1 = new QSlider(Qt::Horizontal, GroupGeneral);
  TrackBar1->setObjectName("TrackBar1");
  // Positions count from 0, so the last one is one less than their number.
  TrackBar1->setRange(0, profiles::kVolumePositions - 1);
  TrackBar1->setPageStep(1);
  TrackBar1->setTickPosition(QSlider::TicksBelow);
  TrackBar1->setTickInterval(1);
  LabelVolume = new QLabel(GroupGeneral);
  LabelVolume->setObjectName("LabelVolume");
  LabelVolume->setAlignment(Qt::AlignCenter);
  general->addWidget(new QLabel("Volume : ", GroupGeneral), 2, 0, Qt::AlignTop);
  // The percentage sits right under the track bar, not a grid row further down.
  auto* volume = new QVBoxLayout;
  volume->setSpacing(0);
  volume->addWidget(TrackBar1);
  volume->addWidget(LabelVolume);
  volume->addStretch(1);
  // The box spans grid rows 2 and 3 of the second column, which gives the slider and its label
  // room beside the caption in row 2.
  general->addLayout(volume, 2, 1, 2, 1);
  // Connected after LabelVolume exists, because TrackBar1Change writes into it.
  connect(TrackBar1, &QSlider::valueChanged, this, &TForm1::TrackBar1Change);

  auto* right = new QVBoxLayout;
  right->addWidget(GroupGeneral);
  auto* progress_row = new QHBoxLayout;
  ProgressBar1 = new QProgressBar(Panel7);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ButtonStopSmall = new QPushButton("Stop", Panel7);
  ButtonStopSmall->setObjectName("ButtonStopSmall");
  progress_row->addWidget(ProgressBar1, 1);
  progress_row->addWidget(ButtonStopSmall);
  right->addLayout(progress_row);
  connect(ButtonStopSmall, &QPushButton::clicked, this, &TForm1::ButtonStopConvertClick);

  row->addWidget(GroupAudio);
  row->addWidget(GroupVideo);
  row->addLayout(right);

  // A pick in a settings combo is written back into the profile state, which the next profile and
  // the job builders read.
  for (const profiles::ComboId id : profiles::kAllCombos) {
    QComboBox* combo = SettingsCombo(id);
    connect(combo, &QComboBox::currentIndexChanged, this, [this, id](int index) {
      profiles::PickList& list = profiles_.Combos[id];
      list.SetItemIndex(index);
      // The combo already shows this pick, so the list's revision is noted as copied; otherwise
      // the next SyncCombosFromProfiles could take the pick for an outside change and refill the
      // combo. Slot 0 belongs to the output format, hence the + 1.
      synced_revisions_[static_cast<size_t>(id) + 1] = list.Revision();
    });
  }
}

void TForm1::BuildMenus() {
  MenuFile = menuBar()->addMenu("File");
  AddFiles1 = MenuFile->addAction("Add Files", this, &TForm1::ButtonAddFileClick);
  AddFiles1->setShortcut(QKeySequence::Open);
  Convert1 = MenuFile->addAction("Convert", this, &TForm1::ButtonConvertClick);
  Convert1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  Exit1 = MenuFile->addAction("Exit", this, &TForm1::Exit1Click);
  Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  MenuOptions = menuBar()->addMenu("Options");
  SetGeneralOptions1 = MenuOptions->addAction("Set Options", this, &TForm1::SetGeneralOptions1Click);
  SetGeneralOptions1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  MenuHelp = menuBar()->addMenu("Help");
  OpenHelpFile1 = MenuHelp->addAction("Open Help File", this, &TForm1::OpenHelpFile1Click);
  OpenHelpFile1->setShortcut(QKeySequence(Qt::Key_F1));
  VisitOurWebsite1 = MenuHelp->addAction("Visit Quorvell Website", this, &TForm1::VisitOurWebsite1Click);
  About1 = MenuHelp->addAction("About", this, &TForm1::About1Click);
}

void TForm1::BuildStatusBar() {
  // The three fixed panels take 500 of the 760 pixels; StatusReason gets what is left after them.
  const std::array<int, 3> widths = {150, 300, 50};
  for (size_t i = 0; i < widths.size(); ++i) {
    StatusPanels[i] = new QLabel(this);
    StatusPanels[i]->setFixedWidth(widths[i]);
    StatusPanels[i]->setFrameShape(QFrame::Panel);
    StatusPanels[i]->setFrameShadow(QFrame::Sunken);
    statusBar()->addWidget(StatusPanels[i]);
  }
  StatusPanels[0]->setText("Ready");
  StatusReason = new QLabel(this);
  StatusReason->setObjectName("StatusReason");
  StatusReason->setTextFormat(Qt::PlainText);
  // A long reason is cut at the window's edge instead of widening the fixed window; the whole
  // text is its tooltip.
  StatusReason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  statusBar()->addWidget(StatusReason, 1);
  statusBar()->setSizeGripEnabled(false);
  // A row can become current without being selected, and lose its selection while it stays
  // current. ShowSelectedReason depends on both states, so it follows both signals.
  connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TForm1::ShowSelectedReason);
  connect(ListView1, &QTreeWidget::currentItemChanged, this, &TForm1::ShowSelectedReason);
}

// The reason of a failed row is kept as the tooltip of its progress cell, and this method reads it
// back from there. A cell without a tooltip, or a current row that is not selected, empties the
// label.
void TForm1::ShowSelectedReason() {
  if (!StatusReason) return;
  const QTreeWidgetItem* item = ListView1->currentItem();
  const QString reason = item && item->isSelected() ? item->toolTip(kCellProgress) : QString();
  QString shown;
  if (!reason.isEmpty()) {
    shown = Q(ReasonAfterFileName(item->text(kColumnFileName).trimmed().toStdString(), reason.toStdString()));
    // The pair is replaced before the single line feed, so "\r\n" turns into one space and leaves
    // no carriage return behind.
    shown.replace("\r\n", " ").replace('\n', ' ');
  }
  StatusReason->setText(shown);
  // The tooltip keeps the reason as it was stored, its line breaks included.
  StatusReason->setToolTip(reason);
}

QComboBox* TForm1::SettingsCombo(profiles::ComboId id) const { return profiles::ComboMember(*this, id); }

// Brings the combos in line with the profile state. A list is copied only when its revision
// differs from the one copied last, or when `synced_once_` is false, which forces every list. Code
// that changes the combos behind the revisions must clear `synced_once_` before it calls this.
void TForm1::SyncCombosFromProfiles() {
  auto copy = [](QComboBox* combo, const profiles::PickList& list) {
    // Clearing a combo and adding its first item both change the current index. Unblocked, those
    // signals would write passing indexes back into the profile state being copied.
    const QSignalBlocker block(combo);
    combo->clear();
    for (const std::string& item : list.Items()) combo->addItem(Q(item));
    combo->setCurrentIndex(list.ItemIndex());
  };
  // The lines are the catalogue, one separator, then the presets. With 40 catalogue lines, preset
  // 2 (the third) stands at index 40 + 1 + 2 = 43.
  const int shown_format = chosen_preset_ >= 0 ? CatalogueItemCount() + 1 + chosen_preset_
                                                : profiles_.ComboOutputFormat.ItemIndex();
  if (!synced_once_ || synced_revisions_[0] != profiles_.ComboOutputFormat.Revision()) {
    copy(ComboOutputFormat, profiles_.ComboOutputFormat);
    // The copy has emptied the whole combo, presets included, so they are appended again before
    // the shown line is set; its index may point at one of them.
    AppendPresetItems();
    const QSignalBlocker block(ComboOutputFormat);
    ComboOutputFormat->setCurrentIndex(shown_format);
    synced_revisions_[0] = profiles_.ComboOutputFormat.Revision();
  } else if (ComboOutputFormat->currentIndex() != shown_format) {
    // The items are still right and only the chosen line differs, for instance after a refused
    // separator, so the line is put back without a refill.
    const QSignalBlocker block(ComboOutputFormat);
    ComboOutputFormat->setCurrentIndex(shown_format);
  }
  for (const profiles::ComboId id : profiles::kAllCombos) {
    const profiles::PickList& list = profiles_.Combos[id];
    unsigned& synced = synced_revisions_[static_cast<size_t>(id) + 1];
    if (!synced_once_ || synced != list.Revision()) {
      copy(SettingsCombo(id), list);
      synced = list.Revision();
    }
  }
  synced_once_ = true;
  // Comes last, because a list copied above shows the catalogue's values and the preset's have to
  // replace them.
  if (chosen_preset_ >= 0) ShowPresetValues();
}

void TForm1::AppendPresetItems() {
  if (preset_shelf_.Presets.empty()) return;
  const QSignalBlocker block(ComboOutputFormat);
  // A separator counts as an item of the combo. It is the 1 in the index sums of
  // SyncCombosFromProfiles, PresetOfItem and ChoosePreset.
  ComboOutputFormat->insertSeparator(ComboOutputFormat->count());
  for (const presets::TStoredPreset& stored : preset_shelf_.Presets) {
    ComboOutputFormat->addItem(Q(stored.Preset.Name));
    const int line = ComboOutputFormat->count() - 1;
    QString tip = Q(stored.Preset.Description.empty() ? stored.File : stored.Preset.Description + "\n" + stored.File);
    ComboOutputFormat->setItemData(line, tip, Qt::ToolTipRole);
  }
}

// Loads the preset files anew and keeps the user's choice if it can. The choice is remembered by
// name, since a preset's index may differ in the new list. When no preset has that name any more,
// the choice falls back to the catalogue.
void TForm1::LoadPresetList(const std::string& shipped_folder, const std::string& user_folder) {
  const std::string chosen = chosen_preset_ >= 0 ? preset_shelf_.Presets[chosen_preset_].Preset.Name : std::string();
  // Without the libraries (a window on a stand-in engine) the files are checked on their own;
  // with them, a preset whose encoder or container is missing is left out.
  preset_shelf_ = presets::LoadPresets(shipped_folder, user_folder, medialib::LibrariesLoaded());
  chosen_preset_ = -1;
  for (size_t i = 0; i < preset_shelf_.Presets.size(); ++i)
    if (!chosen.empty() && preset_shelf_.Presets[i].Preset.Name == chosen) chosen_preset_ = static_cast<int>(i);
  if (StatusReason) {
    std::string problems;
    for (const std::string& problem : preset_shelf_.Problems) problems += (problems.empty() ? "" : "\n") + problem;
    // The label has room for one problem and shows the first; the tooltip lists them all, one to a
    // line.
    StatusReason->setText(Q(preset_shelf_.Problems.empty() ? std::string()
                                                           : "Preset left out: " + preset_shelf_.Problems.front()));
    StatusReason->setToolTip(Q(problems));
  }
  // The preset lines belong to no revision number, so a changed preset list is not noticed by the
  // comparison and the refill has to be forced.
  synced_once_ = false;
  SyncCombosFromProfiles();
  if (chosen_preset_ < 0) {
    // The preset chosen before may have locked these lists and then disappeared. They are opened
    // again, except during a conversion, which keeps them locked for its own reason.
    for (QComboBox* combo : {ComboVideoSize, ComboVideoBitrate, ComboVideoFramerate, ComboAudioBitrate,
                             ComboAudioChannels, ComboVideoCodec, ComboSamplingRate, ComboAudioCodec, ComboAspectRatio,
                             ComboLetterBox})
      combo->setEnabled(!Converting);
  }
}

// The reverse of the index sum in SyncCombosFromProfiles. With 40 catalogue lines, index 41 gives
// preset 0, while index 40 (the separator) and every catalogue line give -1.
int TForm1::PresetOfItem(int index) const {
  const int preset = index - CatalogueItemCount() - 1;
  return preset >= 0 && preset < static_cast<int>(preset_shelf_.Presets.size()) ? preset : -1;
}

// Null when a catalogue format is chosen. The pointer leads into `preset_shelf_` and holds only
// until LoadPresetList replaces the shelf.
const presets::TStoredPreset* TForm1::ChosenPreset() const {
  return chosen_preset_ >= 0 ? &preset_shelf_.Presets[static_cast<size_t>(chosen_preset_)] : nullptr;
}

// Picks a preset by name as a user would. Setting the line from code does not raise `activated`,
// so the change handler is called directly. An unknown name returns false and leaves the choice
// alone.
bool TForm1::ChoosePreset(const std::string& name) {
  for (size_t i = 0; i < preset_shelf_.Presets.size(); ++i) {
    if (preset_shelf_.Presets[i].Preset.Name != name) continue;
    const QSignalBlocker block(ComboOutputFormat);
    ComboOutputFormat->setCurrentIndex(CatalogueItemCount() + 1 + static_cast<int>(i));
    ComboOutputFormatChange();
    return true;
  }
  return false;
}

namespace {

// Whole kilobits, with the rest cut off: 192000 gives "192 kbps" and 1500500 gives "1500 kbps".
QString KbitText(int64_t bits) { return QString::number(bits / 1000) + " kbps"; }

// Up to six significant digits without trailing zeros: 20.0 shows as "20" and 23.976 as "23.976".
QString NumberText(double value) { return QString::number(value, 'g', 6); }

}  // namespace

void TForm1::ShowPresetValues() {
  const presets::TStoredPreset* stored = ChosenPreset();
  if (!stored) return;
  const presets::TPreset& p = stored->Preset;
  // Replaces the combo's items by one line, while `profiles_` and its revisions stay untouched. A
  // return to the catalogue therefore has to clear `synced_once_`, or these single lines would
  // stay in the lists.
  auto show = [](QComboBox* combo, const QString& text) {
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItem(text);
    combo->setCurrentIndex(0);
    // The preset fixes the value: the list shows it and takes no choice.
    combo->setEnabled(false);
  };
  const QString none = "None";
  const QString source = "Original";
  if (p.Video) {
    const presets::TVideoSettings& v = *p.Video;
    const bool copy = v.Encoder == "copy";
    show(ComboVideoCodec, copy ? QString("Copy") : Q(v.Encoder));
    if (copy) {
      show(ComboVideoSize, "Original Video Size");
      show(ComboVideoBitrate, source);
      show(ComboVideoFramerate, source);
    } else {
      // A limit of 0 leaves that side open: a width of 1280 without a height limit shows as "Up to
      // 1280xany". With both at 0 the source's size is kept.
      show(ComboVideoSize, v.MaxWidth > 0 || v.MaxHeight > 0
                               ? QString("Up to %1x%2").arg(v.MaxWidth > 0 ? QString::number(v.MaxWidth) : "any",
                                                            v.MaxHeight > 0 ? QString::number(v.MaxHeight) : "any")
                               : QString("Original Video Size"));
      // When a preset carries both, the bitrate is shown and the quality is not.
      show(ComboVideoBitrate, v.Bitrate ? KbitText(*v.Bitrate)
                                        : v.Quality ? "Quality " + NumberText(*v.Quality) : QString("Encoder default"));
      show(ComboVideoFramerate, v.MaxFrameRate > 0 ? "Up to " + NumberText(v.MaxFrameRate) : source);
    }
  } else {
    for (QComboBox* combo : {ComboVideoCodec, ComboVideoSize, ComboVideoBitrate, ComboVideoFramerate}) show(combo, none);
  }
  if (p.Audio) {
    const presets::TAudioSettings& a = *p.Audio;
    const bool copy = a.Encoder == "copy";
    show(ComboAudioCodec, copy ? QString("Copy") : Q(a.Encoder));
    show(ComboAudioBitrate, copy ? source
                                 : a.Bitrate ? KbitText(*a.Bitrate)
                                             : a.Quality ? "Quality " + NumberText(*a.Quality) : QString("Encoder default"));
    show(ComboSamplingRate, !copy && a.SampleRate > 0 ? QString::number(a.SampleRate) : source);
    // A copied track keeps its channels whatever the preset's number says, so `copy` is tested
    // first.
    show(ComboAudioChannels, copy || a.Channels <= 0 ? source
                             : a.Channels == 1       ? QString("Mono")
                             : a.Channels == 2       ? QString("Stereo")
                                                     : QString::number(a.Channels));
  } else {
    for (QComboBox* combo : {ComboAudioCodec, ComboAudioBitrate, ComboSamplingRate, ComboAudioChannels}) show(combo, none);
  }
  // The preset sizes the picture itself, square pixels out.
  ComboAspectRatio->setEnabled(false);
  ComboLetterBox->setEnabled(false);
}

// The text of the Output column: the preset's name when one is chosen, else the catalogue's
// current output type.
QString TForm1::OutputCellText() const {
  if (const presets::TStoredPreset* stored = ChosenPreset()) return Q(stored->Preset.Name);
  return Q(profiles_.CurrentOutputType);
}

// The second stage of the setup, to run before the window is used. It returns false and sets
// `StartupFailed` when the media libraries cannot be loaded; the lists are then still empty and no
// engine events are attached. The libraries come before the presets, because LoadPresetList checks
// each preset against them once they are loaded.
bool TForm1::FormCreate() {
  if (IsVistaOrLater()) ApplyVistaFont(*this);
  // The first library folder there is, beside the program or installed; when there is none, the
  // one beside the program (the loader then falls back on the system's search).
  const std::string found = medialib::FirstExistingFolder(medialib::LibraryFolders(program_folder_.toStdString()));
  const QString library_folder =
      found.empty() ? QDir(program_folder_).filePath(kLibraryFolderName) : QString::fromStdString(found);
  if (!engine_->LoadLibraries(library_folder.toStdString(), true)) {
    ShowInformation("Some files are missing. Please re-install this software");
    StartupFailed = true;
    return false;
  }
  setWindowTitle(kProductName);
  // Hints stay up for 30 s.
  if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(new THintHidePause(30000, this));
  TrackBar1->setValue(profiles::kDefaultVolumePosition);
  // The slider signals only a real change of its value. The direct call sets the label and
  // `VolumeValue` even if the slider already stood at the default position.
  TrackBar1Change();
  // The lists are filled before LoadPresetList, whose sync copies them into the combos.
  profiles::FillComboOutputFormat(profiles_.ComboOutputFormat);
  profiles_.Combos[profiles::ComboId::AspectRatio].Fill(profiles::AspectRatioItems, "Original");
  profiles_.Combos[profiles::ComboId::LetterBox].Fill(profiles::LetterBoxItems, "None");
  // Also syncs the combos.
  LoadPresetList(presets::ShippedPresetFolder(program_folder_.toStdString()), presets::UserPresetFolder());
  // The same number DropDownItemsValue gives while the options dialog does not exist.
  ComboOutputFormat->setMaxVisibleItems(25);
  TimerConvertAgain->stop();
  TimerConvertAgain->setInterval(kTimerIntervalMs);
  AttachEngineEvents();
  return true;
}

void TForm1::AttachEngineEvents() {
  // Raised on the task's thread: only the arguments and the batch number cross over, as a queued
  // call, so the window thread applies them in the order raised.
  auto on_window_thread = [this](auto apply) {
    // The event arrives by reference and ends with the handler, so the queued call below carries
    // its own copy of it.
    return [this, apply](const auto& event) {
      // Read when the event is raised, not when it is applied; the comparison below depends on
      // that difference.
      const int serial = BatchSerial.load();
      QMetaObject::invokeMethod(
          this,
          [this, apply, event, serial] {
            // StartNextJob raises the number. An event queued under number 3 that is delivered
            // once the number is 4 belongs to the job before and is dropped, so it cannot write
            // into the new job's row.
            if (serial == BatchSerial.load()) (this->*apply)(event);
          },
          Qt::QueuedConnection);
    };
  };
  // The component engine holds its lock while a handler runs. These handlers only queue a call and
  // return, so a SetEventHandlers call on the window thread never waits for work of that same
  // thread.
  engine_->SetEventHandlers(on_window_thread(&TForm1::EngineComponentProgress),
                            on_window_thread(&TForm1::EngineComponentTerminate));
}

// Until this has run both dialog pointers have to count as absent, which is why the methods that
// use them test them first. The dialogs are children of the window and are deleted with it.
void TForm1::CreateDialogs() {
  form_about_ = new TFormAbout(dialogs_, this);
  form4_ = new TForm4(*this, this);
}

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window can receive show events again, for instance after being hidden. The placement and the
  // first format change belong to the first one only, else the window would jump back to its
  // starting place.
  if (!shown_once_) {
    shown_once_ = true;
    // Now with the frame the window system gave the window.
    PlaceOnScreen();
    FormShow();
  }
}

// Applies the format line the window opens with, so the settings lists fit it before the user
// picks anything.
void TForm1::FormShow() { ComboOutputFormatChange(); }

// Refuses while `Converting` is set. A true answer has consequences: the events are detached, the
// queue timer is stopped and the tasks are ended, so the window has to close after it.
bool TForm1::FormCloseQuery() {
  if (Converting) return false;
  engine_->SetEventHandlers({}, {});
  // Between two jobs the queue timer would otherwise start the next one while the program ends.
  TimerConvertAgain->stop();
  engine_->StopAll();
  return true;
}

// Without the options dialog there are no settings to store.
void TForm1::FormClose() {
  if (form4_) form4_->SaveSettings();
}

void TForm1::closeEvent(QCloseEvent* event) {
  if (!FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  if (form4_) form4_->hide();
  if (form_about_) form_about_->hide();
  event->accept();
}

void TForm1::Exit1Click() {
  // Ends at once: no close query, nothing stored.
  QApplication::exit(0);
}

void TForm1::ShowInformation(const QString& text) { dialogs_.Information(this, "Information", text); }

int TForm1::DropDownItemsValue() const { return form4_ ? form4_->SpinEdit1Value() : 25; }

// Applies the output format line now shown. A preset line locks the settings lists to the preset's
// values; a catalogue line goes through the profile state, which refills the lists. Both ways put
// the new format into the Output cell of the rows and refresh the drop-down's line count.
void TForm1::ComboOutputFormatChange() {
  const int index = ComboOutputFormat->currentIndex();
  const int preset = PresetOfItem(index);
  if (preset >= 0) {
    chosen_preset_ = preset;
    SyncCombosFromProfiles();
    for (int row = 0; row < ListView1->topLevelItemCount(); ++row) SetCell(row, kCellOutput, OutputCellText());
    ComboOutputFormat->setMaxVisibleItems(DropDownItemsValue());
    return;
  }
  if (chosen_preset_ >= 0) {
    // Back to the catalogue: its lists as the profile state holds them, open for choices again.
    chosen_preset_ = -1;
    // ShowPresetValues has replaced the combos' items without moving a revision, so only a forced
    // refill brings the catalogue's lists back.
    synced_once_ = false;
    for (QComboBox* combo : {ComboVideoSize, ComboVideoBitrate, ComboVideoFramerate, ComboAudioBitrate,
                             ComboAudioChannels, ComboVideoCodec, ComboSamplingRate, ComboAudioCodec, ComboAspectRatio,
                             ComboLetterBox})
      combo->setEnabled(true);
  }
  // The separator after the catalogue reverts like one of the catalogue's own.
  if (index < CatalogueItemCount()) profiles_.ComboOutputFormat.SetItemIndex(index);
  // False means the line is no format to choose. The sync then puts the combo back on the state's
  // own line, and the rows keep their Output cells.
  if (!profiles::ComboOutputFormatChange(profiles_)) {
    SyncCombosFromProfiles();
    return;
  }
  SyncCombosFromProfiles();
  const QString output_type = Q(profiles_.CurrentOutputType);
  for (int row = 0; row < ListView1->topLevelItemCount(); ++row) SetCell(row, kCellOutput, output_type);
  ComboOutputFormat->setMaxVisibleItems(DropDownItemsValue());
}

void TForm1::ComboOutputFormatDropDown() { ComboOutputFormat->setMaxVisibleItems(DropDownItemsValue()); }

void TForm1::TrackBar1Change() {
  const int position = TrackBar1->value();
  LabelVolume->setText(Q(profiles::VolumeLabel(position)));
  // A position without a volume value of its own leaves the last `VolumeValue` in force.
  if (const auto volume = profiles::VolumeValueForPosition(position)) VolumeValue = *volume;
}

// Sets text and tooltip together, so the reason of an earlier failure goes when a cell gets a new
// text. A row that does not exist is passed over. The status bar shows the current row's reason,
// so a change of that row's progress cell refreshes it at once.
void TForm1::SetCell(int row, int cell_column, const QString& text, const QString& tooltip) {
  QTreeWidgetItem* item = ListView1->topLevelItem(row);
  if (!item) return;
  item->setText(cell_column, text);
  item->setToolTip(cell_column, tooltip);
  if (cell_column == kCellProgress && item == ListView1->currentItem()) ShowSelectedReason();
}

void TForm1::SetProgressBar(int value) {
  // An output of unknown length leaves the bar in its busy state, a range of 0 to 0; the range has
  // to be restored before a value can show.
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(std::clamp(value, 0, 100));
}

// ---- File intake and list edits ----

void TForm1::ButtonAddFileClick() { StartIntake(nullptr); }

// A null list asks for the files in the open dialog; otherwise the given ones are taken.
// AddFilesToList processes events between two files, so a second intake could begin inside the
// first; `AddingFiles` turns it away.
void TForm1::StartIntake(const QStringList* dropped_files) {
  if (Converting || AddingFiles) return;
  job_runner_.RemoveAllTasks();
  // The results of the last run are cleared from the rows that were already there.
  for (int row = 0; row < ListView1->topLevelItemCount(); ++row) SetCell(row, kCellProgress, QString());
  AddingFiles = true;
  AddFilesToList(dropped_files);
  AddingFiles = false;
}

// `cells` is null when the probe failed. The row is added and checked all the same, with "Error"
// in its progress cell and the message as its tooltip, and it carries no facts, which RowFacts
// reports as not probed.
void TForm1::AddJobRow(const QString& file_name, const TProbedCells* cells, const jobs::TSourceFacts& facts,
                       const QString& error) {
  auto* item = new QTreeWidgetItem;
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setText(kColumnFileName, file_name);
  item->setCheckState(kColumnFileName, Qt::Checked);
  for (int column = kCellVideoSize; column < kJobColumnCount; ++column) item->setTextAlignment(column, Qt::AlignCenter);
  if (cells) {
    item->setText(kCellVideoSize, Q(cells->VideoSize));
    item->setText(kCellFrameRate, Q(cells->FrameRate));
    item->setText(kCellDuration, Q(cells->Duration));
    item->setText(kCellOutput, OutputCellText());
    SetRowFacts(*item, facts);
  } else {
    item->setText(kCellProgress, "Error");
    item->setToolTip(kCellProgress, error);
  }
  ListView1->addTopLevelItem(item);
}

void TForm1::AddFilesToList(const QStringList* dropped_files) {
  try {
    QStringList files;
    if (dropped_files) {
      files = *dropped_files;
    } else {
      // An empty selection leaves the loop below with nothing to do.
      files = dialogs_.OpenFiles(this, NameFiltersFromDialogFilter(profiles::InputDialogFilter()));
    }
    // Clicks are handled between two files. `AddingFiles` stays set throughout, and the handlers
    // that add, remove, clear or convert return early while it is.
    for (const QString& file : files) {
      TProbedCells cells;
      jobs::TSourceFacts facts;
      std::string error;
      const bool probed = engine_->ProbeFile(file.toStdString(), cells, facts, error);
      AddJobRow(file, probed ? &cells : nullptr, facts, Q(error));
      ListView1->scrollToItem(ListView1->topLevelItem(ListView1->topLevelItemCount() - 1));
      // Keeps the window painting and usable while the next file is read.
      QCoreApplication::processEvents();
    }
  } catch (const std::exception&) {
    // The rows added so far stay; the rest of the files are dropped without a message.
  }
  AddingFiles = false;
}

void TForm1::DeleteSelectedItem1Click() {
  if (AddingFiles) return;
  // Deleting a tree item also takes it out of its tree. The selection is a list of its own, so it
  // is not disturbed while the items go.
  qDeleteAll(ListView1->selectedItems());
}

void TForm1::ClearAllItems1Click() {
  if (AddingFiles || Converting) return;
  job_runner_.RemoveAllTasks();
  ListView1->clear();
}

void TForm1::CheckAllItems1Click() {
  for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
    ListView1->topLevelItem(row)->setCheckState(kColumnFileName, Qt::Checked);
  }
}

void TForm1::UncheckAllItems1Click() {
  for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
    ListView1->topLevelItem(row)->setCheckState(kColumnFileName, Qt::Unchecked);
  }
}

void TForm1::ButtonBrowseForFolderClick() {
  if (Converting) return;
  const QString folder =
      dialogs_.BrowseForFolder(this, "Choose the required output folder below :", EditOutputFolder->text());
  // A cancelled dialog gives an empty text, and the folder chosen before stays.
  if (!folder.isEmpty()) EditOutputFolder->setText(folder);
}

// ---- The conversion queue ----

void TForm1::ButtonConvertClick() {
  // Checks the rows and the folder, then starts the queue at its first checked row. A missing
  // folder opens the folder dialog but does not go on afterwards: the user has to press the button
  // again.
  if (AddingFiles) return;
  for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
    SetCell(row, kCellProgress, QString());
    SetCell(row, kCellFrames, QString());
  }
  if (ListView1->topLevelItemCount() == 0) {
    ShowInformation("Please Add Files To Convert!");
    return;
  }
  if (EditOutputFolder->text().isEmpty()) {
    ShowInformation("Please select an output folder!");
    ButtonBrowseForFolderClick();
    return;
  }
  const QString folder = EditOutputFolder->text().trimmed();
  if (!QFileInfo(folder).isDir()) {
    ShowInformation("The output folder \"" + EditOutputFolder->text() +
                    "\"\n\rdoes not exist or has been deleted!\n\r" + "Please choose a new output folder.");
    ButtonBrowseForFolderClick();
    return;
  }
  // Set before the timer starts, since a tick does nothing while `Converting` is true.
  Converting = true;
  TimerConvertAgain->start();
  StopConfirmed = false;
  DisableJobControls();
  job_runner_.RemoveAllTasks();
  // StartNextJob steps forward before it looks at a row, so -1 makes row 0 the first candidate.
  CurrentJob = -1;
  StartNextJob();
}

// Moves to the next checked row, builds its job record and hands it on. A preset with a quality
// target goes to StartTargetSearch first; other jobs go straight to StartPreparedJob. The caller
// has set `Converting`.
void TForm1::StartNextJob() {
  job_runner_.RemoveAllTasks();
  // Every event raised from here on belongs to this job; earlier ones are left unapplied.
  BatchSerial.fetch_add(1);
  SetProgressBar(0);
  const presets::TStoredPreset* preset = ChosenPreset();
  const std::string extension =
      preset ? "." + preset->Preset.Extension : profiles::OutputExtension(profiles_.CurrentOutputType);
  LastJob = false;
  QueueFinished = false;

  const int row_count = ListView1->topLevelItemCount();
  ++CurrentJob;
  // The search stops at the last row whether it is checked or not, so the state is tested again
  // below. With four rows of which 0 and 2 are checked, the step after row 2 ends on row 3, which
  // is unchecked, and that means the queue is done.
  while (CurrentJob < row_count - 1 &&
         ListView1->topLevelItem(CurrentJob)->checkState(kColumnFileName) != Qt::Checked) {
    ++CurrentJob;
  }
  LastJob = CurrentJob >= row_count - 1;
  QTreeWidgetItem* item = CurrentJob < row_count ? ListView1->topLevelItem(CurrentJob) : nullptr;

  if (!item || item->checkState(kColumnFileName) != Qt::Checked) {
    // Nothing left to convert: starting no task reports the queue's end.
    Converting = false;
    // `LastJob` is true whenever this point is reached, so StartPreparedJob sets `QueueFinished`,
    // and the timer's next tick closes the queue.
    StartPreparedJob(nullptr);
    return;
  }
  std::optional<jobs::TJobRecord> job;
  try {
    const std::string source = item->text(kColumnFileName).trimmed().toStdString();
    const std::string folder = EditOutputFolder->text().toStdString();
    // Without the options dialog nothing is overwritten.
    const bool overwrite = form4_ && form4_->CheckBoxOverWrite->isChecked();
    const std::string output = JobOutputPath(source, folder, extension, overwrite);

    jobs::TBatchChoices choices;
    if (preset) {
      // The preset makes the output record, as `convert --preset` does; the settings lists only
      // show it.
      choices.Preset = &preset->Preset;
      if (preset->Preset.Metadata == "strip") choices.Engine.Metadata = jobs::TMetadataChoice::kStrip;
    } else {
      choices.State = &profiles_;
      // A combo without a chosen line has the index -1, which is raised to the first choice.
      choices.Aspect = static_cast<profiles::AspectChoice>(std::max(0, ComboAspectRatio->currentIndex()));
      choices.AudioVolume = VolumeValue;
    }
    job = jobs::BuildJobRecord(++last_job_id_, source, RowFacts(*item), output, choices);
    // The volume slider stays the window's own: it changes a preset's sound where the sound is
    // encoded (a copied track cannot take it).
    if (preset && preset->Preset.Audio && preset->Preset.Audio->Encoder != "copy") job->AudioVolume = VolumeValue;
  } catch (const std::exception&) {
    // The row is given up but the queue goes on: JobWithoutTask moves to the next row, or ends the
    // queue after the last.
    ShowInformation("Fail to add file to list!");
    JobWithoutTask();
    return;
  }
  // The window has no target of its own to give, so only the preset's counts. The record is moved
  // into the search and must not be used here afterwards.
  if (const std::optional<presets::TQualityTarget> target = quality::JobQualityTarget(*job, std::nullopt)) {
    StartTargetSearch(std::move(*job), *target);
    return;
  }
  StartPreparedJob(&*job);
}

// Prepares the engine's task for the record and starts it. A null record means that no row is
// left, and the engine is started without a new task. A refused input or output marks the row
// "Fail" with the reason as its tooltip, and the queue goes on without a task.
void TForm1::StartPreparedJob(const jobs::TJobRecord* job) {
  bool start = true;
  if (job) {
    try {
      const jobs::TJobSetup setup = job_runner_.Prepare(*job);
      switch (setup.Stage) {
        case jobs::TJobSetup::TStage::kReady:
          JobOutputOptions = setup.Output;
          break;
        case jobs::TJobSetup::TStage::kInputRefused:
          SetCell(CurrentJob, kCellProgress, "Fail", Q(setup.Message));
          start = false;
          break;
        case jobs::TJobSetup::TStage::kOutputRefused:
          JobOutputOptions = setup.Output;
          SetCell(CurrentJob, kCellProgress, "Fail", Q(setup.Message));
          start = false;
          break;
        case jobs::TJobSetup::TStage::kBuildFailed:
          ShowInformation("Fail to add file to list!");
          // The task created before the failure is started anyway and ends with its own termination.
          break;
      }
    } catch (const std::exception&) {
      ShowInformation("Fail to add file to list!");
      start = false;
    }
  }
  if (!start) {
    JobWithoutTask();
    return;
  }
  try {
    engine_->StartTasks(1);
  } catch (const std::exception&) {
    engine_->StopAll();
    EnableJobControls();
  }
  // Set while the last job is still running. The timer acts on it only after the termination has
  // cleared `Converting`.
  if (LastJob) QueueFinished = true;
}

std::string TForm1::JobOutputPath(const std::string& source, const std::string& folder, const std::string& extension,
                                  bool overwrite) const {
  // No job may replace a file that this or another row still has to read, even with overwriting on.
  std::set<std::string> sources;
  // Unchecked rows count as well, since their files are the user's sources too.
  for (int row = 0; row < ListView1->topLevelItemCount(); ++row) {
    sources.insert(CanonicalPath(ListView1->topLevelItem(row)->text(kColumnFileName).trimmed().toStdString()));
  }
  const auto is_source = [&](const std::string& path) { return sources.count(CanonicalPath(path)) > 0; };
  if (overwrite) {
    std::string output = profiles::MakeJobOutputPath(source, folder, extension, true);
    // With overwriting on, the plain name is taken unless it is one of the listed sources.
    // Converting a.mp4 to mp4 in its own folder fails this test and goes on to the call below,
    // which looks for a name that neither exists on disk nor belongs to a row.
    if (!is_source(output)) return output;
  }
  return profiles::MakeJobOutputPath(source, folder, extension, false, [&](const std::string& path) {
    return profiles::PathExistsOnDisk(path) || is_source(path);
  });
}

// Moves the queue on when a job never became a task. No termination event will come for it, so
// this does what the event and the timer would have done: after the last row it ends the queue at
// once, otherwise it clears `Converting` and lets the timer start the next row.
void TForm1::JobWithoutTask() {
  if (LastJob) {
    TimerConvertAgain->stop();
    NotifyQueueEnd();
    ShowInformation("All Conversions Completed");
    engine_->StopAll();
    SetProgressBar(0);
    EnableJobControls();
    Converting = false;
    QueueFinished = true;
  } else {
    WaitTicks = 0;
    Converting = false;
  }
}

// Drives the queue between jobs. While a job runs a tick does nothing; after the last job it
// closes the queue, and otherwise it counts two ticks and starts the next row.
void TForm1::TimerConvertAgainTimer() {
  if (Converting) return;
  if (QueueFinished) {
    // Stopped before the message. An open message box runs an event loop of its own, in which
    // another tick would report the end a second time.
    TimerConvertAgain->stop();
    job_runner_.RemoveAllTasks();
    NotifyQueueEnd();
    ShowInformation("All Conversions Completed");
    SetProgressBar(0);
    EnableJobControls();
    Converting = false;
    return;
  }
  ++WaitTicks;
  if (WaitTicks >= 2) {
    WaitTicks = 0;
    // Set before StartNextJob, so a tick during the new job's preparation is ignored.
    Converting = true;
    StartNextJob();
  }
}

void TForm1::EngineComponentProgress(const TJobProgress& progress) {
  QTreeWidgetItem* item = ListView1->topLevelItem(CurrentJob);
  if (item) ListView1->scrollToItem(item);
  if (progress.TotalOutputDurationMs > 0) {
    // In whole percent: 45000 ms done of 150000 ms gives 30. The time done can run past the
    // announced length, so the cell and the bar are held at 100.
    const int64_t percent = progress.CurrentDurationMs * 100 / progress.TotalOutputDurationMs;
    SetCell(CurrentJob, kCellProgress, QString::number(std::min<int64_t>(percent, 100)) + "%");
    SetProgressBar(static_cast<int>(std::clamp<int64_t>(percent, 0, 100)));
  } else {
    // The length of the output is not known: the bar runs busy and the cell shows the time done.
    SetCell(CurrentJob, kCellProgress, Q(FormatDuration(':', static_cast<double>(progress.CurrentDurationMs / 1000))));
    // An empty range makes Qt draw the bar as busy. SetProgressBar restores the range from 0 to
    // 100.
    ProgressBar1->setRange(0, 0);
  }
  StatusPanels[1]->setText("File Size : " + QString::number(progress.CurrentSize));
  // A frame number of -1 stands for no number, and the cell is left blank.
  SetCell(CurrentJob, kCellFrames, progress.FrameNumber == -1 ? QString(" ") : QString::number(progress.FrameNumber));
}

void TForm1::EngineComponentTerminate(const TJobTermination& termination) {
  // This is what releases the queue: the next timer tick finds `Converting` false and goes on.
  Converting = false;
  // An index below 0 belongs to no single task, so no row is marked for it.
  if (termination.Index >= 0) {
    if (termination.Exception) {
      SetCell(CurrentJob, kCellProgress, "Fail", Q(termination.Message));
    } else {
      // A confirmed stop reads "Abort", even though the engine reported no failure. A finished row
      // carries `target_note_` as its tooltip; the note is cleared below so that it does not pass
      // to the next row.
      SetCell(CurrentJob, kCellProgress, StopConfirmed ? "Abort" : "Done", StopConfirmed ? QString() : target_note_);
    }
    target_note_.clear();
  }
  if (QueueFinished && termination.Index < 0) {
    job_runner_.RemoveAllTasks();
    SetProgressBar(0);
    Converting = false;
  }
  // Deferred to the event loop, so that this handler has returned before the window quits.
  if (quit_requested_ && !Converting) QTimer::singleShot(0, this, &TForm1::FinishQuit);
}

void TForm1::ButtonStopConvertClick() {
  // Between two jobs `Converting` is false; the queue is then stopped without a question.
  if (Converting) {
    engine_->PauseAll();
    // The question runs its own event loop: an end the task reported just before the pause can
    // still be applied there, and the queue timer must not start the next job behind the question.
    const bool timer_was_active = TimerConvertAgain->isActive();
    TimerConvertAgain->stop();
    stop_question_open_ = true;
    const bool stop = dialogs_.Question(this, "Confirmation", "Stop all conversions?");
    stop_question_open_ = false;
    if (!stop) {
      engine_->ResumeAll();
      // The timer is started again only if it was running before, so a refusal leaves the queue as
      // it was found.
      if (timer_was_active) TimerConvertAgain->start();
      // Runs what was held back while the question was open. The exchange empties the member
      // before the call, so it cannot run twice, and a value stored during the call is not wiped
      // out.
      if (held_search_end_) std::exchange(held_search_end_, nullptr)();
      return;
    }
    // Stays set until the next press of the convert button. The batch number is not raised here,
    // so the stopped task's termination is still applied and finds this flag.
    StopConfirmed = true;
  }
  StopTargetSearch();
  QueueFinished = true;
  TimerConvertAgain->stop();
  engine_->StopAll();
  SetProgressBar(0);
  EnableJobControls();
  Converting = false;
}

void TForm1::DisableJobControls() { SetJobControlsEnabled(false); }

void TForm1::EnableJobControls() { SetJobControlsEnabled(true); }

// Both stop buttons are left out of the list on purpose of use: they have to work while everything
// else is locked.
void TForm1::SetJobControlsEnabled(bool enabled) {
  for (QWidget* control : std::initializer_list<QWidget*>{
           ButtonAddFile, ButtonClear, ButtonRemove, ButtonConvert, ComboOutputFormat, ComboVideoSize,
           ComboVideoBitrate, ComboVideoFramerate, ComboAudioBitrate, ComboAudioChannels, ComboVideoCodec,
           ComboSamplingRate, ComboAudioCodec, TrackBar1, ComboAspectRatio, ComboLetterBox}) {
    control->setEnabled(enabled);
  }
  // A preset's values stay shown and fixed.
  if (enabled && chosen_preset_ >= 0) ShowPresetValues();
  popup_auto_ = enabled;
  // The Delete key triggers this action directly on the list, so disabling the button and the
  // popup menu would not stop it.
  DeleteSelectedItem1->setEnabled(enabled);
  SetMainMenuEnabled(enabled);
}

void TForm1::SetMainMenuEnabled(bool enabled) {
  for (QMenu* menu : {MenuFile, MenuOptions, MenuHelp}) {
    menu->menuAction()->setEnabled(enabled);
    // A disabled menu keeps its entries' shortcuts working unless the entries go too.
    for (QAction* action : menu->actions()) action->setEnabled(enabled);
  }
}

// ---- Menus ----

QString TForm1::HelpFilePath() const {
  const std::string found =
      medialib::FindInFolders(medialib::DataFolders(program_folder_.toStdString()), kHelpFileName);
  // When no data folder holds the help file, the path beside the program is returned, whether or
  // not a file is there.
  return found.empty() ? QDir(program_folder_).filePath(kHelpFileName) : QString::fromStdString(found);
}

void TForm1::OpenHelpFile1Click() {
  const QString page = HelpFilePath();
  // Where the desktop cannot open it (no launcher, or one that fails, even a moment later) the
  // program shows the page itself.
  const QPointer<TForm1> window(this);
  // The callback may run after this method has returned, so it holds its own copy of the path and
  // a guarded pointer, which turns null if the window has gone.
  dialogs_.OpenPage(QUrl::fromLocalFile(page), [window, page] {
    if (!window) return;
    // The viewer is created at its first use and kept for the next.
    if (!window->help_viewer_) window->help_viewer_ = new THelpViewer(window);
    window->help_viewer_->ShowPage(page);
  });
}

void TForm1::NotifyQueueEnd() {
  // The message box is enough for a user who is looking at the window; the desktop notification is
  // for one who is working elsewhere.
  if (!isActiveWindow()) dialogs_.Notify(kProductName, "All Conversions Completed");
}

// Replaces each folder by the input files found in it and keeps the order of the given paths.
QStringList TForm1::ExpandFolders(const QStringList& paths) {
  QStringList files;
  for (const QString& path : paths) {
    // Files stay as given, duplicates included, as "Add File" takes them.
    if (!QFileInfo(path).isDir()) {
      files << path;
      continue;
    }
    // A folder that cannot be read adds nothing, silently, as any failure of the intake.
    std::vector<std::string> warnings;
    for (const std::string& file : profiles::CollectInputFiles({path.toStdString()}, warnings))
      files << QString::fromStdString(file);
  }
  return files;
}

void TForm1::AddFilesFromCommandLine(const QStringList& paths) {
  QStringList absolute;
  // Relative paths are resolved against the current working folder now, so the rows hold absolute
  // paths that stay right if that folder changes.
  for (const QString& path : paths) absolute << QFileInfo(path).absoluteFilePath();
  const QStringList files = ExpandFolders(absolute);
  if (!files.isEmpty()) StartIntake(&files);
}

void TForm1::VisitOurWebsite1Click() { dialogs_.OpenUrl(QUrl(kWebSiteUrl)); }

void TForm1::About1Click() {
  if (form_about_) form_about_->exec();
}

void TForm1::SetGeneralOptions1Click() {
  if (!form4_) return;
  // The dialog is shown without waiting for it to close. When it is already open behind another
  // window, raising it brings it to the front.
  form4_->show();
  form4_->raise();
}

}  // namespace tessivane::workspace

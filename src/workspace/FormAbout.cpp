/*
 * Builds the whole about box in its constructor: icon, text labels, two links and a button, placed
 * in a grid. Clicking a link opens nothing by itself; it reaches one of the two slots, which picks
 * the real address and hands it to the dialogs object. That object is held by reference, so it
 * must outlive the form.
 */
#include "workspace/FormAbout.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include "workspace/DialogFrame.h"
#include "workspace/FontRule.h"
#include "workspace/ProgramSettings.h"
#include "workspace/UserDialogs.h"

namespace tessivane::workspace {

TFormAbout::TFormAbout(TUserDialogs& dialogs, QWidget* parent) : QDialog(parent, kDialogFrameFlags), dialogs_(dialogs) {
  NameDialog(*this, "FormAbout", "About", true);
  if (IsVistaOrLater()) ApplyVistaFont(*this);

  // Each control is created with the dialog as parent, so Qt deletes them together with it.
  LabelIcon = new QLabel(this);
  // The program's icon (the application's window icon), or a stock one where it has none.
  const QIcon icon = windowIcon().isNull() ? style()->standardIcon(QStyle::SP_MediaPlay) : windowIcon();
  LabelIcon->setPixmap(icon.pixmap(48, 48));
  LabelProduct = new QLabel(kProductName, this);
  QFont bold = LabelProduct->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 4);
  LabelProduct->setFont(bold);
  LabelVersion = new QLabel(kVersionText, this);
  LabelWebSite = new QLabel("<a href=\"web\">Visit Quorvell Website</a>", this);
  LabelSupport = new QLabel("<a href=\"mail\">Contact Support Department</a>", this);
  for (QLabel* link : {LabelWebSite, LabelSupport}) {
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this off, a click emits linkActivated instead of opening the href. The targets "web"
    // and "mail" are only placeholders and no usable addresses.
    link->setOpenExternalLinks(false);
  }
  connect(LabelWebSite, &QLabel::linkActivated, this, &TFormAbout::VisitWebSite);
  connect(LabelSupport, &QLabel::linkActivated, this, &TFormAbout::ContactSupport);
  ButtonOK = new QPushButton("OK", this);
  ButtonOK->setDefault(true);
  connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);

  auto* grid = new QGridLayout(this);
  // The icon spans rows 0 to 3 beside the four labels, which leaves row 4 for the button.
  grid->addWidget(LabelIcon, 0, 0, 4, 1, Qt::AlignTop);
  grid->addWidget(LabelProduct, 0, 1);
  grid->addWidget(LabelVersion, 1, 1);
  grid->addWidget(LabelWebSite, 2, 1);
  grid->addWidget(LabelSupport, 3, 1);
  grid->addWidget(ButtonOK, 4, 1, Qt::AlignRight);
  // Ties the dialog to the layout's size hint, so the user cannot resize it.
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormAbout::VisitWebSite() { dialogs_.OpenUrl(QUrl(kWebSiteUrl)); }

void TFormAbout::ContactSupport() { dialogs_.OpenUrl(QUrl(QString("mailto:") + kSupportMail)); }

}  // namespace tessivane::workspace

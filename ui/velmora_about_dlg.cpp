#include "ui/velmora_about_dlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "res/pictures.h"
#include "ui/app_look.h"
#include "ui/caption_drag.h"
#include "ui/desktop_open.h"
#include "ui/dialog_key_filter.h"
#include "ui/page_banner.h"
#include "ui/page_fit.h"
#include "ui/prompts.h"

using velmora::ui::DialogUnitsX;
using velmora::ui::DialogUnitsY;
using velmora::ui::LinkButton;

const QString CVelmoraAboutDlg::kProductName = QStringLiteral("Velmora Msg to Pst Converter");

namespace {

// Arial, 600, 15 pixels of cell height: about 13 pixels of em in Arial's proportions.
QFont TextFont() {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

// A row of the dialog: `w` at `indent` pixels from the left edge, the rest of the row empty.
QHBoxLayout* Indented(int indent, QWidget* w) {
  auto* row = new QHBoxLayout;
  row->addSpacing(indent);
  row->addWidget(w);
  row->addStretch();
  return row;
}

} // namespace

CVelmoraAboutDlg::CVelmoraAboutDlg(const velmora::ui::AboutSettings& settings,
                                   LinkButton::Opener opener, velmora::ui::Prompts& prompts,
                                   QWidget* owner)
    : QDialog(owner), textFont_(TextFont()) {
  // A caption bar with the close box only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  velmora::ui::ApplyDialogLook(this);

  auto* banner = new QLabel(this);
  banner->setObjectName(QStringLiteral("velmoraBanner"));
  const QPixmap picture = velmora::res::Picture(202);
  banner->setPixmap(picture);
  banner->setFixedSize(picture.isNull() ? QSize(DialogUnitsX(263), DialogUnitsY(52)) : picture.size());

  product_ = new QLabel(this);
  product_->setObjectName(QStringLiteral("1027"));
  product_->setMinimumSize(DialogUnitsX(204), DialogUnitsY(12));

  // A link that no program can open says so, with its address (ui/desktop_open.h).
  LinkButton::Opener open = [this, opener, &prompts](const QUrl& url) {
    return velmora::ui::OpenOrSayWhere(opener, prompts, this, url);
  };
  webSite_ = new LinkButton(settings.webSite, open, this);
  webSite_->setObjectName(QStringLiteral("1000"));
  support_ = new LinkButton(settings.supportEmail, open, this);
  support_->setObjectName(QStringLiteral("1003"));
  sales_ = new LinkButton(settings.salesEmail, open, this);
  sales_->setObjectName(QStringLiteral("1010"));

  copyright_ = new QLabel(this);
  copyright_->setObjectName(QStringLiteral("1026"));
  copyright_->setMinimumHeight(DialogUnitsY(15));
  copyright_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

  auto* separator = new QFrame(this);
  separator->setFrameShape(QFrame::HLine);
  separator->setFrameShadow(QFrame::Sunken);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("1"));
  ok_->setMinimumSize(DialogUnitsX(50), DialogUnitsY(14));
  ok_->setAutoDefault(false); // Enter presses nothing in this dialog
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);

  SetUpLink(webSite_, QString(), settings.webSite, QStringLiteral("Company website"));
  SetUpLink(support_, QStringLiteral("mailto:"), settings.supportEmail,
            QStringLiteral("Support email address"));
  SetUpLink(sales_, QStringLiteral("mailto:"), settings.salesEmail,
            QStringLiteral("Sales email address"));

  copyright_->setText(settings.copyright);
  copyright_->setFont(textFont_);
  product_->setText(kProductName);
  product_->setFont(textFont_);
  setWindowTitle(velmora::ui::kAppTitle);

  // The template's places, from the top: the banner, the product name, the three links one under
  // the other, the copyright line and a rule, OK in the middle. Every row takes the height its
  // text needs in the font in use; the dialog grows when they need more than the template.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, DialogUnitsY(6));
  layout->setSpacing(0);
  layout->addWidget(banner);
  layout->addSpacing(DialogUnitsY(65) - banner->height());
  layout->addLayout(Indented(DialogUnitsX(48), product_));
  layout->addSpacing(DialogUnitsY(5));
  for (LinkButton* link : {webSite_, support_, sales_})
    layout->addLayout(Indented(DialogUnitsX(89), link));
  layout->addStretch(1);
  auto* copyrightRow = Indented(DialogUnitsX(3), copyright_);
  copyrightRow->setStretch(1, 1);
  copyrightRow->addSpacing(DialogUnitsX(3));
  layout->addLayout(copyrightRow);
  auto* rule = new QHBoxLayout;
  rule->setContentsMargins(DialogUnitsX(10), DialogUnitsY(4), DialogUnitsX(10), DialogUnitsY(4));
  rule->addWidget(separator);
  layout->addLayout(rule);
  auto* okRow = new QHBoxLayout;
  okRow->addStretch();
  okRow->addWidget(ok_);
  okRow->addStretch();
  layout->addLayout(okRow);
  velmora::ui::KeepPageFitted(this, QSize(DialogUnitsX(264), DialogUnitsY(166)),
                              {banner, banner->width(), nullptr, 0, nullptr, 0}, true);

  // Tab order: the three links, then OK; the focus starts on OK.
  setTabOrder(webSite_, support_);
  setTabOrder(support_, sales_);
  setTabOrder(sales_, ok_);
  ok_->setFocus(Qt::OtherFocusReason);

  velmora::ui::EnableCaptionDrag(this);
  // Enter and Escape do nothing here; OK, the close box and Alt+F4 close the dialog.
  velmora::ui::DialogKeyFilter::Install(this);
}

void CVelmoraAboutDlg::SetUpLink(LinkButton* link, const QString& prefix, const QString& target,
                                 const QString& tooltip) {
  link->SetPrefix(prefix);
  link->SetTarget(target);
  link->SizeToContent();
  link->setToolTip(tooltip);
}

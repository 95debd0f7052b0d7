#pragma once
// The About dialog: banner 202, the product name, links to the company's web site and to its
// support and sales addresses, the copyright line and OK. Modal; changes nothing in the program.
#include <QDialog>
#include <QFont>

#include "ui/about_settings.h"
#include "ui/link_button.h"

class QLabel;
class QPushButton;

namespace velmora::ui {
class Prompts;
}

class CVelmoraAboutDlg : public QDialog {
  Q_OBJECT
 public:
  // `opener` opens the links (the application's seam); a link it cannot open is said through
  // `prompts`, with its address. `owner` is the page it stands over.
  CVelmoraAboutDlg(const velmora::ui::AboutSettings& settings, velmora::ui::LinkButton::Opener opener,
                   velmora::ui::Prompts& prompts, QWidget* owner = nullptr);

  static const QString kProductName;

 private:
  void SetUpLink(velmora::ui::LinkButton* link, const QString& prefix, const QString& target,
                 const QString& tooltip);

  QPushButton* ok_ = nullptr;                  // 1
  velmora::ui::LinkButton* webSite_ = nullptr; // 1000
  velmora::ui::LinkButton* support_ = nullptr; // 1003
  velmora::ui::LinkButton* sales_ = nullptr;   // 1010
  QLabel* copyright_ = nullptr;                // 1026
  QLabel* product_ = nullptr;                  // 1027
  QFont textFont_;
};

// Page 1 in the program's look: banner 129, the button pictures and their hot pictures, the
// title-bar icons, the Help menu button, the list's row image, dragging by the surface, and About.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include "res/pictures.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/app_look.h"
#include "ui/app_services.h"
#include "ui/caption_drag.h"
#include "ui/help_menu_button.h"
#include "ui/image_buttons.h"
#include "ui/title_bar_buttons.h"
#include "ui/velmora_about_dlg.h"

void CVelmoraSrcFilesDlg::ApplyLook() {
  velmora::ui::ApplyDialogLook(this);

  banner_->setPixmap(velmora::res::Picture(129));
  banner_->lower();
  velmora::ui::SetTitleBarButton(minimize_, 161, 162, minimize_->toolTip());
  velmora::ui::SetTitleBarButton(titleClose_, 149, 150, titleClose_->toolTip());
  minimize_->raise();
  titleClose_->raise();

  // Each menu entry carries its command id, which the attachment keeps as the menu result.
  for (QAction* action : helpMenu_->actions()) action->setData(action->objectName().toInt());
  velmora::ui::AttachHelpMenu(help_, helpMenu_);

  struct Pictures {
    QPushButton* button;
    int normal;
    int hot;
  };
  for (const Pictures& p : {Pictures{addFiles_, 180, 181}, Pictures{remove_, 176, 177},
                            Pictures{removeAll_, 132, 133}, Pictures{searchFiles_, 183, 182},
                            Pictures{help_, 154, 156}, Pictures{close_, 151, 152},
                            Pictures{next_, 163, 164}, Pictures{stop_, 136, 137}})
    velmora::ui::SetButtonImages(p.button, p.normal, p.hot, p.button->toolTip());

  // Black is the row image's transparent colour.
  SetListImage(QIcon(velmora::res::PictureWithTransparentColor(190, Qt::black)));

  velmora::ui::EnableCaptionDrag(this);
}

void CVelmoraSrcFilesDlg::OnAbout() {
  CVelmoraAboutDlg about(velmora::ui::LoadAboutSettings(app_.DataFolder()),
                         [this](const QUrl& url) { return app_.OpenUrl(url); }, app_.Prompts(), this);
  about.exec();
}

// Built, never run: both pages linked without the application object. The pages know the
// application only as ui::AppServices; a page that reached into app/ again (theApp, g_runLog)
// leaves that reference unresolved here and the build fails, instead of the pages and the
// application quietly depending on each other once more.
#include "optionspage/velmora_des_path_dlg.h"
#include "sourcepage/velmora_src_files_dlg.h"
#include "ui/app_services.h"

// External, so each is emitted and pulls its page's objects (and all they reference) into the link.
CVelmoraSrcFilesDlg* MakePage1(velmora::ui::AppServices& app) { return new CVelmoraSrcFilesDlg(app); }
CVelmoraDesPathDlg* MakePage2(velmora::ui::AppServices& app) { return new CVelmoraDesPathDlg(app, nullptr); }

int main() { return 0; }
